#include "stages/lineModel.h"

#include <cmath>
#include <limits>

equation lineBlue = {0, 0};
equation lineRed = {0, 0};
cv::Point lineIntersect(0, 0);

double calcCoo(equation eqn, double x) { return eqn.slope * x + eqn.intercept; }

bool truncatesToInt(double value) {
    // Both limits are exact doubles; the comparisons are false for NaN.
    constexpr double below = static_cast<double>(std::numeric_limits<int>::min()) - 1.0;
    constexpr double above = static_cast<double>(std::numeric_limits<int>::max()) + 1.0;
    return value > below && value < above;
}

bool updateIntersection() {
    if (lineRed.slope == 0 && lineBlue.slope == 0) return false;
    if (lineRed.intercept == 0 && lineBlue.intercept == 0) return false;
    const double q = (lineBlue.intercept - lineRed.intercept) / (lineRed.slope - lineBlue.slope);
    if (!truncatesToInt(q)) return false;
    const int x = static_cast<int>(q);
    // y comes from the red line at the truncated x, not from the exact crossing.
    const double y = lineRed.slope * x + lineRed.intercept;
    if (!truncatesToInt(y)) return false;
    lineIntersect.x = x;
    lineIntersect.y = static_cast<int>(y);
    return true;
}

void setIntersection() { updateIntersection(); }
