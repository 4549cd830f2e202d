/*
 * Runs the refined estimator on one tracking-mode frame and reports its outcome in the FrameResult
 * form that the exact estimator fills too. processRefinedFrame classifies the part looked at into
 * two packed bands in the workspace, and refineBands reads them from there, so the bands must be
 * filled first. The helpers convert between the two estimators' types.
 */
#include "frame/refinedTracking.h"

#include <limits>

#include "frame/framePose.h"
#include "frame/templateDetection.h"

namespace {

Diode markerAt(const cv::Point2d& centre, const std::string& type) {
    Diode marker;
    marker.setXPos(cvRound(centre.x));
    marker.setYPos(cvRound(centre.y));
    marker.setType(type);
    return marker;
}

// Without a line both terms are NaN, which fails every ordered comparison, so a missing line
// cannot pass for a flat one at 0.
equation storedLine(const std::optional<LineFit>& line) {
    if (line) return slopeIntercept(*line);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
}

ColourTrack exactView(const RefinedColour& colour, const std::optional<LineFit>& stored,
                      const std::string& type) {
    ColourTrack track;
    track.found = colour.found;
    for (const cv::Point2d& centre : colour.centres)
        track.markers.push_back(markerAt(centre, type));
    // Inliers are indices into the centres, so the markers must already stand in the same order:
    // inliers 0 and 2 pick the first and third marker.
    for (const int i : colour.inliers) track.inliers.push_back(track.markers[i]);
    track.line = storedLine(stored);
    track.fitted = colour.fitted;
    track.intersectionUpdated = colour.crossingUpdated;
    return track;
}

RefinedBand bandOf(const BitMask& mask, const Diode& colour) {
    RefinedBand band;
    // Only the mask's address is kept, so the mask must outlive the band.
    band.mask = &mask;
    band.weights = bandChannelWeights({colour.getHSVmin(), colour.getHSVmax()});
    band.label = colour.getType();
    return band;
}

}  // namespace

FrameResult processRefinedFrame(FrameImages& images, const FrameSettings& settings) {
    FrameWorkspace& work = images.workspace;
    work.classifier.prepare({settings.red.getHSVmin(), settings.red.getHSVmax()},
                            {settings.blue.getHSVmin(), settings.blue.getHSVmax()});
    const cv::Mat view = lookedAt(images.cameraOut, settings);
    const int bands = frameBands(view, settings.threads);
    if (bands > 1) {
        work.pool.prepare(bandThreads(bands, settings.threads));
        classifyInBands(work.classifier, view, bands, work.pool, work.bands,
                        {&work.redBand, &work.blueBand});
    } else {
        work.classifier.classify(view, work.redBand, work.blueBand);
    }
    if (settings.keepBands) keepBandMasks(work.redBand, work.blueBand, images, settings);
    return refineBands(images, settings);
}

FrameResult refineBands(FrameImages& images, const FrameSettings& settings) {
    FrameResult result;
    RefinedOptions options;
    if (settings.camera) options.camera = &*settings.camera;
    // The bands hold just the window's pixels when there is one, while cameraOut is the whole
    // frame; the region ties the two together.
    options.region = settings.roi;
    options.overlay = settings.overlay;
    RefinedFrame refined =
        refineFrame(images.refined, bandOf(images.workspace.redBand, settings.red),
                    bandOf(images.workspace.blueBand, settings.blue), images.cameraOut, options);
    result.red = exactView(refined.red, refined.lineRed, settings.red.getType());
    result.blue = exactView(refined.blue, refined.lineBlue, settings.blue.getType());
    result.lineRed = result.red.line;
    result.lineBlue = result.blue.line;
    result.intersection = refined.intersection;
    if (settings.wantsPose()) {
        result.pose = framePose(refinedPoseCentres(refined), settings, images.lastPose);
    }
    // Moved last, since the views, the intersection and the pose above are all read from refined.
    result.refined = std::move(refined);
    result.roi = settings.roi;
    return result;
}

// The detections are ignored: the result rests on the packed bands, which the caller must have
// left in the workspace.
FrameResult refineDetected(FrameImages& images, const FrameSettings& settings,
                           const std::array<MarkerDetection, 2>&) {
    return refineBands(images, settings);
}
