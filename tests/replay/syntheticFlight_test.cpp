// The synthetic flight: its colours, its truth, and the tracker's accuracy on its clean frames.
#include "synthetic/syntheticFlight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "testSupport.h"

namespace {

double distanceFromLine(const cv::Point2d& point, const equation& line) {
    return std::abs(line.slope * point.x - point.y + line.intercept) / std::hypot(line.slope, 1.0);
}

// Each frame is a function of its index and the size alone: no state carries over, and a shorter
// flight is the start of a longer one.
TEST(SyntheticFlight, FramesDependOnTheirIndexOnly) {
    SyntheticFlight shortFlight(FlightOptions{5, cv::Size(640, 480)});
    const SyntheticFlight longFlight(FlightOptions{300, cv::Size(640, 480)});
    cv::Mat frame;
    cv::Mat again;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(shortFlight.read(frame), ReadStatus::Frame);
        EXPECT_EQ(frame.type(), CV_8UC3);
        EXPECT_EQ(frame.size(), cv::Size(640, 480));
        const FlightTruth truth = longFlight.render(i, again);
        EXPECT_EQ(cv::norm(frame, again, cv::NORM_INF), 0) << "frame " << i;
        EXPECT_EQ(shortFlight.truth().crossing, truth.crossing);
        EXPECT_EQ(shortFlight.truth().frame, i);
    }
    EXPECT_EQ(shortFlight.read(frame), ReadStatus::End);
}

std::uint64_t bytesHash(const cv::Mat& frame) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    const std::size_t count = frame.total() * frame.elemSize();
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ frame.data[i]) * 1099511628211ull;
    return hash;
}

// The frames keep the bytes they had when the noise went through RNG::fill and a 16-bit image,
// so recordings and results made from them stay valid.
TEST(SyntheticFlight, FramesKeepTheirBytes) {
    struct Case {
        cv::Size size;
        int index;
        std::uint64_t hash;
    };
    const Case cases[] = {{{640, 480}, 0, 0x5b84e189521c37e3ull},
                          {{640, 480}, 57, 0xc4d0203be41b5e6aull},
                          {{640, 480}, 212, 0xb90da7a61eebf3eaull},
                          {{333, 251}, 13, 0x4e1957d42b8852e5ull},
                          {{1280, 720}, 160, 0x63bd1fb04901950eull}};
    for (const Case& c : cases) {
        cv::Mat frame;
        SyntheticFlight(FlightOptions{300, c.size}).render(c.index, frame);
        EXPECT_EQ(bytesHash(frame), c.hash) << c.size << " frame " << c.index;
    }
}

// The LEDs lie on their bar's line, the bars cross at the hub, neither bar is near vertical, and
// the flight shows what it is for: covered LEDs, LEDs at the edges, and stray blobs.
TEST(SyntheticFlight, TruthIsConsistentAndVaried) {
    const SyntheticFlight flight(FlightOptions{});
    cv::Mat frame;
    int clean = 0;
    int hiddenLed = 0;
    int strayOnly = 0;
    for (int i = 0; i < 300; ++i) {
        const FlightTruth truth = flight.render(i, frame);
        bool allVisible = true;
        for (const BarTruth* bar : {&truth.red, &truth.blue}) {
            ASSERT_EQ(bar->leds.size(), 6u);
            ASSERT_EQ(bar->visible.size(), 6u);
            EXPECT_LT(std::abs(bar->line.slope), 3.0);
            EXPECT_LT(distanceFromLine(truth.crossing, bar->line), 1e-9);
            for (std::size_t led = 0; led < bar->leds.size(); ++led) {
                EXPECT_LT(distanceFromLine(bar->leds[led], bar->line), 1e-9);
                allVisible = allVisible && bar->visible[led];
            }
        }
        clean += truth.clean ? 1 : 0;
        hiddenLed += allVisible ? 0 : 1;
        strayOnly += allVisible && !truth.clean ? 1 : 0;
    }
    EXPECT_GT(clean, 100);
    EXPECT_GT(hiddenLed, 20);
    EXPECT_GT(strayOnly, 10);
}

// In the colour presets' bands the masks of a clean frame hold exactly the two bars: every LED is
// found and nothing else. The intersection then lies within 5 px of the true crossing: the mask
// clean-up moves every blob by (+2, +2), which moves the crossing by 2.83 px; truncating the
// centroids moves each marker back by up to 1 px per axis, and truncating the intersection's x
// moves its y along the red line by up to the red slope (at most 1.9 here).
TEST(SyntheticFlight, CleanFramesAreTrackedCloseToTheTrueCrossing) {
    SyntheticFlight flight(FlightOptions{});
    std::srand(1);
    resetLineGlobals();
    NoDisplay display;
    FrameImages images;
    int clean = 0;
    while (flight.read(images.cameraOut) == ReadStatus::Frame) {
        const FrameResult result = processFrame(images, FrameSettings{}, display);
        const FlightTruth& truth = flight.truth();
        if (!truth.clean) continue;
        ++clean;
        SCOPED_TRACE("frame " + std::to_string(truth.frame));
        ASSERT_TRUE(result.red.found);
        ASSERT_TRUE(result.blue.found);
        EXPECT_EQ(result.red.markers.size(), truth.red.leds.size());
        EXPECT_EQ(result.blue.markers.size(), truth.blue.leds.size());
        const cv::Point2d offset = cv::Point2d(result.intersection) - truth.crossing;
        EXPECT_LE(std::hypot(offset.x, offset.y), 5.0) << offset;
    }
    EXPECT_GT(clean, 100);
}

// The rolling flight turns each bar through vertical and on, and is the default flight where
// the roll makes no difference: the same hub at every frame.
TEST(SyntheticFlight, RollingFlightPassesThroughVertical) {
    FlightOptions options;
    options.roll = true;
    const SyntheticFlight rolling(options);
    const SyntheticFlight steady(FlightOptions{});
    cv::Mat frame;
    int redVertical = 0, blueVertical = 0;
    for (int i = 0; i < 300; i += 3) {
        const FlightTruth truth = rolling.render(i, frame);
        EXPECT_EQ(truth.crossing, steady.render(i, frame).crossing);
        const auto vertical = [](const BarTruth& bar) {
            const cv::Point2d along = bar.leds.back() - bar.leds.front();
            return std::abs(along.x) < 0.05 * std::abs(along.y);
        };
        redVertical += vertical(truth.red) ? 1 : 0;
        blueVertical += vertical(truth.blue) ? 1 : 0;
    }
    EXPECT_GE(redVertical, 2);
    EXPECT_GE(blueVertical, 2);
}

}  // namespace
