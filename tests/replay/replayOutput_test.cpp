// The records and outputs of copterReplay, without running it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>

#include "outputs/outputs.h"
#include "outputs/progress.h"
#include "outputs/records.h"
#include "replayTestSupport.h"

using nlohmann::json;

namespace {

// The colour name is the same for every marker, including those put under blue or in the
// calibration blobs; the tests here only look at positions.
Diode marker(int x, int y) {
    Diode diode("red");
    diode.setXPos(x);
    diode.setYPos(y);
    return diode;
}

// Compares the bytes because == would call -0.0 and 0.0 equal, and the sign of zero has to survive
// the round trip too.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TrackingRecord, DoublesParseBackToTheSameDoubleAndNonFiniteToNull) {
    FrameResult result;
    result.red.found = true;
    result.red.markers = {marker(1, 2), marker(3, 4)};
    result.red.inliers = {marker(3, 4)};
    // Values that a short or fixed number of digits would spoil: 0.1 + 0.2 is not the double 0.3,
    // and -2.5e-300 would print as zero without an exponent. For -0.0 the intercept, -value / 7,
    // is +0.0, so both signs of zero are checked.
    const double doubles[] = {0.1 + 0.2, 1.0 / 3.0, -2.5e-300, 4.0, -0.0, 123456789.123456789};
    for (const double value : doubles) {
        result.lineRed = {value, -value / 7};
        // Going through text is the point: the JSON object in memory holds the double itself, and
        // only dump() and parse() show whether enough digits are written.
        const json parsed = json::parse(trackingRecord(0, 0.0, result, FrameValidity{}).dump());
        EXPECT_TRUE(sameBits(parsed["red"]["line"]["slope"].get<double>(), value)) << value;
        EXPECT_TRUE(sameBits(parsed["red"]["line"]["intercept"].get<double>(), -value / 7));
    }
    // JSON has no notation for NaN or infinity, so the library writes null for them. Blue is not
    // marked found here, yet its line is still written.
    result.lineBlue = {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()};
    const json parsed = json::parse(trackingRecord(0, 0.0, result, FrameValidity{}).dump());
    EXPECT_TRUE(parsed["blue"]["line"]["slope"].is_null());
    EXPECT_TRUE(parsed["blue"]["line"]["intercept"].is_null());
}

// The schema as it stands, keys in order; a colour not found lists no markers even when its
// detection kept some before a small last blob, and keeps the line stored earlier.
TEST(TrackingRecord, FollowsTheSchema) {
    FrameResult result;
    result.red.found = true;
    result.red.markers = {marker(10, 20), marker(30, 40), marker(50, 60)};
    result.red.inliers = {marker(30, 40)};
    result.blue.found = false;
    result.blue.markers = {marker(7, 8)};
    result.lineRed = {0.5, 10};
    result.lineBlue = {-2, 300};
    result.intersection = cv::Point(-15, 200);
    FrameValidity validity;
    // Not fitted, with an age of 3. Blue keeps the default validity, which is written as an age of
    // null.
    validity.red = {false, 3};
    // Compared as text, since parsed objects would compare equal whatever the order of their keys.
    // Text also shows the number types: pixel positions stay integers, while an intercept of 10 is
    // written as 10.0.
    EXPECT_EQ(trackingRecord(42, 1.5, result, validity).dump(),
              "{\"frame\":42,\"t\":1.5,"
              "\"red\":{\"found\":true,\"markers\":[[10,20],[30,40],[50,60]],"
              "\"inliers\":[[30,40]],\"line\":{\"slope\":0.5,\"intercept\":10.0},"
              "\"fitted\":false,\"age\":3},"
              "\"blue\":{\"found\":false,\"markers\":[],\"inliers\":[],"
              "\"line\":{\"slope\":-2.0,\"intercept\":300.0},\"fitted\":false,\"age\":null},"
              "\"intersection\":[-15,200],\"intersection_valid\":false}");
}

