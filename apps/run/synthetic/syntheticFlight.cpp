#include "synthetic/syntheticFlight.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Large enough that a disc keeps well over MIN_OBJECT_AREA after the clean-up.
constexpr double kLedRadius = 9.0;
// Each bar holds LEDs at these multiples of the spacing from the hub, none at the hub itself.
constexpr int kLedSteps[] = {-3, -2, -1, 1, 2, 3};
// Events (covered LEDs, stray blobs) are drawn per segment of this many frames, in its middle.
constexpr int kSegmentFrames = 25;
constexpr int kEventFirst = 7;
constexpr int kEventLast = 17;
constexpr int kSpecksPerFrame = 8;
// Pixel noise, uniform in -kNoise..kNoise per channel: small enough that the weakly saturated
// "red" LED colour keeps its hue and saturation inside its band, and the background stays far below
// both bands.
constexpr int kNoise = 2;
// Degrees a rolling copter turns per frame.
constexpr double kRollPerFrame = 1.2;

const cv::Vec3b kBodyColour(44, 46, 48);
const cv::Vec3b kCoverColour(30, 32, 34);

enum class Event { None, Cover, PartCover, StrayBlob, SmallBlob };

struct SegmentEvent {
    Event kind = Event::None;
    bool onRed = true;  // the colour concerned: a covered LED's bar or a stray blob's colour
    int led = 0;
    cv::Point2d offset;  // of a partial cover from the LED centre
    cv::Point2d where;   // of a stray blob, as a fraction of the picture size
};

cv::Vec3b hsvToBgr(int h, int s, int v) {
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(h, s, v));
    cv::cvtColor(pixel, pixel, cv::COLOR_HSV2BGR);
    return pixel.at<cv::Vec3b>(0, 0);
}

SegmentEvent segmentEvent(int segment) {
    SegmentEvent event;
    // The first segment stays free of events, so that a short flight starts with clean frames.
    if (segment == 0) return event;
    cv::RNG rng(0x5eedu + static_cast<unsigned>(segment));
    event.kind = static_cast<Event>(rng.uniform(0, 5));
    event.onRed = rng.uniform(0, 2) == 0;
    event.led = rng.uniform(0, static_cast<int>(std::size(kLedSteps)));
    const double angle = rng.uniform(0.0, 2 * kPi);
    event.offset = cv::Point2d(std::cos(angle), std::sin(angle)) * (kLedRadius + 2);
    event.where = cv::Point2d(rng.uniform(0.1, 0.9), rng.uniform(0.1, 0.9));
    return event;
}

void fillDisc(cv::Mat& frame, cv::Point2d centre, double radius, cv::Vec3b colour) {
    const int x0 = std::max(0, static_cast<int>(std::floor(centre.x - radius)));
    const int x1 = std::min(frame.cols - 1, static_cast<int>(std::ceil(centre.x + radius)));
    const int y0 = std::max(0, static_cast<int>(std::floor(centre.y - radius)));
    const int y1 = std::min(frame.rows - 1, static_cast<int>(std::ceil(centre.y + radius)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - centre.x;
            const double dy = y - centre.y;
            if (dx * dx + dy * dy <= radius * radius) frame.at<cv::Vec3b>(y, x) = colour;
        }
    }
}

bool discMeetsRect(cv::Point2d centre, double radius, const cv::Rect2d& rect) {
    const double nearX = std::clamp(centre.x, rect.x, rect.x + rect.width);
    const double nearY = std::clamp(centre.y, rect.y, rect.y + rect.height);
    const double dx = centre.x - nearX;
    const double dy = centre.y - nearY;
    return dx * dx + dy * dy <= radius * radius;
}

// Whether the LED's blob stays whole in the picture, also after the clean-up moves it by two
// pixels right and down.
bool insidePicture(cv::Point2d centre, cv::Size size) {
    const double margin = kLedRadius + 3;
    return centre.x - margin >= 0 && centre.y - margin >= 0 &&
           centre.x + margin <= size.width - 1 && centre.y + margin <= size.height - 1;
}

// cv::RNG steps its state s to a * (s mod 2^32) + s / 2^32, a multiply-with-carry generator; that
// is s * a modulo a * 2^32 - 1. The state n steps on is therefore s * a^n modulo it, which lets
// the noise be drawn in several stretches at once, each from its own start, exactly as
// RNG::fill draws it: the next state's low 32 bits modulo the range width, plus the low end.
constexpr std::uint64_t kRngMultiplier = 4164903690u;
constexpr std::uint64_t kRngModulus = (kRngMultiplier << 32) - 1;

std::uint64_t mulMod(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % kRngModulus);
}

std::uint64_t powMod(std::uint64_t base, std::uint64_t exponent) {
    std::uint64_t result = 1;
    for (; exponent; exponent >>= 1, base = mulMod(base, base)) {
        if (exponent & 1) result = mulMod(result, base);
    }
    return result;
}

