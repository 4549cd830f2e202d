/*
 * Compares the results of two runs field by field through gtest expectations, so one failing test
 * reports each field that differs. Frame comparison fans out to helpers for tracks, lines and
 * markers. A fatal size mismatch ends just the helper it occurs in, and the caller goes on with
 * its next field.
 */
#include "frameCompare.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Stricter and laxer than ==: 0.0 and -0.0 differ, while two NaNs with the same bits are equal, so
// degenerate lines can still be compared.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameLine(const equation& actual, const equation& expected) {
    EXPECT_TRUE(sameBits(actual.slope, expected.slope)) << actual.slope << " " << expected.slope;
    EXPECT_TRUE(sameBits(actual.intercept, expected.intercept))
        << actual.intercept << " " << expected.intercept;
}

void expectSameTrack(const ColourTrack& actual, const ColourTrack& expected) {
    EXPECT_EQ(actual.found, expected.found);
    expectSameMarkers(actual.markers, expected.markers);
    expectSameMarkers(actual.inliers, expected.inliers);
    expectSameLine(actual.line, expected.line);
    EXPECT_EQ(actual.fitted, expected.fitted);
    EXPECT_EQ(actual.intersectionUpdated, expected.intersectionUpdated);
}

}  // namespace

void expectSameMarkers(const std::vector<Diode>& actual, const std::vector<Diode>& expected) {
    // Fatal, since the loop indexes both vectors with the same i.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].getXPos(), expected[i].getXPos()) << "marker " << i;
        EXPECT_EQ(actual[i].getYPos(), expected[i].getYPos()) << "marker " << i;
        EXPECT_EQ(actual[i].getType(), expected[i].getType()) << "marker " << i;
    }
}

void expectSameDetection(const MarkerDetection& actual, const MarkerDetection& expected) {
    EXPECT_EQ(actual.objectFound, expected.objectFound);
    expectSameMarkers(actual.diody, expected.diody);
    EXPECT_EQ(actual.outlines, expected.outlines);
}

void expectSameFrame(const FrameResult& actual, const FrameResult& expected) {
    EXPECT_EQ(actual.calibration, expected.calibration);
    expectSameTrack(actual.red, expected.red);
    expectSameTrack(actual.blue, expected.blue);
    expectSameDetection(actual.blobs, expected.blobs);
    expectSameLine(actual.lineRed, expected.lineRed);
    expectSameLine(actual.lineBlue, expected.lineBlue);
    EXPECT_EQ(actual.intersection, expected.intersection);
    // Fatal, so that past the next line both optionals are known to hold a value before they are
    // dereferenced.
    ASSERT_EQ(actual.refined.has_value(), expected.refined.has_value());
    if (!actual.refined) return;
    for (const auto member : {&RefinedFrame::red, &RefinedFrame::blue}) {
        const RefinedColour& a = (*actual.refined).*member;
        const RefinedColour& e = (*expected.refined).*member;
        EXPECT_EQ(a.found, e.found);
        EXPECT_EQ(a.centres, e.centres);
        EXPECT_EQ(a.inliers, e.inliers);
        EXPECT_EQ(a.fitted, e.fitted);
        EXPECT_EQ(a.crossingUpdated, e.crossingUpdated);
    }
    EXPECT_EQ((*actual.refined).intersection, (*expected.refined).intersection);
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    // Size and type already agree, so two empty images count as the same.
    if (a.empty()) return true;
    cv::Mat difference;
    // countNonZero takes a single channel, so channels are laid out as columns: a 4x4
    // three-channel image is compared as 4 rows of 12.
    cv::compare(a.reshape(1), b.reshape(1), difference, cv::CMP_NE);
    return cv::countNonZero(difference) == 0;
}
