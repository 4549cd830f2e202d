#include "stages/markerDetection.h"

#include <opencv2/imgproc.hpp>

void visitOuterContour(const std::vector<cv::Point>& contour, const std::string& type,
                       MarkerDetection& result) {
    const cv::Moments moment = cv::moments(contour, false);
    const double area = moment.m00;
    if (area > MIN_OBJECT_AREA) {
        Diode copterDiode;
        copterDiode.setXPos(static_cast<int>(moment.m10 / area));
        copterDiode.setYPos(static_cast<int>(moment.m01 / area));
        copterDiode.setType(type);
        result.diody.push_back(copterDiode);
        result.outlines.push_back(contour);
        result.objectFound = true;
    } else {
        result.objectFound = false;
    }
}

MarkerDetection detectMarkers(const cv::Mat& threshold, const std::string& type) {
    MarkerDetection result;
    // Contour finding overwrites its input, so it gets a private copy of the mask.
    cv::Mat pom;
    threshold.copyTo(pom);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> areas;
    cv::findContours(pom, contours, areas, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE,
                     cv::Point(0, 0));

    if (areas.empty()) return result;
    const int numObjects = static_cast<int>(areas.size());
    if (numObjects >= MAX_OBJECT_COUNT) return result;

    // Entry 0 is a top-level contour; following next links visits every outer boundary once and
    // never a hole.
    for (int i = 0; i >= 0; i = areas[i][0]) visitOuterContour(contours[i], type, result);
    return result;
}
