#include "refined/subpixelCentres.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "stages/colourMask.h"
#include "stages/markerDetection.h"
#include "testSupport.h"

namespace {

struct Disc {
    cv::Point2d centre;
    double radius;
    // Radius of a white-hot core that falls outside the band; 0 for none.
    double core = 0;
};

// The centroid of the pixels of one disc drawn alone, without its core: where the LED's centre is
// in the band mask, whatever part of it the picture cuts off.
cv::Point2d pixelCentroid(const Disc& disc, cv::Size size) {
    cv::Mat alone = cv::Mat::zeros(size, CV_8UC1);
    fillDisc(alone, disc.centre, disc.radius, 255);
    const cv::Moments m = cv::moments(alone, true);
    return {m.m10 / m.m00, m.m01 / m.m00};
}

struct Case {
    std::string name;
    std::vector<Disc> discs;
    // Whether the discs lie whole inside the picture, so that the centroid is the drawn centre.
    bool whole = true;
};

// The band mask of the discs goes through the clean-up and the detection walk as in a frame; the
// centres are measured on the band mask before the clean-up.
TEST(SubpixelCentres, MeasureEachAcceptedBlobOnTheBandMask) {
    const cv::Size size(640, 480);
    const std::vector<Case> cases = {
        {"one disc", {{{100.25, 80.75}, 10}}},
        {"two discs ten pixels apart", {{{200.5, 150.125}, 12}, {{234.875, 150.5}, 12}}},
        {"white-hot core", {{{320.375, 240.625}, 12, 4}}},
        {"off-centre core", {{{420.6, 300.3}, 12, 3}}},
        {"cut by the right edge", {{{636.3, 240.6}, 10}}, false},
        {"cut by the left and top edges", {{{3.4, 4.2}, 11}}, false},
        {"cut by the bottom edge", {{{300.2, 476.7}, 10}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat band = cv::Mat::zeros(size, CV_8UC1);
        for (const Disc& disc : c.discs) {
            fillDisc(band, disc.centre, disc.radius, 255);
            // The off-centre core sits to one side, as a hot spot does.
            if (disc.core > 0) {
                const cv::Point2d at =
                    c.name == "off-centre core" ? disc.centre + cv::Point2d(3.5, -2) : disc.centre;
                fillDisc(band, at, disc.core, 0);
            }
        }
        cv::Mat cleaned = band.clone();
        morph(cleaned);
        const MarkerDetection detection = detectMarkers(cleaned, "red");
        ASSERT_EQ(detection.outlines.size(), c.discs.size());

        BitMask packed;
        packMask(band, packed);
        const std::vector<cv::Point2d> centres = subpixelCentres(packed, detection.outlines);
        ASSERT_EQ(centres.size(), c.discs.size());
        for (std::size_t i = 0; i < centres.size(); ++i) {
            // The walk visits the blobs from the bottom of the picture up.
            const Disc& disc = c.discs[c.discs.size() - 1 - i];
            const cv::Point2d expected = pixelCentroid(disc, size);
            EXPECT_NEAR(centres[i].x, expected.x, 1e-9);
            EXPECT_NEAR(centres[i].y, expected.y, 1e-9);
            if (c.whole) {
                EXPECT_NEAR(centres[i].x, disc.centre.x, 0.1);
                EXPECT_NEAR(centres[i].y, disc.centre.y, 0.1);
            }
        }
    }
}

// A speck of band pixels a few pixels off an LED, too small to survive the clean-up on its own,
// is no part of the LED; nor is a pixel of noise inside the rim the clean-up wore off.
TEST(SubpixelCentres, LeaveOutBandPixelsBeyondTheBlobsReach) {
    const Disc disc{{150.5, 120.25}, 10};
    cv::Mat band = cv::Mat::zeros(480, 640, CV_8UC1);
    fillDisc(band, disc.centre, disc.radius, 255);
    cv::rectangle(band, cv::Rect(166, 115, 3, 3), 255, cv::FILLED);
    cv::Mat cleaned = band.clone();
    morph(cleaned);
    const MarkerDetection detection = detectMarkers(cleaned, "red");
    ASSERT_EQ(detection.outlines.size(), 1u);
    BitMask packed;
    packMask(band, packed);
    const cv::Point2d centre = subpixelCentres(packed, detection.outlines).front();
    const cv::Point2d expected = pixelCentroid(disc, band.size());
    EXPECT_NEAR(centre.x, expected.x, 1e-9);
    EXPECT_NEAR(centre.y, expected.y, 1e-9);
}

}  // namespace
