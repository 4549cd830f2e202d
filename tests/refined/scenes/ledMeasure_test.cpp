#include "refined/ledMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synthetic/ledRender.h"

namespace {

const cv::Vec3d kLed(112, 119, 115);
const ChannelWeights kWeights{61, 64, 60};

// One LED drawn by the exact area of its disc in each pixel over a background that brightens
// across the picture, optionally with a white-hot core and sensor noise; the band is where the
// LED covers most of a pixel, as a colour band keeps it.
struct Led {
    cv::Point2d centre;
    double radius = 10;
    double core = 0;
    double noise = 0;
    // Half the disc, beyond its centre in this direction, covered by the background.
    cv::Point2d cover;
};

struct Picture {
    cv::Mat frame;
    BitMask band;
};

Picture draw(const Led& led, cv::RNG& rng, cv::Size size = {160, 120}) {
    cv::Mat image(size, CV_64FC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double shade = 25 + 0.01 * x + 0.02 * y;
            image.at<cv::Vec3d>(y, x) = cv::Vec3d(shade + 3, shade, shade - 2);
        }
    }
    const cv::Mat background = image.clone();
    cv::Mat covered = cv::Mat::zeros(size, CV_64FC1);
    const DiscCoverage disc = discCoverage(led.centre, led.radius, size);
    disc.area.copyTo(covered(disc.box));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            double& a = covered.at<double>(y, x);
            if (led.cover != cv::Point2d() && (cv::Point2d(x, y) - led.centre).dot(led.cover) > 0) {
                a = 0;
            }
            cv::Vec3d& pixel = image.at<cv::Vec3d>(y, x);
            pixel = pixel * (1 - a) + kLed * a;
        }
    }
    if (led.core > 0) {
        const DiscCoverage hot = discCoverage(led.centre, led.core, size);
        for (int y = 0; y < hot.box.height; ++y) {
            for (int x = 0; x < hot.box.width; ++x) {
                const double a = hot.area.at<double>(y, x);
                cv::Vec3d& pixel = image.at<cv::Vec3d>(hot.box.y + y, hot.box.x + x);
                pixel = pixel * (1 - a) + cv::Vec3d(255, 255, 255) * a;
            }
        }
    }
    if (led.noise > 0) {
        cv::Mat noise(size, CV_64FC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, led.noise);
        image += noise;
    }
    Picture picture;
    image.convertTo(picture.frame, CV_8UC3);
    // The band: most of the pixel covered by the LED's colour, not by the white core.
    cv::Mat band(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double lit =
                picture.frame.at<cv::Vec3b>(y, x)[1] - background.at<cv::Vec3d>(y, x)[1];
            band.at<uchar>(y, x) =
                lit > 0.7 * (kLed[1] - 25) && picture.frame.at<cv::Vec3b>(y, x)[1] < 200 ? 255 : 0;
        }
    }
    packMask(band, picture.band);
    return picture;
}

LedMeasure measure(const Picture& picture) {
    BlobScratch scratch;
    std::vector<BandBlob> blobs;
    findBandBlobs(picture.band, BlobOptions{}, scratch, blobs);
    EXPECT_EQ(blobs.size(), 1u);
    if (blobs.empty()) return LedMeasure{};
    return measureLed(picture.frame, picture.band, blobs.front(), kWeights);
}

// Without noise the centre is the disc's to a few thousandths of a pixel, whatever its size and
// place within the pixel, on a background whose slope would tilt a plain centroid; to a hundredth
// or two for the smallest, whose pixels' rounding to whole levels counts for more. A white-hot
// core that the band leaves out is part of the LED.
TEST(MeasureLed, FindsTheDiscsCentre) {
    cv::RNG rng(1);
    for (const double radius : {2.0, 3.0, 5.0, 10.0, 16.0}) {
        for (const cv::Point2d offset : {cv::Point2d(0, 0), cv::Point2d(0.25, 0.5),
                                         cv::Point2d(0.5, 0.125), cv::Point2d(0.8, 0.35)}) {
            for (const double core : {0.0, 0.4 * radius}) {
                SCOPED_TRACE("radius " + std::to_string(radius) + " core " + std::to_string(core));
                Led led;
                led.centre = cv::Point2d(70, 55) + offset;
                led.radius = radius;
                led.core = core;
                const LedMeasure m = measure(draw(led, rng));
                ASSERT_TRUE(m.ok);
                const double tolerance = radius < 5 ? 0.02 : 0.004;
                EXPECT_NEAR(m.centre.x, led.centre.x, tolerance);
                EXPECT_NEAR(m.centre.y, led.centre.y, tolerance);
                EXPECT_NEAR(ledRadius(m), radius, 0.2 * radius + 0.5);
                EXPECT_GT(m.minor / m.major, 0.9);
            }
        }
    }
}

// Over many draws of the noise, the centres scatter as much as their sigma says; a sixth more for
// the smallest LEDs, whose few band pixels the noise moves as well.
TEST(MeasureLed, SigmaMatchesTheScatterOfTheCentre) {
    cv::RNG rng(7);
    for (const double radius : {3.0, 10.0}) {
        SCOPED_TRACE(radius);
        Led led;
        led.centre = {70.3, 55.6};
        led.radius = radius;
        led.noise = 2;
        double squares = 0, sigmas = 0;
        const int draws = 400;
        for (int i = 0; i < draws; ++i) {
            const LedMeasure m = measure(draw(led, rng));
            ASSERT_TRUE(m.ok);
            const cv::Point2d off = m.centre - led.centre;
            squares += 0.5 * off.dot(off);
            sigmas += m.sigma * m.sigma;
        }
        EXPECT_NEAR(std::sqrt(squares / sigmas), 1.0, radius < 5 ? 0.17 : 0.1);
    }
}

// Half a disc is far from round and gives its half's centre; a disc whose window the frame cuts
// gives none.
TEST(MeasureLed, TellsHalfAnLedAndRefusesOneAtTheEdge) {
    cv::RNG rng(3);
    Led half;
    half.centre = {70.3, 55.6};
    half.cover = {0.6, 0.8};
    const LedMeasure m = measure(draw(half, rng));
    ASSERT_TRUE(m.ok);
    EXPECT_LT(m.minor / m.major, 0.4);
    EXPECT_NEAR(cv::norm(m.centre - half.centre), 4 * half.radius / (3 * CV_PI), 0.3);

    Led edge;
    edge.centre = {8.5, 55};
    EXPECT_FALSE(measure(draw(edge, rng)).ok);
}

TEST(BandChannelWeights, WeighEachChannelAsTheBandsColourHoldsIt) {
    struct Case {
        const char* name;
        HsvBounds band;
        ChannelWeights expected;
    };
    const Case cases[] = {
        // Weakly saturated: all three channels alike.
        {"red preset", {{0, 0, 98}, {139, 31, 140}}, {61, 64, 60}},
        // Saturated colours: their own channel, the others far less.
        {"red, wrapping", {{170, 150, 150}, {8, 256, 256}}, {15, 13, 64}},
        {"blue", {{100, 150, 150}, {130, 255, 255}}, {64, 22, 13}},
        {"green", {{50, 200, 100}, {70, 255, 255}}, {7, 64, 7}},
    };
    for (const Case& c : cases) {
        const ChannelWeights w = bandChannelWeights(c.band);
        EXPECT_EQ(w.blue, c.expected.blue) << c.name;
        EXPECT_EQ(w.green, c.expected.green) << c.name;
        EXPECT_EQ(w.red, c.expected.red) << c.name;
    }
}

}  // namespace
