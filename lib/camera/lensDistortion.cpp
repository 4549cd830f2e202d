#include "camera/lensDistortion.h"

#include <opencv2/calib3d.hpp>

std::vector<cv::Point2d> undistortPixels(const CameraModel& camera,
                                         const std::vector<cv::Point2d>& pixels) {
    std::vector<cv::Point2d> undistorted;
    if (pixels.empty()) return undistorted;
    const cv::Mat matrix(camera.cameraMatrix);
    // OpenCV's default of five iterations leaves hundredths of a pixel near the corners of a wide
    // lens; iterating to a thousandth of a pixel's reprojection error does not.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-3);
    cv::undistortPoints(pixels, undistorted, matrix, camera.distortion, cv::noArray(), matrix,
                        criteria);
    return undistorted;
}

std::vector<cv::Point2d> distortPixels(const CameraModel& camera,
                                       const std::vector<cv::Point2d>& undistorted) {
    std::vector<cv::Point2d> pixels;
    if (undistorted.empty()) return pixels;
    // Each undistorted pixel is a ray of the pinhole; projecting it through the lens bends it.
    const cv::Matx33d& k = camera.cameraMatrix;
    std::vector<cv::Point3d> rays;
    rays.reserve(undistorted.size());
    for (const cv::Point2d& p : undistorted) {
        const double y = (p.y - k(1, 2)) / k(1, 1);
        rays.emplace_back((p.x - k(0, 2) - k(0, 1) * y) / k(0, 0), y, 1.0);
    }
    cv::projectPoints(rays, cv::Vec3d(), cv::Vec3d(), cv::Mat(k), camera.distortion, pixels);
    return pixels;
}

cv::Point2d distortPixel(const CameraModel& camera, const cv::Point2d& undistorted) {
    return distortPixels(camera, {undistorted}).front();
}
