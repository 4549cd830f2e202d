#pragma once

#include <chrono>
#include <cstdio>
#include <vector>

// A progress bar on one terminal line: frames done, the total when known, frames per second and
// the time left.
class ProgressBar {
  public:
    // total < 0: unknown. A disabled bar draws nothing.
    ProgressBar(std::FILE* out, bool enabled, int total);
    void frameDone();
    // Draws the final state and ends the line.
    void finish();

    int frames() const { return frames_; }
    double seconds() const;
    double framesPerSecond() const;

  private:
    void draw();

    using Clock = std::chrono::steady_clock;
    std::FILE* out_;
    bool enabled_;
    int total_;
    int frames_ = 0;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

// The q-quantile (0..1) of the values, interpolating linearly between neighbouring ranks; NaN
// for no values.
double quantile(std::vector<double> values, double q);
