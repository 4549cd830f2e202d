#include "frame/templateDetection.h"

#include <algorithm>

namespace {

// Smaller frames are worked on one thread: their bands would be too little work for the threads
// to pay.
constexpr int kBandedPixels = 1280 * 720;
// Each band also classifies and cleans the rows the clean-up reaches beyond it, which a band of
// this many rows keeps to a small share of its work.
constexpr int kLeastBandRows = 48;

// Where the band mask of the part looked at goes in a mask of the whole frame, whose pixels
// outside the window are 0.
cv::Mat bandPart(cv::Mat& whole, cv::Size frame, const cv::Rect& roi) {
    whole.create(frame, CV_8UC1);
    if (roi.empty()) return whole;
    whole.setTo(0);
    return whole(roi);
}

bool worksInBands(const cv::Mat& frame, const FrameSettings& settings) {
    return settings.threads > 1 && frame.total() >= static_cast<std::size_t>(kBandedPixels);
}

// Both templates' masks of the part of the frame looked at, cleaned, with their boxes and contour
// counts, in bands across the workspace's threads.
std::array<MaskSummary, 2> cleanTemplatesInBands(FrameImages& images, const FrameSettings& settings,
                                                 const cv::Mat& view, bool keepPackedBands) {
    FrameWorkspace& work = images.workspace;
    work.pool.prepare(settings.threads);
    BandedMasks masks;
    masks.clean = {&work.red, &work.blue};
    if (keepPackedBands) masks.raw = {&work.redBand, &work.blueBand};
    std::array<cv::Mat, 2> unpacked;
    if (settings.keepBands) {
        unpacked = {bandPart(images.redBand, images.cameraOut.size(), settings.roi),
                    bandPart(images.blueBand, images.cameraOut.size(), settings.roi)};
        masks.unpacked = {&unpacked[0], &unpacked[1]};
    }
    const int bands = std::clamp(view.rows / kLeastBandRows, 1, settings.threads);
    cleanInBands(work.classifier, view, bands, work.pool, work.bands, masks);
    return masks.summary;
}

}  // namespace

std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands) {
    FrameWorkspace& work = images.workspace;
    work.classifier.prepare({settings.red.getHSVmin(), settings.red.getHSVmax()},
                            {settings.blue.getHSVmin(), settings.blue.getHSVmax()});
    const cv::Mat view = lookedAt(images.cameraOut, settings);
    const cv::Point offset = settings.roi.tl();
    if (worksInBands(view, settings)) {
        const std::array<MaskSummary, 2> summary =
            cleanTemplatesInBands(images, settings, view, keepPackedBands);
        return {detectMarkersPacked(work.red, summary[0], settings.red.getType(), work.detection,
                                    offset),
                detectMarkersPacked(work.blue, summary[1], settings.blue.getType(), work.detection,
                                    offset)};
    }
    work.classifier.classify(view, work.red, work.blue);
    if (settings.keepBands) keepBandMasks(work.red, work.blue, images, settings);
    if (keepPackedBands) {
        work.redBand = work.red;
        work.blueBand = work.blue;
    }
    morphBits(work.red, work.morph);
    morphBits(work.blue, work.morph);
    return {detectMarkersPacked(work.red, settings.red.getType(), work.detection, offset),
            detectMarkersPacked(work.blue, settings.blue.getType(), work.detection, offset)};
}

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
