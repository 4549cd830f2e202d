#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "camera/boardViews.h"
#include "camera/cameraCalibration.h"
#include "camera/cameraModelFile.h"
#include "frame/display.h"

// The window that shows where in the picture the board's corners have been seen.
inline const std::string coverageWindow = "Coverage";

struct BoardCalibrationOptions {
    BoardSpec board;
    int views = 20;
    double maxRms = 1.0;
    // One more view, of the board lying on the floor: the last frame with the board after the
    // views, when the source ends or the run is stopped.
    bool floor = false;
};

// The camera's calibration from the frames of a run: views of a board are collected frame by
// frame, each frame drawn with the corners found and the count; then the camera is calibrated,
// and with a floor view placed over the floor.
class BoardCalibration {
  public:
    explicit BoardCalibration(BoardCalibrationOptions options);

    // One frame: looks for the board, keeps the view if it adds something, draws on the frame
    // and shows the coverage map. After the views, with a floor to find, the latest board found
    // is the floor's view.
    void frame(cv::Mat& cameraOut, Display& display);
    // Every view has been seen and no floor is to follow: the run can end.
    bool complete() const;

    // The camera file's content once complete; a failure gives its reason in one line.
    struct Result {
        bool success = false;
        CameraFile file;
        std::string reason;
    };
    Result finish() const;

    int views() const { return static_cast<int>(collector_.views().size()); }
    int framesWithBoard() const { return withBoard_; }

  private:
    void draw(cv::Mat& cameraOut, const ViewReport& report, bool floorView) const;

    BoardCalibrationOptions options_;
    BoardViewCollector collector_;
    std::optional<std::vector<cv::Point2f>> floorCorners_;
    int withBoard_ = 0;
};
