/*
 * Keeps six HSV bounds in global ints and ties each to a slider in one window. A slider's move
 * reaches its int through the callback, and trackbarBounds() reads the ints as they stand.
 * createTrackbars() has to run before positions are set, since the sliders must exist.
 */
#include "display/calibrationControls.h"

#include <opencv2/highgui.hpp>

int H_MIN = 0;
int H_MAX = 256;
int S_MIN = 0;
int S_MAX = 256;
int V_MIN = 0;
int V_MAX = 256;

namespace {

// OpenCV 4 warns about trackbars that write through a value pointer, so the bound int travels as
// user data and on_trackbar keeps it equal to the position.
void bindTrackbar(const char* label, int& bound, int maximum) {
    // highgui keeps the address of bound, so it must outlive the window; the globals passed here
    // do.
    cv::createTrackbar(label, listy, nullptr, maximum, on_trackbar, &bound);
    cv::setTrackbarPos(label, listy, bound);
}

}  // namespace

void createTrackbars() {
    cv::namedWindow(listy, 0);
    // The upper ints also serve as the sliders' ranges: with H_MAX already at 100, both hue
    // sliders would end at 100.
    bindTrackbar("H_MIN", H_MIN, H_MAX);
    bindTrackbar("H_MAX", H_MAX, H_MAX);
    bindTrackbar("S_MIN", S_MIN, S_MAX);
    bindTrackbar("S_MAX", S_MAX, S_MAX);
    bindTrackbar("V_MIN", V_MIN, V_MAX);
    bindTrackbar("V_MAX", V_MAX, V_MAX);
}

void destroyTrackbars() { cv::destroyWindow(listy); }

void on_trackbar(int position, void* bound) { *static_cast<int*>(bound) = position; }

HsvBounds trackbarBounds() {
    return HsvBounds{cv::Scalar(H_MIN, S_MIN, V_MIN, 0), cv::Scalar(H_MAX, S_MAX, V_MAX, 0)};
}

void setTrackbarBounds(const HsvBounds& bounds) {
    const struct {
        const char* label;
        double value;
    } positions[] = {{"H_MIN", bounds.lower[0]}, {"H_MAX", bounds.upper[0]},
                     {"S_MIN", bounds.lower[1]}, {"S_MAX", bounds.upper[1]},
                     {"V_MIN", bounds.lower[2]}, {"V_MAX", bounds.upper[2]}};
    for (const auto& position : positions) {
        // The cast drops fractions: a bound of 35.9 puts the slider at 35.
        cv::setTrackbarPos(position.label, listy, static_cast<int>(position.value));
    }
}
