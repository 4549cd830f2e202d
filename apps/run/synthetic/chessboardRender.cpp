#include "synthetic/chessboardRender.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;

// The default five iterations of cv::undistortPoints leave a fifth of a pixel in the corners of a
// strongly distorted frame (k1 = -0.28); thirty leave less than 1e-10 pixels.
const cv::TermCriteria kUndistortCriteria(cv::TermCriteria::COUNT, 30, 0);

std::vector<cv::Point2d> undistorted(const CameraModel& camera,
                                     const std::vector<cv::Point2d>& points) {
    std::vector<cv::Point2d> normalised;
    cv::undistortPoints(points, normalised, camera.cameraMatrix, camera.distortion, cv::noArray(),
                        cv::noArray(), kUndistortCriteria);
    return normalised;
}

// Takes the camera's normalised image coordinates to board coordinates (metres): the inverse of
// the homography [r1 r2 t] of the board plane.
cv::Matx33d planeFromImage(const BoardPose& pose) {
    cv::Matx33d rotation;
    cv::Rodrigues(pose.rvec, rotation);
    const cv::Matx33d planeToImage(rotation(0, 0), rotation(0, 1), pose.tvec[0], rotation(1, 0),
                                   rotation(1, 1), pose.tvec[1], rotation(2, 0), rotation(2, 1),
                                   pose.tvec[2]);
    return planeToImage.inv();
}

struct Paper {
    double squareSize;
    // In squares, from the outer edge of the first square: the squares span [0, cols + 1) x
    // [0, rows + 1), the paper [-margin, cols + 1 + margin) and so on.
    double columns, rows, margin;
};

// The brightness of the board plane at (u, v) metres: 0 black, 1 white, -1 off the paper.
double paperAt(const Paper& paper, double u, double v) {
    const double a = u / paper.squareSize + 1;
    const double b = v / paper.squareSize + 1;
    if (a < -paper.margin || b < -paper.margin || a >= paper.columns + paper.margin ||
        b >= paper.rows + paper.margin)
        return -1;
    if (a < 0 || b < 0 || a >= paper.columns || b >= paper.rows) return 1;
    const long square = static_cast<long>(std::floor(a)) + static_cast<long>(std::floor(b));
    return square % 2 == 0 ? 0 : 1;
}

// One pixel: the mean of its samples, each ray interpolated between the pixel's corner rays.
double renderPixel(const cv::Vec2d* top, const cv::Vec2d* bottom, const cv::Matx33d& toPlane,
                   const Paper& paper, const ChessboardLook& look) {
    const int n = look.supersampling;
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        const double b = (j + 0.5) / n;
        const cv::Vec2d left = top[0] * (1 - b) + bottom[0] * b;
        const cv::Vec2d right = top[1] * (1 - b) + bottom[1] * b;
        for (int i = 0; i < n; ++i) {
            const double a = (i + 0.5) / n;
            const cv::Vec2d ray = left * (1 - a) + right * a;
            const cv::Vec3d plane = toPlane * cv::Vec3d(ray[0], ray[1], 1);
            // A ray that meets the plane behind the camera sees the background.
            const double shade =
                plane[2] > 0 ? paperAt(paper, plane[0] / plane[2], plane[1] / plane[2]) : -1;
            sum += shade < 0 ? look.background : look.black + (look.white - look.black) * shade;
        }
    }
    return sum / (n * n);
}

std::vector<cv::Point3d> paperEdge(const BoardSpec& board, double margin) {
    const double s = board.squareSize;
    const double left = -(1 + margin) * s;
    const double top = -(1 + margin) * s;
    const double right = (board.innerCorners.width + margin) * s;
    const double bottom = (board.innerCorners.height + margin) * s;
    // Distortion bends the edges: points along them, not only the corners.
    constexpr int kSteps = 16;
    std::vector<cv::Point3d> edge;
    for (int k = 0; k < kSteps; ++k) {
        const double f = double(k) / kSteps;
        edge.emplace_back(left + (right - left) * f, top, 0);
        edge.emplace_back(right, top + (bottom - top) * f, 0);
        edge.emplace_back(right - (right - left) * f, bottom, 0);
        edge.emplace_back(left, bottom - (bottom - top) * f, 0);
    }
    return edge;
}

