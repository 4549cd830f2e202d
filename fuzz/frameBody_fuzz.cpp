// The frame body on arbitrary small frames, in either mode with arbitrary calibration bounds:
// the frame keeps its size and type, every marker lies inside it, and each result is consistent.
#include <opencv2/core.hpp>

#include "frameLoop.h"
#include "fuzzInput.h"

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
    settings.calibrationBounds = {
        cv::Scalar(input.below(257), input.below(257), input.below(257), 0),
        cv::Scalar(input.below(257), input.below(257), input.below(257), 0)};
    const int width = 1 + input.below(80);
    const int height = 1 + input.below(60);
    // The rest of the input is the picture, repeated to fill the frame.
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    if (input.left() > 0) {
        for (std::size_t i = 0; i < frame.total() * 3; ++i) {
            frame.data[i] = input.rest()[i % input.left()];
        }
    }
    FrameImages images;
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