// The refined fields follow the existing ones; a colour without a stored line has null angle and
// rms, and no crossing is null.
TEST(TrackingRecord, RefinedFieldsFollowTheExistingOnes) {
    FrameResult result;
    result.red.found = true;
    result.red.markers = {marker(10, 20), marker(31, 40)};
    result.red.inliers = result.red.markers;
    result.lineRed = {0.5, 15};
    // Deliberately different from the refined intersection below: the expected text has [101,-3],
    // so addRefinedFields replaces this value, while the markers and the line stay those of the
    // plain result.
    result.intersection = cv::Point(7, 8);
    RefinedFrame refined;
    refined.red.found = true;
    refined.red.centres = {{10.25, 20.5}, {30.75, 40}};
    LineFit fit;
    fit.ok = true;
    fit.angle = 26.5;
    fit.rms = 0.125;
    refined.lineRed = fit;
    refined.intersection = cv::Point(101, -3);
    refined.crossing.found = true;
    refined.crossing.point = {100.5, -2.75};
    refined.crossing.sigma = 0.0625;
    // Only red is set, so intersection_valid is false in the expected text even though a crossing
    // was found: the flag follows the validity, not the refined frame.
    FrameValidity validity;
    validity.red = {true, 0};
    Record record = trackingRecord(5, 0.25, result, validity);
    addRefinedFields(record, refined);
    EXPECT_EQ(record.dump(),
              "{\"frame\":5,\"t\":0.25,"
              "\"red\":{\"found\":true,\"markers\":[[10,20],[31,40]],"
              "\"inliers\":[[10,20],[31,40]],\"line\":{\"slope\":0.5,\"intercept\":15.0},"
              "\"fitted\":true,\"age\":0,"
              "\"centres\":[[10.25,20.5],[30.75,40.0]],\"angle\":26.5,\"rms\":0.125},"
              "\"blue\":{\"found\":false,\"markers\":[],\"inliers\":[],"
              "\"line\":{\"slope\":0.0,\"intercept\":0.0},\"fitted\":false,\"age\":null,"
              "\"centres\":[],\"angle\":null,\"rms\":null},"
              "\"intersection\":[101,-3],\"intersection_valid\":false,"
              "\"crossing\":{\"x\":100.5,\"y\":-2.75,\"sigma\":0.0625}}");

    // The point and sigma keep their values, so the null can only come from the flag. The record
    // is built afresh because addRefinedFields changes the one it is given.
    refined.crossing.found = false;
    record = trackingRecord(5, 0.25, result, validity);
    addRefinedFields(record, refined);
    EXPECT_TRUE(json::parse(record.dump())["crossing"].is_null());
}

TEST(CalibrationRecord, ListsTheBlobsOnlyWhenFound) {
    FrameResult result;
    result.calibration = true;
    result.blobs.diody = {marker(5, 6)};
    result.blobs.objectFound = true;
    EXPECT_EQ(calibrationRecord(3, 0.1, result).dump(),
              "{\"frame\":3,\"t\":0.1,\"found\":true,\"markers\":[[5,6]]}");
    // The blob is still in the list, so the empty markers come from the flag alone.
    result.blobs.objectFound = false;
    EXPECT_EQ(calibrationRecord(3, 0.1, result).dump(),
              "{\"frame\":3,\"t\":0.1,\"found\":false,\"markers\":[]}");
}

TEST(AnnotatedKind, ChoosesByPatternAndExtension) {
    EXPECT_EQ(annotatedKind("out/%05d.png"), AnnotatedKind::PngSequence);
    // %% stands for a literal percent sign, which leaves one frame number, and the extension
    // matches in either case.
    EXPECT_EQ(annotatedKind("out/100%%-%d.PNG"), AnnotatedKind::PngSequence);
    EXPECT_EQ(annotatedKind("flight.mp4"), AnnotatedKind::Video);
    EXPECT_EQ(annotatedKind("a.b/flight.MKV"), AnnotatedKind::Video);
    EXPECT_EQ(annotatedKind("flight.avi"), AnnotatedKind::Video);
    // In order: no frame number, a sequence that is not PNG, a conversion that is not an integer,
    // two numbers, a stray percent sign, an unknown extension, and a dot that belongs only to the
    // directory.
    for (const char* refused : {"frame.png", "%05d.jpg", "%s.png", "%d-%d.png", "50%.png",
                                "flight.gif", "out.d/flight"}) {
        EXPECT_THROW(annotatedKind(refused), std::invalid_argument) << refused;
    }
}

// The rank is q * (n - 1) in the sorted values: for four values and 0.5 it is 1.5, halfway between
// 2 and 3, hence 2.5. The input need not be sorted, and an empty one gives NaN.
TEST(Quantile, InterpolatesBetweenRanks) {
    EXPECT_TRUE(std::isnan(quantile({}, 0.5)));
    EXPECT_EQ(quantile({3, 1, 2}, 0.5), 2);
    EXPECT_EQ(quantile({4, 1, 3, 2}, 0.5), 2.5);
    // Rank 0.95 * 10 = 9.5 lies halfway between 90 and 100. 0.95 has no exact binary form, so the
    // comparison allows for rounding.
    EXPECT_DOUBLE_EQ(quantile({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 0.95), 95);
    EXPECT_EQ(quantile({7}, 0.95), 7);
}

}  // namespace
