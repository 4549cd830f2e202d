/*
 * Fits a line to the marker positions by accumulating coordinate sums in one pass and solving for
 * slope and intercept.
 */
#include "stages/leastSquares.h"

#include <cstdint>

equation leastSquare(const std::vector<Diode>& inliners) {
    equation output = {0, 0};
    if (inliners.empty()) return output;
    double SUMx = 0;
    double SUMy = 0;
    double SUMxy = 0;
    double SUMxx = 0;
    for (const Diode& diode : inliners) {
        const int x = diode.getXPos();
        const int y = diode.getYPos();
        SUMx += x;
        SUMy += y;
        // Integer products, in 64 bits so that no coordinate can overflow them.
        SUMxy += static_cast<double>(std::int64_t{x} * y);
        SUMxx += static_cast<double>(std::int64_t{x} * x);
    }
    const double n = static_cast<double>(inliners.size());
    const double averageX = SUMx / n;
    const double averageY = SUMy / n;
    // For (0, 1) and (2, 5) this is (2 * 10 - 2 * 6) / (2 * 4 - 2 * 2) = 2, and the averages 1 and
    // 3 then give intercept 1.
    output.slope = (n * SUMxy - SUMx * SUMy) / (n * SUMxx - SUMx * SUMx);
    output.intercept = averageY - output.slope * averageX;
    return output;
}
