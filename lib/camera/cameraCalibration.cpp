/*
 * Solves for a camera from many board views, and for the floor's pose from a single view through a
 * calibrated camera. Both pair image corners with boardCorners by index, so both check the corner
 * count before they call OpenCV. A poor fit comes back as a result with success false and a
 * reason, its rms still filled in for the caller.
 */
#include "camera/cameraCalibration.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/calib3d.hpp>

namespace {

// Rounds to the given number of decimals: fixed(0.4567, 3) is "0.457".
std::string fixed(double value, int digits) { return cv::format("%.*f", digits, value); }

// OpenCV's messages run over several lines.
std::string oneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// Takes the result as filled so far, so the view count, and any camera and errors already stored,
// survive into the failed one.
CalibrationResult failure(CalibrationResult result, CalibrationFault fault, std::string reason) {
    result.success = false;
    result.fault = fault;
    result.reason = std::move(reason);
    return result;
}

// With its default arguments checkRange refuses NaN and infinities and sets no tighter bounds.
bool allFinite(const cv::Mat& values) { return cv::checkRange(values); }

// The first view that does not show exactly the board's corners, or -1.
int badView(const std::vector<BoardView>& views, const BoardSpec& board) {
    for (size_t i = 0; i < views.size(); ++i)
        if (views[i].corners.size() != static_cast<size_t>(board.innerCorners.area()))
            return static_cast<int>(i);
    return -1;
}

}  // namespace

CalibrationResult calibrateFromViews(const std::vector<BoardView>& views, cv::Size imageSize,
                                     const CalibrationOptions& options) {
    CalibrationResult result;
    result.views = static_cast<int>(views.size());
    if (result.views < options.minViews)
        return failure(result, CalibrationFault::TooFewViews,
                       "too few views of the board: " + std::to_string(result.views) + " of " +
                           std::to_string(options.minViews));
    const int bad = badView(views, options.board);
    if (bad >= 0)
        return failure(result, CalibrationFault::BadViews,
                       "view " + std::to_string(bad) + " has " +
                           std::to_string(views[bad].corners.size()) + " corners, the board " +
                           std::to_string(options.board.innerCorners.area()));

    // calibrateCamera wants one list of object points per view, so the same board is repeated for
    // each.
    const std::vector<std::vector<cv::Point3f>> objectPoints(views.size(),
                                                             boardCorners(options.board));
    std::vector<std::vector<cv::Point2f>> imagePoints;
    for (const BoardView& view : views) imagePoints.push_back(view.corners);
    cv::Mat cameraMatrix, distortion, perView;
    std::vector<cv::Mat> rvecs, tvecs;
    try {
        // Flags of 0 ask for no starting guess and hold no parameter fixed, which is why the
        // matrices can go in empty.
        result.rms = cv::calibrateCamera(
            objectPoints, imagePoints, imageSize, cameraMatrix, distortion, rvecs, tvecs,
            cv::noArray(), cv::noArray(), perView, 0,
            {cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, DBL_EPSILON});
    } catch (const cv::Exception& e) {
        return failure(result, CalibrationFault::Unsolvable,
                       "the views do not determine the camera: " + oneLine(e.err));
    }
    // The fit can also end without an exception and still hold NaN. This must come before the
    // limit on the rms, because NaN > maxRms is false and such a fit would pass as a success.
    if (!std::isfinite(result.rms) || !allFinite(cameraMatrix) || !allFinite(distortion))
        return failure(result, CalibrationFault::Unsolvable,
                       "the views do not determine the camera: the fit found no finite camera");
    // Stored before the rms is judged, so that a calibration refused for its error still shows the
    // camera and the per-view errors.
    result.camera.imageSize = imageSize;
    result.camera.cameraMatrix = cameraMatrix;
    result.camera.distortion.assign(distortion.begin<double>(), distortion.end<double>());
    result.perViewErrors.assign(perView.begin<double>(), perView.end<double>());
    if (result.rms > options.maxRms)
        return failure(result, CalibrationFault::RmsAboveMax,
                       "reprojection error " + fixed(result.rms, 3) + " px is above the most " +
                           fixed(options.maxRms, 3) + " px");
    result.success = true;
    return result;
}

FloorResult floorFromView(const CameraModel& camera, const std::vector<cv::Point2f>& corners,
                          const BoardSpec& board, double maxRms) {
    FloorResult result;
    const std::vector<cv::Point3f> object = boardCorners(board);
    // Checked here so that a mismatch ends in a reason instead of an exception from solvePnP.
    if (corners.size() != object.size()) {
        result.reason = "the floor view has " + std::to_string(corners.size()) +
                        " corners, the board " + std::to_string(object.size());
        return result;
    }
    cv::Vec3d rvec, tvec;
    // IPPE is made for a planar target: a Levenberg-Marquardt refinement after it changes nothing
    // measurable on rendered floor views.
    const bool solved = cv::solvePnP(object, corners, camera.cameraMatrix, camera.distortion, rvec,
                                     tvec, false, cv::SOLVEPNP_IPPE);
    std::vector<cv::Point2f> reprojected;
    cv::projectPoints(object, rvec, tvec, camera.cameraMatrix, camera.distortion, reprojected);
    // The norm sums the squares of x and y over all corners, so dividing by the root of the corner
    // count gives the rms distance per corner. With 54 corners each 0.5 px off, it is 3.674 /
    // 7.348 = 0.5.
    result.rms = cv::norm(reprojected, corners, cv::NORM_L2) / std::sqrt(double(corners.size()));
    // A degenerate view comes back as a success with NaNs in it.
    if (!solved || !(result.rms <= maxRms)) {
        result.reason = "no pose of the board fits the floor view: reprojection error " +
                        fixed(result.rms, 3) + " px, the most " + fixed(maxRms, 3) + " px";
        return result;
    }
    // Turns the rotation vector into the 3x3 matrix the pose holds. The pose is written only once
    // the fit is accepted; a failed result keeps its default pose.
    cv::Rodrigues(rvec, result.pose.rotation);
    result.pose.translation = tvec;
    result.success = true;
    return result;
}
