// The consensus, the fit, the intersection and the overlay on arbitrary int coordinates and
// arbitrary lines (any double, NaN and infinities included). Under the sanitizers no arithmetic
// may overflow; libFuzzer's timeout bounds the drawing time.
#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <vector>

#include "fuzzInput.h"
#include "stages/consensus.h"
#include "stages/leastSquares.h"
#include "stages/lineModel.h"
#include "stages/overlay.h"

namespace {

bool sameMarker(const Diode& a, const Diode& b) {
    return a.getXPos() == b.getXPos() && a.getYPos() == b.getYPos() && a.getType() == b.getType();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    std::srand(input.take<unsigned>());
    const int count = input.below(12);
    std::vector<Diode> markers;
    for (int i = 0; i < count; ++i) {
        Diode marker(i % 2 ? "blue" : "red");
        marker.setXPos(input.take<int>());
        marker.setYPos(input.take<int>());
        markers.push_back(marker);
    }
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));

    const std::vector<Diode> inliers = runsac(markers, frame);
    FUZZ_CHECK(count > 2 || inliers.empty());
    FUZZ_CHECK(inliers.size() + 2 <= markers.size() || inliers.empty());
    // Inliers keep the list's order, so each one is found after the one before it.
    std::size_t next = 0;
    for (const Diode& inlier : inliers) {
        while (next < markers.size() && !sameMarker(markers[next], inlier)) ++next;
        FUZZ_CHECK(next < markers.size());
        ++next;
    }

    const equation fitted = leastSquare(inliers);
    if (inliers.empty()) FUZZ_CHECK(fitted.slope == 0 && fitted.intercept == 0);

    // The stored lines: the fit, or any two doubles.
    lineRed = input.take<std::uint8_t>() % 2 ? fitted
                                             : equation{input.take<double>(), input.take<double>()};
    lineBlue = {input.take<double>(), input.take<double>()};
    lineIntersect = cv::Point(input.take<int>(), input.take<int>());
    const cv::Point before = lineIntersect;
    if (!updateIntersection()) FUZZ_CHECK(lineIntersect == before);

    const cv::Mat empty = frame.clone();
    drawToVideo(lineRed, frame);
    drawToVideo(lineBlue, frame);
    drawToVideo(markers, frame);
    drawToVideo(frame);
    FUZZ_CHECK(frame.size() == empty.size() && frame.type() == empty.type());
    // A line that is not finite is not drawn, whatever else is.
    if (!std::isfinite(lineBlue.slope) || !std::isfinite(lineBlue.intercept)) {
        cv::Mat alone = empty.clone();
        drawToVideo(lineBlue, alone);
        FUZZ_CHECK(cv::norm(alone, empty, cv::NORM_INF) == 0);
    }
    return 0;
}
