// The frame body on arbitrary small frames, in either mode with several calibration bounds:
// the frame keeps its size and type, every marker lies inside it, and each result is consistent.
#include <opencv2/core.hpp>

#include "frame/frameLoop.h"
#include "fuzzFrame.h"

namespace {

bool inside(const std::vector<Diode>& markers, const cv::Size& size) {
    for (const Diode& marker : markers) {
        if (marker.getXPos() < 0 || marker.getXPos() >= size.width || marker.getYPos() < 0 ||
            marker.getYPos() >= size.height) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    std::srand(input.take<unsigned>());
    lineRed = {input.take<double>(), input.take<double>()};
    lineBlue = {input.take<double>(), input.take<double>()};
    lineIntersect = cv::Point(input.take<int>(), input.take<int>());
    FrameSettings settings;
    settings.calibration = input.take<std::uint8_t>() % 2 == 1;
    settings.calibrationHueWraps = input.take<std::uint8_t>() % 2 == 1;
    // The bounds come from a few fixed sets: the frame body builds a table of all 2^24 colours
    // for each new pair of bands, which would otherwise be most of every input's time.
    const HsvBounds presets[] = {
        {cv::Scalar(0, 0, 0, 0), cv::Scalar(256, 256, 256, 0)},
        {cv::Scalar(170, 100, 100, 0), cv::Scalar(10, 256, 256, 0)},
        {cv::Scalar(100, 150, 0, 0), cv::Scalar(140, 255, 255, 0)},
        {cv::Scalar(200, 0, 0, 0), cv::Scalar(100, 0, 0, 0)},
    };
    settings.calibrationBounds = presets[input.below(4)];
    const cv::Mat frame = fuzzFrame(input);
    const int width = frame.cols;
    const int height = frame.rows;
    // Reused from input to input, as the frame loop reuses them from frame to frame.
    static FrameImages images;
    images.cameraOut = frame;
    NoDisplay display;
    const FrameResult result = processFrame(images, settings, display);
    FUZZ_CHECK(images.cameraOut.size() == cv::Size(width, height));
    FUZZ_CHECK(images.cameraOut.type() == CV_8UC3);
    FUZZ_CHECK(result.calibration == settings.calibration);
    const cv::Size bounds(width, height);
    if (settings.calibration) {
        FUZZ_CHECK(inside(result.blobs.diody, bounds));
    } else {
        FUZZ_CHECK(inside(result.red.markers, bounds) && inside(result.blue.markers, bounds));
        FUZZ_CHECK(result.red.inliers.size() <= result.red.markers.size());
        FUZZ_CHECK(result.blue.inliers.size() <= result.blue.markers.size());
        FUZZ_CHECK(result.intersection == lineIntersect);
    }
    return 0;
}
