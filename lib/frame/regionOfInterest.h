#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "frame/frameTypes.h"

// Where the next frame is looked at: after a frame in which both bars were found, only a window
// around that frame's LEDs; the whole frame at the start, every fullFramePeriod frames and after a
// frame that lost a bar, so that a copter that left the window is found again.

struct RegionOfInterestOptions {
    // Pixels added on every side of the LEDs' box, which holds their centres: an LED's blob
    // reaches beyond its centre, and the clean-up reaches a few pixels beyond the blob.
    int margin = 48;
    // Frame 0, fullFramePeriod, 2 fullFramePeriod, ... are looked at whole.
    int fullFramePeriod = 30;
    // A marker off the consensus counts as one of its bar's LEDs within this many pixels of the
    // bar's line.
    double lineReach = 12;
};

// What the rule keeps from frame to frame, owned by whoever runs the frames.
struct RegionOfInterestState {
    // Frames seen so far.
    int frames = 0;
    // Whether both bars were found in the latest frame.
    bool bothFound = false;
    // The LEDs' box of the latest frame in which both bars were found, and of the one before.
    std::optional<cv::Rect> last;
    std::optional<cv::Rect> previous;
};

struct RegionOfInterest {
    // Whether only a window is looked at; false: the whole frame.
    bool windowed = false;
    // Within the frame; empty when the whole frame is looked at.
    cv::Rect window;
};

// The region of the next frame, of `frame` pixels.
RegionOfInterest nextRegion(const RegionOfInterestState& state, cv::Size frame,
                            const RegionOfInterestOptions& options = {});

// After a frame: `leds` is its LEDs' box when both bars were found in it, none otherwise.
void frameSeen(RegionOfInterestState& state, const std::optional<cv::Rect>& leds);

// The box of both bars' LEDs, when both colours were found with a proper line: the inlier markers
// of each colour's line, and its other markers that lie within lineReach pixels of the line. The
// consensus often leaves a bar's end LEDs out of the inliers, and the window must still hold
// them; a blob away from the bars does not widen it.
std::optional<cv::Rect> ledBox(const FrameResult& result, double lineReach);
