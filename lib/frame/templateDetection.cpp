#include "frame/templateDetection.h"

#include <algorithm>

namespace {

// Smaller frames are worked on one thread: their bands would be too little work for the threads
// to pay.
constexpr int kBandedPixels = 1280 * 720;
// Each band also classifies and cleans the rows the clean-up reaches beyond it, which a band of
// this many rows keeps to a small share of its work.
constexpr int kLeastBandRows = 48;

}  // namespace

int frameBands(const cv::Mat& frame, int threads) {
    if (threads <= 1 || frame.total() < static_cast<std::size_t>(kBandedPixels)) return 1;
    return std::clamp(frame.rows / kLeastBandRows, 1, threads);
}

namespace {

// Both templates' masks, cleaned, with their boxes and contour counts, in bands across the
// workspace's threads; then both templates traced at once.
std::array<MarkerDetection, 2> detectInBands(FrameImages& images, const FrameSettings& settings,
                                             bool keepPackedBands) {
    FrameWorkspace& work = images.workspace;
    const int bands = frameBands(images.cameraOut, settings.threads);
    // Threads beyond the bands would have nothing to do.
    work.pool.prepare(bands);
    BandedMasks masks;
    masks.clean = {&work.red, &work.blue};
    if (keepPackedBands) masks.raw = {&work.redBand, &work.blueBand};
    if (settings.keepBands) masks.unpacked = {&images.redBand, &images.blueBand};
    cleanInBands(work.classifier, images.cameraOut, bands, work.pool, work.bands, masks);
    std::array<MarkerDetection, 2> found;
    const std::array<const Diode*, 2> templates = {&settings.red, &settings.blue};
    const std::array<DetectionScratch*, 2> scratch = {&work.detection, &work.blueDetection};
    auto trace = [&](int m) {
        found[m] = detectMarkersPacked(*masks.clean[m], masks.summary[m], templates[m]->getType(),
                                       *scratch[m]);
    };
    work.pool.run(2, trace);
    return found;
}

}  // namespace

std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands) {
    FrameWorkspace& work = images.workspace;
    work.classifier.prepare({settings.red.getHSVmin(), settings.red.getHSVmax()},
                            {settings.blue.getHSVmin(), settings.blue.getHSVmax()});
    if (frameBands(images.cameraOut, settings.threads) > 1)
        return detectInBands(images, settings, keepPackedBands);
    work.classifier.classify(images.cameraOut, work.red, work.blue);
    if (settings.keepBands) {
        unpackMask(work.red, images.redBand);
        unpackMask(work.blue, images.blueBand);
    }
    if (keepPackedBands) {
        work.redBand = work.red;
        work.blueBand = work.blue;
    }
    morphBits(work.red, work.morph);
    morphBits(work.blue, work.morph);
    return {detectMarkersPacked(work.red, settings.red.getType(), work.detection),
            detectMarkersPacked(work.blue, settings.blue.getType(), work.detection)};
}
