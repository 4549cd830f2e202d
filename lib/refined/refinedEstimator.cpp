#include "refined/refinedEstimator.h"

#include "camera/lensDistortion.h"
#include "refined/refinedOverlay.h"
#include "refined/subpixelCentres.h"

namespace {

// Where a crossing of the stored lines lies in the picture.
Crossing inPicture(const Crossing& crossing, const RefinedOptions& options) {
    if (!crossing.found || !options.camera) return crossing;
    Crossing shown = crossing;
    shown.point = distortPixel(*options.camera, crossing.point);
    return shown;
}

RefinedColour refineColour(RefinedState& state, std::optional<LineFit>& stored, const BitMask& band,
                           const MarkerDetection& detection, cv::Mat& cameraOut,
                           const RefinedOptions& options) {
    RefinedColour colour;
    // Every accepted blob counts, whether or not the walk's last contour was one of them.
    if (detection.outlines.empty()) return colour;
    colour.found = true;
    colour.centres = subpixelCentres(band, detection.outlines);
    if (options.camera) colour.undistorted = undistortPixels(*options.camera, colour.centres);
    const std::vector<cv::Point2d>& measured = options.camera ? colour.undistorted : colour.centres;
    colour.inliers = selectInliers(measured, options.consensus);
    std::vector<cv::Point2d> points;
    points.reserve(colour.inliers.size());
    for (const int i : colour.inliers) points.push_back(measured[i]);
    colour.fit = orthogonalFit(points);
    colour.fitted = colour.fit.ok && colour.fit.count >= options.minInliers;
    stored = colour.fitted ? std::optional<LineFit>(colour.fit) : std::nullopt;

    state.crossing = state.red && state.blue
                         ? crossLines(*state.red, *state.blue, options.minCrossingAngle)
                         : Crossing{};
    if (state.crossing.found) {
        const cv::Point2d shown = inPicture(state.crossing, options).point;
        state.intersection = cv::Point(cvRound(shown.x), cvRound(shown.y));
    }
    colour.crossingUpdated = state.crossing.found;

    if (options.camera) {
        drawBentLine(stored ? *stored : LineFit{}, *options.camera, cameraOut);
    } else {
        drawFittedLine(stored ? *stored : LineFit{}, cameraOut);
    }
    drawCentres(colour.centres, detection.diody.front().getType(), cameraOut);
    return colour;
}

}  // namespace

RefinedFrame refineFrame(RefinedState& state, const BitMask& redBand,
                         const MarkerDetection& redDetection, const BitMask& blueBand,
                         const MarkerDetection& blueDetection, cv::Mat& cameraOut,
                         const RefinedOptions& options) {
    RefinedFrame frame;
    frame.red = refineColour(state, state.red, redBand, redDetection, cameraOut, options);
    frame.blue = refineColour(state, state.blue, blueBand, blueDetection, cameraOut, options);
    frame.crossing = inPicture(state.crossing, options);
    frame.undistorted = options.camera != nullptr;
    if (options.camera && state.crossing.found) frame.crossingUndistorted = state.crossing.point;
    if (frame.red.found || frame.blue.found) drawCrossing(frame.crossing, cameraOut);
    frame.lineRed = state.red;
    frame.lineBlue = state.blue;
    frame.intersection = state.intersection;
    return frame;
}
