// The frame body with the refined estimator on arbitrary small frames, run after run with the
// state it keeps from frame to frame: the frame keeps its size and type, the refined result is
// there, every centre is finite (an LED cut by the edge may have its centre beyond it), the
// inliers are centres of the frame, and a crossing is a finite point with a finite uncertainty.
#include <cmath>
#include <opencv2/core.hpp>

#include "frame/frameLoop.h"
#include "fuzzFrame.h"

namespace {

bool finite(const cv::Point2d& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

// Finite centres, and inliers that index them in ascending order.
bool consistent(const RefinedColour& colour) {
    for (const cv::Point2d& centre : colour.centres) {
        if (!finite(centre)) return false;
    }
    int previous = -1;
    for (const int inlier : colour.inliers) {
        if (inlier <= previous || inlier >= static_cast<int>(colour.centres.size())) return false;
        previous = inlier;
    }
    return colour.found || colour.centres.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    std::srand(input.take<unsigned>());
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    // A few fixed template bands: a new pair makes the classifier build its table of all 2^24
    // colours, which would otherwise be most of every input's time.
    const HsvBounds bands[][2] = {
        {{cv::Scalar(0, 0, 0, 0), cv::Scalar(256, 256, 256, 0)},
         {cv::Scalar(0, 0, 0, 0), cv::Scalar(256, 256, 256, 0)}},
        {{cv::Scalar(170, 100, 100, 0), cv::Scalar(10, 256, 256, 0)},
         {cv::Scalar(100, 150, 0, 0), cv::Scalar(140, 255, 255, 0)}},
    };
    const HsvBounds* chosen = bands[input.below(2)];
    settings.red.setHSVmin(chosen[0].lower);
    settings.red.setHSVmax(chosen[0].upper);
    settings.blue.setHSVmin(chosen[1].lower);
    settings.blue.setHSVmax(chosen[1].upper);
    const cv::Mat frame = fuzzFrame(input);
    const int width = frame.cols;
    const int height = frame.rows;
    // Kept from input to input, as a run keeps them from frame to frame: the stored lines too.
    static FrameImages images;
    images.cameraOut = frame;
    NoDisplay display;
    const FrameResult result = processFrame(images, settings, display);
    FUZZ_CHECK(images.cameraOut.size() == cv::Size(width, height));
    FUZZ_CHECK(images.cameraOut.type() == CV_8UC3);
    FUZZ_CHECK(result.refined.has_value());
    FUZZ_CHECK(consistent(result.refined->red) && consistent(result.refined->blue));
    FUZZ_CHECK(result.red.markers.size() == result.refined->red.centres.size());
    FUZZ_CHECK(result.blue.markers.size() == result.refined->blue.centres.size());
    const Crossing& crossing = result.refined->crossing;
    if (crossing.found) {
        FUZZ_CHECK(finite(crossing.point));
        FUZZ_CHECK(std::isfinite(crossing.sigma) && crossing.sigma >= 0);
    }
    return 0;
}
