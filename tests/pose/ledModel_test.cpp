/*
 * Checks the two functions that describe a two-bar LED model: one gives the reason a model is
 * unusable, or nothing, and the other derives the bars' crossing, their directions and each LED's
 * place along its bar. The geometry is tested on models first found to have no fault, one built in
 * and one tilted and shifted. The faults are tested by spoiling a fresh built-in model in one way
 * at a time, with pairs of cases on both sides of a tolerance.
 */
#include "pose/ledModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

TEST(LedModel, BuiltInModelHasNoFaultAndCrossesAtItsOrigin) {
    const LedModel model = builtInLedModel();
    EXPECT_EQ(ledModelFault(model), std::nullopt);
    const LedModelGeometry geometry = ledModelGeometry(model);
    EXPECT_NEAR(cv::norm(geometry.crossing), 0, 1e-12);
    EXPECT_NEAR(geometry.redDirection[0], 1, 1e-12);
    EXPECT_NEAR(geometry.blueDirection[1], 1, 1e-12);
    // Signed distances in metres from the crossing, in model order: the red bar crosses between
    // its second and third LEDs, at -0.15 and 0.05.
    const std::vector<double> red = {-0.25, -0.15, 0.05, 0.15, 0.20};
    const std::vector<double> blue = {-0.18, -0.08, 0.12, 0.22};
    for (size_t i = 0; i < red.size(); ++i) EXPECT_NEAR(geometry.redAlong[i], red[i], 1e-12);
    for (size_t i = 0; i < blue.size(); ++i) EXPECT_NEAR(geometry.blueAlong[i], blue[i], 1e-12);
}

// The bars need not lie along the body axes, nor cross at the origin, nor at right angles.
TEST(LedModel, GeometryOfATiltedModelAwayFromItsOrigin) {
    // A turn of 0.5 rad about x leaves the red bar along x but lifts the blue one out of the z = 0
    // plane.
    const cv::Matx33d tilt(1, 0, 0, 0, std::cos(0.5), -std::sin(0.5), 0, std::sin(0.5),
                           std::cos(0.5));
    const cv::Vec3d crossing(0.03, -0.02, 0.05);
    const cv::Vec3d red = tilt * cv::Vec3d(1, 0, 0);
    const cv::Vec3d blue = tilt * cv::normalize(cv::Vec3d(0.5, 1, 0));
    LedModel model;
    for (double t : {-0.2, -0.1, 0.1}) model.red.push_back(cv::Point3d(crossing + t * red));
    // All three distances are positive, so the crossing lies beyond the end of the blue LEDs and
    // must come from extending their line.
    for (double t : {0.04, 0.1, 0.2}) model.blue.push_back(cv::Point3d(crossing + t * blue));
    ASSERT_EQ(ledModelFault(model), std::nullopt);
    const LedModelGeometry geometry = ledModelGeometry(model);
    EXPECT_NEAR(cv::norm(cv::Vec3d(geometry.crossing) - crossing), 0, 1e-12);
    EXPECT_NEAR(geometry.redAlong[0], -0.2, 1e-12);
    EXPECT_NEAR(geometry.blueAlong[0], 0.04, 1e-12);
    EXPECT_NEAR(geometry.blueDirection.dot(blue), 1, 1e-12);
}

TEST(LedModel, FaultsAreFoundAndSaidInOneLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        // A std::function, since the case that captures nan cannot become a plain function
        // pointer.
        std::function<void(LedModel&)> change;
        // A word of the expected reason; null for no fault.
        const char* reason;
    };
    const Case cases[] = {
        {"one red LED", [](LedModel& m) { m.red.resize(1); }, "fewer than two"},
        {"no blue LED", [](LedModel& m) { m.blue.clear(); }, "fewer than two"},
        {"two LEDs a bar", [](LedModel& m) { m.red.erase(m.red.begin() + 1, m.red.end() - 1); },
         nullptr},
        {"not a number", [nan](LedModel& m) { m.blue[2].y = nan; }, "finite"},
        {"infinite", [](LedModel& m) { m.red[0].x = -INFINITY; }, "finite"},
        {"1.5 mm off the red line", [](LedModel& m) { m.red[2].y = 0.0015; }, "straight line"},
        {"0.5 mm off the red line", [](LedModel& m) { m.red[2].z = 0.0005; }, nullptr},
        {"1.5 mm off the blue line", [](LedModel& m) { m.blue[1].x = -0.0015; }, "straight"},
        {"out of order", [](LedModel& m) { std::swap(m.red[1], m.red[2]); }, "order"},
        {"a repeated LED", [](LedModel& m) { m.blue[2] = m.blue[1]; }, "order"},
        {"ends together",
         [](LedModel& m) {
             // This pair would break the order as a repeated LED does, but the reason expected is
             // that the ends coincide.
             m.blue = {m.blue[0], m.blue[0]};
         },
         "coincide"},
        {"parallel bars",
         [](LedModel& m) {
             for (auto& p : m.blue) p = {p.y, 0.1, 0};
         },
         "parallel"},
        {"bars 3 degrees apart",
         [](LedModel& m) {
             // 0.052 rad is about 3 degrees and 0.17 rad below about 9.7, so the smallest angle
             // accepted lies between them.
             for (auto& p : m.blue) p = {p.y * std::cos(0.052), p.y * std::sin(0.052), 0};
         },
         "parallel"},
        {"bars 10 degrees apart",
         [](LedModel& m) {
             for (auto& p : m.blue) p = {p.y * std::cos(0.17), p.y * std::sin(0.17), 0};
         },
         nullptr},
        {"blue 1.5 mm below red",
         [](LedModel& m) {
             // Raising the whole bar keeps it straight and in order, leaving the gap between the
             // two lines as the one fault.
             for (auto& p : m.blue) p.z = 0.0015;
         },
         "plane"},
        {"blue 0.5 mm below red",
         [](LedModel& m) {
             for (auto& p : m.blue) p.z = 0.0005;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        LedModel model = builtInLedModel();
        c.change(model);
        const std::optional<std::string> fault = ledModelFault(model);
        if (!c.reason) {
            EXPECT_EQ(fault, std::nullopt) << c.what;
            continue;
        }
        // Stops the test here, because the checks below dereference the optional.
        ASSERT_TRUE(fault) << c.what;
        EXPECT_NE(fault->find(c.reason), std::string::npos) << c.what << ": " << *fault;
        EXPECT_EQ(fault->find('\n'), std::string::npos) << c.what;
    }
}

}  // namespace
