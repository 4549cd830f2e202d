// The window rule's cases, and the frame body in a window against the same frame looked at whole.
#include "frame/regionOfInterest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "frame/frameBody.h"
#include "frameCompare.h"
#include "stages/lineModel.h"
#include "synthetic/syntheticFlight.h"
#include "testSupport.h"

namespace {

// Checks how the window for the next frame is chosen and what the frame body finds inside one. The
// rule tests feed LED boxes to frameSeen and read the window from nextRegion, with one state
// carried from frame to frame; ledBox is tested on hand-made results. The body tests run one drawn
// frame twice, whole and then with settings.roi, and compare the results in the whole frame's
// pixels. Each run resets the line globals and the random seed first, so the second does not start
// from what the first left behind.
const cv::Size kFrame(640, 480);

struct RuleCase {
    std::string name;
    // The LEDs' boxes of the frames seen so far; none for a frame that lost a bar.
    std::vector<std::optional<cv::Rect>> seen;
    // Empty stands for the whole frame, so this field also decides what region.windowed must be.
    cv::Rect expected;
};

TEST(RegionOfInterestRule, WindowFromTheFramesBefore) {
    RegionOfInterestOptions options;
    options.margin = 10;
    const cv::Rect box(200, 150, 100, 80);
    const cv::Rect moved(212, 144, 100, 88);
    // From box to moved the left edge shifts by 12 and the top by 6. With the margin of 10 the
    // window grows by 22 on both sides in x and by 16 in y, giving (190, 128, 144, 120). Clamping
    // cuts the grown box to the frame: (3, 4, 50, 40) would start at (-7, -6), so it starts at (0,
    // 0) and keeps its far corner at (63, 54).
    const std::vector<RuleCase> cases = {
        {"the first frame is whole", {}, {}},
        {"both found: the box and the margin", {box}, {190, 140, 120, 100}},
        {"a bar lost: whole", {box, std::nullopt}, {}},
        {"found again after a loss: the box before the loss gives the motion",
         {box, std::nullopt, moved},
         {212 - 22, 144 - 16, 100 + 44, 88 + 32}},
        {"motion grows it both ways", {box, moved}, {212 - 22, 144 - 16, 100 + 44, 88 + 32}},
        {"clamped at the top left", {cv::Rect(3, 4, 50, 40)}, {0, 0, 63, 54}},
        {"clamped at the bottom right", {cv::Rect(600, 450, 39, 29)}, {590, 440, 50, 40}},
        {"a box the margin grows past the whole frame: whole", {cv::Rect(5, 5, 630, 470)}, {}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegionOfInterestState state;
        // Oldest first: the motion is measured from the previous box found to the newest one.
        for (const std::optional<cv::Rect>& leds : c.seen) frameSeen(state, leds);
        const RegionOfInterest region = nextRegion(state, kFrame, options);
        EXPECT_EQ(region.window, c.expected);
        EXPECT_EQ(region.windowed, !c.expected.empty());
    }
}

// The box stands still and is far smaller than the frame, so only the first frame and the periodic
// refresh can make a region whole. The default options refresh every 30 frames, and 95 frames
// reach the refresh at 90 but not the next at 120.
TEST(RegionOfInterestRule, WholeFrameEveryPeriod) {
    const RegionOfInterestOptions options;
    RegionOfInterestState state;
    std::vector<int> whole;
    for (int frame = 0; frame < 95; ++frame) {
        if (!nextRegion(state, kFrame, options).windowed) whole.push_back(frame);
        // Reported after the region is asked for, as in a real run: frame 0 has no history and
        // must be whole.
        frameSeen(state, cv::Rect(300, 200, 40, 30));
    }
    EXPECT_EQ(whole, (std::vector<int>{0, 30, 60, 90}));
}

// Markers and inliers are given separately so that a test can leave a marker out of the consensus.
// The line is not fitted here; the caller must pass one that suits the points.
ColourTrack bar(const std::vector<cv::Point>& markers, const std::vector<cv::Point>& inliers,
                equation line) {
    ColourTrack track;
    track.found = true;
    track.fitted = true;
    track.markers = markersAt(markers);
    track.inliers = markersAt(inliers);
    track.line = line;
    return track;
}

// The red line is y = 0.5x + 50, which is 200 at x = 300, so the marker at 203 lies just off it,
// while (500, 50) is 250 px below its line value. The second argument of ledBox is how far off the
// line a marker may lie and still count.
TEST(RegionOfInterestRule, BoxOfTheBarsLeds) {
    FrameResult result;
    // An end LED the consensus left out, 3 px off the line, and a blob far from it.
    result.red =
        bar({{100, 100}, {200, 150}, {300, 203}, {500, 50}}, {{100, 100}, {200, 150}}, {0.5, 50});
    result.blue = bar({{150, 300}, {250, 250}}, {{150, 300}, {250, 250}}, {-0.5, 375});
    // The box includes its end pixels: x and y both run from 100 to 300, which is 201 pixels.
    EXPECT_EQ(ledBox(result, 12), cv::Rect(100, 100, 201, 201));
    // A limit of 2 px drops the LED at (300, 203). The rightmost point is then the blue one at
    // 250, so the width falls to 151; the height stays, as blue reaches down to 300.
    EXPECT_EQ(ledBox(result, 2), cv::Rect(100, 100, 151, 201));

    FrameResult lost = result;
    // One bad bar is enough to give no box, although the other bar is intact.
    lost.blue.found = false;
    EXPECT_FALSE(ledBox(lost, 12));
    FrameResult unfitted = result;
    unfitted.red.fitted = false;
    EXPECT_FALSE(ledBox(unfitted, 12));
}

// Two bars of LEDs drawn with cv::circle on a dark frame, and more LEDs where asked.
cv::Mat ledFrame(cv::Size size, const std::vector<cv::Point>& extraRed = {}) {
    const cv::Vec3b r = SyntheticFlight::redLedColour();
    const cv::Vec3b b = SyntheticFlight::blueLedColour();
    cv::Mat frame(size, CV_8UC3, cv::Scalar(12, 10, 14));
    const cv::Point hub(size.width / 2, size.height / 2);
    for (int i = -3; i <= 3; ++i) {
        // The hub stays empty, since the bars would overlap there. That leaves six LEDs for each
        // colour, the count the tests below rely on.
        if (i == 0) continue;
        cv::circle(frame, hub + cv::Point(40 * i, 17 * i), 9, cv::Scalar(r[0], r[1], r[2]),
                   cv::FILLED);
        // The extra 3 px moves the blue bar off the hub, so the two bars do not cross exactly at
        // the frame's centre.
        cv::circle(frame, hub + cv::Point(-13 * i, 38 * i + 3), 9, cv::Scalar(b[0], b[1], b[2]),
                   cv::FILLED);
    }
    for (const cv::Point p : extraRed)
        cv::circle(frame, p, 9, cv::Scalar(r[0], r[1], r[2]), cv::FILLED);
    return frame;
}

// Runs are compared through their results, their images and the random number that follows them.
class WindowedFrame : public LineGlobalsTest {
  protected:
    // The frame through the body with the settings' window, from a fresh run and a seed.
    FrameResult run(const cv::Mat& frame, const FrameSettings& settings, FrameImages& images) {
        resetLineGlobals();
        // A copy, so the drawn frame stays unchanged for the second run.
        frame.copyTo(images.cameraOut);
        std::srand(5);
        NoDisplay display;
        FrameResult result = processFrame(images, settings, display);
        // The next number after the frame shows how far the random sequence was used: two runs
        // that drew a different number of values would almost surely differ here.
        draw = std::rand();
        return result;
    }
    int draw = 0;
};

TEST_F(WindowedFrame, WindowHoldingEveryBlobFindsWhatTheWholeFrameFinds) {
    struct Case {
        std::string name;
        cv::Size size;
        cv::Rect window;
        int threads;
    };
    // Each window must hold all LEDs with their radius of 9. In the 640 by 480 frame they span x
    // 191 to 449 and y 120 to 366, well inside the first window, which covers x 150 to 490 and y
    // 90 to 390.
    const std::vector<Case> cases = {
        {"one thread", {640, 480}, {150, 90, 341, 301}, 1},
        {"an odd window at the frame's edge", {640, 480}, {161, 0, 478, 433}, 1},
        {"in bands", {1920, 1080}, {250, 140, 1400, 800}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat frame = ledFrame(c.size);
        FrameSettings settings;
        settings.threads = c.threads;
        settings.keepBands = true;
        FrameImages whole;
        const FrameResult expected = run(frame, settings, whole);
        // Saved now, because the second run overwrites draw.
        const int expectedDraw = draw;
        ASSERT_EQ(expected.red.markers.size(), 6u);
        ASSERT_EQ(expected.blue.markers.size(), 6u);
        EXPECT_TRUE(expected.roi.empty());

        settings.roi = c.window;
        FrameImages windowed;
        const FrameResult actual = run(frame, settings, windowed);
        expectSameFrame(actual, expected);
        EXPECT_EQ(draw, expectedDraw);
        EXPECT_EQ(actual.roi, c.window);
        EXPECT_TRUE(sameImage(windowed.cameraOut, whole.cameraOut));
        // The kept bands are the whole frame's, 0 outside the window.
        for (cv::Mat FrameImages::*band : {&FrameImages::redBand, &FrameImages::blueBand}) {
            // Built from the whole run's band, so this checks both the values inside the window
            // and the zeros around it.
            cv::Mat masked = cv::Mat::zeros(c.size, CV_8UC1);
            (whole.*band)(c.window).copyTo(masked(c.window));
            EXPECT_TRUE(sameImage(windowed.*band, masked));
        }
    }
}

// Centres found in the window must have its corner added back: a missing offset would put them 150
// px left and 90 px up, far beyond the tolerance.
TEST_F(WindowedFrame, RefinedCentresInTheWholeFramesPixels) {
    const cv::Mat frame = ledFrame({640, 480});
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    FrameImages whole;
    const FrameResult expected = run(frame, settings, whole);
    settings.roi = {150, 90, 341, 301};
    FrameImages windowed;
    const FrameResult actual = run(frame, settings, windowed);
    // Both must hold a value before they are dereferenced below.
    ASSERT_TRUE(expected.refined && actual.refined);
    for (const auto member : {&RefinedFrame::red, &RefinedFrame::blue}) {
        const RefinedColour& a = (*actual.refined).*member;
        const RefinedColour& e = (*expected.refined).*member;
        ASSERT_EQ(a.centres.size(), 6u);
        ASSERT_EQ(a.centres.size(), e.centres.size());
        for (std::size_t i = 0; i < a.centres.size(); ++i) {
            EXPECT_NEAR(a.centres[i].x, e.centres[i].x, 1e-9);
            EXPECT_NEAR(a.centres[i].y, e.centres[i].y, 1e-9);
        }
        EXPECT_EQ(a.inliers, e.inliers);
    }
    ASSERT_TRUE(actual.refined->crossing.found);
    EXPECT_NEAR(actual.refined->crossing.point.x, expected.refined->crossing.point.x, 1e-6);
    EXPECT_NEAR(actual.refined->crossing.point.y, expected.refined->crossing.point.y, 1e-6);
    EXPECT_EQ(actual.intersection, expected.intersection);
}

// The extra LED at (40, 40) reaches only to 49 in x and y, outside a window that starts at (150,
// 90). The whole frame must see it first, or its absence later would prove nothing.
TEST_F(WindowedFrame, BlobsOutsideTheWindowAreNotSeen) {
    const cv::Mat frame = ledFrame({640, 480}, {{40, 40}});
    FrameSettings settings;
    FrameImages whole;
    const FrameResult all = run(frame, settings, whole);
    ASSERT_EQ(all.red.markers.size(), 7u);

    settings.roi = {150, 90, 341, 301};
    FrameImages windowed;
    const FrameResult seen = run(frame, settings, windowed);
    ASSERT_EQ(seen.red.markers.size(), 6u);
    for (const Diode& marker : seen.red.markers) {
        // This also catches positions left in window pixels: the leftmost red LED at x = 200 would
        // read 50, which is outside the window.
        EXPECT_TRUE(settings.roi.contains({marker.getXPos(), marker.getYPos()}));
    }
    EXPECT_EQ(seen.blue.markers.size(), 6u);
}

}  // namespace
