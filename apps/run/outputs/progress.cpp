/*
 * Redraws a one-line frame counter on a terminal, and computes quantiles for lists of numbers. The
 * constructor starts the clock, frameDone counts a frame and redraws once 100 ms have passed since
 * the last draw, and finish draws the last state, which that throttle may have skipped, before
 * ending the line. Frames and time are counted even when drawing is disabled.
 */
#include "outputs/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

ProgressBar::ProgressBar(std::FILE* out, bool enabled, int total)
    : out_(out), enabled_(enabled), total_(total), start_(Clock::now()), lastDraw_(start_) {}

double ProgressBar::seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

double ProgressBar::framesPerSecond() const {
    const double elapsed = seconds();
    return elapsed > 0 ? frames_ / elapsed : 0.0;
}

void ProgressBar::frameDone() {
    ++frames_;
    // A terminal redrawn at every frame would cost more than the tracking.
    const Clock::time_point now = Clock::now();
    // lastDraw_ starts at the construction time, so nothing is drawn in the first 100 ms.
    if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    draw();
}

void ProgressBar::finish() {
    if (!enabled_) return;
    draw();
    std::fputc('\n', out_);
    std::fflush(out_);
}

void ProgressBar::draw() {
    if (!enabled_) return;
    const double fps = framesPerSecond();
    std::string line = "\r";
    char text[128];
    if (total_ > 0) {
        constexpr int width = 30;
        // 45 of 120 frames fill 45 * 30 / 120 = 11 cells. The cap at width keeps width - filled
        // from going negative when more frames come than total_ promised.
        const int filled =
            static_cast<int>(std::min<long long>(width, frames_ * 1LL * width / total_));
        line += "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] ";
        std::snprintf(text, sizeof text, "%d/%d frames  %.1f fps", frames_, total_, fps);
        line += text;
        // A slow start on a long input can promise centuries; no estimate beyond a year.
        const double left = fps > 0 ? std::ceil(std::max(0, total_ - frames_) / fps) : HUGE_VAL;
        // HUGE_VAL, used while there is no rate, fails this test too, so the cast below stays in
        // range.
        if (left < 366.0 * 24 * 3600) {
            const long long seconds = static_cast<long long>(left);
            std::snprintf(text, sizeof text, "  %lld:%02lld left", seconds / 60, seconds % 60);
            line += text;
        }
    } else {
        std::snprintf(text, sizeof text, "%d frames  %.1f fps", frames_, fps);
        line += text;
    }
    // Clears what a longer earlier line left at the end.
    line += "\033[K";
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    // For four values and q = 0.95 the rank is 2.85: values[2] plus 0.85 of the step to values[3].
    // At q = 1 the clamp on above keeps the index inside.
    const double rank = q * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(rank));
    const std::size_t above = std::min(values.size() - 1, below + 1);
    const double fraction = rank - static_cast<double>(below);
    return values[below] + fraction * (values[above] - values[below]);
}
