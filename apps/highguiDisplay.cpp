#include "highguiDisplay.h"

#include <opencv2/highgui.hpp>

void HighguiDisplay::show(const std::string& window, const cv::Mat& image) {
    cv::imshow(window, image);
}

int HighguiDisplay::waitKey(int delayMs) { return cv::waitKey(delayMs); }
