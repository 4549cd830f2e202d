/*
 * Runs the whole step on synthetic masks: blobs become markers, the markers are drawn and fitted,
 * the line is stored in lineRed or lineBlue, and the crossing of both lines is updated and drawn.
 * The step reads and writes the three line globals, so each case presets them and then checks the
 * globals, the returned result and single pixels of the frame. The calibration variant stops after
 * drawing the markers. Both variants are also compared with their track overloads, which must
 * leave identical frames.
 */
#include "stages/trackingStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "stages/lineModel.h"
#include "testSupport.h"

namespace {

const cv::Vec3b kBlack(0, 0, 0);
const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kBlue(255, 0, 0);
const cv::Vec3b kGreen(0, 255, 0);

// A solid block of odd width and height, centred on its centroid.
struct Blob {
    cv::Point centre;
    // The default encloses 20 * 20 = 400, well above the area limit. An odd size puts the centroid
    // on a whole pixel: a block centred on 100 spans 90 to 110, so no truncation shifts the
    // marker.
    int width = 21;
    int height = 21;
};

cv::Mat maskOf(const std::vector<Blob>& blobs) {
    cv::Mat mask(480, 640, CV_8UC1, cv::Scalar(0));
    for (const Blob& b : blobs) {
        const cv::Rect block(b.centre.x - (b.width - 1) / 2, b.centre.y - (b.height - 1) / 2,
                             b.width, b.height);
        cv::rectangle(mask, block, cv::Scalar(255), cv::FILLED);
    }
    return mask;
}

cv::Mat blackFrame() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)); }

cv::Vec3b at(const cv::Mat& frame, cv::Point p) { return frame.at<cv::Vec3b>(p); }

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are compared first because cv::norm throws on images that differ in either.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

bool anyGreen(const cv::Mat& frame) {
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            if (at(frame, {x, y}) == kGreen) return true;
        }
    }
    return false;
}

bool sameLine(const equation& a, const equation& b) {
    // NaN is unequal to itself, so two NaN fields are matched explicitly; without that, a stored
    // NaN line would never equal the reported one.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return same(a.slope, b.slope) && same(a.intercept, b.intercept);
}

// All four centres lie on y = 0.5x + 50, for example 0.5 * 300 + 50 = 200.
const std::vector<Blob> kFourOnLine = {{{100, 100}}, {{200, 150}}, {{300, 200}}, {{400, 250}}};

class TrackingStep : public LineGlobalsTest {};

// The outcome follows the number of markers in the table below: one or two give the zero line with
// no inliers, three give a NaN line with a single inlier, and four or more give the exact line
// with two inliers.
enum class Fit { Exact, NaN, Zero };

struct StepCase {
    const char* name;
    std::vector<Blob> blobs;
    bool found;
    // Not examined when found is false, since the loop then moves on before the switch.
    Fit fit;
};

// The fifth blob of the second case is only 9 high so that it fits between row 471 and the last
// row, 479. It still encloses 20 * 8 = 160 and is accepted.
const std::vector<StepCase> kStepCases = {
    {"four collinear blobs", kFourOnLine, true, Fit::Exact},
    // The fifth lies far off the others' line: drawn, but outside the consensus set.
    {"a fifth blob far off the line",
     {{{100, 100}}, {{200, 150}}, {{300, 200}}, {{400, 250}}, {{250, 475}, 21, 9}},
     true,
     Fit::Exact},
    {"three collinear blobs", {{{100, 100}}, {{200, 150}}, {{300, 200}}}, true, Fit::NaN},
    {"one blob", {{{320, 240}}}, true, Fit::Zero},
    {"two blobs", {{{100, 300}}, {{500, 200}}}, true, Fit::Zero},
    // The walk visits the blob that starts highest last; 11 by 11 encloses only 100.
    {"a small blob visited last",
     {{{200, 300}}, {{400, 300}}, {{300, 30}, 11, 11}},
     false,
     Fit::Zero},
    {"an empty mask", {}, false, Fit::Zero},
};

