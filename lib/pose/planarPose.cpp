/*
 * Solves the pose of a flat set of points from their image, where two different tilts can explain
 * the same view almost equally well. IPPE gives up to two candidates, the plausible ones are
 * refined by least squares, and one is chosen by its error or, when the errors are too close, by
 * the previous rotation. The uncertainty and the ambiguity are then worked out for that choice.
 * One ambiguity threshold steers refining, choosing and reporting, so the three steps must be
 * given the same value.
 */
#include "pose/planarPose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>

#include "pose/poseUncertainty.h"
#include "pose/rotationAngles.h"

namespace {

// Refined solutions closer than this in rotation, degrees, are one.
constexpr double kSameSolutionDegrees = 0.01;

cv::Matx33d rotationOf(const cv::Vec3d& rvec) {
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    return rotation;
}

// A tie, a single solution or none at all gives index 0, so callers must check the count
// themselves.
int betterOf(const IppeSolutions& solutions) {
    return solutions.count > 1 && solutions.rms[1] < solutions.rms[0] ? 1 : 0;
}

// The ratio is 1 or more when the chosen solution has the smaller error and below 1 when it has
// the larger: errors of 0.2 and 0.5 give 2.5 for the first and 0.4 for the second. A lone solution
// has no rival, hence infinity.
double ambiguityOf(const IppeSolutions& solutions, int chosen) {
    if (solutions.count < 2) return std::numeric_limits<double>::infinity();
    const double taken = solutions.rms[chosen], other = solutions.rms[1 - chosen];
    // Exact points leave both errors at rounding level: their ratio then says nothing.
    return other / std::max(taken, 1e-12);
}

double reprojectionRms(const std::vector<cv::Point3d>& object,
                       const std::vector<cv::Point2d>& image, const CameraModel& camera,
                       const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
    std::vector<cv::Point2d> projected;
    cv::projectPoints(object, rvec, tvec, camera.cameraMatrix, camera.distortion, projected);
    double sum = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        const cv::Point2d r = image[i] - projected[i];
        sum += r.dot(r);
    }
    // The mean is over points, not coordinates: a residual of (3, 4) at every point gives 5
    // pixels.
    return std::sqrt(sum / image.size());
}

// IPPE's errors are rougher than the refined ones: both solutions are refined when they are this
// close.
bool refineBoth(const IppeSolutions& solutions, double ambiguityThreshold) {
    // Squaring a threshold above 1 widens the margin: with 2, errors of 0.2 and 0.7 (ratio 3.5)
    // get both refined, while 0.2 and 1.0 (ratio 5) get only the better one. Fewer than two
    // solutions give infinity, so true also means that there are two.
    return ambiguityOf(solutions, betterOf(solutions)) < ambiguityThreshold * ambiguityThreshold;
}

// Of the refined pair when both were kept. One kept after both were refined means that they met
// in one pose; otherwise only IPPE's errors are known of the one not refined.
double ambiguityAfter(const IppeSolutions& solutions, const IppeSolutions& refined, int chosen,
                      double ambiguityThreshold) {
    if (refined.count == 2) return ambiguityOf(refined, chosen);
    return refineBoth(solutions, ambiguityThreshold) ? std::numeric_limits<double>::infinity()
                                                     : ambiguityOf(solutions, betterOf(solutions));
}

void describe(Pose& pose, const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
    pose.rvec = rvec;
    pose.tvec = tvec;
    pose.rotation = rotationOf(rvec);
    pose.position = tvec;
    pose.quaternion = quaternionFromRotation(pose.rotation);
    pose.yawPitchRoll = yawPitchRollFromRotation(pose.rotation);
}

}  // namespace

IppeSolutions solveIppe(const std::vector<cv::Point3d>& object,
                        const std::vector<cv::Point2d>& image, const CameraModel& camera) {
    std::vector<cv::Vec3d> rvecs, tvecs;
    std::vector<double> errors;
    IppeSolutions solutions;
    solutions.count =
        cv::solvePnPGeneric(object, image, camera.cameraMatrix, camera.distortion, rvecs, tvecs,
                            false, cv::SOLVEPNP_IPPE, cv::noArray(), cv::noArray(), errors);
    // The code below compares one solution with one other, so no more than two are taken over.
    solutions.count = std::min(solutions.count, 2);
    for (int i = 0; i < solutions.count; ++i) {
        solutions.rvec[i] = rvecs[i];
        solutions.tvec[i] = tvecs[i];
        solutions.rms[i] = errors[i];
    }
    return solutions;
}

