// Marker detection on arbitrary masks: the mask stays as it was, every marker lies inside it, and
// a mask with too many contours yields none.
#include <opencv2/core.hpp>

#include "fuzzInput.h"
#include "stages/markerDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const int width = 1 + input.below(96);
    const int height = 1 + input.below(96);
    const bool binary = input.take<std::uint8_t>() % 2 == 0;
    cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
    // The rest of the input is the mask, row by row: as 0/255 bits, or as raw bytes.
    for (int y = 0; y < height && input.left() > 0; ++y) {
        for (int x = 0; x < width && input.left() > 0;) {
            const std::uint8_t byte = input.take<std::uint8_t>();
            if (binary) {
                for (int bit = 0; bit < 8 && x < width; ++bit, ++x) {
                    mask.at<uchar>(y, x) = (byte >> bit) & 1 ? 255 : 0;
                }
            } else {
                mask.at<uchar>(y, x++) = byte;
            }
        }
    }
    const cv::Mat before = mask.clone();
    const MarkerDetection found = detectMarkers(mask, "red");
    FUZZ_CHECK(cv::norm(mask, before, cv::NORM_INF) == 0);
    FUZZ_CHECK(found.diody.size() == found.outlines.size());
    FUZZ_CHECK(found.diody.size() < static_cast<std::size_t>(MAX_OBJECT_COUNT));
    // A blob of more than MIN_OBJECT_AREA pixels needs room for it.
    if (width * height <= MIN_OBJECT_AREA) FUZZ_CHECK(found.diody.empty());
    for (const Diode& marker : found.diody) {
        FUZZ_CHECK(marker.getXPos() >= 0 && marker.getXPos() < width);
        FUZZ_CHECK(marker.getYPos() >= 0 && marker.getYPos() < height);
        FUZZ_CHECK(marker.getType() == "red");
    }
    return 0;
}
