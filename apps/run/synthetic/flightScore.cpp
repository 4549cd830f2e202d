/*
 * Runs a synthetic flight through the tracker without a display and measures each frame's result
 * against the flight's known geometry. Each pass of the loop reads a picture, processes it and
 * then takes the truth of that same picture, so the next read must wait until scoring is done. A
 * frame with a refined result has its angles scored on the refined lines, any other on the stored
 * slopes.
 */
#include "synthetic/flightScore.h"

#include <cmath>
#include <cstdlib>

#include "frame/lineValidity.h"

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// The angle between two directions of lines, in degrees, 0..90.
double angleBetween(const cv::Point2d& a, const cv::Point2d& b) {
    // Cross and dot product give 0..180 degrees; folding at 90 makes opposite directions count as
    // the same line, so 170 becomes 10.
    const double angle = std::abs(std::atan2(a.x * b.y - a.y * b.x, a.dot(b))) * kDegreesPerRadian;
    return std::min(angle, 180 - angle);
}

BarScore barScore(const BarTruth& bar, const ColourTrack& track, const equation& stored,
                  const std::optional<LineFit>& refined, bool isRefined) {
    BarScore score;
    for (const bool visible : bar.visible) score.visible += visible ? 1 : 0;
    score.fitted = track.found && track.fitted;
    const cv::Point2d truth = bar.leds.back() - bar.leds.front();
    // A refined frame without a fit for this colour leaves angleError empty instead of falling
    // back to the stored slope.
    if (isRefined) {
        if (refined) score.angleError = angleBetween(refined->direction, truth);
    } else if (std::isfinite(stored.slope)) {
        score.angleError = angleBetween(cv::Point2d(1, stored.slope), truth);
    }
    return score;
}

}  // namespace

std::vector<FrameScore> scoreFlight(const FlightOptions& flight, Estimator estimator,
                                    unsigned seed) {
    SyntheticFlight source(flight);
    NoDisplay display;
    FrameImages images;
    FrameSettings settings;
    settings.estimator = estimator;
    ValidityTracker validity;
    std::vector<FrameScore> scores;
    // Seeds the process-wide rand() once, before the first frame, not per frame.
    std::srand(seed);
    while (source.read(images.cameraOut) == ReadStatus::Frame) {
        const FrameResult result = processFrame(images, settings, display);
        const FlightTruth& truth = source.truth();
        const bool isRefined = result.refined.has_value();
        FrameScore score;
        score.red = barScore(truth.red, result.red, result.lineRed,
                             isRefined ? result.refined->lineRed : std::nullopt, isRefined);
        score.blue = barScore(truth.blue, result.blue, result.lineBlue,
                              isRefined ? result.refined->lineBlue : std::nullopt, isRefined);
        score.intersectionValid = validity.update(result).intersectionValid;
        score.intersectionError = std::hypot(result.intersection.x - truth.crossing.x,
                                             result.intersection.y - truth.crossing.y);
        // Without a refined crossing, crossingError stays empty and sigma keeps its 0, which is
        // then no measurement.
        if (isRefined && result.refined->crossing.found) {
            const cv::Point2d offset = result.refined->crossing.point - truth.crossing;
            score.crossingError = std::hypot(offset.x, offset.y);
            score.sigma = result.refined->crossing.sigma;
        }
        scores.push_back(score);
    }
    return scores;
}
