#include "refined/refinedEstimator.h"

#include "refined/refinedOverlay.h"
#include "refined/subpixelCentres.h"

namespace {

RefinedColour refineColour(RefinedState& state, std::optional<LineFit>& stored, const BitMask& band,
                           const MarkerDetection& detection, cv::Mat& cameraOut,
                           const RefinedOptions& options) {
    RefinedColour colour;
    // Every accepted blob counts, whether or not the walk's last contour was one of them.
    if (detection.outlines.empty()) return colour;
    colour.found = true;
    colour.centres = subpixelCentres(band, detection.outlines);
    colour.inliers = selectInliers(colour.centres, options.consensus);
    std::vector<cv::Point2d> points;
    points.reserve(colour.inliers.size());
    for (const int i : colour.inliers) points.push_back(colour.centres[i]);
    colour.fit = orthogonalFit(points);
    colour.fitted = colour.fit.ok && colour.fit.count >= options.minInliers;
    stored = colour.fitted ? std::optional<LineFit>(colour.fit) : std::nullopt;

    state.crossing = state.red && state.blue
                         ? crossLines(*state.red, *state.blue, options.minCrossingAngle)
                         : Crossing{};
    if (state.crossing.found) {
        state.intersection =
            cv::Point(cvRound(state.crossing.point.x), cvRound(state.crossing.point.y));
    }
    colour.crossingUpdated = state.crossing.found;

    drawFittedLine(stored ? *stored : LineFit{}, cameraOut);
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
    if (frame.red.found || frame.blue.found) drawCrossing(state.crossing, cameraOut);
    frame.lineRed = state.red;
    frame.lineBlue = state.blue;
    frame.crossing = state.crossing;
    frame.intersection = state.intersection;
    return frame;
}
