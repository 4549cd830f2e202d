/*
 * Checks that Diode behaves as a plain value holding a label, a position and two HSV bounds. A
 * table of names drives the constructor test, and the remaining tests change one object and read
 * back either it or the object it was copied from. No test relies on state left by another, so
 * they can run in any order.
 */
#include "stages/Diode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Equality of cv::Scalar covers all four elements, so the fourth, which HSV does not use, has to
// match too.
const cv::Scalar kZero(0, 0, 0, 0);

struct PresetCase {
    std::string name;
    cv::Scalar min;
    cv::Scalar max;
};

// Only the exact names "red" and "blue" select a band; anything else keeps both bounds at zero.
const std::vector<PresetCase> kPresets = {
    {"blue", cv::Scalar(25, 37, 91, 0), cv::Scalar(51, 137, 165, 0)},
    {"red", cv::Scalar(0, 0, 98, 0), cv::Scalar(139, 31, 140, 0)},
    {"Blue", kZero, kZero},
    {"RED", kZero, kZero},
    {" red", kZero, kZero},
    {"blue ", kZero, kZero},
    {"", kZero, kZero},
    {"green", kZero, kZero},
};

TEST(Diode, NameConstructorKeepsTheNameAndPicksItsBand) {
    for (const PresetCase& c : kPresets) {
        // The quotes make stray blanks visible, telling " red" from "red" in a failure message.
        SCOPED_TRACE("name \"" + c.name + "\"");
        const Diode diode(c.name);
        EXPECT_EQ(diode.getType(), c.name);
        EXPECT_EQ(diode.getHSVmin(), c.min);
        EXPECT_EQ(diode.getHSVmax(), c.max);
        EXPECT_EQ(diode.getXPos(), 0);
        EXPECT_EQ(diode.getYPos(), 0);
    }
}

TEST(Diode, DefaultConstructorIsAnEmptyMarkerAtTheOrigin) {
    const Diode diode;
    EXPECT_EQ(diode.getType(), "");
    EXPECT_EQ(diode.getHSVmin(), kZero);
    EXPECT_EQ(diode.getHSVmax(), kZero);
    EXPECT_EQ(diode.getXPos(), 0);
    EXPECT_EQ(diode.getYPos(), 0);
}

TEST(Diode, SettersStoreAnyValueUnchecked) {
    Diode diode;
    diode.setXPos(-5);
    diode.setYPos(900);
    diode.setType("not a colour");
    // The values include negatives, a fraction and a second channel whose lower bound, 300,
    // exceeds its upper, -2: clamping, rounding or swapping would show.
    diode.setHSVmin(cv::Scalar(-1, 300, 0.5, 7));
    diode.setHSVmax(cv::Scalar(1e9, -2, 3, -4));
    EXPECT_EQ(diode.getXPos(), -5);
    EXPECT_EQ(diode.getYPos(), 900);
    EXPECT_EQ(diode.getType(), "not a colour");
    EXPECT_EQ(diode.getHSVmin(), cv::Scalar(-1, 300, 0.5, 7));
    EXPECT_EQ(diode.getHSVmax(), cv::Scalar(1e9, -2, 3, -4));
}

TEST(Diode, GettersHandOutCopies) {
    const Diode blue("blue");
    cv::Scalar min = blue.getHSVmin();
    // Writing to the returned objects would alter the marker if the getters gave references to its
    // members.
    min[0] = 99;
    std::string type = blue.getType();
    type[0] = 'g';
    EXPECT_EQ(blue.getHSVmin(), cv::Scalar(25, 37, 91, 0));
    EXPECT_EQ(blue.getType(), "blue");
}

TEST(Diode, CopiesAreIndependentOfTheirSource) {
    const Diode blue("blue");
    Diode copy(blue);
    copy.setType("red");
    copy.setXPos(3);
    copy.setHSVmin(kZero);
    EXPECT_EQ(blue.getType(), "blue");
    EXPECT_EQ(blue.getXPos(), 0);
    EXPECT_EQ(blue.getHSVmin(), cv::Scalar(25, 37, 91, 0));
}

TEST(Diode, AssignmentCopiesPositionLabelAndBothBounds) {
    Diode source("red");
    source.setXPos(12);
    source.setYPos(-34);
    // Starting from the other preset makes each compared field differ beforehand, e.g. the lower
    // hue goes from 25 to 0, so a field left out of the assignment fails.
    Diode target("blue");
    target = source;
    EXPECT_EQ(target.getXPos(), 12);
    EXPECT_EQ(target.getYPos(), -34);
    EXPECT_EQ(target.getType(), "red");
    EXPECT_EQ(target.getHSVmin(), cv::Scalar(0, 0, 98, 0));
    EXPECT_EQ(target.getHSVmax(), cv::Scalar(139, 31, 140, 0));
}

}  // namespace
