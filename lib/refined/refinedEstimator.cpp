/*
 * Turns one frame and two band masks into a line per colour and the point where the lines cross.
 * Both colours are measured first, then the stored lines age by one frame, and red and then blue
 * are fitted. The fit reads the LEDs and points that measuring and selecting left in that colour's
 * scratch, so these steps must keep their order and share one scratch. Lines and crossing are
 * stored in undistorted pixels when there is a camera model, and are bent back for output and
 * drawing.
 */
#include "refined/refinedEstimator.h"

#include <algorithm>
#include <limits>

#include "camera/lensDistortion.h"
#include "refined/refinedOverlay.h"

namespace {

// Where a crossing of the stored lines lies in the picture.
Crossing inPicture(const Crossing& crossing, const RefinedOptions& options) {
    // Moves the point alone; the copy's other fields, sigma among them, stay as computed from the
    // stored lines.
    if (!crossing.found || !options.camera) return crossing;
    Crossing shown = crossing;
    shown.point = distortPixel(*options.camera, crossing.point);
    return shown;
}

// The sigmas in undistorted pixels: each scaled by how much the lens's undistortion stretches a
// pixel step at its centre.
void undistortCentres(const CameraModel& camera, RefinedColour& colour) {
    // The first n entries are the centres and the next n the same centres one pixel to the right,
    // so entries i and n + i form a pair. If that step comes out 1.2 pixels long, a sigma of 0.10
    // becomes 0.12.
    std::vector<cv::Point2d> stepped = colour.centres;
    for (const cv::Point2d& c : colour.centres) stepped.push_back(c + cv::Point2d(1, 0));
    const std::vector<cv::Point2d> both = undistortPixels(camera, stepped);
    const std::size_t n = colour.centres.size();
    colour.undistorted.assign(both.begin(), both.begin() + n);
    for (std::size_t i = 0; i < n; ++i) colour.sigmas[i] *= cv::norm(both[n + i] - both[i]);
}

// The colour's LEDs: the blobs of its band, each measured from the frame's grey levels; the
// centres of those the frame holds whole.
RefinedColour measureColour(const cv::Mat& frame, const RefinedBand& band, RefinedScratch& scratch,
                            const RefinedOptions& options) {
    const cv::Point2d offset = options.region.tl();
    RefinedColour colour;
    scratch.leds.clear();
    if (!findBandBlobs(*band.mask, options.blobs, scratch.blobScratch, scratch.blobs))
        return colour;
    for (const BandBlob& blob : scratch.blobs) {
        const LedMeasure led = measureLed(frame, *band.mask, blob, band.weights, options.window);
        if (!led.ok) continue;
        // LEDs, centres and sigmas grow together, so one index means the same LED in all three;
        // selectBar relies on it.
        scratch.leds.push_back(led);
        colour.centres.push_back(led.centre + offset);
        colour.sigmas.push_back(led.sigma);
    }
    colour.found = !colour.centres.empty();
    // Done after the region's offset is added, because the lens model needs whole-frame pixels.
    if (colour.found && options.camera) undistortCentres(*options.camera, colour);
    return colour;
}

// The colour's bar: the coarse consensus, its LEDs that look whole, the gate of their scatter.
void selectBar(RefinedColour& colour, RefinedScratch& scratch, const RefinedOptions& options) {
    const std::vector<cv::Point2d>& measured = options.camera ? colour.undistorted : colour.centres;
    std::vector<BarPoint>& points = scratch.points;
    points.clear();
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const LedMeasure& led = scratch.leds[i];
        points.push_back({measured[i], colour.sigmas[i], ledRadius(led), led.light});
    }
    const std::vector<int> bar = coarseBar(points, options.consensus);
    const std::vector<int> whole = wholeLeds(measured, scratch.leds, bar, options.damage);
    // tightenBar looks members up by binary search, so the indices passed in must be ascending.
    colour.inliers = tightenBar(points, whole, options.consensus);
}

