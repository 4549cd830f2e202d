#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "camera/cameraModel.h"
#include "pose/ledModel.h"
#include "pose/poseTypes.h"

// Which model LED each measured centre is: per colour, the model index for each centre in the
// order the centres were given. Every centre is matched, and along each bar the matched LEDs keep
// the order of the centres (which may run either way).
struct LedAssignment {
    std::vector<int> red, blue;
    // How badly the assignment fits the centres before any pose is solved, about pixels^2 summed
    // over the centres: the misfit of each bar's 1-D map plus that of the two maps as one rigid
    // plane (0 for a predicted assignment).
    double cost = 0;
};

// The most plausible order-keeping assignments, best first, at most `count`. The centres are
// undistorted with the camera and each colour's are placed along its line from where the two
// lines cross; each choice of direction and of which model LEDs were seen is scored by how well
// a 1-D projective map fits it (the crossing being a fixed point of the map) and by whether the
// two bars' maps agree with a rigid plane seen through a pinhole. None when a colour has fewer
// than two centres or more than its model LEDs, or when the two lines' images are parallel.
// The model must be free of faults.
std::vector<LedAssignment> rankAssignments(const LedModel& model, const CameraModel& camera,
                                           const std::vector<cv::Point2d>& red,
                                           const std::vector<cv::Point2d>& blue, int count);

// The assignment that the previous pose predicts: the model projected through it, and each
// colour's centres, ordered along their bar, matched to the projected LEDs in order (either way
// along the bar) with the least sum of squared distances. The same limits as above.
LedAssignment predictAssignment(const LedModel& model, const CameraModel& camera,
                                const std::vector<cv::Point2d>& red,
                                const std::vector<cv::Point2d>& blue, const Pose& previous);
