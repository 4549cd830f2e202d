#include "pose/poseUncertainty.h"

#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
// J^T J this close to singular (J's singular values 10^6 apart) has a direction the centres do not
// measure.
constexpr double kMinInverseCondition = 1e-12;

// Maps a change of rvec onto the small rotation it adds in the camera frame (R' = exp(w) R), so
// that the rotation's sigma means the same at any rvec: near 180 degrees rvec's own components
// move much less or more than the rotation does.
cv::Matx33d rotationStep(const cv::Vec3d& rvec) {
    cv::Matx33d rotation;
    cv::Matx<double, 3, 9> jacobian;
    cv::Rodrigues(rvec, rotation, jacobian);
    cv::Matx33d step;
    for (int i = 0; i < 3; ++i) {
        cv::Matx33d derivative;
        for (int k = 0; k < 9; ++k) derivative(k / 3, k % 3) = jacobian(i, k);
        const cv::Matx33d w = derivative * rotation.t();
        step(0, i) = w(2, 1);
        step(1, i) = w(0, 2);
        step(2, i) = w(1, 0);
    }
    return step;
}

// The pooled variance of one centre coordinate.
double pooledVariance(double squaredResiduals, int points, double priorSigma, double priorDof) {
    const double dof = 2.0 * points - 6;
    if (priorSigma <= 0) return squaredResiduals / dof;
    return (squaredResiduals + priorDof * priorSigma * priorSigma) / (dof + priorDof);
}

}  // namespace

PoseUncertainty poseUncertainty(const std::vector<cv::Point3d>& object,
                                const std::vector<cv::Point2d>& image, const CameraModel& camera,
                                const cv::Vec3d& rvec, const cv::Vec3d& tvec, double priorSigma,
                                double priorDegreesOfFreedom) {
    std::vector<cv::Point2d> projected;
    cv::Mat jacobian;
    cv::projectPoints(object, rvec, tvec, camera.cameraMatrix, camera.distortion, projected,
                      jacobian);
    double squaredResiduals = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        const cv::Point2d r = image[i] - projected[i];
        squaredResiduals += r.dot(r);
    }
    PoseUncertainty result;
    const int n = static_cast<int>(image.size());
    result.rms = std::sqrt(squaredResiduals / n);
    const double variance = pooledVariance(squaredResiduals, n, priorSigma, priorDegreesOfFreedom);
    result.scatter = std::sqrt(variance);

    // The first six columns are the derivatives by rvec and tvec.
    const cv::Mat pose = jacobian.colRange(0, 6);
    cv::Matx66d information(cv::Mat(pose.t() * pose));
    cv::Matx66d inverse;
    // The inverse condition number: rounding leaves a rotation the points cannot see with a tiny
    // but positive eigenvalue, which no test for zero would catch.
    if (cv::invert(information, inverse, cv::DECOMP_SVD) < kMinInverseCondition) {
        const double infinity = std::numeric_limits<double>::infinity();
        result.covariance = cv::Matx66d::all(infinity);
        result.positionSigma = cv::Vec3d::all(infinity);
        result.rotationSigma = infinity;
        return result;
    }
    result.covariance = inverse * variance;
    for (int i = 0; i < 3; ++i)
        result.positionSigma[i] = std::sqrt(result.covariance(3 + i, 3 + i));
    const cv::Matx33d step = rotationStep(rvec);
    const cv::Matx33d rvecCovariance = result.covariance.get_minor<3, 3>(0, 0);
    const cv::Matx33d rotationCovariance = step * rvecCovariance * step.t();
    result.rotationSigma = std::sqrt(cv::trace(rotationCovariance)) * kDegreesPerRadian;
    return result;
}
