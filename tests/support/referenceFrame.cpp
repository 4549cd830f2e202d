/*
 * Builds the expected result of a frame step by step, and makes the random pictures to try it on.
 * A frame goes to HSV, is thresholded per colour, cleaned by morph, searched for markers and
 * fitted with a line. The fitted lines and their crossing live in globals that outlast a frame,
 * and the consensus draws from std::rand. A comparison with another implementation therefore needs
 * the same globals and the same rand state before each run.
 */
#include "referenceFrame.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "frame/refinedTracking.h"
#include "stages/consensus.h"
#include "stages/leastSquares.h"
#include "stages/lineModel.h"
#include "stages/markerDetection.h"
#include "stages/overlay.h"
#include "stages/trackingStep.h"

namespace {

// trackColour as it was composed before its consensus worked on positions.
ColourTrack referenceTrackColour(const Diode& typDiody, const cv::Mat& threshold,
                                 cv::Mat& cameraOut) {
    // Without a detection the default result is returned and the colour's global line keeps its
    // earlier value.
    ColourTrack result;
    MarkerDetection detection = detectMarkers(threshold, typDiody.getType());
    if (!detection.objectFound) return result;
    result.found = true;
    result.markers = std::move(detection.diody);
    // With one or two markers the consensus comes back empty, and the fit below then works on an
    // empty set.
    result.inliers = referenceRunsac(result.markers);
    // The line also goes into its colour's global: type "blue" selects lineBlue, every other type
    // lineRed. This must come before updateIntersection, which takes no arguments and so cannot be
    // handed the new line.
    result.line = leastSquare(result.inliers);
    (typDiody.getType() == "blue" ? lineBlue : lineRed) = result.line;
    result.fitted = properFit(result.inliers, result.line);
    result.intersectionUpdated = updateIntersection();
    drawToVideo(result.line, cameraOut);
    drawToVideo(result.markers, cameraOut);
    drawToVideo(cameraOut);
    return result;
}

}  // namespace

// Runs one of three paths: refined tracking, calibration or per-colour tracking. Images are worked
// on in place, so afterwards cameraOut may carry drawings and threshVideo holds the last mask
// made.
FrameResult referenceFrame(FrameImages& images, const FrameSettings& settings, Display& display) {
    cv::Mat& cameraOut = images.cameraOut;
    cv::Mat& HSVvideo = images.HSVvideo;
    cv::Mat& threshVideo = images.threshVideo;
    FrameResult result;
    result.calibration = settings.calibration;
    // Converted once, before anything is drawn on cameraOut, so the red overlay cannot leak into
    // the blue threshold.
    cv::cvtColor(cameraOut, HSVvideo, cv::COLOR_BGR2HSV, 0);
    // Calibration takes precedence: with it on, the estimator setting has no effect.
    if (!settings.calibration && settings.estimator == Estimator::Refined) {
        std::array<MarkerDetection, 2> detections;
        cv::Mat* bands[2] = {&images.redBand, &images.blueBand};
        const Diode* colours[2] = {&settings.red, &settings.blue};
        for (int i = 0; i < 2; ++i) {
            const HsvBounds band{colours[i]->getHSVmin(), colours[i]->getHSVmax()};
            thresholdBand(HSVvideo, band, *bands[i], images.scratch);
            // The band is packed and kept as thresholded. Only its copy in threshVideo goes
            // through morph, so refineDetected gets detections from the cleaned mask next to
            // untouched bands.
            packMask(*bands[i], i == 0 ? images.workspace.redBand : images.workspace.blueBand);
            bands[i]->copyTo(threshVideo);
            morph(threshVideo);
            detections[i] = detectMarkers(threshVideo, colours[i]->getType());
        }
        return refineDetected(images, settings, detections);
    }
    if (settings.calibration) {
        const HsvBounds& bounds = settings.calibrationBounds;
        if (settings.calibrationHueWraps) {
            thresholdBand(HSVvideo, bounds, threshVideo, images.scratch);
        } else {
            cv::inRange(HSVvideo, bounds.lower, bounds.upper, threshVideo);
        }
        // Shown before morph changes the same image in place; the second window gets the cleaned
        // mask.
        display.show(window3, threshVideo);
        morph(threshVideo);
        display.show(window4, threshVideo);
        result.blobs = trackCalibration(threshVideo, cameraOut);
    } else {
        // Red before blue matters: both draw from the same rand sequence, and while red is tracked
        // lineBlue still holds its earlier value, whereas blue already meets this frame's red
        // line.
        for (const Diode* colour : {&settings.red, &settings.blue}) {
            const HsvBounds band{colour->getHSVmin(), colour->getHSVmax()};
            thresholdBand(HSVvideo, band, threshVideo, images.scratch);
            if (settings.keepBands) {
                // Copied ahead of morph, so the kept band is the raw threshold.
                threshVideo.copyTo(colour == &settings.red ? images.redBand : images.blueBand);
            }
            morph(threshVideo);
            (colour == &settings.red ? result.red : result.blue) =
                referenceTrackColour(*colour, threshVideo, cameraOut);
        }
    }
    // Read from the globals rather than from the tracks, so a colour not found in this frame still
    // reports the line kept from before.
    result.lineRed = lineRed;
    result.lineBlue = lineBlue;
    result.intersection = lineIntersect;
    return result;
}