// What adding rng.fill(UNIFORM, -kNoise, kNoise + 1) noise through a 16-bit image gives: every
// byte moved by its draw and saturated, and rng left where fill leaves it.
void addNoise(cv::Mat& frame, cv::RNG& rng) {
    CV_Assert(frame.isContinuous() && frame.depth() == CV_8U);
    constexpr int kStretches = 8;
    constexpr unsigned kWidth = 2 * kNoise + 1;
    const std::size_t count = frame.total() * frame.channels();
    const std::size_t length = (count + kStretches - 1) / kStretches;
    const std::uint64_t jump = powMod(kRngMultiplier, length);
    std::uint64_t state[kStretches];
    state[0] = rng.state;
    for (int j = 1; j < kStretches; ++j) state[j] = mulMod(state[j - 1], jump);
    uchar* data = frame.data;
    const auto draw = [&](int j, std::size_t i) {
        const std::uint64_t s = state[j];
        state[j] = (s & 0xffffffffu) * kRngMultiplier + (s >> 32);
        const int value = static_cast<int>(static_cast<std::uint32_t>(state[j]) % kWidth) - kNoise;
        data[i] = cv::saturate_cast<uchar>(data[i] + value);
    };
    // The stretches side by side, so that their steps overlap.
    for (std::size_t t = 0; t < length; ++t) {
        for (int j = 0; j < kStretches; ++j) {
            const std::size_t i = j * length + t;
            if (i < count) draw(j, i);
        }
    }
    if (count > 0) rng.state = state[(count - 1) / length];
}

cv::Mat makeBackground(cv::Size size) {
    // Dark and gently shaded: value below 70, outside both presets' bands.
    cv::Mat background(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double fy = static_cast<double>(y) / size.height;
            const double fx = static_cast<double>(x) / size.width;
            const double ripple = 6 * std::sin(x / 37.0) * std::cos(y / 53.0);
            background.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(34 + 26 * fy + ripple),
                          cv::saturate_cast<uchar>(24 + 18 * fy + 8 * fx + ripple),
                          cv::saturate_cast<uchar>(18 + 16 * fx));
        }
    }
    return background;
}

}  // namespace

cv::Vec3b SyntheticFlight::redLedColour() {
    // The "red" band keeps weakly saturated pixels of middle brightness with hue 0..139. Such a
    // pixel's hue swings widely under noise, so the colour sits opposite the excluded hues
    // 140..179, with saturation and value in the middle of their ranges.
    return hsvToBgr(70, 16, 119);
}

cv::Vec3b SyntheticFlight::blueLedColour() {
    // The middle of the "blue" band: hue 25..51, saturation 37..137, value 91..165.
    return hsvToBgr(38, 87, 128);
}

SyntheticFlight::SyntheticFlight(FlightOptions options)
    : options_(options), background_(makeBackground(options.size)) {}

ReadStatus SyntheticFlight::read(cv::Mat& frame) {
    if (next_ >= options_.frames) return ReadStatus::End;
    truth_ = render(next_, frame);
    ++next_;
    return ReadStatus::Frame;
}

const FlightTruth& SyntheticFlight::truth() const { return truth_; }

