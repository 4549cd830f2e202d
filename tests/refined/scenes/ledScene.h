#pragma once

// Frames of two bars of LEDs drawn with the exact area of each disc in each pixel (ledRender), for
// measuring the refined estimator against the truth and against an ideal estimator: sensor noise,
// blur, compression, a half-covered LED and an LED cut by the frame's edge.
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "refined/ledMeasure.h"
#include "synthetic/syntheticFlight.h"

enum class LedDamage {
    None,
    // One LED of the red bar half covered by a dark body whose straight edge runs through its
    // centre at any angle.
    HalfCovered,
    // The red bar's first LED cut by the frame's left edge, its centre within half a radius of it.
    EdgeCut,
};

struct LedSceneOptions {
    cv::Size size{800, 600};
    double radius = 10;
    // Gaussian sensor noise, grey levels per channel, added before the frame is quantised.
    double noise = 2;
    // Gaussian blur of the optics, pixels; 0 for none.
    double blur = 0;
    // Blocks of 8 by 8 quantised in their cosine transform as JPEG does at this quality (4:4:4);
    // 0 for none.
    int jpegQuality = 0;
    LedDamage damage = LedDamage::None;
    // A white-hot core of this fraction of the radius at each LED's centre; 0 for none.
    double core = 0;
};

// Where the copter is: its hub, each bar's direction (degrees) and the spacing of the LEDs, which
// sit at -3 .. 3 spacings from the hub, none at the hub itself.
struct LedLayout {
    cv::Point2d hub;
    double redAngle = 0;
    double blueAngle = 90;
    double spacing = 52;
};

// The spacing for LEDs of the radius: 4 radii and 12 pixels.
double ledSpacing(double radius);
// A layout with both bars whole in the picture at any angle, the bars 60 to 120 degrees apart;
// with LedDamage::EdgeCut, the red bar nearly horizontal with its first LED on the left edge.
LedLayout randomLayout(const LedSceneOptions& options, cv::RNG& rng);

struct LedScene {
    // 8-bit BGR, as a camera gives it.
    cv::Mat frame;
    // The background without LEDs and without noise, CV_64FC3.
    cv::Mat background;
    // Per bar, the LEDs' centres and whether each is drawn whole, neither covered nor cut.
    BarTruth red;
    BarTruth blue;
    cv::Point2d crossing;
    double radius = 0;
};

// The scene of the layout; `rng` draws the noise and where the damage falls.
LedScene renderLedScene(const LedSceneOptions& options, const LedLayout& layout, cv::RNG& rng);

// The ideal estimator: each whole LED's grey-level centroid over the disc of the radius plus 1 px
// about its true centre, each pixel weighing how much of it the LED covers as its brightness (the
// colour's own channels, as the refined estimator weighs them) tells with the true background and
// the true LED colour; an orthogonal line through each bar's centres and their crossing. None
// with fewer than three whole LEDs a bar.
struct IdealCrossing {
    bool found = false;
    cv::Point2d point;
};
IdealCrossing idealCrossing(const LedScene& scene, const ChannelWeights& red,
                            const ChannelWeights& blue);

// The Cramer-Rao bound of the crossing: the root of the least expected squared distance from the
// truth that any unbiased estimator of the whole LEDs' centres can reach with the scene's
// Gaussian noise, each centre's Fisher information summed over the pixels its disc covers part
// of and over the three channels, and the lines through the centres as the ideal estimator fits
// them. For scenes without blur and compression; none with fewer than three whole LEDs a bar.
std::optional<double> crossingBound(const LedScene& scene, const LedSceneOptions& options);

// One frame of a condition: how far the refined and the ideal crossing lie from the truth, and
// the refined sigma; none where the estimator gave no crossing.
struct ConditionFrame {
    std::optional<double> error;
    double sigma = 0;
    std::optional<double> idealError;
    std::optional<double> bound;
};

// `frames` scenes of random layouts with the options, each through the refined estimator's frame
// body as the first frame of a run (default presets, rand() seeded with `seed`) and through the
// ideal estimator.
std::vector<ConditionFrame> measureCondition(const LedSceneOptions& options, int frames,
                                             unsigned seed);
