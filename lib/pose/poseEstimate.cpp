/*
 * Turns one frame's LED centres into a pose by settling which centre belongs to which model LED
 * and solving the planar problem for that matching. Input that cannot be solved is turned away
 * first. A successful previous pose then gets one predicted matching tried, and the ranked search
 * runs only if that fails or fits too loosely. Both routes solve through solveAssignment, and
 * nothing is kept between calls.
 */
#include "pose/poseEstimate.h"

#include <algorithm>
#include <cmath>

#include "pose/ledCorrespondence.h"
#include "pose/planarPose.h"

namespace {

bool finite(const std::vector<cv::Point2d>& points) {
    for (const cv::Point2d& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

bool solvable(const LedModel& model, const std::vector<cv::Point2d>& red,
              const std::vector<cv::Point2d>& blue) {
    // Two centres of each colour give the four points solveIppe needs; more centres than LEDs
    // could not be matched one to one.
    return red.size() >= 2 && blue.size() >= 2 && red.size() <= model.red.size() &&
           blue.size() <= model.blue.size() && finite(red) && finite(blue) && !ledModelFault(model);
}

// The matched points of both colours, red first.
void matchedPoints(const LedModel& model, const std::vector<cv::Point2d>& red,
                   const std::vector<cv::Point2d>& blue, const LedAssignment& assignment,
                   std::vector<cv::Point3d>& object, std::vector<cv::Point2d>& image) {
    object.clear();
    image.clear();
    for (size_t i = 0; i < red.size(); ++i) {
        object.push_back(model.red[assignment.red[i]]);
        image.push_back(red[i]);
    }
    for (size_t i = 0; i < blue.size(); ++i) {
        object.push_back(model.blue[assignment.blue[i]]);
        image.push_back(blue[i]);
    }
}

Pose solveAssignment(const LedModel& model, const CameraModel& camera,
                     const std::vector<cv::Point2d>& red, const std::vector<cv::Point2d>& blue,
                     const LedAssignment& assignment, const Pose* previous,
                     const PoseOptions& options) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    matchedPoints(model, red, blue, assignment, object, image);
    Pose pose = solvePlanarPose(object, image, camera, previous, options);
    // Set whether or not the solve succeeded, so indices alone do not show that a pose was found.
    pose.redModelIndex = assignment.red;
    pose.blueModelIndex = assignment.blue;
    return pose;
}

// rotation(2, 2) is the camera-frame z of the body's z axis, positive when that axis points away
// from the camera.
bool upright(const Pose& pose) { return pose.rotation(2, 2) > 0; }

// Whether `pose` is to be taken over `best`: the smaller rms, unless the two fit about as well and
// only one of them shows the copter the right way up.
bool betterPose(const Pose& pose, const Pose& best, const PoseOptions& options) {
    if (!pose.success) return false;
    if (!best.success) return true;
    // With a threshold of 2, rms 0.3 and 0.5 tie (0.5 < 0.6), 0.3 and 0.7 do not.
    const bool tie =
        std::max(pose.rms, best.rms) < options.ambiguityThreshold * std::min(pose.rms, best.rms);
    if (options.seenFromAbove && tie && upright(pose) != upright(best)) return upright(pose);
    // Strict, so on equal rms the earlier candidate stays.
    return pose.rms < best.rms;
}

// Of the plausible assignments, the one whose refined pose reprojects best (see betterPose); no
// pose when none solves.
Pose searchAssignments(const LedModel& model, const CameraModel& camera,
                       const std::vector<cv::Point2d>& red, const std::vector<cv::Point2d>& blue,
                       const Pose* previous, const PoseOptions& options) {
    const std::vector<LedAssignment> ranked =
        rankAssignments(model, camera, red, blue, options.maxSolves);
    Pose best;
    if (ranked.empty()) return best;
    // One px^2 a centre keeps a near-zero best cost from shutting out the rest: four centres, best
    // cost 0.5 and ratio 20 give a limit of 90.
    const double floor = static_cast<double>(red.size() + blue.size());
    const double limit = options.plausibleRatio * (ranked.front().cost + floor);
    for (const LedAssignment& candidate : ranked) {
        // Stopping here relies on ranked being in ascending order of cost.
        if (candidate.cost > limit) break;
        Pose pose = solveAssignment(model, camera, red, blue, candidate, previous, options);
        if (betterPose(pose, best, options)) best = std::move(pose);
    }
    return best;
}

}  // namespace

Pose estimatePose(const LedModel& model, const CameraModel& camera,
                  const std::vector<cv::Point2d>& red, const std::vector<cv::Point2d>& blue,
                  const Pose* previous, const PoseOptions& options) {
    Pose none;
    none.redModelIndex.assign(red.size(), -1);
    none.blueModelIndex.assign(blue.size(), -1);
    if (!solvable(model, red, blue)) return none;
    if (previous && previous->success) {
        const LedAssignment predicted = predictAssignment(model, camera, red, blue, *previous);
        const Pose pose = solveAssignment(model, camera, red, blue, predicted, previous, options);
        // success is tested first because a failed pose keeps rms 0, which would pass the limit.
        if (pose.success && pose.rms <= options.acceptRms) return pose;
    }
    const Pose pose = searchAssignments(model, camera, red, blue, previous, options);
    // A failed search returns a pose with empty indices; none has a -1 for each centre.
    return pose.success ? pose : none;
}
