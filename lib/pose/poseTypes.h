#pragma once

#include <opencv2/core.hpp>
#include <vector>

// The copter's pose in one frame, from its LED centres.
struct Pose {
    // A pose was found; when false nothing below but the model indices (all -1) was set.
    bool success = false;
    // Take body coordinates into camera coordinates, as cv::solvePnP gives them.
    cv::Vec3d rvec, tvec;
    cv::Matx33d rotation = cv::Matx33d::eye();
    // The model's origin in the camera frame, metres: x right, y down, z forward.
    cv::Vec3d position;
    // The rotation as a unit quaternion (w, x, y, z), w >= 0.
    cv::Vec4d quaternion{1, 0, 0, 0};
    // The rotation's Z-Y-X angles in degrees: rotation = Rz(yaw) * Ry(pitch) * Rx(roll).
    cv::Vec3d yawPitchRoll;
    // Covariance of (rvec, tvec), radians and metres, from the centres' scatter.
    cv::Matx66d covariance;
    // 1-sigma of the position per camera axis, metres.
    cv::Vec3d positionSigma;
    // The root of the expected squared angle between this rotation and the true one, degrees.
    double rotationSigma = 0;
    // Root mean square distance in pixels between the centres and the model LEDs projected
    // through the pose.
    double rms = 0;
    // Centres used, over both colours.
    int leds = 0;
    // The reprojection error of IPPE's other solution over that of the one taken, both refined
    // when they were close enough to need it: near 1 when the view cannot tell the two apart,
    // below 1 when the previous pose chose the one that fits a little worse; infinite when IPPE
    // found one solution or both refined into the same pose.
    double ambiguity = 0;
    // For each centre as given, the index of the model LED it was matched to; -1 when unused.
    std::vector<int> redModelIndex, blueModelIndex;
};

struct PoseOptions {
    // Below this ambiguity the previous pose chooses between the two planar solutions (the one
    // nearer to it in rotation); above it the smaller reprojection error does. IPPE's own errors
    // are rougher: both solutions are refined before choosing when IPPE's ratio is below the
    // square of this.
    double ambiguityThreshold = 2.0;
    // The assignment that the previous pose predicts is taken when the pose it gives has at most
    // this rms, in pixels; otherwise the full search runs.
    double acceptRms = 1.0;
    // The full search solves at most this many of the most plausible assignments, and of those
    // only the ones whose plausibility cost (LedAssignment::cost) is at most plausibleRatio times
    // the best one's plus 1 px^2 a centre.
    int maxSolves = 4;
    double plausibleRatio = 20;
    // The camera looks down on the copter. Of assignments whose poses fit about as well (the
    // larger rms less than ambiguityThreshold times the smaller), one with the body's z axis (down)
    // pointing away from the camera is taken over one turned over. Only a set of seen LEDs that
    // reads the same turned over makes such a tie; with the built-in model, red's second and fourth
    // LEDs alone.
    bool seenFromAbove = true;
    // The caller's estimate of each centre coordinate's scatter, pixels (for instance the
    // residual rms of its line fits); 0 when it has none. Pooled with the pose's own residuals,
    // it keeps the uncertainty honest when few LEDs leave few degrees of freedom.
    double centreSigma = 0;
    // How many degrees of freedom centreSigma weighs as in that pooling.
    double centreSigmaDegreesOfFreedom = 6;
};
