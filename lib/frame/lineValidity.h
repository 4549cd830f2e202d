#pragma once

#include <optional>

#include "frame/frameTypes.h"

// What one colour's step did to its stored line in one frame.
struct LineUpdate {
    // A line was stored for the colour (its detection succeeded).
    bool stored = false;
    // The stored line is a proper fit.
    bool fitted = false;
    // The crossing was recomputed from both stored lines after this line was stored.
    bool crossingUpdated = false;
};

struct ColourValidity {
    // This frame stored a proper line.
    bool fitted = false;
    // Frames since the stored line was fitted properly: 0 when fitted, none while the stored line
    // is not a proper fit (before the first one, or after an improper line replaced it).
    std::optional<int> age;
};

struct FrameValidity {
    ColourValidity red;
    ColourValidity blue;
    // Both stored lines are proper fits and the crossing was computed from them.
    bool intersectionValid = false;
};

// Follows, frame after frame, how much the stored lines and their crossing are worth.
class ValidityTracker {
  public:
    // With maxAge, the crossing is valid only while both lines were fitted within the last
    // maxAge frames: a copter that has gone does not stay valid for ever.
    explicit ValidityTracker(std::optional<int> maxAge = std::nullopt) : maxAge_(maxAge) {}
    // The red step's update first, then the blue one's, as the frame ran them.
    FrameValidity update(const LineUpdate& red, const LineUpdate& blue);
    // The same for a tracking-mode frame, of either estimator.
    FrameValidity update(const FrameResult& result);
    // The same for a frame of the refined estimator.
    FrameValidity update(const RefinedFrame& frame);

  private:
    std::optional<int> maxAge_;
    std::optional<int> redAge_;
    std::optional<int> blueAge_;
    bool crossingCurrent_ = false;
};