TEST_F(TrackingStep, FitsStoresAndDrawsOnlyWhenTheLastContourIsLarge) {
    const equation otherLine = {-0.5, 400};
    // Off the frame, so that its circle and text leave no mark.
    const cv::Point earlierIntersection(-500, -500);
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(c.name);
        // No case produces this line, so finding it afterwards proves that nothing was stored, and
        // finding another proves that the step wrote it.
        lineRed = {3, 4};
        lineBlue = otherLine;
        lineIntersect = earlierIntersection;
        const cv::Mat mask = maskOf(c.blobs);
        const cv::Mat maskBefore = mask.clone();
        cv::Mat frame = blackFrame();

        const ColourTrack result = trackColour(Diode("red"), mask, frame);

        EXPECT_TRUE(sameImage(mask, maskBefore));
        EXPECT_EQ(result.found, c.found);
        EXPECT_TRUE(sameLine(lineBlue, otherLine));
        // A small blob visited last suppresses everything, even though the two large blobs before
        // it are acceptable: no marker is drawn and no global changes.
        if (!c.found) {
            EXPECT_TRUE(sameImage(frame, blackFrame()));
            EXPECT_TRUE(sameLine(lineRed, {3, 4}));
            EXPECT_EQ(lineIntersect, earlierIntersection);
            continue;
        }
        // Guards the indexing below. Markers come in contour order, not in the order of c.blobs,
        // so the loop takes positions from the blobs and checks only the label on the markers.
        ASSERT_EQ(result.markers.size(), c.blobs.size());
        for (std::size_t i = 0; i < c.blobs.size(); ++i) {
            // Every detected marker is drawn, in the red marker colour, consensus set or not.
            const cv::Point centre = c.blobs[i].centre;
            // Ten pixels to the right is on the marker's ring. At (110, 100) the fitted line runs
            // 5 pixels lower, so it does not paint over the sample.
            EXPECT_EQ(at(frame, centre + cv::Point(10, 0)), kRed) << centre;
            EXPECT_EQ(result.markers[i].getType(), "red");
        }
        EXPECT_TRUE(sameLine(lineRed, result.line));
        switch (c.fit) {
            case Fit::Exact:
                EXPECT_DOUBLE_EQ(lineRed.slope, 0.5);
                EXPECT_DOUBLE_EQ(lineRed.intercept, 50);
                EXPECT_EQ(result.inliers.size(), 2u);
                // The point satisfies 0.5 * 500 + 50 = 300 and lies beyond the last blob and the
                // intersection circle, so only the fitted line can colour it.
                EXPECT_EQ(at(frame, {500, 300}), kGreen);
                // The crossing with the other colour's line, drawn on top of everything.
                EXPECT_EQ(lineIntersect, cv::Point(350, 225));
                // The crossing comes from 0.5x + 50 = -0.5x + 400. The two samples are on the rim
                // of its circle, 10 pixels above and below the centre, where neither the line nor
                // a marker reaches.
                EXPECT_EQ(at(frame, {350, 215}), kGreen);
                EXPECT_EQ(at(frame, {350, 235}), kGreen);
                break;
            case Fit::NaN:
                EXPECT_TRUE(std::isnan(lineRed.slope));
                EXPECT_TRUE(std::isnan(lineRed.intercept));
                EXPECT_EQ(result.inliers.size(), 1u);
                // No line is drawn and the intersection keeps its place.
                EXPECT_EQ(lineIntersect, earlierIntersection);
                EXPECT_FALSE(anyGreen(frame));
                break;
            case Fit::Zero:
                EXPECT_TRUE(result.inliers.empty());
                EXPECT_TRUE(sameLine(lineRed, {0, 0}));
                // The zero line runs along the top row. It meets otherLine at x = 800, to the
                // right of the frame, so a circle there could not account for this pixel.
                EXPECT_EQ(at(frame, {320, 0}), kGreen);
                break;
        }
    }
}

