#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

// A printed chessboard: its inner corners (columns x rows) and the side of one square.
struct BoardSpec {
    cv::Size innerCorners{9, 6};
    // Metres.
    double squareSize = 0.025;
};

// Why no such board can be found (the detectors need 3x3 inner corners at least, a square a
// positive size), or none.
std::optional<std::string> boardFault(const BoardSpec& board);

// The inner corners on the board, in metres with z = 0, row by row from the first corner: the
// order the chessboard detectors give the image corners in.
std::vector<cv::Point3f> boardCorners(const BoardSpec& board);

struct BoardFindOptions {
    BoardSpec board;
    // Half the side of cornerSubPix's search window, in pixels. On a small or steep board it
    // shrinks so that the window stays inside the squares next to each corner.
    int subpixHalfWindow = 11;
};

struct BoardFind {
    // Every inner corner of the board was found.
    bool found = false;
    // Refined to sub-pixel, row by row as boardCorners lists them. On a board with an odd and an
    // even number of inner corners the first is the one beside a black corner square, whichever
    // way the board is turned.
    std::vector<cv::Point2f> corners;
};

// Finds the whole board in an 8-bit grey, BGR or BGRA frame; anything else, or a board with a
// fault, finds nothing.
BoardFind findBoard(const cv::Mat& frame, const BoardFindOptions& options);

// What sets a view apart from another, measured from its corners alone.
struct ViewShape {
    // Mean of the corners, pixels.
    cv::Point2d centroid;
    // Square root of the area inside the outermost corners, pixels.
    double scale = 0;
    // The board's normal in camera coordinates, from its pose through a guessed camera (no
    // distortion, focal length the image's larger side): rough, but the same for every view.
    cv::Vec3d normal{0, 0, 1};
};

ViewShape viewShape(const std::vector<cv::Point2f>& corners, cv::Size imageSize,
                    const BoardSpec& board);

struct BoardViewOptions {
    BoardFindOptions find;
    // A view adds something when, against each view already kept, it differs in at least one
    // way: its centroid moved by this fraction of the image diagonal, its scale changed by this
    // fraction, or its board turned by this many degrees.
    double minShift = 0.05;
    double minScaleChange = 0.1;
    double minTiltChange = 8;
    // Cells across the coverage map; its rows follow the image's aspect.
    int coverageColumns = 32;
};

struct BoardView {
    std::vector<cv::Point2f> corners;
    ViewShape shape;
};

struct ViewReport {
    bool found = false;
    // Found, and unlike every view kept before it.
    bool kept = false;
    // Not the size of the first frame, or neither 8-bit grey, BGR nor BGRA: nothing was looked for.
    bool wrongFrame = false;
    // When found.
    std::vector<cv::Point2f> corners;
    // Views kept so far, this one included.
    int views = 0;
    // Fraction of the coverage map's cells inside a kept view.
    double coverage = 0;
    // Per cell, how many kept views have their corners around the cell's centre (8-bit,
    // saturating): a copy the caller may keep or draw.
    cv::Mat coverageMap;
};

// Collects the views of a board worth calibrating from, frame by frame. The first frame fixes
// the image size.
class BoardViewCollector {
  public:
    explicit BoardViewCollector(BoardViewOptions options = {});

    ViewReport add(const cv::Mat& frame);

    const std::vector<BoardView>& views() const { return views_; }
    // Empty until the first frame.
    cv::Size imageSize() const { return imageSize_; }

  private:
    bool isNearCopy(const ViewShape& shape) const;
    void keep(BoardView view);
    ViewReport report() const;

    BoardViewOptions options_;
    cv::Size imageSize_;
    std::vector<BoardView> views_;
    cv::Mat coverage_;
};
