/*
 * Checks the chessboard renderer against references found by other means: exact pixel areas for a
 * frontal board, cv::projectPoints for a distorted camera, and statistics for the noise. A frame
 * is rendered from pixel rays, a board, a pose and a look. The rays of renderCamera() are computed
 * once and shared read-only, while the exact-area test builds its own for a camera with round
 * numbers. The last test renders nothing; it checks the geometry of the pose set from which other
 * tests take their poses.
 */
#include "synthetic/chessboardRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>

#include "cameraFixtures.h"

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

class ChessboardRender : public ::testing::Test {
  protected:
    // The rays depend on the camera alone, so one table serves the suite; the pointer delays the
    // work until the suite starts, after static initialisation.
    static void SetUpTestSuite() { rays_ = new PixelRays(pixelRays(renderCamera())); }
    static void TearDownTestSuite() {
        delete rays_;
        rays_ = nullptr;
    }
    static const PixelRays& rays() { return *rays_; }

  private:
    static PixelRays* rays_;
};

PixelRays* ChessboardRender::rays_ = nullptr;

// The exact shade of pixel (x, y) of a frontal board whose squares, 10 px wide, start at
// (10.25, 10.25), with a margin of one square: every edge lies a quarter pixel into a pixel, so
// four samples a side see exactly the area of each part.
double exactShade(int x, int y, const ChessboardLook& look) {
    // Measures in squares from the outer corner of the first one: the 10 by 7 squares fill [0, 10)
    // by [0, 7). At (25, 15), a is 1.475 and b is 0.475, so the index sum is 1 and the shade is
    // white.
    auto shadeAt = [&](double px, double py) {
        const double a = (px - 10.25) / 10;
        const double b = (py - 10.25) / 10;
        if (a < -1 || b < -1 || a >= 11 || b >= 8) return look.background;
        if (a < 0 || b < 0 || a >= 10 || b >= 7) return look.white;
        const int square = static_cast<int>(std::floor(a)) + static_cast<int>(std::floor(b));
        return square % 2 == 0 ? look.black : look.white;
    };
    // Split the pixel where edges may cross it: at 0.25 + 10k.
    const auto cuts = [](double low) {
        std::vector<double> at{low};
        // The first edge at or after low. Edges are ten pixels apart, so a pixel holds one at
        // most: pixel 10 starts at 9.5 and is cut at 10.25 into 0.75 and 0.25, while pixel 11
        // starts at 10.5, finds 20.25 and stays whole.
        const double edge = 0.25 + 10 * std::ceil((low - 0.25) / 10);
        if (edge > low && edge < low + 1) at.push_back(edge);
        at.push_back(low + 1);
        return at;
    };
    // Pixel centres sit at whole coordinates, so pixel x covers x - 0.5 to x + 0.5.
    const std::vector<double> xs = cuts(x - 0.5), ys = cuts(y - 0.5);
    double sum = 0;
    // No part crosses an edge, so the shade at its middle holds for all of it. With black 0 and
    // white 240, pixel (10, 10) has 1/16 of its area in the first black square and comes to 240 *
    // 15/16 = 225.
    for (size_t i = 0; i + 1 < xs.size(); ++i)
        for (size_t j = 0; j + 1 < ys.size(); ++j)
            sum += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]) *
                   shadeAt((xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2);
    return sum;
}

TEST_F(ChessboardRender, PixelsHoldTheExactAreaOfEachSquare) {
    CameraModel pinhole;
    pinhole.imageSize = {140, 100};
    // With a focal length of 100, a 0.1 square at distance 1 is 10 px wide, as exactShade assumes.
    pinhole.cameraMatrix = cv::Matx33d(100, 0, 0, 0, 100, 0, 0, 0, 1);
    const BoardSpec board{{9, 6}, 0.1};
    // The first inner corner at pixel (20.25, 20.25).
    BoardPose pose;
    // The board's origin is that corner, so the squares start one square earlier, at 10.25.
    pose.tvec = {0.2025, 0.2025, 1};
    ChessboardLook look;
    // Areas come in sixteenths of a pixel, and 240 and 128 are multiples of 16, so each mix is a
    // whole grey level and rounding plays no part.
    look.black = 0;
    look.white = 240;
    look.background = 128;

    const cv::Mat frame = renderChessboard(pixelRays(pinhole), board, pose, look);
    ASSERT_EQ(frame.size(), pinhole.imageSize);
    ASSERT_EQ(frame.type(), CV_8UC1);
    cv::Mat expected(frame.size(), CV_8UC1);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            expected.at<uchar>(y, x) = cv::saturate_cast<uchar>(exactShade(x, y, look));
    // The infinity norm is the largest difference at a single pixel, so zero means equality
    // throughout.
    EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0);
}