IppeSolutions refineSolutions(const std::vector<cv::Point3d>& object,
                              const std::vector<cv::Point2d>& image, const CameraModel& camera,
                              const IppeSolutions& solutions, double ambiguityThreshold) {
    IppeSolutions refined;
    if (solutions.count == 0) return refined;
    const int better = betterOf(solutions);
    const bool both = refineBoth(solutions, ambiguityThreshold);
    refined.count = both ? 2 : 1;
    for (int i = 0; i < refined.count; ++i) {
        // When only one is refined it lands at index 0 whatever its index was, so indices into the
        // two sets need not agree.
        const int from = both ? i : better;
        refined.rvec[i] = solutions.rvec[from];
        refined.tvec[i] = solutions.tvec[from];
        // The refinement starts from the pose in these two arguments and overwrites it, which is
        // why IPPE's solution is copied in first.
        cv::solvePnPRefineLM(object, image, camera.cameraMatrix, camera.distortion, refined.rvec[i],
                             refined.tvec[i]);
        refined.rms[i] = reprojectionRms(object, image, camera, refined.rvec[i], refined.tvec[i]);
    }
    if (both && rotationAngleBetween(rotationOf(refined.rvec[0]), rotationOf(refined.rvec[1])) <
                    kSameSolutionDegrees) {
        // Both went down into the same minimum: there is only one solution.
        const int kept = betterOf(refined);
        // The count is lowered last, because betterOf looks at the second error only while the
        // count is 2.
        refined.rvec[0] = refined.rvec[kept];
        refined.tvec[0] = refined.tvec[kept];
        refined.rms[0] = refined.rms[kept];
        refined.count = 1;
    }
    return refined;
}

int chooseSolution(const IppeSolutions& solutions, const Pose* previous,
                   double ambiguityThreshold) {
    if (solutions.count < 2) return 0;
    const int smaller = betterOf(solutions);
    if (!previous || !previous->success) return smaller;
    // The errors differ enough to decide alone, so a previous pose that had the wrong tilt cannot
    // hold on to it.
    if (ambiguityOf(solutions, smaller) >= ambiguityThreshold) return smaller;
    const double turn0 = rotationAngleBetween(previous->rotation, rotationOf(solutions.rvec[0]));
    const double turn1 = rotationAngleBetween(previous->rotation, rotationOf(solutions.rvec[1]));
    // The smaller turn wins even with the larger error: at a threshold of 2, errors of 0.20 and
    // 0.30 with turns of 40 and 3 degrees give index 1. Equal turns give 0.
    return turn1 < turn0 ? 1 : 0;
}

Pose solvePlanarPose(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                     const CameraModel& camera, const Pose* previous, const PoseOptions& options) {
    Pose pose;
    const IppeSolutions solutions = solveIppe(object, image, camera);
    const IppeSolutions refined =
        refineSolutions(object, image, camera, solutions, options.ambiguityThreshold);
    // Without a solution the pose goes back as constructed; success is set only past this point.
    if (refined.count == 0) return pose;
    const int chosen = chooseSolution(refined, previous, options.ambiguityThreshold);
    const cv::Vec3d rvec = refined.rvec[chosen], tvec = refined.tvec[chosen];
    const PoseUncertainty uncertainty =
        poseUncertainty(object, image, camera, rvec, tvec, options.centreSigma,
                        options.centreSigmaDegreesOfFreedom);
    pose.success = true;
    describe(pose, rvec, tvec);
    pose.covariance = uncertainty.covariance;
    pose.positionSigma = uncertainty.positionSigma;
    pose.rotationSigma = uncertainty.rotationSigma;
    pose.rms = uncertainty.rms;
    pose.leds = static_cast<int>(object.size());
    // IPPE's own solutions are needed here too: a single refined one may mean that two merged,
    // that the other was too poor to refine, or that there was never another.
    pose.ambiguity = ambiguityAfter(solutions, refined, chosen, options.ambiguityThreshold);
    return pose;
}
