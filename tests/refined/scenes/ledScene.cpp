/*
 * Draws synthetic pictures of two crossing LED bars whose geometry is known exactly, and scores
 * the refined estimator's crossing against that truth. measureCondition repeats the path: a random
 * layout, a rendered scene, then processFrame on the picture. Beside the estimator's error it
 * records two yardsticks: the crossing reached from centroids that know the true background and
 * colour, and a theoretical bound from the pixel noise. The scene carries the truth between these
 * steps: LED centres, visibility flags and the unblurred background. One random generator is
 * passed through by reference, so the order of draws decides the pictures.
 */
#include "ledScene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "frame/frameBody.h"
#include "refined/lineCrossing.h"
#include "refined/orthogonalFit.h"
#include "synthetic/ledRender.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// LED positions along a bar in units of the spacing. Step 0 is left out because both bars share
// the hub, where their LEDs would coincide. randomLayout counts on the outermost step being 3.
constexpr int kSteps[] = {-3, -2, -1, 1, 2, 3};

cv::Point2d unit(double degrees) {
    return {std::cos(degrees * kPi / 180), std::sin(degrees * kPi / 180)};
}

// Shade rises from 22 at the top left to just under 38 at the bottom right. It stays in doubles,
// so that later sums against it carry no rounding.
cv::Mat shadedBackground(cv::Size size) {
    cv::Mat background(size, CV_64FC3);
    for (int y = 0; y < size.height; ++y) {
        cv::Vec3d* row = background.ptr<cv::Vec3d>(y);
        for (int x = 0; x < size.width; ++x) {
            const double shade = 22 + 10.0 * y / size.height + 6.0 * x / size.width;
            row[x] = cv::Vec3d(shade + 3, shade, shade - 2);
        }
    }
    return background;
}

void blendDisc(cv::Mat& image, cv::Point2d centre, double radius, const cv::Vec3d& colour) {
    const DiscCoverage coverage = discCoverage(centre, radius, image.size());
    // `area` is indexed from the box's corner, the image from its own: row j of one belongs to row
    // box.y + j of the other.
    for (int j = 0; j < coverage.box.height; ++j) {
        const double* area = coverage.area.ptr<double>(j);
        cv::Vec3d* pixel = image.ptr<cv::Vec3d>(coverage.box.y + j) + coverage.box.x;
        for (int i = 0; i < coverage.box.width; ++i) {
            pixel[i] = pixel[i] * (1 - area[i]) + colour * area[i];
        }
    }
}

// A dark body over the LED, its straight edge through the centre across `degrees`: each pixel
// shows the background by the part of it the body covers, sampled 8 by 8.
void coverHalf(cv::Mat& image, const cv::Mat& background, cv::Point2d centre, double radius,
               double degrees) {
    // The normal points to the covered side; the body's edge runs at right angles to it.
    const cv::Point2d normal = unit(degrees);
    const int reach = static_cast<int>(std::ceil(radius + 2));
    // Clipped to the picture, so the loops below never leave it, even for an LED at the edge.
    const cv::Rect box = cv::Rect(cvFloor(centre.x) - reach, cvFloor(centre.y) - reach,
                                  2 * reach + 2, 2 * reach + 2) &
                         cv::Rect(0, 0, image.cols, image.rows);
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            int covered = 0;
            for (int sy = 0; sy < 8; ++sy) {
                for (int sx = 0; sx < 8; ++sx) {
                    // Pixel centres lie on whole coordinates, so pixel x spans x - 0.5 to x + 0.5.
                    // The samples sit in the middles of eighths, from x - 0.4375 to x + 0.4375,
                    // evenly about the centre.
                    const cv::Point2d p(x - 0.4375 + sx / 8.0, y - 0.4375 + sy / 8.0);
                    covered += (p - centre).dot(normal) > 0 ? 1 : 0;
                }
            }
            const double f = covered / 64.0;
            image.at<cv::Vec3d>(y, x) =
                image.at<cv::Vec3d>(y, x) * (1 - f) + background.at<cv::Vec3d>(y, x) * f;
        }
    }
}