// Each round draws two distinct markers, lays a line through them and collects the other markers
// near it. The largest collection wins; if no round finds a near marker, the result is empty.
std::vector<Diode> referenceRunsac(const std::vector<Diode>& diody) {
    std::vector<Diode> inliner;
    std::vector<Diode> finalInliners;
    std::size_t maxInliners = 0;
    const int n = static_cast<int>(diody.size());
    // Leaves before any draw, so the rand sequence is not advanced. It also protects the loop
    // below: n = 0 would divide by zero, and n = 1 could never yield a second distinct index.
    if (n <= 2) return finalInliners;

    for (int iteration = 0; iteration < MAX_ITER; ++iteration) {
        bool vertical = false;
        // The number and order of draws are part of the result: two per round, plus one for each
        // repeated index.
        const int pointer1 = std::rand() % n;
        int pointer2 = std::rand() % n;
        while (pointer2 == pointer1) pointer2 = std::rand() % n;

        const int x1 = diody[pointer1].getXPos();
        const int y1 = diody[pointer1].getYPos();
        const int x2 = diody[pointer2].getXPos();
        const int y2 = diody[pointer2].getYPos();
        double slope = 0;
        double intercept = 0;
        // Equal x would make the slope's denominator zero. Two markers at the same position land
        // here too and count as a vertical line.
        if (x1 == x2) {
            vertical = true;
        } else {
            // Differences in 64 bits: equal to the int difference wherever that one is defined.
            const double num = static_cast<double>(std::int64_t{y2} - y1);
            const double den = static_cast<double>(std::int64_t{x2} - x1);
            slope = num / den;
            // Through (2, 1) and (6, 9) the slope is 8 / 4 = 2 and the intercept 1 - 2 * 2 = -3.
            intercept = y1 - x1 * slope;
        }

        for (int j = 0; j < n; ++j) {
            // The sampled pair is neither counted nor returned, so three markers give at most one
            // inlier.
            if (j == pointer1 || j == pointer2) continue;
            const int xj = diody[j].getXPos();
            const int yj = diody[j].getYPos();
            double dist;
            if (vertical) {
                dist = static_cast<double>(std::llabs(std::int64_t{x1} - xj));
            } else {
                // Perpendicular distance to the line. For slope 2 and intercept -3, the marker (5,
                // 8) gives |10 - 8 - 3| / sqrt(5), about 0.45.
                dist = std::abs((slope * xj - yj) + intercept) / std::sqrt(slope * slope + 1);
            }
            if (dist < MAX_DIST) inliner.push_back(diody[j]);
        }

        // Strictly greater: the first iteration that reaches the largest count keeps its set.
        if (inliner.size() > maxInliners) {
            maxInliners = inliner.size();
            finalInliners = inliner;
        }
        inliner.clear();
    }
    return finalInliners;
}

namespace {

cv::Scalar bgrOf(int h, int s, int v) {
    // OpenCV's 8-bit HSV keeps hue in half degrees, so h runs from 0 to 179.
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(h, s, v));
    cv::cvtColor(pixel, pixel, cv::COLOR_HSV2BGR);
    const cv::Vec3b p = pixel.at<cv::Vec3b>(0, 0);
    return cv::Scalar(p[0], p[1], p[2]);
}

}  // namespace