// Through the distorted camera, the middle of every square, of the margin and of the ground
// beyond it shows its own shade where cv::projectPoints puts it: the renderer distorts the way
// OpenCV's model does, not the inverse way.
TEST_F(ChessboardRender, SquaresLieWhereTheCameraModelProjectsThem) {
    const CameraModel camera = renderCamera();
    const BoardSpec board = testBoard();
    const ChessboardLook look;
    const std::vector<BoardPose> poses = boardPoseSet(camera, board);
    for (const int k : {0, 3, 14}) {
        SCOPED_TRACE(k);
        const cv::Mat frame = renderChessboard(rays(), board, poses[k], look);
        std::vector<cv::Point3d> places;
        std::vector<double> shades;
        // There is one more square than inner corners each way, and the origin is the first inner
        // corner, so the middle of square 0 lies at -0.5 squares.
        for (int i = 0; i <= board.innerCorners.width; ++i) {
            for (int j = 0; j <= board.innerCorners.height; ++j) {
                places.emplace_back((i - 0.5) * board.squareSize, (j - 0.5) * board.squareSize, 0);
                shades.push_back((i + j) % 2 == 0 ? look.black : look.white);
            }
        }
        // The squares end at -1 and the margin at -2, so -1.5 falls on white paper and -2.5 on the
        // ground.
        places.emplace_back(-1.5 * board.squareSize, 2 * board.squareSize, 0);
        shades.push_back(look.white);
        places.emplace_back(-2.5 * board.squareSize, 2 * board.squareSize, 0);
        shades.push_back(look.background);
        std::vector<cv::Point2d> pixels;
        cv::projectPoints(places, poses[k].rvec, poses[k].tvec, camera.cameraMatrix,
                          camera.distortion, pixels);
        for (size_t n = 0; n < pixels.size(); ++n) {
            const cv::Point at(cvRound(pixels[n].x), cvRound(pixels[n].y));
            // at() checks its position in debug builds only, so a point outside the frame has to
            // end the test first.
            ASSERT_TRUE(cv::Rect({}, frame.size()).contains(at));
            // Exact equality needs a pixel wholly inside one square and a look without noise.
            EXPECT_EQ(frame.at<uchar>(at), shades[n]) << "at " << at;
        }
    }
}

TEST_F(ChessboardRender, RaysProjectBackOntoTheirPixelCorners) {
    const CameraModel camera = renderCamera();
    std::vector<cv::Point3d> rays3d;
    std::vector<cv::Point2d> corners;
    // The table holds pixel corners, one more each way than there are pixels, hence the inclusive
    // bounds.
    for (int row = 0; row <= camera.imageSize.height; row += 24) {
        for (int col = 0; col <= camera.imageSize.width; col += 32) {
            const cv::Vec2d ray = rays().corners.at<cv::Vec2d>(row, col);
            rays3d.emplace_back(ray[0], ray[1], 1);
            corners.emplace_back(col - 0.5, row - 0.5);
        }
    }
    std::vector<cv::Point2d> back;
    // With zero rotation and translation the rays, set at depth 1, are already camera coordinates,
    // so only the distortion and the camera matrix act on them.
    cv::projectPoints(rays3d, cv::Vec3d(), cv::Vec3d(), camera.cameraMatrix, camera.distortion,
                      back);
    EXPECT_LT(cv::norm(back, corners, cv::NORM_INF), 1e-9);
}