double halton(int index, int base) {
    double result = 0;
    double f = 1;
    for (int i = index; i > 0; i /= base) {
        f /= base;
        result += f * (i % base);
    }
    return result;
}

struct PoseTarget {
    cv::Matx33d rotation;
    double fill;
    // Where the box around the paper sits within the room the frame leaves it, 0..1 each way.
    cv::Point2d place;
};

// The board's centre on the ray through `pixel` at `depth`, turned by the target's rotation away
// from facing along that ray, as a hand holds a board towards the camera.
BoardPose poseAt(const CameraModel& camera, const BoardSpec& board, const PoseTarget& target,
                 cv::Point2d pixel, double depth) {
    const cv::Point2d ray = undistorted(camera, {pixel})[0];
    const cv::Vec3d centre(ray.x * depth, ray.y * depth, depth);
    const cv::Vec3d sight = cv::normalize(centre);
    const cv::Vec3d axis = cv::Vec3d(0, 0, 1).cross(sight);
    cv::Matx33d facing = cv::Matx33d::eye();
    if (cv::norm(axis) > 0) cv::Rodrigues(cv::normalize(axis) * std::acos(sight[2]), facing);
    const cv::Matx33d rotation = facing * target.rotation;
    const cv::Vec3d middle((board.innerCorners.width - 1) * board.squareSize / 2,
                           (board.innerCorners.height - 1) * board.squareSize / 2, 0);
    BoardPose pose;
    cv::Rodrigues(rotation, pose.rvec);
    pose.tvec = centre - rotation * middle;
    return pose;
}

// Moves the board until it spans the target fill and its box sits at the target place: the
// projection is not linear, a few rounds settle it.
BoardPose placeBoard(const CameraModel& camera, const BoardSpec& board,
                     const PoseSetOptions& options, const PoseTarget& target) {
    const cv::Size size = camera.imageSize;
    const double paperWidth =
        (board.innerCorners.width + 1 + 2 * options.margin) * board.squareSize;
    cv::Point2d pixel(camera.cameraMatrix(0, 2), camera.cameraMatrix(1, 2));
    double depth = camera.cameraMatrix(0, 0) * paperWidth / (target.fill * size.width);
    for (int round = 0; round < 8; ++round) {
        const BoardPose pose = poseAt(camera, board, target, pixel, depth);
        const std::vector<cv::Point2d> outline = paperOutline(camera, board, pose, options.margin);
        depth *= boardFill(outline, size) / target.fill;
        const cv::Rect2d box = outlineBox(outline);
        const cv::Point2d room(size.width - 2 * options.border - box.width,
                               size.height - 2 * options.border - box.height);
        pixel += cv::Point2d(options.border + target.place.x * room.x - box.x,
                             options.border + target.place.y * room.y - box.y);
    }
    return poseAt(camera, board, target, pixel, depth);
}

// The corners of the frame, where the distortion is strongest, are seen least: more places near
// the edges.
double towardsEdges(double place) {
    const double offset = 2 * place - 1;
    return 0.5 + 0.5 * std::copysign(std::sqrt(std::abs(offset)), offset);
}

}  // namespace

PixelRays pixelRays(const CameraModel& camera) {
    const cv::Size size = camera.imageSize;
    std::vector<cv::Point2d> points;
    points.reserve(size_t(size.width + 1) * (size.height + 1));
    for (int row = 0; row <= size.height; ++row)
        for (int col = 0; col <= size.width; ++col) points.emplace_back(col - 0.5, row - 0.5);
    const std::vector<cv::Point2d> normalised = undistorted(camera, points);
    return {size, cv::Mat(normalised, true).reshape(2, size.height + 1)};
}

