/*
 * Gathers views of a chessboard frame by frame, then solves the camera from them. Frames go to the
 * collector until it holds enough views; if a floor is wanted, later frames only replace the
 * remembered floor corners. finish() changes nothing and works from what has been gathered so far,
 * so it belongs after the last frame.
 */
#include "boardCalibration.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

BoardViewOptions viewOptions(const BoardCalibrationOptions& options) {
    BoardViewOptions views;
    views.find.board = options.board;
    return views;
}

const cv::Scalar kGreen(0, 255, 0, 0);
const cv::Scalar kYellow(0, 255, 255, 0);

}  // namespace

BoardCalibration::BoardCalibration(BoardCalibrationOptions options)
    : options_(options), collector_(viewOptions(options)) {}

bool BoardCalibration::complete() const {
    // The floor's view is the last board seen once the views are in, so a floor keeps the run
    // going until its source ends or it is stopped.
    return views() >= options_.views && !options_.floor;
}

void BoardCalibration::frame(cv::Mat& cameraOut, Display& display) {
    // Frames that come after completion are neither searched, drawn on nor counted.
    if (complete()) return;
    // With 20 views asked for, the frame that brings the 20th still goes to the collector; the
    // next frame is the first that can be the floor's view.
    const bool floorView = options_.floor && views() >= options_.views;
    ViewReport report;
    if (floorView) {
        const BoardFind found = findBoard(cameraOut, viewOptions(options_).find);
        report.found = found.found;
        report.corners = found.corners;
        report.views = views();
        // A frame without the board leaves the earlier corners in place, so the last sighting
        // survives until the run ends.
        if (found.found) floorCorners_ = found.corners;
    } else {
        report = collector_.add(cameraOut);
    }
    if (report.found) ++withBoard_;
    // Drawing comes after the search because it paints over the very picture the corners are
    // looked for in.
    draw(cameraOut, report, floorView);
    if (!report.coverageMap.empty()) {
        // Each cell of the map as a block of pixels, brighter the more corners it holds.
        cv::Mat shown;
        cv::resize(report.coverageMap, shown, cameraOut.size(), 0, 0, cv::INTER_NEAREST);
        cv::threshold(shown, shown, 0, 255, cv::THRESH_BINARY);
        display.show(coverageWindow, shown);
    }
}

void BoardCalibration::draw(cv::Mat& cameraOut, const ViewReport& report, bool floorView) const {
    if (report.found) {
        cv::drawChessboardCorners(cameraOut, options_.board.innerCorners, report.corners, true);
    }
    std::string text =
        floorView ? std::string(floorCorners_ ? "floor view seen; " : "") +
                        "lay the board on the floor, then Ctrl-C"
                  : "views " + std::to_string(report.views) + "/" + std::to_string(options_.views);
    if (report.kept) text += "  kept";
    cv::putText(cameraOut, text, cv::Point(10, 24), cv::FONT_HERSHEY_PLAIN, 1.5,
                report.kept ? kGreen : kYellow, 2);
}

BoardCalibration::Result BoardCalibration::finish() const {
    Result result;
    CalibrationOptions calibration;
    calibration.board = options_.board;
    calibration.minViews = options_.views;
    calibration.maxRms = options_.maxRms;
    const CalibrationResult solved =
        calibrateFromViews(collector_.views(), collector_.imageSize(), calibration);
    if (!solved.success) {
        result.reason = solved.reason;
        return result;
    }
    // From here on the file is partly filled even if the floor fails below, so callers must go by
    // success, not by the file's content.
    result.file.camera = solved.camera;
    result.file.rms = solved.rms;
    result.file.perViewErrors = solved.perViewErrors;
    result.file.board = options_.board;
    result.file.views = solved.views;
    if (options_.floor) {
        if (!floorCorners_) {
            result.reason = "no view of the board on the floor after the " +
                            std::to_string(options_.views) + " views";
            return result;
        }
        // The floor's pose rests on the camera just solved, so this cannot run before the
        // calibration has succeeded; the same maxRms is passed to both.
        const FloorResult floor =
            floorFromView(solved.camera, *floorCorners_, options_.board, options_.maxRms);
        if (!floor.success) {
            result.reason = "the floor view: " + floor.reason;
            return result;
        }
        result.file.camera.floor = floor.pose;
    }
    result.success = true;
    return result;
}
