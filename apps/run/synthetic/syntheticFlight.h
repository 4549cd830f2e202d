#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "frame/frameLoop.h"
#include "stages/lineModel.h"

// The exact scene of one bar of LEDs in one frame.
struct BarTruth {
    // The centre of every LED of the bar, from one end to the other.
    std::vector<cv::Point2d> leds;
    // Per LED: drawn whole, neither covered nor cut by the edge of the picture.
    std::vector<bool> visible;
    // The line through the centres.
    equation line = {0, 0};
};

struct FlightTruth {
    int frame = 0;
    BarTruth red;
    BarTruth blue;
    // Where the two bars' lines cross: the copter's hub.
    cv::Point2d crossing;
    // Every LED visible and no stray blob that survives the mask clean-up: the frame shows
    // exactly the two bars.
    bool clean = false;
};

struct FlightOptions {
    int frames = 300;
    cv::Size size{640, 480};
    // The copter turns steadily through whole circles (a full turn every 300 frames) instead of
    // swinging about its mean attitude, so that each bar passes through vertical and beyond.
    bool roll = false;
};

// The smallest picture the flight is drawn for: the copter spans about 240 pixels.
constexpr int MIN_FLIGHT_WIDTH = 320;
constexpr int MIN_FLIGHT_HEIGHT = 240;

// A copter carrying a bar of red and a bar of blue LEDs, crossing at its hub, flying and turning
// over a dark background. Now and then LEDs are covered, stray blobs in the LED colours appear and
// LEDs reach the edges of the picture; every frame carries pixel noise and specks too small to
// survive the mask clean-up. Each frame depends only on its index, the picture size and whether the
// copter rolls, so a flight is reproducible and a shorter flight is the start of a longer one.
class SyntheticFlight : public FrameSource {
  public:
    explicit SyntheticFlight(FlightOptions options);

    // Frame after frame, until options.frames have been delivered.
    ReadStatus read(cv::Mat& frame) override;
    // The truth of the frame last delivered by read.
    const FlightTruth& truth() const;

    // Draws frame `index` into `frame` (8-bit BGR, the flight's size) and returns its truth.
    FlightTruth render(int index, cv::Mat& frame) const;

    // The LED colours as BGR pixels, inside the "red" and "blue" presets' bands.
    static cv::Vec3b redLedColour();
    static cv::Vec3b blueLedColour();

  private:
    FlightOptions options_;
    int next_ = 0;
    FlightTruth truth_;
    cv::Mat background_;
};
