#include "frame/framePose.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/lensDistortion.h"
#include "pose/poseEstimate.h"
#include "refined/greyCentres.h"
#include "refined/orthogonalFit.h"

namespace {

// The mask clean-up moves every blob by this much right and down.
constexpr double kCleanUpShift = 2.0;

// A pose whose centres lie this far from the model's projected LEDs (rms, pixels) has a centre
// that is not one LED: two LEDs merged into one blob, or an LED half covered. The centre farthest
// from its LED is then left out, once.
constexpr double kOutlierRms = 1.0;

std::vector<cv::Point2d> inlierCentres(const RefinedColour& colour) {
    std::vector<cv::Point2d> points;
    if (!colour.fitted) return points;
    for (const int i : colour.inliers) points.push_back(colour.centres[i]);
    return points;
}

// The scatter of the centres about their bars' lines, pooled over both bars, in undistorted
// pixels so that the lens's bending does not count as scatter.
double centreScatter(const PoseCentres& centres, const CameraModel& camera) {
    double squares = 0;
    int count = 0;
    for (const std::vector<cv::Point2d>* bar : {&centres.red, &centres.blue}) {
        const LineFit fit = orthogonalFit(undistortPixels(camera, *bar));
        if (!fit.ok) continue;
        squares += fit.rms * fit.rms * fit.count;
        count += fit.count;
    }
    return count > 0 ? std::sqrt(squares / count) : 0;
}

Pose solve(const PoseCentres& centres, const FrameSettings& settings, const Pose* previous) {
    PoseOptions options;
    options.centreSigma = centreScatter(centres, *settings.camera);
    return estimatePose(*settings.model, *settings.camera, centres.red, centres.blue, previous,
                        options);
}

// The centres with the one farthest from where the pose projects its LED left out; none when no
// centre could be placed.
std::optional<PoseCentres> withoutFarthest(const PoseCentres& centres, const Pose& pose,
                                           const FrameSettings& settings) {
    double farthest = -1;
    PoseCentres fewer;
    for (int colour = 0; colour < 2; ++colour) {
        const std::vector<cv::Point2d>& bar = colour == 0 ? centres.red : centres.blue;
        const std::vector<int>& index = colour == 0 ? pose.redModelIndex : pose.blueModelIndex;
        const std::vector<cv::Point3d>& leds =
            colour == 0 ? settings.model->red : settings.model->blue;
        std::vector<cv::Point3d> matched;
        for (std::size_t i = 0; i < bar.size() && i < index.size(); ++i) {
            if (index[i] >= 0) matched.push_back(leds[index[i]]);
        }
        if (matched.empty()) continue;
        std::vector<cv::Point2d> projected;
        cv::projectPoints(matched, pose.rvec, pose.tvec, cv::Mat(settings.camera->cameraMatrix),
                          settings.camera->distortion, projected);
        for (std::size_t i = 0, m = 0; i < bar.size() && i < index.size(); ++i) {
            if (index[i] < 0) continue;
            const double off = cv::norm(bar[i] - projected[m++]);
            if (off <= farthest) continue;
            farthest = off;
            fewer = centres;
            std::vector<cv::Point2d>& shortened = colour == 0 ? fewer.red : fewer.blue;
            shortened.erase(shortened.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (farthest < 0) return std::nullopt;
    return fewer;
}

}  // namespace

BlobCentres measureBlobCentres(const cv::Mat& frame,
                               const std::array<MarkerDetection, 2>& detections) {
    BlobCentres blobs;
    for (int colour = 0; colour < 2; ++colour) {
        const std::vector<std::vector<cv::Point>>& outlines = detections[colour].outlines;
        std::vector<cv::Point2d> starts;
        for (const std::vector<cv::Point>& outline : outlines) {
            const cv::Rect box = cv::boundingRect(outline);
            starts.emplace_back(box.x + 0.5 * (box.width - 1) - kCleanUpShift,
                                box.y + 0.5 * (box.height - 1) - kCleanUpShift);
        }
        blobs[colour] = greyCentres(frame, starts, outlineRadii(outlines));
    }
    return blobs;
}

PoseCentres refinedPoseCentres(const RefinedFrame& frame) {
    return {inlierCentres(frame.red), inlierCentres(frame.blue)};
}

PoseCentres exactPoseCentres(const FrameResult& result, const BlobCentres& blobs) {
    PoseCentres centres;
    if (result.red.found) centres.red = blobs[0];
    if (result.blue.found) centres.blue = blobs[1];
    return centres;
}

std::optional<Pose> framePose(const PoseCentres& centres, const FrameSettings& settings,
                              Pose& last) {
    const Pose* previous = last.success ? &last : nullptr;
    Pose pose = solve(centres, settings, previous);
    if (pose.success && pose.rms > kOutlierRms) {
        if (const std::optional<PoseCentres> fewer = withoutFarthest(centres, pose, settings)) {
            pose = solve(*fewer, settings, previous);
        }
    }
    if (!pose.success || pose.rms > kOutlierRms) return std::nullopt;
    last = pose;
    return pose;
}
