// The frame body allocates no image after its first frame: every cv::Mat buffer made while
// frames are worked on is counted.
#include <gtest/gtest.h>

#include <vector>

#include "countingAllocator.h"
#include "frame/frameLoop.h"
#include "referenceFrame.h"
#include "synthetic/syntheticFlight.h"
#include "testSupport.h"

namespace {

class FrameAllocations : public LineGlobalsTest {
  protected:
    // The default allocator is global to the process, so it is put back here even when a test
    // leaves early.
    void TearDown() override { cv::Mat::setDefaultAllocator(standard_); }
    // Read when the fixture is built, before a test body can install a counter.
    cv::MatAllocator* const standard_ = cv::Mat::getDefaultAllocator();

    // The buffers allocated while the frames after the first are worked on.
    int allocationsAfterTheFirst(const std::vector<cv::Mat>& frames,
                                 const FrameSettings& settings) {
        FrameImages images;
        NoDisplay display;
        CountingAllocator counting(standard_);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i].copyTo(images.cameraOut);
            // The switch comes after the copy of frame 1, so that copy is not counted. Later
            // copies are, and they add nothing as long as the frames share one size.
            if (i == 1) cv::Mat::setDefaultAllocator(&counting);
            processFrame(images, settings, display);
        }
        // The counter is a local object, so it must stop being the default before it goes out of
        // scope.
        cv::Mat::setDefaultAllocator(standard_);
        return counting.count;
    }
};

std::vector<cv::Mat> flightAndBusyFrames() {
    std::vector<cv::Mat> frames;
    SyntheticFlight flight(FlightOptions{30, {640, 480}});
    cv::Mat frame;
    while (flight.read(frame) == ReadStatus::Frame) frames.push_back(frame.clone());
    for (unsigned seed = 1; seed <= 3; ++seed) frames.push_back(busyScene({640, 480}, seed));
    frames.push_back(cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)));
    return frames;
}

TEST_F(FrameAllocations, NoneInTrackingMode) {
    FrameSettings settings;
    EXPECT_EQ(allocationsAfterTheFirst(flightAndBusyFrames(), settings), 0);
    // The second run starts with new FrameImages, so its first frame again goes uncounted.
    settings.keepBands = true;
    EXPECT_EQ(allocationsAfterTheFirst(flightAndBusyFrames(), settings), 0);
}

TEST_F(FrameAllocations, NoneInCalibrationMode) {
    FrameSettings settings;
    settings.calibration = true;
    settings.calibrationHueWraps = true;
    // The lowest hue, 160, is above the highest, 40, so the range runs through the end of the hue
    // circle: 160 to 179, then 0 to 40.
    settings.calibrationBounds = {{160, 20, 60, 0}, {40, 255, 255, 0}};
    EXPECT_EQ(allocationsAfterTheFirst(flightAndBusyFrames(), settings), 0);
}

// The counter sees what the straightforward body allocates frame after frame.
TEST_F(FrameAllocations, TheCounterSeesTheReferenceAllocate) {
    const std::vector<cv::Mat> frames = flightAndBusyFrames();
    FrameImages images;
    NoDisplay display;
    CountingAllocator counting(standard_);
    frames[0].copyTo(images.cameraOut);
    // One uncounted frame comes first, as in the tests above, so the count reflects repeated work
    // and not first-time buffers.
    referenceFrame(images, FrameSettings{}, display);
    cv::Mat::setDefaultAllocator(&counting);
    frames[1].copyTo(images.cameraOut);
    referenceFrame(images, FrameSettings{}, display);
    cv::Mat::setDefaultAllocator(standard_);
    EXPECT_GT(counting.count, 0);
}

}  // namespace
