/*
 * Draws white blocks into black 640 by 480 masks, runs detectMarkers on them and checks which
 * blocks become markers, where and in what order. The two parts of the result answer different
 * questions: diody collects the accepted outer contours, while objectFound tells whether the last
 * contour visited was accepted. A mask can therefore yield markers and still report failure. Too
 * many contours, holes counted, give an empty result.
 */
#include "stages/markerDetection.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

cv::Mat blankMask() { return cv::Mat(480, 640, CV_8UC1, cv::Scalar(0)); }

// The block covers columns x to x + width - 1 and the matching rows. Value 0 punches a hole into
// what is already drawn, so the solid block has to be filled first.
void fill(cv::Mat& mask, const cv::Rect& block, int value = 255) {
    cv::rectangle(mask, block, cv::Scalar(value), cv::FILLED);
}

// A 14 by 14 white square with a 4 by 4 hole: two contours, one of them a hole.
void ring(cv::Mat& mask, cv::Point corner) {
    fill(mask, cv::Rect(corner.x, corner.y, 14, 14));
    // The hole leaves a wall 5 pixels thick on each side. The outer boundary still encloses 13 *
    // 13 = 169, enough to be accepted.
    fill(mask, cv::Rect(corner.x + 5, corner.y + 5, 4, 4), 0);
}

// Places blobs on a 40 pixel grid, left to right and top to bottom.
cv::Point gridCorner(int index) {
    // Index 16 gives column 1 and row 1, so (60, 60). Blobs 14 pixels wide keep a gap of 26, so
    // neighbours never merge into one contour, and the last column ends at x = 593, inside the
    // mask.
    return cv::Point(20 + 40 * (index % 15), 20 + 40 * (index / 15));
}

std::vector<cv::Point> positions(const MarkerDetection& detection) {
    std::vector<cv::Point> out;
    for (const Diode& d : detection.diody) out.emplace_back(d.getXPos(), d.getYPos());
    return out;
}

TEST(DetectMarkers, AllBlackMaskFindsNothing) {
    const MarkerDetection detection = detectMarkers(blankMask(), "red");
    EXPECT_FALSE(detection.objectFound);
    EXPECT_TRUE(detection.diody.empty());
}

struct BlockCase {
    const char* name;
    cv::Rect block;
    bool accepted;
    // Compared only for accepted blocks. Columns 100 to 111 have their centroid at 105.5, which
    // truncates to 105.
    cv::Point centre;
};

// A solid w by h block encloses (w - 1) * (h - 1); only more than 100 counts.
const std::vector<BlockCase> kBlockCases = {
    {"12 by 12 encloses 121, centroid 105.5, 55.5", {100, 50, 12, 12}, true, {105, 55}},
    {"11 by 11 encloses exactly 100", {100, 50, 11, 11}, false, {}},
    {"12 wide, 11 high encloses 110", {100, 50, 12, 11}, true, {105, 55}},
    {"11 wide, 12 high encloses 110", {100, 50, 11, 12}, true, {105, 55}},
    {"101 by 2 encloses 100", {100, 50, 101, 2}, false, {}},
    {"a block on the top-left corner", {0, 0, 30, 20}, true, {14, 9}},
};

TEST(DetectMarkers, AcceptsBlocksEnclosingMoreThanTheMinimumAtTheTruncatedCentroid) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = blankMask();
        fill(mask, c.block);
        const MarkerDetection detection = detectMarkers(mask, "blue");
        EXPECT_EQ(detection.objectFound, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(positions(detection), std::vector<cv::Point>{c.centre});
        } else {
            EXPECT_TRUE(detection.diody.empty());
        }
    }
}

TEST(DetectMarkers, LeavesTheMaskUntouched) {
    cv::Mat mask = blankMask();
    fill(mask, cv::Rect(100, 50, 30, 30));
    fill(mask, cv::Rect(110, 60, 5, 5), 0);
    // A plain cv::Mat copy would share its pixels with mask and could not reveal a change, hence
    // the clone.
    const cv::Mat before = mask.clone();
    detectMarkers(mask, "red");
    EXPECT_EQ(cv::countNonZero(mask != before), 0);
}

