#include "frame/regionOfInterest.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// How far the box moved between the two latest frames that found both bars: the largest shift of
// its left or right side, and of its top or bottom.
cv::Size motion(const cv::Rect& last, const cv::Rect& previous) {
    const int x = std::max(std::abs(last.x - previous.x), std::abs(last.br().x - previous.br().x));
    const int y = std::max(std::abs(last.y - previous.y), std::abs(last.br().y - previous.br().y));
    return {x, y};
}

bool barFound(const ColourTrack& track) {
    return track.found && track.fitted && !track.inliers.empty();
}

// Whether the marker lies within `reach` pixels of the colour's line.
bool onLine(const Diode& marker, const equation& line, double reach) {
    if (!std::isfinite(line.slope) || !std::isfinite(line.intercept)) return false;
    const double off = line.slope * marker.getXPos() + line.intercept - marker.getYPos();
    return std::abs(off) <= reach * std::hypot(1.0, line.slope);
}

}  // namespace

RegionOfInterest nextRegion(const RegionOfInterestState& state, cv::Size frame,
                            const RegionOfInterestOptions& options) {
    const bool periodic =
        options.fullFramePeriod > 0 && state.frames % options.fullFramePeriod == 0;
    if (periodic || !state.bothFound || !state.last) return {};
    // The copter may keep moving as it did, or turn back: the window grows both ways.
    const cv::Size moved = state.previous ? motion(*state.last, *state.previous) : cv::Size();
    const int growX = options.margin + moved.width;
    const int growY = options.margin + moved.height;
    const cv::Rect& box = *state.last;
    const cv::Rect grown(box.x - growX, box.y - growY, box.width + 2 * growX,
                         box.height + 2 * growY);
    const cv::Rect window = grown & cv::Rect(cv::Point(), frame);
    if (window.empty() || window.size() == frame) return {};
    return {true, window};
}

void frameSeen(RegionOfInterestState& state, const std::optional<cv::Rect>& leds) {
    ++state.frames;
    state.bothFound = leds.has_value();
    if (!leds) return;
    state.previous = state.last;
    state.last = leds;
}

std::optional<cv::Rect> ledBox(const FrameResult& result, double lineReach) {
    if (!barFound(result.red) || !barFound(result.blue)) return std::nullopt;
    std::vector<cv::Point> centres;
    for (const ColourTrack* track : {&result.red, &result.blue}) {
        for (const Diode& marker : track->inliers)
            centres.emplace_back(marker.getXPos(), marker.getYPos());
        for (const Diode& marker : track->markers) {
            if (onLine(marker, track->line, lineReach))
                centres.emplace_back(marker.getXPos(), marker.getYPos());
        }
    }
    return cv::boundingRect(centres);
}