// JPEG's luminance and chrominance tables at quality 50.
const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Each 8 by 8 block of each YCrCb plane through the cosine transform, quantised by the tables
// scaled as libjpeg scales them, and back.
void compressLikeJpeg(cv::Mat& frame, int quality) {
    // Integer percent by which the tables are scaled: quality 25 gives 200, 50 gives 100, 90 gives
    // 20. Quality must be above 0, as it is a divisor here; the caller skips the compression
    // otherwise.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    cv::Mat ycc;
    cv::cvtColor(frame, ycc, cv::COLOR_BGR2YCrCb);
    cv::Mat planes[3];
    cv::split(ycc, planes);
    for (int c = 0; c < 3; ++c) {
        // Plane 0 is the luminance; both chrominance planes share the other table, at full
        // resolution.
        const int* table = c == 0 ? kLuma : kChroma;
        cv::Mat plane;
        planes[c].convertTo(plane, CV_64F, 1, -128);
        // Whole blocks only: when a side is no multiple of 8, the last columns or rows pass
        // through unquantised.
        for (int by = 0; by + 8 <= plane.rows; by += 8) {
            for (int bx = 0; bx + 8 <= plane.cols; bx += 8) {
                cv::Mat block = plane(cv::Rect(bx, by, 8, 8));
                cv::Mat coefficients;
                cv::dct(block, coefficients);
                for (int i = 0; i < 64; ++i) {
                    // Integer division, rounded to nearest: a table entry of 16 at scale 20 gives
                    // (320 + 50) / 100 = 3. The lower limit of 1 keeps the division below valid at
                    // quality 100, where the scale is 0.
                    const double step = std::clamp((table[i] * scale + 50) / 100, 1, 255);
                    double& value = coefficients.at<double>(i / 8, i % 8);
                    value = std::round(value / step) * step;
                }
                // `block` is a view into `plane` of the right size and type, so the inverse
                // transform writes straight back into the plane.
                cv::idct(coefficients, block);
            }
        }
        plane.convertTo(planes[c], CV_8U, 1, 128);
    }
    cv::merge(planes, 3, ycc);
    cv::cvtColor(ycc, frame, cv::COLOR_YCrCb2BGR);
}

// Leaves `visible` empty: renderLedScene appends one flag per LED in the same order, and idealLine
// and lineBound index it alongside `leds`.
BarTruth placeBar(const LedLayout& layout, double degrees) {
    BarTruth bar;
    const cv::Point2d along = unit(degrees);
    for (const int step : kSteps) bar.leds.push_back(layout.hub + along * (step * layout.spacing));
    bar.line.slope = along.y / along.x;
    bar.line.intercept = layout.hub.y - bar.line.slope * layout.hub.x;
    return bar;
}

// The picture reaches half a pixel beyond its outer pixel centres. With a width of 640 and a
// radius of 10, the centre's x must lie strictly between 9.5 and 629.5.
bool wholeInPicture(cv::Point2d centre, double radius, cv::Size size) {
    return centre.x - radius > -0.5 && centre.y - radius > -0.5 &&
           centre.x + radius < size.width - 0.5 && centre.y + radius < size.height - 0.5;
}

