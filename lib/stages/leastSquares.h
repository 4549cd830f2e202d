#pragma once

#include <vector>

#include "stages/Diode.h"
#include "stages/lineModel.h"

// Ordinary least-squares fit of y on x through the marker positions. An empty list gives the zero
// line; markers that all share one x (a single marker included) give NaN in both fields.
equation leastSquare(const std::vector<Diode>& inliners);
