#include "frame/templateDetection.h"

#include <algorithm>

namespace {

// Smaller frames are worked on one thread: their bands would be too little work for the threads
// to pay.
constexpr int kBandedPixels = 1280 * 720;
// Each band also classifies and cleans the rows the clean-up reaches beyond it, which a band of
// this many rows keeps to a small share of its work.
constexpr int kLeastBandRows = 48;
// A thread takes its next band when it is done with one: a frame's blobs crowd a few bands, a
// thread may start late or lose its core to the reading thread, and smaller bands let the others
// take up the slack.
constexpr int kBandsPerThread = 3;

// Where the band mask of the part looked at goes in a mask of the whole frame, whose pixels
// outside the window are 0.
cv::Mat bandPart(cv::Mat& whole, cv::Size frame, const cv::Rect& roi) {
    whole.create(frame, CV_8UC1);
    if (roi.empty()) return whole;
    whole.setTo(0);
    return whole(roi);
}

}  // namespace

int frameBands(const cv::Mat& frame, int threads) {
    if (threads <= 1 || frame.total() < static_cast<std::size_t>(kBandedPixels)) return 1;
    return std::clamp(frame.rows / kLeastBandRows, 1, threads * kBandsPerThread);
}

namespace {

// Both templates traced at once from their cleaned masks, with their boxes and contour counts.
std::array<MarkerDetection, 2> traceBoth(FrameWorkspace& work, const BandedMasks& masks,
                                         const FrameSettings& settings) {
    std::array<MarkerDetection, 2> found;
    const std::array<const Diode*, 2> templates = {&settings.red, &settings.blue};
    const std::array<DetectionScratch*, 2> scratch = {&work.detection, &work.blueDetection};
    const cv::Point offset = settings.roi.tl();
    auto trace = [&](int m) {
        found[m] = detectMarkersPacked(*masks.clean[m], masks.summary[m], templates[m]->getType(),
                                       *scratch[m], offset);
    };
    work.pool.run(2, trace);
    return found;
}

// Both templates' masks of the part of the frame looked at, cleaned, with their boxes and contour
// counts, in bands across the workspace's threads; then both templates traced at once.
std::array<MarkerDetection, 2> detectInBands(FrameImages& images, const FrameSettings& settings,
                                             const cv::Mat& view, bool keepPackedBands) {
    FrameWorkspace& work = images.workspace;
    const int bands = frameBands(view, settings.threads);
    work.pool.prepare(bandThreads(bands, settings.threads));
    BandedMasks masks;
    masks.clean = {&work.red, &work.blue};
    if (keepPackedBands) masks.raw = {&work.redBand, &work.blueBand};
    std::array<cv::Mat, 2> unpacked;
    if (settings.keepBands) {
        unpacked = {bandPart(images.redBand, images.cameraOut.size(), settings.roi),
                    bandPart(images.blueBand, images.cameraOut.size(), settings.roi)};
        masks.unpacked = {&unpacked[0], &unpacked[1]};
    }
    cleanInBands(work.classifier, view, bands, work.pool, work.bands, masks);
    return traceBoth(work, masks, settings);
}

// Both masks cleaned and traced on this thread; only the rows the clean-up leaves set are looked
// through for their box.
std::array<MarkerDetection, 2> cleanAndTrace(FrameWorkspace& work, const FrameSettings& settings,
                                             cv::Point offset) {
    std::array<MarkerDetection, 2> found;
    const std::array<BitMask*, 2> masks = {&work.red, &work.blue};
    const std::array<const Diode*, 2> templates = {&settings.red, &settings.blue};
    for (int m = 0; m < 2; ++m) {
        const cv::Range rows = morphBits(*masks[m], work.morph);
        found[m] = detectMarkersPacked(*masks[m], boundingBox(*masks[m], rows.start, rows.end),
                                       templates[m]->getType(), work.detection, offset);
    }
    return found;
}

}  // namespace

std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands) {
    FrameWorkspace& work = images.workspace;
    work.classifier.prepare({settings.red.getHSVmin(), settings.red.getHSVmax()},
                            {settings.blue.getHSVmin(), settings.blue.getHSVmax()});
    const cv::Mat view = lookedAt(images.cameraOut, settings);
    if (frameBands(view, settings.threads) > 1)
        return detectInBands(images, settings, view, keepPackedBands);
    work.classifier.classify(view, work.red, work.blue);
    if (settings.keepBands) keepBandMasks(work.red, work.blue, images, settings);
    if (keepPackedBands) {
        work.redBand = work.red;
        work.blueBand = work.blue;
    }
    return cleanAndTrace(work, settings, settings.roi.tl());
}

std::array<MarkerDetection, 2> detectBeside(const cv::Mat& frame, FrameWorkspace& work,
                                            const FrameSettings& settings,
                                            const std::function<void()>& beside) {
    CV_Assert(settings.roi.empty() && !settings.keepBands);
    work.classifier.prepare({settings.red.getHSVmin(), settings.red.getHSVmax()},
                            {settings.blue.getHSVmin(), settings.blue.getHSVmax()});
    const int bands = frameBands(frame, settings.threads);
    if (bands == 1) {
        beside();
        work.classifier.classify(frame, work.red, work.blue);
        return cleanAndTrace(work, settings, cv::Point());
    }
    work.pool.prepare(bandThreads(bands, settings.threads));
    BandedMasks masks;
    masks.clean = {&work.red, &work.blue};
    cleanInBands(work.classifier, frame, bands, work.pool, work.bands, masks, beside);
    return traceBoth(work, masks, settings);
}

int bandThreads(int bands, int threads) { return std::min(bands, threads); }

cv::Mat lookedAt(const cv::Mat& frame, const FrameSettings& settings) {
    return settings.roi.empty() ? frame : frame(settings.roi);
}

void keepBandMasks(const BitMask& red, const BitMask& blue, FrameImages& images,
                   const FrameSettings& settings) {
    const cv::Size frame = images.cameraOut.size();
    cv::Mat redPart = bandPart(images.redBand, frame, settings.roi);
    cv::Mat bluePart = bandPart(images.blueBand, frame, settings.roi);
    unpackMask(red, redPart);
    unpackMask(blue, bluePart);
}