cv::Mat busyScene(cv::Size size, unsigned seed) {
    cv::RNG rng(seed);
    // Large soft patches of all hues at the bands' brightness, then fine noise over everything.
    cv::Mat small(std::max(1, size.height / 40), std::max(1, size.width / 40), CV_8UC3);
    for (int y = 0; y < small.rows; ++y) {
        for (int x = 0; x < small.cols; ++x) {
            const cv::Scalar c =
                bgrOf(rng.uniform(0, 180), rng.uniform(0, 160), rng.uniform(60, 190));
            small.at<cv::Vec3b>(y, x) = cv::Vec3b(c[0], c[1], c[2]);
        }
    }
    cv::Mat scene;
    cv::resize(small, scene, size, 0, 0, cv::INTER_LINEAR);
    // Shape sizes are meant for a longer side of 640 and grow with it: at 1280 the scale is 2 and
    // disc radii run from 12 to 24.
    const double scale = std::max(size.width, size.height) / 640.0;
    // The names do not give the hue: 70 stands for 140 degrees, and with saturation 16 of 255 it
    // comes out as a faintly green grey.
    const cv::Scalar red = bgrOf(70, 16, 119);
    const cv::Scalar blue = bgrOf(38, 87, 128);
    const auto at = [&] {
        return cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height));
    };
    for (int i = 0; i < 40; ++i) {
        cv::circle(scene, at(), cvRound(scale * rng.uniform(6, 13)), i % 2 ? red : blue,
                   cv::FILLED);
    }
    for (int i = 0; i < 30; ++i) {
        const cv::Point p = at();
        const cv::Size s(cvRound(scale * rng.uniform(3, 40)), cvRound(scale * rng.uniform(3, 40)));
        cv::rectangle(scene, cv::Rect(p, s), i % 2 ? red : blue, cv::FILLED);
    }
    for (int i = 0; i < 10; ++i) {
        cv::line(scene, at(), at(), i % 2 ? red : blue, cvRound(scale * rng.uniform(2, 9)));
    }
    // Signed 16-bit, because the noise runs from -3 to 3 and sums may leave 0 to 255; converting
    // back to 8 bits saturates them.
    cv::Mat noise(size, CV_16SC3);
    rng.fill(noise, cv::RNG::UNIFORM, -3, 4);
    cv::Mat wide;
    scene.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(scene, CV_8UC3);
    return scene;
}

cv::Mat randomMask(cv::Size size, int shapes, cv::RNG& rng) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    const int reach = std::max(size.width, size.height);
    for (int i = 0; i < shapes; ++i) {
        const cv::Point p(rng.uniform(-3, size.width + 3), rng.uniform(-3, size.height + 3));
        // The upper bound is exclusive, so extents end at 39. The inner max keeps the range from
        // being empty for a one-pixel mask.
        const int extent = rng.uniform(1, std::max(2, std::min(40, reach)));
        switch (rng.uniform(0, 5)) {
            case 0:
                cv::rectangle(mask, cv::Rect(p, cv::Size(extent, rng.uniform(1, 40))), 255,
                              cv::FILLED);
                break;
            case 1:
                cv::circle(mask, p, extent / 2, 255, cv::FILLED);
                break;
            case 2:
                cv::circle(mask, p, extent / 2 + 6, 255, cv::FILLED);
                // Punches the hole that makes a ring: extent 20 gives radii 16 and 5. The hole
                // also erases earlier shapes beneath it.
                cv::circle(mask, p, extent / 4, 0, cv::FILLED);
                break;
            case 3:
                cv::line(mask, p, p + cv::Point(rng.uniform(-40, 40), rng.uniform(-40, 40)), 255,
                         rng.uniform(1, 10));
                break;
            default:
                // The point may lie up to 3 pixels outside, and unlike the drawing calls at() does
                // not clip, so it is clamped to the edge.
                mask.at<uchar>(std::clamp(p.y, 0, size.height - 1),
                               std::clamp(p.x, 0, size.width - 1)) = 255;
                break;
        }
    }
    return mask;
}