TEST(DetectMarkers, HoleIsNeitherVisitedNorSubtracted) {
    // The hole is off centre and large enough to be accepted if it were visited; its removal
    // would move the centroid.
    cv::Mat mask = blankMask();
    // The solid block spans 100 to 140, so its centroid is 120. Subtracting the hole, centred on
    // 112, would push the centroid past 121, and visiting it would add a second marker.
    fill(mask, cv::Rect(100, 100, 41, 41));
    fill(mask, cv::Rect(105, 105, 15, 15), 0);
    const MarkerDetection detection = detectMarkers(mask, "red");
    EXPECT_TRUE(detection.objectFound);
    EXPECT_EQ(positions(detection), std::vector<cv::Point>{cv::Point(120, 120)});
}

TEST(DetectMarkers, FiftyContoursOrMoreYieldNothing) {
    struct Case {
        const char* name;
        int rings;
        int solids;
        bool walked;
    };
    const std::vector<Case> cases = {
        {"24 rings and a solid block: 49 contours", 24, 1, true},
        {"25 rings: 50 contours, holes included", 25, 0, false},
        {"49 solid blocks", 0, 49, true},
        {"50 solid blocks", 0, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = blankMask();
        int index = 0;
        for (int i = 0; i < c.rings; ++i) ring(mask, gridCorner(index++));
        for (int i = 0; i < c.solids; ++i)
            fill(mask, cv::Rect(gridCorner(index++), cv::Size(14, 14)));
        const MarkerDetection detection = detectMarkers(mask, "red");
        EXPECT_EQ(detection.objectFound, c.walked);
        // Holes count towards the limit of 50 but yield no marker: 24 rings and one solid make 49
        // contours and 25 markers.
        EXPECT_EQ(detection.diody.size(), c.walked ? std::size_t(c.rings + c.solids) : 0u);
    }
}

// Contour finding lists the outer boundaries in reverse order of the raster scan, so the walk
// ends on the blob whose first row is topmost.
TEST(DetectMarkers, SuccessFollowsTheLastContourVisited) {
    // The order of the fill calls does not matter, only the rows do. Here the walk goes from row
    // 300 to row 200 to row 100 and ends on the small block, which encloses just 4 * 4 = 16.
    // Below, the small block starts at row 250 and is visited between the two large ones.
    const cv::Rect large1(300, 300, 20, 20);
    const cv::Rect large2(100, 200, 20, 20);
    const cv::Rect small(400, 100, 5, 5);

    cv::Mat endsSmall = blankMask();
    fill(endsSmall, large1);
    fill(endsSmall, large2);
    fill(endsSmall, small);
    const MarkerDetection rejected = detectMarkers(endsSmall, "red");
    EXPECT_FALSE(rejected.objectFound);
    EXPECT_EQ(rejected.diody.size(), 2u);

    cv::Mat endsLarge = blankMask();
    fill(endsLarge, large1);
    fill(endsLarge, cv::Rect(400, 250, 5, 5));
    fill(endsLarge, large2);
    const MarkerDetection accepted = detectMarkers(endsLarge, "red");
    EXPECT_TRUE(accepted.objectFound);
    EXPECT_EQ(positions(accepted),
              (std::vector<cv::Point>{cv::Point(309, 309), cv::Point(109, 209)}));
}

TEST(DetectMarkers, MarkersCarryTheLabelAndNoBounds) {
    cv::Mat mask = blankMask();
    fill(mask, cv::Rect(100, 100, 20, 20));
    fill(mask, cv::Rect(300, 300, 20, 20));
    for (const char* label : {"red", "blue", ""}) {
        SCOPED_TRACE(label);
        const MarkerDetection detection = detectMarkers(mask, label);
        // Fatal on purpose: with an empty list the loop below would check nothing and pass.
        ASSERT_EQ(detection.diody.size(), 2u);
        for (const Diode& d : detection.diody) {
            EXPECT_EQ(d.getType(), label);
            EXPECT_EQ(d.getHSVmin(), cv::Scalar(0, 0, 0, 0));
            EXPECT_EQ(d.getHSVmax(), cv::Scalar(0, 0, 0, 0));
        }
    }
}

}  // namespace