namespace {

// Where the copter is in frame `index`: its hub and its bars' LEDs and lines.
FlightTruth placeCopter(int index, cv::Size size, bool roll) {
    const double t = index;
    const double spacing = std::max(26.0, 0.07 * std::min(size.width, size.height));
    const double reach = 3 * spacing + kLedRadius;

    // Flight path and attitude: slow, incommensurate swings, so that the copter visits the whole
    // picture, now and then pushing an end LED over an edge, and unless it rolls never holds a bar
    // vertical.
    const cv::Point2d hub(
        size.width / 2.0 + (size.width / 2.0 - 0.85 * reach) * std::sin(2 * kPi * t / 223),
        size.height / 2.0 + (size.height / 2.0 - 0.85 * reach) * std::sin(2 * kPi * t / 157 + 0.9));
    const double redAngle =
        (roll ? 45 + kRollPerFrame * t : 45 + 17 * std::sin(2 * kPi * t / 131)) * kPi / 180;
    const double blueAngle = redAngle + (90 + 8 * std::sin(2 * kPi * t / 97)) * kPi / 180;

    FlightTruth truth;
    truth.frame = index;
    truth.crossing = hub;
    const auto placeBar = [&](BarTruth& bar, double angle) {
        const cv::Point2d along(std::cos(angle), std::sin(angle));
        for (const int step : kLedSteps) bar.leds.push_back(hub + along * (step * spacing));
        bar.line.slope = along.y / along.x;
        bar.line.intercept = hub.y - bar.line.slope * hub.x;
    };
    placeBar(truth.red, redAngle);
    placeBar(truth.blue, blueAngle);
    return truth;
}

void drawCopter(cv::Mat& frame, const FlightTruth& truth) {
    for (const BarTruth* bar : {&truth.red, &truth.blue}) {
        cv::line(frame, bar->leds.front(), bar->leds.back(), kBodyColour, 6, cv::LINE_8);
    }
    fillDisc(frame, truth.crossing, 12, kBodyColour);
    for (const cv::Point2d& led : truth.red.leds)
        fillDisc(frame, led, kLedRadius, SyntheticFlight::redLedColour());
    for (const cv::Point2d& led : truth.blue.leds)
        fillDisc(frame, led, kLedRadius, SyntheticFlight::blueLedColour());
}

// Draws the segment's event, if this frame shows it; returns the covered box (empty if none).
cv::Rect2d drawEvent(cv::Mat& frame, const FlightTruth& truth, const SegmentEvent& event) {
    const cv::Vec3b eventColour =
        event.onRed ? SyntheticFlight::redLedColour() : SyntheticFlight::blueLedColour();
    const cv::Point2d strayAt(event.where.x * frame.cols, event.where.y * frame.rows);
    cv::Rect2d cover;
    switch (event.kind) {
        case Event::None:
            break;
        case Event::Cover:
        case Event::PartCover: {
            const BarTruth& bar = event.onRed ? truth.red : truth.blue;
            const cv::Point2d centre =
                bar.leds[event.led] +
                (event.kind == Event::PartCover ? event.offset : cv::Point2d());
            const double half = kLedRadius + 4;
            cover = cv::Rect2d(centre.x - half, centre.y - half, 2 * half, 2 * half);
            cv::rectangle(
                frame, cv::Point(cvRound(cover.x), cvRound(cover.y)),
                cv::Point(cvRound(cover.x + cover.width), cvRound(cover.y + cover.height)),
                kCoverColour, cv::FILLED);
            break;
        }
        case Event::StrayBlob:
            // A reflection in an LED colour, large enough to count as an LED.
            fillDisc(frame, strayAt, 11, eventColour);
            break;
        case Event::SmallBlob:
            // Survives the clean-up (it holds a 7 by 7 block) but encloses only 8 x 8 = 64.
            cv::rectangle(frame, cv::Rect(cvRound(strayAt.x), cvRound(strayAt.y), 9, 9),
                          eventColour, cv::FILLED);
            break;
    }
    return cover;
}

void markVisibility(FlightTruth& truth, cv::Size size, const cv::Rect2d& cover,
                    const SegmentEvent& event) {
    bool allVisible = true;
    for (BarTruth* bar : {&truth.red, &truth.blue}) {
        for (const cv::Point2d& led : bar->leds) {
            const bool visible = insidePicture(led, size) &&
                                 !(cover.area() > 0 && discMeetsRect(led, kLedRadius, cover));
            bar->visible.push_back(visible);
            allVisible = allVisible && visible;
        }
    }
    truth.clean = allVisible && event.kind != Event::StrayBlob && event.kind != Event::SmallBlob;
}

// Specks of LED colour, at most 5 by 5 and apart from each other, from the stray blob and from
// the LEDs: the clean-up removes every one of them.
void drawSpecks(cv::Mat& frame, const FlightTruth& truth, cv::Point2d strayAt, cv::RNG& rng) {
    std::vector<cv::Point> specks;
    const double keepOff = 2 * kLedRadius + 8;
    for (int attempt = 0; attempt < 4 * kSpecksPerFrame && specks.size() < kSpecksPerFrame;
         ++attempt) {
        const cv::Point at(rng.uniform(0, frame.cols - 5), rng.uniform(0, frame.rows - 5));
        const int side = rng.uniform(3, 6);
        const bool red = rng.uniform(0, 2) == 0;
        const auto near = [&](cv::Point2d p, double distance) {
            return std::hypot(p.x - at.x, p.y - at.y) < distance;
        };
        bool free = !near(strayAt, 30);
        for (const BarTruth* bar : {&truth.red, &truth.blue}) {
            for (const cv::Point2d& led : bar->leds) free = free && !near(led, keepOff);
        }
        for (const cv::Point& other : specks) free = free && !near(other, 12);
        if (!free) continue;
        specks.push_back(at);
        cv::rectangle(frame, cv::Rect(at.x, at.y, side, side),
                      red ? SyntheticFlight::redLedColour() : SyntheticFlight::blueLedColour(),
                      cv::FILLED);
    }
}

}  // namespace

FlightTruth SyntheticFlight::render(int index, cv::Mat& frame) const {
    FlightTruth truth = placeCopter(index, options_.size, options_.roll);
    background_.copyTo(frame);
    drawCopter(frame, truth);

    const int inSegment = index % kSegmentFrames;
    const SegmentEvent event = inSegment >= kEventFirst && inSegment <= kEventLast
                                   ? segmentEvent(index / kSegmentFrames)
                                   : SegmentEvent{};
    const cv::Rect2d cover = drawEvent(frame, truth, event);
    markVisibility(truth, options_.size, cover, event);

    cv::RNG rng(0xc0ffeeu + static_cast<unsigned>(index));
    const cv::Point2d strayAt(event.where.x * options_.size.width,
                              event.where.y * options_.size.height);
    drawSpecks(frame, truth, strayAt, rng);
    addNoise(frame, rng);
    return truth;
}
