/*
 * Tallies what each frame of a run gave and prints the totals as text at the end. Each frame goes
 * to tracking or to calibration, according to the mode, and print must be told the same mode. The
 * tally keeps no frame count of its own: the caller passes it, and the percentages are right only
 * if it matches the frames tallied. Errors are kept as whole lists because the quantiles need all
 * the values.
 */
#include "outputs/runSummary.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "outputs/progress.h"
#include "pose/rotationAngles.h"

namespace {

std::string percent(int count, int total) {
    char text[32];
    // A run of no frames gives "0.0 %" instead of a division by zero. The double constant keeps
    // the division from truncating: 1 of 3 is "33.3 %".
    std::snprintf(text, sizeof text, "%.1f %%", total > 0 ? 100.0 * count / total : 0.0);
    return text;
}

}  // namespace

void RunTally::tracking(const FrameResult& result, const FrameValidity& validity,
                        const FlightTruth* truth, const Flight3dTruth* truth3d) {
    red_ += result.red.found ? 1 : 0;
    blue_ += result.blue.found ? 1 : 0;
    // Fitted is counted apart from found because it describes the stored line, which can outlast a
    // frame where the colour was not seen.
    redFitted_ += validity.red.fitted ? 1 : 0;
    blueFitted_ += validity.blue.fitted ? 1 : 0;
    valid_ += validity.intersectionValid ? 1 : 0;
    // Frames without a valid intersection add no error, so the quantiles describe only the valid
    // ones; the count of valid frames shows how many that is.
    if (truth && validity.intersectionValid) {
        // The refined crossing is measured where it has one, not its rounding.
        const cv::Point2d tracked = result.refined && result.refined->crossing.found
                                        ? result.refined->crossing.point
                                        : cv::Point2d(result.intersection);
        errors_.push_back(std::hypot(tracked.x - truth->crossing.x, tracked.y - truth->crossing.y));
    }
    if (!truth3d) return;
    // Set before the pose is looked at, so that a 3-D flight in which no pose was found still
    // reports "a pose in 0 frames".
    inSpace_ = true;
    if (!result.pose) return;
    ++poses_;
    // Kept in metres; print multiplies by 1000 to show millimetres.
    positionErrors_.push_back(cv::norm(result.pose->position - truth3d->position));
    rotationErrors_.push_back(rotationAngleBetween(truth3d->rotation, result.pose->rotation));
}

void RunTally::calibration(const FrameResult& result) {
    blobs_ += result.blobs.objectFound ? 1 : 0;
}

void RunTally::print(std::ostream& out, bool calibration, int frames) const {
    if (calibration) {
        out << "blobs found in " << blobs_ << " frames (" << percent(blobs_, frames) << ")\n";
        return;
    }
    out << "red found in " << red_ << " frames (" << percent(red_, frames) << "), blue in " << blue_
        << " (" << percent(blue_, frames) << ")\n";
    out << "a proper red line in " << redFitted_ << " frames (" << percent(redFitted_, frames)
        << "), blue in " << blueFitted_ << " (" << percent(blueFitted_, frames)
        << "); a valid intersection in " << valid_ << " (" << percent(valid_, frames) << ")\n";
    char text[200];
    if (!errors_.empty()) {
        std::snprintf(text, sizeof text,
                      "distance of the intersection from the true crossing: median %.2f px, 95th "
                      "percentile %.2f px",
                      quantile(errors_, 0.5), quantile(errors_, 0.95));
        out << text << "\n";
    }
    if (!inSpace_) return;
    out << "a pose in " << poses_ << " frames (" << percent(poses_, frames) << ")\n";
    // Without a pose there are no errors, and the quantiles would be NaN.
    if (positionErrors_.empty()) return;
    std::snprintf(text, sizeof text,
                  "pose error: position median %.3f mm, 95th percentile %.3f mm; rotation median "
                  "%.3f deg, 95th percentile %.3f deg",
                  1000 * quantile(positionErrors_, 0.5), 1000 * quantile(positionErrors_, 0.95),
                  quantile(rotationErrors_, 0.5), quantile(rotationErrors_, 0.95));
    out << text << "\n";
}

// The total is the sum of both counts: 5 dropped and 95 taken give "dropped 5 of 100 camera frames
// (5.0 %)".
std::string droppedLine(int dropped, int taken) {
    return "dropped " + std::to_string(dropped) + " of " + std::to_string(dropped + taken) +
           " camera frames (" + percent(dropped, dropped + taken) +
           "): a newer frame had come before the tracker took them";
}

void RunTally::printPresetHint(std::ostream& out, int frames) const {
    // Silent for a run too short to judge by, and once each colour was found at least once.
    if (frames < kHintFrames || (red_ > 0 && blue_ > 0)) return;
    // With both colours missing this is red, and the text adds blue as a second step. With red_ =
    // 0 and blue_ = 12 only red is named.
    const std::string first = red_ == 0 ? "red" : "blue";
    const bool both = red_ == 0 && blue_ == 0;
    out << (both ? "neither red nor blue was" : first + " was not") << " found by the built-in "
        << "presets in any of the " << frames
        << " frames: calibrate your LEDs with copterCalibration --colours my-leds.json "
        << "--colour " << first << (both ? " (then --colour blue)" : "")
        << ", then track with --colours my-leds.json\n";
}
