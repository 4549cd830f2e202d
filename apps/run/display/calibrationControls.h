#pragma once

#include "frame/frameLoop.h"

// The calibration bounds, each equal to its trackbar's position once createTrackbars has run.
// The upper bounds start at 256 so that at first every pixel passes.
extern int H_MIN;
extern int H_MAX;
extern int S_MIN;
extern int S_MAX;
extern int V_MIN;
extern int V_MAX;

// Creates the resizable "trackers" window with the trackbars "H_MIN" … "V_MAX", each running from
// 0 to 256 and starting at its bound's value.
void createTrackbars();
// Removes the "trackers" window again.
void destroyTrackbars();
// A trackbar's change callback: writes the new position into the bound int given as user data.
void on_trackbar(int position, void* bound);
// Moves the trackbars, and with them their ints, to the bounds. Called after createTrackbars, so
// that each trackbar still runs from 0 to 256 whatever the bounds.
void setTrackbarBounds(const HsvBounds& bounds);
// The bounds as the six ints hold them now: (H_MIN, S_MIN, V_MIN, 0) to (H_MAX, S_MAX, V_MAX, 0).
HsvBounds trackbarBounds();