cv::Mat renderChessboard(const PixelRays& rays, const BoardSpec& board, const BoardPose& pose,
                         const ChessboardLook& look) {
    const cv::Matx33d toPlane = planeFromImage(pose);
    const Paper paper{board.squareSize, board.innerCorners.width + 1.0,
                      board.innerCorners.height + 1.0, look.margin};
    cv::Mat shades(rays.imageSize, CV_64FC1);
    cv::parallel_for_(cv::Range(0, rays.imageSize.height), [&](const cv::Range& range) {
        for (int row = range.start; row < range.end; ++row) {
            const cv::Vec2d* top = rays.corners.ptr<cv::Vec2d>(row);
            const cv::Vec2d* bottom = rays.corners.ptr<cv::Vec2d>(row + 1);
            double* out = shades.ptr<double>(row);
            for (int col = 0; col < rays.imageSize.width; ++col)
                out[col] = renderPixel(top + col, bottom + col, toPlane, paper, look);
        }
    });
    if (look.noise > 0) {
        cv::Mat noise(shades.size(), CV_64FC1);
        cv::RNG rng(look.noiseSeed);
        rng.fill(noise, cv::RNG::NORMAL, 0, look.noise);
        shades += noise;
    }
    cv::Mat frame;
    shades.convertTo(frame, CV_8U);
    return frame;
}

std::vector<cv::Point2f> trueCorners(const CameraModel& camera, const BoardSpec& board,
                                     const BoardPose& pose) {
    std::vector<cv::Point2f> corners;
    cv::projectPoints(boardCorners(board), pose.rvec, pose.tvec, camera.cameraMatrix,
                      camera.distortion, corners);
    return corners;
}

std::vector<cv::Point2d> paperOutline(const CameraModel& camera, const BoardSpec& board,
                                      const BoardPose& pose, double margin) {
    std::vector<cv::Point2d> outline;
    cv::projectPoints(paperEdge(board, margin), pose.rvec, pose.tvec, camera.cameraMatrix,
                      camera.distortion, outline);
    return outline;
}

cv::Rect2d outlineBox(const std::vector<cv::Point2d>& outline) {
    cv::Point2d low(HUGE_VAL, HUGE_VAL), high(-HUGE_VAL, -HUGE_VAL);
    for (const cv::Point2d& p : outline) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y)};
    }
    return {low, high};
}

double boardFill(const std::vector<cv::Point2d>& outline, cv::Size imageSize) {
    const cv::Rect2d box = outlineBox(outline);
    return std::max(box.width / imageSize.width, box.height / imageSize.height);
}

std::vector<BoardPose> boardPoseSet(const CameraModel& camera, const BoardSpec& board,
                                    const PoseSetOptions& options) {
    constexpr double kGoldenAngle = 137.50776405003785;
    std::vector<BoardPose> poses;
    for (int k = 0; k < options.count; ++k) {
        const double tilt = options.maxTilt * (0.25 + 0.75 * halton(k + 1, 7));
        const double towards = k * kGoldenAngle * kRadiansPerDegree;
        const double roll = (halton(k + 1, 11) - 0.5) * 30 * kRadiansPerDegree;
        cv::Matx33d tilted, rolled;
        cv::Rodrigues(cv::Vec3d(std::cos(towards), std::sin(towards), 0) * tilt * kRadiansPerDegree,
                      tilted);
        cv::Rodrigues(cv::Vec3d(0, 0, roll), rolled);
        PoseTarget target;
        target.rotation = tilted * rolled;
        target.fill = options.minFill + (options.maxFill - options.minFill) * halton(k + 1, 5);
        target.place = {towardsEdges(halton(k + 1, 2)), towardsEdges(halton(k + 1, 3))};
        poses.push_back(placeBoard(camera, board, options, target));
    }
    return poses;
}
