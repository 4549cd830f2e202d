#include "frame/lineValidity.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// One frame: what each colour's step did, and the validity expected after it.
struct Step {
    LineUpdate red;
    LineUpdate blue;
    std::optional<int> redAge;
    std::optional<int> blueAge;
    bool valid;
};

const LineUpdate kNothing{false, false, false};
const LineUpdate kProper{true, true, true};
const LineUpdate kProperStale{true, true, false};
const LineUpdate kImproper{true, false, true};

TEST(ValidityTracker, FollowsAgesAndTheCrossingFrameAfterFrame) {
    const std::vector<Step> steps = {
        // Before any proper fit there is no age, and no crossing to trust.
        {kNothing, kNothing, std::nullopt, std::nullopt, false},
        {kProper, kNothing, 0, std::nullopt, false},
        {kProper, kProper, 0, 0, true},
        // Lines kept from earlier frames age; the crossing made from them stays valid.
        {kNothing, kNothing, 1, 1, true},
        {kNothing, kProper, 2, 0, true},
        // An improper line replaces the stored one: it has no age, and the crossing made with it
        // is worth nothing.
        {kImproper, kNothing, std::nullopt, 1, false},
        {kProper, kNothing, 0, 2, true},
        // The last step's crossing kept an earlier value (parallel lines, say).
        {kProper, kProperStale, 0, 0, false},
        {kNothing, kNothing, 1, 1, false},
        {kProperStale, kProper, 0, 0, true},
    };
    ValidityTracker tracker;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Step& step = steps[i];
        const FrameValidity validity = tracker.update(step.red, step.blue);
        EXPECT_EQ(validity.red.fitted, step.red.stored && step.red.fitted);
        EXPECT_EQ(validity.blue.fitted, step.blue.stored && step.blue.fitted);
        EXPECT_EQ(validity.red.age, step.redAge);
        EXPECT_EQ(validity.blue.age, step.blueAge);
        EXPECT_EQ(validity.intersectionValid, step.valid);
    }
}

}  // namespace