// The centroid of the LED's coverage of each pixel, read from the frame with the true background
// and the true LED colour: each pixel's brightness above its background over the LED's above
// the same background, so that a background that changes across the LED tilts nothing.
cv::Point2d idealCentre(const LedScene& scene, cv::Point2d centre, const cv::Vec3b& colour,
                        const ChannelWeights& k) {
    const auto bright = [&](double b, double g, double r) {
        return k.blue * b + k.green * g + k.red * r;
    };
    // A pixel the rim touches can have its centre up to about 0.71 px outside the disc, so one
    // pixel more takes in the whole rim.
    const double reach = scene.radius + 1;
    double light = 0, x = 0, y = 0;
    for (int py = cvFloor(centre.y - reach); py <= cvCeil(centre.y + reach); ++py) {
        for (int px = cvFloor(centre.x - reach); px <= cvCeil(centre.x + reach); ++px) {
            if (std::hypot(px - centre.x, py - centre.y) > reach) continue;
            if (px < 0 || py < 0 || px >= scene.frame.cols || py >= scene.frame.rows) continue;
            const cv::Vec3b v = scene.frame.at<cv::Vec3b>(py, px);
            const cv::Vec3d b = scene.background.at<cv::Vec3d>(py, px);
            const double above = bright(v[0], v[1], v[2]) - bright(b[0], b[1], b[2]);
            const double full = bright(colour[0] - b[0], colour[1] - b[1], colour[2] - b[2]);
            // With a background of 30 and an LED of 110, a pixel of 50 counts 20 / 80 = 0.25. The
            // value is not clamped to 0..1: cutting off noise on one side would bias the sums.
            const double coverage = above / full;
            light += coverage;
            x += coverage * px;
            y += coverage * py;
        }
    }
    return {x / light, y / light};
}

LineFit idealLine(const LedScene& scene, const BarTruth& bar, const cv::Vec3b& colour,
                  const ChannelWeights& k) {
    std::vector<cv::Point2d> centres;
    for (std::size_t i = 0; i < bar.leds.size(); ++i) {
        // A covered or cut LED has its centroid off its true centre and would tilt the line.
        if (bar.visible[i]) centres.push_back(idealCentre(scene, bar.leds[i], colour, k));
    }
    return orthogonalFit(centres);
}

// The Fisher information of an LED's centre per unit of contrast squared over noise squared: the
// sum over the pixels of the square of how fast the disc's area in the pixel changes as the
// centre moves, along x and along y.
cv::Point2d centreInformation(cv::Point2d centre, double radius, cv::Size size) {
    constexpr double kStep = 1e-4;
    cv::Point2d information(0, 0);
    const cv::Point2d steps[2] = {{kStep, 0}, {0, kStep}};
    for (int axis = 0; axis < 2; ++axis) {
        // Central difference: the disc is moved one step either way, so the change is divided by
        // twice the step, squared below as 4 * kStep * kStep.
        const DiscCoverage ahead = discCoverage(centre + steps[axis], radius, size);
        const DiscCoverage behind = discCoverage(centre - steps[axis], radius, size);
        // The two boxes may differ by a pixel, so both areas are laid into their common box before
        // subtracting.
        const cv::Rect box = ahead.box | behind.box;
        cv::Mat difference = cv::Mat::zeros(box.size(), CV_64FC1);
        difference(ahead.box - box.tl()) += ahead.area;
        difference(behind.box - box.tl()) -= behind.area;
        (axis == 0 ? information.x : information.y) =
            difference.dot(difference) / (4 * kStep * kStep);
    }
    return information;
}

// The variance of the line through the bar's whole LEDs at the hub, each centre known to its
// bound.
std::optional<double> lineBound(const BarTruth& bar, const cv::Vec3b& colour, const LedScene& scene,
                                const LedSceneOptions& options, cv::Point2d& direction) {
    std::vector<cv::Point2d> centres;
    std::vector<double> weights;
    for (std::size_t i = 0; i < bar.leds.size(); ++i) {
        if (!bar.visible[i]) continue;
        const cv::Point2d at = bar.leds[i];
        const cv::Vec3d b = scene.background.at<cv::Vec3d>(cvRound(at.y), cvRound(at.x));
        double contrast = 0;
        // Noise is drawn independently per channel with the same strength, so the squared
        // contrasts of the channels add up.
        for (int c = 0; c < 3; ++c) contrast += (colour[c] - b[c]) * (colour[c] - b[c]);
        const cv::Point2d information = centreInformation(at, options.radius, scene.frame.size());
        const double variance = 0.5 * (1 / information.x + 1 / information.y) * options.noise *
                                options.noise / contrast;
        centres.push_back(at);
        weights.push_back(1 / variance);
    }
    // `direction` stays unset on this path, so callers must check the result before using it.
    if (centres.size() < 3) return std::nullopt;
    direction = bar.leds.back() - bar.leds.front();
    direction *= 1 / cv::norm(direction);
    double total = 0, turn = 0;
    cv::Point2d mean(0, 0);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        total += weights[i];
        mean += centres[i] * weights[i];
    }
    // About the weighted mean, errors in the line's offset and in its angle are independent, which
    // lets their variances be added at the end.
    mean *= 1 / total;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const double t = direction.dot(centres[i] - mean);
        turn += weights[i] * t * t;
    }
    const double along = direction.dot(scene.crossing - mean);
    // With equal variances v and six LEDs the mean is the hub, so the result is v / 6. Without the
    // LED at step 3 the mean moves to -0.6 spacings, and the result grows to v * (1 / 5 + 0.36 /
    // 17.2), about 0.22 v.
    return 1 / total + along * along / turn;
}

}  // namespace

