#pragma once

#include <optional>
#include <vector>

#include "frame/frameLoop.h"
#include "synthetic/syntheticFlight.h"

// How one colour's stored line compares with its bar in one frame.
struct BarScore {
    // LEDs of the bar drawn whole.
    int visible = 0;
    // The frame fitted a proper line for the colour.
    bool fitted = false;
    // Angle between the stored line and the bar, in degrees; none without a stored line.
    std::optional<double> angleError;
};

struct FrameScore {
    BarScore red;
    BarScore blue;
    // Both stored lines are proper fits and their crossing was computed from them.
    bool intersectionValid = false;
    // Distance of the int intersection from the true crossing.
    double intersectionError = 0;
    // Refined estimator: distance of the crossing from the truth and its sigma, where it exists.
    std::optional<double> crossingError;
    double sigma = 0;
};

// Tracks a synthetic flight headless with the given estimator after srand(seed), and scores every
// frame against the flight's truth.
std::vector<FrameScore> scoreFlight(const FlightOptions& flight, Estimator estimator,
                                    unsigned seed);