TEST_F(TrackingStep, StoresTheLineOnlyUnderTheExactLabelBlue) {
    const struct {
        const char* type;
        bool blue;
    } labels[] = {{"blue", true}, {"red", false}, {"Blue", false}, {"green", false}, {"", false}};
    for (const auto& label : labels) {
        SCOPED_TRACE(label.type);
        // Both lines start out equal and differ from the fit, so whichever global the label
        // selects, the written one and the kept one can be told apart.
        lineRed = {-0.5, 400};
        lineBlue = {-0.5, 400};
        cv::Mat frame = blackFrame();
        trackColour(Diode(label.type), maskOf(kFourOnLine), frame);
        const equation& written = label.blue ? lineBlue : lineRed;
        const equation& kept = label.blue ? lineRed : lineBlue;
        EXPECT_DOUBLE_EQ(written.slope, 0.5);
        EXPECT_DOUBLE_EQ(written.intercept, 50);
        EXPECT_TRUE(sameLine(kept, {-0.5, 400}));
        EXPECT_EQ(at(frame, {110, 100}), label.blue ? kBlue : kRed);
    }
}

// The overload without a result hands its frame handle on, so its drawing reaches the caller's
// frame, and it does exactly what the step that reports its outcome does.
TEST_F(TrackingStep, TrackOverloadDoesWhatTrackColourDoes) {
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(c.name);
        const cv::Mat mask = maskOf(c.blobs);
        const cv::Mat hsv(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));

        lineRed = {0, 0};
        lineBlue = {-0.5, 400};
        lineIntersect = cv::Point(0, 0);
        cv::Mat expected = blackFrame();
        // The same seed before both runs restarts the same std::rand sequence, so random choices
        // in the fit repeat and the two outcomes can be compared exactly.
        std::srand(11);
        trackColour(Diode("blue"), mask, expected);
        // Saved now because the globals are reset for the second run, which must start from the
        // same state as the first.
        const equation expectedBlue = lineBlue;
        const cv::Point expectedIntersection = lineIntersect;

        lineRed = {0, 0};
        lineBlue = {-0.5, 400};
        lineIntersect = cv::Point(0, 0);
        cv::Mat frame = blackFrame();
        std::srand(11);
        track(Diode("blue"), mask, hsv, frame);

        EXPECT_TRUE(sameImage(frame, expected));
        EXPECT_TRUE(sameLine(lineBlue, expectedBlue));
        EXPECT_EQ(lineIntersect, expectedIntersection);
    }
}

// Four collinear blobs would give trackColour a line to store and draw, so their case shows that
// calibration leaves out the fit and not merely that it lacked enough markers.
TEST_F(TrackingStep, CalibrationDrawsUnlabelledMarkersAndTouchesNoLine) {
    const struct {
        const char* name;
        std::vector<Blob> blobs;
        bool drawn;
    } cases[] = {
        {"two blobs", {{{100, 300}}, {{500, 200}}}, true},
        {"four collinear blobs", kFourOnLine, true},
        {"a small blob visited last", {{{200, 300}}, {{400, 300}}, {{300, 30}, 11, 11}}, false},
        {"an empty mask", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lineRed = {0.5, 10};
        lineBlue = {-0.5, 110};
        lineIntersect = cv::Point(100, 60);
        const cv::Mat mask = maskOf(c.blobs);
        const cv::Mat maskBefore = mask.clone();
        cv::Mat frame = blackFrame();

        const MarkerDetection blobs = trackCalibration(mask, frame);
        cv::Mat viaTrack = blackFrame();
        // An empty HSV image is enough here: the frame must still match the one trackCalibration
        // drew from the mask alone.
        track(mask, cv::Mat(), viaTrack);

        EXPECT_EQ(blobs.objectFound, c.drawn);
        EXPECT_TRUE(sameImage(viaTrack, frame));
        EXPECT_TRUE(sameImage(mask, maskBefore));
        EXPECT_TRUE(sameLine(lineRed, {0.5, 10}));
        EXPECT_TRUE(sameLine(lineBlue, {-0.5, 110}));
        EXPECT_EQ(lineIntersect, cv::Point(100, 60));
        if (!c.drawn) {
            EXPECT_TRUE(sameImage(frame, blackFrame()));
            continue;
        }
        ASSERT_EQ(blobs.diody.size(), c.blobs.size());
        for (std::size_t i = 0; i < c.blobs.size(); ++i) {
            EXPECT_EQ(blobs.diody[i].getType(), "");
            // Markers without the label blue are drawn in red.
            EXPECT_EQ(at(frame, c.blobs[i].centre + cv::Point(10, 0)), kRed);
        }
        // No line and no intersection: nothing green at all.
        EXPECT_FALSE(anyGreen(frame));
    }
}

}  // namespace