std::optional<double> crossingBound(const LedScene& scene, const LedSceneOptions& options) {
    cv::Point2d redDirection, blueDirection;
    const std::optional<double> red =
        lineBound(scene.red, SyntheticFlight::redLedColour(), scene, options, redDirection);
    const std::optional<double> blue =
        lineBound(scene.blue, SyntheticFlight::blueLedColour(), scene, options, blueDirection);
    // Without noise the variances are 0 and the weights infinite, so the line results mean nothing
    // and are dropped here.
    if (!red || !blue || options.noise <= 0) return std::nullopt;
    const double sine = redDirection.x * blueDirection.y - redDirection.y * blueDirection.x;
    // Root mean square distance of the crossing for independent line errors. Two variances of
    // 0.0008 give 0.04 px at a right angle and 0.046 px at 60 degrees, as flatter crossings
    // stretch the error.
    return std::sqrt(*red + *blue) / std::abs(sine);
}

double ledSpacing(double radius) { return 4 * radius + 12; }

LedLayout randomLayout(const LedSceneOptions& options, cv::RNG& rng) {
    LedLayout layout;
    layout.spacing = ledSpacing(options.radius);
    // Room from the hub to the far rim of the outermost LED plus 8 px. Radius 10 gives spacing 52
    // and reach 174, so each side of the picture along which the hub is drawn must exceed 348.
    const double reach = 3 * layout.spacing + options.radius + 8;
    if (options.damage == LedDamage::EdgeCut) {
        layout.redAngle = rng.uniform(-25.0, 25.0);
        layout.blueAngle = layout.redAngle + 90 + rng.uniform(-20.0, 20.0);
        // Column at which the red LED at step -3 is centred, at most half a radius from column 0,
        // so the left edge cuts its disc. The hub's x below is worked back from it.
        const double edge = rng.uniform(-0.5, 0.5) * options.radius;
        layout.hub = cv::Point2d(edge + 3 * layout.spacing * std::cos(layout.redAngle * kPi / 180),
                                 rng.uniform(reach, options.size.height - reach));
        return layout;
    }
    layout.redAngle = rng.uniform(0.0, 180.0);
    // The bars meet at 60 degrees or more, which keeps the innermost red and blue LEDs at least
    // one spacing apart.
    layout.blueAngle = layout.redAngle + 90 + rng.uniform(-30.0, 30.0);
    layout.hub = cv::Point2d(rng.uniform(reach, options.size.width - reach),
                             rng.uniform(reach, options.size.height - reach));
    return layout;
}