Crossing freshCrossing(const RefinedState& state, const RefinedOptions& options) {
    if (!state.red || !state.blue) return Crossing{};
    // The older line decides: with maxLineAge 0, ages 0 and 1 give no crossing.
    if (std::max(state.redAge, state.blueAge) > options.maxLineAge) return Crossing{};
    return crossLines(*state.red, *state.blue, options.minCrossingAngle);
}

void fitColour(RefinedState& state, bool isRed, RefinedColour& colour, RefinedScratch& scratch,
               const RefinedOptions& options) {
    if (!colour.found) return;
    selectBar(colour, scratch, options);
    std::vector<cv::Point2d> points;
    std::vector<double> sigmas;
    for (const int i : colour.inliers) {
        points.push_back(scratch.points[i].point);
        sigmas.push_back(scratch.points[i].sigma);
    }
    colour.fit = orthogonalFit(points, sigmas);
    // A found colour that fails here clears its stored line, while a colour not found returns
    // above and keeps it.
    colour.fitted = colour.fit.ok && colour.fit.count >= options.minInliers;
    (isRed ? state.red : state.blue) =
        colour.fitted ? std::optional<LineFit>(colour.fit) : std::nullopt;
    (isRed ? state.redAge : state.blueAge) = 0;
    state.crossing = freshCrossing(state, options);
    colour.crossingUpdated = state.crossing.found;
}

void drawColour(const RefinedColour& colour, const std::optional<LineFit>& stored,
                const std::string& label, cv::Mat& cameraOut, const RefinedOptions& options) {
    if (!colour.found) return;
    if (options.camera) {
        // Without a stored line an empty fit is passed, and the centres are still drawn.
        drawBentLine(stored ? *stored : LineFit{}, *options.camera, cameraOut);
    } else {
        drawFittedLine(stored ? *stored : LineFit{}, cameraOut);
    }
    drawCentres(colour.centres, label, cameraOut);
}

// Stops at the largest int, since overflow is undefined and a negative age would pass as fresh.
int older(int age) { return age < std::numeric_limits<int>::max() ? age + 1 : age; }

}  // namespace

RefinedFrame refineFrame(RefinedState& state, const RefinedBand& red, const RefinedBand& blue,
                         cv::Mat& cameraOut, const RefinedOptions& options) {
    RefinedFrame frame;
    // A region view shares cameraOut's pixels, so drawing before both colours are measured would
    // change the grey levels read.
    const cv::Mat lookedAt = options.region.empty() ? cameraOut : cameraOut(options.region);
    frame.red = measureColour(lookedAt, red, state.scratch[0], options);
    frame.blue = measureColour(lookedAt, blue, state.scratch[1], options);
    // Ageing comes before fitting, so that a line fitted now ends at age 0.
    state.redAge = older(state.redAge);
    state.blueAge = older(state.blueAge);
    fitColour(state, true, frame.red, state.scratch[0], options);
    fitColour(state, false, frame.blue, state.scratch[1], options);
    // A colour not found left its line as it was, one frame older.
    state.crossing = freshCrossing(state, options);
    // Without a crossing, the intersection keeps its earlier value.
    if (state.crossing.found) {
        const cv::Point2d shown = inPicture(state.crossing, options).point;
        state.intersection = cv::Point(cvRound(shown.x), cvRound(shown.y));
    }
    frame.crossing = inPicture(state.crossing, options);
    frame.undistorted = options.camera != nullptr;
    if (options.camera && state.crossing.found) frame.crossingUndistorted = state.crossing.point;
    frame.lineRed = state.red;
    frame.lineBlue = state.blue;
    frame.intersection = state.intersection;

    if (!options.overlay) return frame;
    drawColour(frame.red, state.red, red.label, cameraOut, options);
    drawColour(frame.blue, state.blue, blue.label, cameraOut, options);
    if (frame.red.found || frame.blue.found) drawCrossing(frame.crossing, cameraOut);
    return frame;
}
