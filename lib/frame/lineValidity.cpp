/*
 * Reduces each frame's outcome to one LineUpdate per colour, then ages both stored lines and
 * judges their crossing. The tracker carries its state from call to call, so update must run once
 * per frame, in frame order.
 */
#include "frame/lineValidity.h"

namespace {

std::optional<int> nextAge(const std::optional<int>& age, const LineUpdate& update) {
    // Frames that go fitted, nothing stored, nothing stored, improper, nothing stored give ages 0,
    // 1, 2, none, none.
    if (update.stored) return update.fitted ? std::optional<int>(0) : std::nullopt;
    return age ? std::optional<int>(*age + 1) : std::nullopt;
}

LineUpdate updateOf(const ColourTrack& track) {
    return LineUpdate{track.found, track.fitted, track.intersectionUpdated};
}

LineUpdate updateOf(const RefinedColour& colour) {
    return LineUpdate{colour.found, colour.fitted, colour.crossingUpdated};
}

}  // namespace

FrameValidity ValidityTracker::update(const LineUpdate& red, const LineUpdate& blue) {
    redAge_ = nextAge(redAge_, red);
    blueAge_ = nextAge(blueAge_, blue);
    // A colour that stored nothing leaves the crossing as the other one made it.
    if (red.stored) crossingCurrent_ = red.crossingUpdated;
    if (blue.stored) crossingCurrent_ = blue.crossingUpdated;
    FrameValidity validity;
    validity.red = {red.stored && red.fitted, redAge_};
    validity.blue = {blue.stored && blue.fitted, blueAge_};
    // Ages are tested for presence, so 0 passes. With maxAge 5, ages 5 and 0 are valid, 6 and 0
    // are not.
    validity.intersectionValid = crossingCurrent_ && redAge_ && blueAge_ &&
                                 (!maxAge_ || (*redAge_ <= *maxAge_ && *blueAge_ <= *maxAge_));
    return validity;
}

FrameValidity ValidityTracker::update(const FrameResult& result) {
    return update(updateOf(result.red), updateOf(result.blue));
}

FrameValidity ValidityTracker::update(const RefinedFrame& frame) {
    return update(updateOf(frame.red), updateOf(frame.blue));
}
