// The refined estimator's frame body allocates no image after its first frame: every cv::Mat
// buffer made while frames are worked on is counted.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "countingAllocator.h"
#include "frame/frameBody.h"
#include "referenceFrame.h"
#include "stages/Diode.h"

namespace {

cv::Scalar hsvColour(int h, int s, int v) {
    // Converts a single pixel, so that the bars can be given in HSV while the frames are BGR.
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(h, s, v));
    cv::cvtColor(pixel, pixel, cv::COLOR_HSV2BGR);
    const cv::Vec3b p = pixel.at<cv::Vec3b>(0, 0);
    return cv::Scalar(p[0], p[1], p[2]);
}

// Two bars that turn from frame to frame, then busy scenes and an empty frame.
std::vector<cv::Mat> frames() {
    std::vector<cv::Mat> set;
    const cv::Scalar red = hsvColour(70, 16, 119);
    const cv::Scalar blue = hsvColour(38, 87, 128);
    for (int i = 0; i < 12; ++i) {
        // Made anew in each pass: copying a cv::Mat into the vector shares its pixels, so one
        // frame reused here would leave all entries showing the last drawing.
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(25, 25, 25));
        const double angle = 0.2 * i;
        for (int k = -3; k <= 3; ++k) {
            // Skips the hub, where both bars would draw; each bar keeps six LEDs, 35, 70 and 105
            // px to either side.
            if (k == 0) continue;
            const cv::Point2d along(std::cos(angle), std::sin(angle));
            const cv::Point2d across(-along.y, along.x);
            cv::circle(frame, cv::Point2d(320, 240) + along * (35.0 * k), 9, red, cv::FILLED);
            cv::circle(frame, cv::Point2d(320, 240) + across * (35.0 * k), 9, blue, cv::FILLED);
        }
        set.push_back(frame);
    }
    for (unsigned seed = 1; seed <= 3; ++seed) set.push_back(busyScene({640, 480}, seed));
    set.push_back(cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)));
    return set;
}

TEST(RefinedAllocations, NoneAfterTheFirstFrame) {
    cv::MatAllocator* const standard = cv::Mat::getDefaultAllocator();
    const std::vector<cv::Mat> set = frames();
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    FrameImages images;
    NoDisplay display;
    CountingAllocator counting(standard);
    int found = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        // Reuses the buffer of the frame before as long as size and type match, so the test's own
        // copy adds nothing to the count.
        set[i].copyTo(images.cameraOut);
        // Frame 0 may fill the buffers that images keeps, so counting starts with frame 1.
        if (i == 1) cv::Mat::setDefaultAllocator(&counting);
        found += processFrame(images, settings, display).refined->crossing.found ? 1 : 0;
    }
    // Restored before counting goes out of scope, or later matrices would use a destroyed
    // allocator.
    cv::Mat::setDefaultAllocator(standard);
    EXPECT_EQ(counting.count, 0);
    // Shows that the frames were really worked on: a body that did nothing would allocate nothing
    // either.
    EXPECT_GE(found, 12);
}

}  // namespace