// The steps follow light into a camera: LEDs, the body over one of them, blur, noise, rounding to
// bytes, compression. Noise added before the blur would be smoothed and no longer independent
// between pixels, as crossingBound assumes.
LedScene renderLedScene(const LedSceneOptions& options, const LedLayout& layout, cv::RNG& rng) {
    LedScene scene;
    scene.radius = options.radius;
    scene.background = shadedBackground(options.size);
    scene.red = placeBar(layout, layout.redAngle);
    scene.blue = placeBar(layout, layout.blueAngle);
    scene.crossing = layout.hub;
    cv::Mat image = scene.background.clone();
    const cv::Vec3b red = SyntheticFlight::redLedColour();
    const cv::Vec3b blue = SyntheticFlight::blueLedColour();
    for (BarTruth* bar : {&scene.red, &scene.blue}) {
        const cv::Vec3b colour = bar == &scene.red ? red : blue;
        for (const cv::Point2d& led : bar->leds) {
            blendDisc(image, led, options.radius, cv::Vec3d(colour[0], colour[1], colour[2]));
            if (options.core > 0) {
                blendDisc(image, led, options.core * options.radius, cv::Vec3d(255, 255, 255));
            }
            bar->visible.push_back(wholeInPicture(led, options.radius, options.size));
        }
    }
    if (options.damage == LedDamage::HalfCovered) {
        // The upper end is excluded, so the index is always a valid one.
        const int covered = rng.uniform(0, static_cast<int>(scene.red.leds.size()));
        coverHalf(image, scene.background, scene.red.leds[covered], options.radius,
                  rng.uniform(0.0, 360.0));
        // Takes the LED out of both the ideal line and the bound, although its visible half stays
        // in the picture.
        scene.red.visible[covered] = false;
    }
    if (options.blur > 0) cv::GaussianBlur(image, image, cv::Size(), options.blur);
    if (options.noise > 0) {
        cv::Mat noise(image.size(), CV_64FC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, options.noise);
        image += noise;
    }
    image.convertTo(scene.frame, CV_8UC3);
    if (options.jpegQuality > 0) compressLikeJpeg(scene.frame, options.jpegQuality);
    return scene;
}

IdealCrossing idealCrossing(const LedScene& scene, const ChannelWeights& red,
                            const ChannelWeights& blue) {
    IdealCrossing ideal;
    const Crossing crossing =
        crossLines(idealLine(scene, scene.red, SyntheticFlight::redLedColour(), red),
                   idealLine(scene, scene.blue, SyntheticFlight::blueLedColour(), blue));
    ideal.found = crossing.found;
    ideal.point = crossing.point;
    return ideal;
}

std::vector<ConditionFrame> measureCondition(const LedSceneOptions& options, int frames,
                                             unsigned seed) {
    cv::RNG rng(seed);
    // The estimator's consensus can draw from rand(), so both generators are seeded for a
    // repeatable run.
    std::srand(seed);
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    const ChannelWeights red =
        bandChannelWeights({settings.red.getHSVmin(), settings.red.getHSVmax()});
    const ChannelWeights blue =
        bandChannelWeights({settings.blue.getHSVmin(), settings.blue.getHSVmax()});
    NoDisplay display;
    std::vector<ConditionFrame> scores;
    for (int i = 0; i < frames; ++i) {
        // Each frame on its own, as the first frame of a run: no line is kept from another.
        FrameImages images;
        // The layout is drawn completely before rendering starts, as it is an argument; the
        // generator then goes on to the cover and the noise.
        const LedScene scene = renderLedScene(options, randomLayout(options, rng), rng);
        ConditionFrame score;
        const IdealCrossing ideal = idealCrossing(scene, red, blue);
        if (ideal.found) score.idealError = cv::norm(ideal.point - scene.crossing);
        // The bound assumes a sharp disc and independent pixel noise, which blur and compression
        // both break.
        if (options.blur == 0 && options.jpegQuality == 0) {
            score.bound = crossingBound(scene, options);
        }
        scene.frame.copyTo(images.cameraOut);
        const FrameResult result = processFrame(images, settings, display);
        // `refined` is dereferenced unchecked, relying on the estimator chosen in the settings
        // above.
        const Crossing& crossing = result.refined->crossing;
        if (crossing.found) {
            score.error = cv::norm(crossing.point - scene.crossing);
            score.sigma = crossing.sigma;
        }
        // A frame without a crossing is stored too, its error and sigma left as they start, so
        // misses can be counted.
        scores.push_back(score);
    }
    return scores;
}