TEST_F(ChessboardRender, NoiseIsReproducibleWithItsSpread) {
    const BoardSpec board = testBoard();
    const BoardPose pose = boardPoseSet(renderCamera(), board)[0];
    ChessboardLook look;
    const cv::Mat clean = renderChessboard(rays(), board, pose, look);
    look.noise = 2;
    const cv::Mat noisy = renderChessboard(rays(), board, pose, look);
    EXPECT_EQ(cv::norm(noisy, renderChessboard(rays(), board, pose, look), cv::NORM_INF), 0);
    look.noiseSeed = 2;
    // The noisy frame still carries the earlier seed, so a renderer that ignored the seed would
    // fail here.
    EXPECT_GT(cv::norm(noisy, renderChessboard(rays(), board, pose, look), cv::NORM_INF), 0);

    cv::Mat difference;
    // Doubles keep the sign: in 8 bits a pixel that went from 12 to 10 would give 0 instead of -2
    // and pull the mean up.
    cv::subtract(noisy, clean, difference, cv::noArray(), CV_64F);
    cv::Scalar mean, spread;
    cv::meanStdDev(difference, mean, spread);
    EXPECT_NEAR(mean[0], 0, 0.05);
    // Rounding to whole grey levels adds 1/12 to the variance.
    EXPECT_NEAR(spread[0], std::sqrt(4 + 1.0 / 12), 0.05);
}

TEST_F(ChessboardRender, BoardBehindTheCameraIsNotSeen) {
    BoardPose behind;
    // The negative z puts the board behind the camera, close to the optical axis. Dividing by z
    // without regard to its sign would mirror it into view.
    behind.tvec = {-0.1, -0.06, -0.5};
    const ChessboardLook look;
    const cv::Mat frame = renderChessboard(rays(), testBoard(), behind, look);
    EXPECT_EQ(cv::countNonZero(frame != look.background), 0);
}

// Every pose shows the whole paper inside the frame, at the asked size and tilt, and the poses
// reach all four quarters of the frame.
TEST_F(ChessboardRender, PoseSetShowsTheWholeBoardAcrossTheFrame) {
    const CameraModel camera = renderCamera();
    const BoardSpec board = testBoard();
    const PoseSetOptions options;
    const std::vector<BoardPose> poses = boardPoseSet(camera, board, options);
    ASSERT_EQ(poses.size(), 20u);

    double smallest = 1, largest = 0, steepest = 0;
    int quarters[2][2] = {};
    for (const BoardPose& pose : poses) {
        const cv::Rect2d box = outlineBox(paperOutline(camera, board, pose, options.margin));
        EXPECT_GE(box.x, options.border - 0.5);
        EXPECT_GE(box.y, options.border - 0.5);
        EXPECT_LE(box.x + box.width, camera.imageSize.width - options.border + 0.5);
        EXPECT_LE(box.y + box.height, camera.imageSize.height - options.border + 0.5);
        const double fill =
            boardFill(paperOutline(camera, board, pose, options.margin), camera.imageSize);
        EXPECT_GE(fill, options.minFill - 0.005);
        EXPECT_LE(fill, options.maxFill + 0.005);
        smallest = std::min(smallest, fill);
        largest = std::max(largest, fill);

        const std::vector<cv::Point2f> corners = trueCorners(camera, board, pose);
        // With nine corners to a row, 22 and 31 are column 4 of rows 2 and 3, so their midpoint is
        // the middle of the grid. The point (0.1, 0.0625) below is the same place for squares of
        // 0.025: 4 * 0.025 and 2.5 * 0.025. Another test board needs other numbers here.
        const cv::Point2f centre = (corners[22] + corners[31]) / 2;
        quarters[centre.x > camera.imageSize.width / 2][centre.y > camera.imageSize.height / 2]++;
        const cv::Vec3d middle = rotationOf(pose.rvec) * cv::Vec3d(0.1, 0.0625, 0) + pose.tvec;
        const cv::Vec3d normal = rotationOf(pose.rvec) * cv::Vec3d(0, 0, 1);
        // Tilt is measured from the line of sight to the board's middle, not from the optical
        // axis, so a board off to the side that squarely faces the camera has tilt 0.
        const double tilt = std::acos(normal.dot(cv::normalize(middle))) * kDegreesPerRadian;
        EXPECT_LE(tilt, options.maxTilt + 1e-6);
        steepest = std::max(steepest, tilt);
    }
    // The limits in the loop would also hold for twenty equal poses; these checks demand that the
    // ranges are used nearly to their ends.
    EXPECT_NEAR(smallest, options.minFill, 0.04);
    EXPECT_NEAR(largest, options.maxFill, 0.04);
    EXPECT_GT(steepest, 0.9 * options.maxTilt);
    for (const auto& column : quarters)
        for (const int count : column) EXPECT_GE(count, 3);
}

}  // namespace
