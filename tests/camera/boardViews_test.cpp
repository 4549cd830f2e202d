/*
 * Checks findBoard, boardFault and BoardViewCollector on chessboard frames rendered through a
 * known camera, so the right corners are computed rather than measured. A pose from held or
 * boardPoseSet goes through render to become a noisy grey frame, and through trueCorners to become
 * the corners the finder should return. The camera's rays are computed once and shared by the
 * suite. A collector remembers the views it kept, so tests that check its counts start from a new
 * one.
 */
#include "camera/boardViews.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "cameraFixtures.h"

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;

// Rodrigues reads the angle from the vector's length, so the axis is normalised first: {1, 0.5, 0}
// is 1.118 long, and 20 degrees about it would otherwise become 22.4.
cv::Matx33d turned(cv::Vec3d axis, double degrees) {
    return rotationOf(cv::normalize(axis) * degrees * kRadiansPerDegree);
}

// The rays are made before the suite's first test and freed after its last. render dereferences
// them, so it can be called only while a test of this fixture runs, not from a static initialiser.
class BoardViews : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { rays_ = new PixelRays(pixelRays(renderCamera())); }
    static void TearDownTestSuite() {
        delete rays_;
        rays_ = nullptr;
    }

    // The seed sets the noise apart from the pose, so a test can show the same pose twice under
    // different noise, or repeat a frame by repeating both.
    static cv::Mat render(const BoardPose& pose, double noise = 2, uint64 seed = 1) {
        ChessboardLook look;
        look.noise = noise;
        look.noiseSeed = seed;
        return renderChessboard(*rays_, testBoard(), pose, look);
    }

    // Facing the camera a little turned, its centre at `centre`.
    static BoardPose held(cv::Vec3d centre, double degrees = 20) {
        return poseAround(testBoard(), turned({1, 0.5, 0}, degrees), centre);
    }

  private:
    static PixelRays* rays_;
};

PixelRays* BoardViews::rays_ = nullptr;

BoardFindOptions findOptions() {
    BoardFindOptions options;
    options.board = testBoard();
    return options;
}

// Against the true corners, over poses from the pose set, with pixel noise.
TEST_F(BoardViews, FindsTheBoardAtItsTrueCorners) {
    const CameraModel camera = renderCamera();
    const std::vector<BoardPose> poses = boardPoseSet(camera, testBoard());
    for (const int k : {0, 3, 5, 10, 15, 19}) {
        SCOPED_TRACE(k);
        const cv::Mat frame = render(poses[k], 2, k + 1);
        const BoardFind find = findBoard(frame, findOptions());
        ASSERT_TRUE(find.found);
        // Corners are compared index by index, so the order matters as much as the place: a board
        // numbered from its other end would miss by hundreds of pixels, not by fractions of one.
        const std::vector<cv::Point2f> truth = trueCorners(camera, testBoard(), poses[k]);
        const double rms = rmsGap(find.corners, truth);
        double worst = 0;
        for (size_t i = 0; i < truth.size(); ++i)
            worst = std::max(worst, double(cv::norm(find.corners[i] - truth[i])));
        std::printf("pose %2d: corners %.3f px rms, %.3f px at most from the truth\n", k, rms,
                    worst);
        EXPECT_LT(rms, 0.12);
        EXPECT_LT(worst, 0.35);
    }
}

// The bounds here are exact. A pixel with three equal channels turns back into the same grey, as
// the conversion weights add up to one, so the finder should see the same picture in all three
// frames.
TEST_F(BoardViews, ColourFramesGiveTheCornersOfTheirGrey) {
    const cv::Mat grey = render(held({0, 0, 0.6}));
    cv::Mat bgr, bgra;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    const BoardFind fromGrey = findBoard(grey, findOptions());
    ASSERT_TRUE(fromGrey.found);
    EXPECT_EQ(findBoard(bgr, findOptions()).corners, fromGrey.corners);
    EXPECT_EQ(findBoard(bgra, findOptions()).corners, fromGrey.corners);
}

// Boards the detectors cannot look for are named, and finding one finds nothing: OpenCV would
// throw.
TEST_F(BoardViews, BoardsTheDetectorsCannotTakeAreNamed) {
    EXPECT_FALSE(boardFault(testBoard()));
    // Three by three is the smallest board accepted; the cases below fall short of it in one
    // direction at a time, or have no usable square size. NaN needs its own case because it fails
    // every ordered comparison, so a check written as size <= 0 would let it pass.
    EXPECT_FALSE(boardFault({{3, 3}, 0.01}));
    const cv::Mat frame = render(held({0, 0, 0.6}));
    const struct {
        BoardSpec board;
        const char* fault;
    } cases[] = {
        {{{2, 6}, 0.025}, "3x3 inner corners at least, not 2x6"},
        {{{9, 0}, 0.025}, "not 9x0"},
        {{{9, 6}, 0}, "positive size"},
        {{{9, 6}, std::nan("")}, "positive size"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> fault = boardFault(c.board);
        ASSERT_TRUE(fault);
        EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
        EXPECT_FALSE(findBoard(frame, {c.board}).found);
    }
}

// Squares of 9 px: a search window of the default size would reach the next corners and pull the
// corners off by pixels.
TEST_F(BoardViews, SmallBoardsKeepTheWindowInsideTheSquares) {
    // At 2.6 m a 25 mm square spans 1000 * 0.025 / 2.6 = 9.6 px, and the 25 degree turn shortens
    // it to about 8.7 px where it tilts away most.
    const BoardPose far = held({0.3, 0.1, 2.6}, 25);
    const BoardFind find = findBoard(render(far), findOptions());
    ASSERT_TRUE(find.found);
    EXPECT_LT(rmsGap(find.corners, trueCorners(renderCamera(), testBoard(), far)), 0.2);
}

// The detector starts from either end of the board as it pleases: the corners always start
// beside the black corner square, so that a pose found from them is the board's own.
TEST_F(BoardViews, CornersStartBesideTheBlackCornerSquare) {
    for (const double roll : {0.0, 60.0, 90.0, 180.0, 250.0}) {
        SCOPED_TRACE(roll);
        // The product applies from the right: the board first rolls about its own z axis, then
        // tilts. A roll of 180 degrees puts the grid of inner corners back onto itself, so only
        // the colours tell the ends apart; they can, because 10 by 7 squares have opposite corner
        // squares of different colours.
        const cv::Matx33d rotation = turned({1, 0.5, 0}, 20) * turned({0, 0, 1}, roll);
        const BoardPose pose = poseAround(testBoard(), rotation, {0, 0, 0.6});
        const BoardFind find = findBoard(render(pose), findOptions());
        ASSERT_TRUE(find.found);
        EXPECT_LT(rmsGap(find.corners, trueCorners(renderCamera(), testBoard(), pose)), 0.15);
    }
}

// Failing to find a board must leave the collector as it was, with no view, no coverage and no
// corners reported. These frames have the right size and type, so they count as not found and not
// as wrong frames.
TEST_F(BoardViews, FramesWithoutTheWholeBoardGiveNoView) {
    const cv::Size size = renderCamera().imageSize;
    cv::Mat noise(size, CV_8UC1);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat discs(size, CV_8UC1, cv::Scalar(128));
    // Dark and light discs alternate like squares of a board. Their centres are at least 30 px
    // apart and their radius is 12, so no two touch; x runs from 60 to 1230, which keeps the row
    // inside the 1280 px frame.
    for (int i = 0; i < 40; ++i)
        cv::circle(discs, {60 + 30 * i, 200 + 9 * (i % 7)}, 12, cv::Scalar(i % 2 ? 20 : 230), -1);
    // In the last case the barrel distortion puts the board's centre near x = 1238, and the
    // corners 0.1 m to its right fall beyond the frame's 1280 px.
    const struct {
        const char* name;
        cv::Mat frame;
    } cases[] = {
        {"grey", cv::Mat(size, CV_8UC1, cv::Scalar(128))},
        {"noise", noise},
        {"discs", discs},
        {"board cut by the edge", render(held({0.4, 0, 0.6}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardViewCollector collector({findOptions()});
        const ViewReport report = collector.add(c.frame);
        EXPECT_FALSE(report.found);
        EXPECT_FALSE(report.kept);
        EXPECT_FALSE(report.wrongFrame);
        EXPECT_TRUE(report.corners.empty());
        EXPECT_EQ(report.views, 0);
        EXPECT_EQ(report.coverage, 0);
        EXPECT_TRUE(collector.views().empty());
    }
}

// Against one view kept: a view is kept when it moved, came nearer or turned enough, and not when
// it is the same frame or barely moved.
TEST_F(BoardViews, KeepsViewsThatAddSomething) {
    const BoardPose first = held({0, 0, 0.6});
    // At 0.6 m, 3 mm is a shift of 1000 * 0.003 / 0.6 = 5 px and 8 cm one of 133 px. Each kept
    // case changes one thing alone, so a rule that stops working shows up by name.
    const struct {
        const char* name;
        BoardPose pose;
        bool kept;
    } cases[] = {
        {"the same frame", first, false},
        {"3 mm aside, 1 degree turned", held({0.003, 0, 0.6}, 21), false},
        {"8 cm aside", held({0.08, 0, 0.6}), true},
        {"15 % farther", held({0, 0, 0.69}), true},
        {"15 degrees more turned", held({0, 0, 0.6}, 35), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardViewCollector collector({findOptions()});
        ASSERT_TRUE(collector.add(render(first)).kept);
        // Seed 2 gives noise other than the first frame's, so even the case of the same pose is
        // not a byte-for-byte copy, and the collector has to judge by the corners.
        const ViewReport report = collector.add(render(c.pose, 2, 2));
        EXPECT_TRUE(report.found);
        EXPECT_EQ(report.kept, c.kept);
        EXPECT_EQ(report.views, c.kept ? 2 : 1);
        EXPECT_EQ(collector.views().size(), c.kept ? 2u : 1u);
    }
}

// An empty frame must not fix the image size; the first usable frame does, and later frames are
// held to it.
TEST_F(BoardViews, FramesOfAnotherKindAreIgnored) {
    BoardViewCollector collector({findOptions()});
    EXPECT_TRUE(collector.add(cv::Mat()).wrongFrame);
    EXPECT_TRUE(collector.imageSize().empty());

    const cv::Mat frame = render(held({0, 0, 0.6}));
    ASSERT_TRUE(collector.add(frame).kept);
    EXPECT_EQ(collector.imageSize(), renderCamera().imageSize);

    cv::Mat smaller, deeper, twoChannels;
    cv::resize(frame, smaller, {640, 360});
    // Each of the three differs from the accepted frame in one property: size, depth or number of
    // channels. Scaling by 256 spreads the grey levels over 16 bits, 255 becoming 65280, so the
    // board stays as visible as before.
    frame.convertTo(deeper, CV_16U, 256);
    cv::merge(std::vector<cv::Mat>{frame, frame}, twoChannels);
    for (const cv::Mat& other : {smaller, deeper, twoChannels}) {
        const ViewReport report = collector.add(other);
        EXPECT_TRUE(report.wrongFrame);
        EXPECT_FALSE(report.found);
        EXPECT_EQ(report.views, 1);
    }
}

// A cell counts the kept views whose corners surround its centre.
TEST_F(BoardViews, CoverageMapCountsTheViewsOverEachCell) {
    const CameraModel camera = renderCamera();
    // The second pose is 10 cm aside, 3 cm lower and 10 degrees more turned, enough to be kept as
    // a second view while still overlapping the first, so some cells should count two.
    const BoardPose poses[] = {held({-0.05, 0, 0.6}), held({0.05, 0.03, 0.6}, 30)};
    BoardViewCollector collector({findOptions()});
    std::vector<std::vector<cv::Point2f>> hulls;
    ViewReport report;
    for (const BoardPose& pose : poses) {
        report = collector.add(render(pose));
        ASSERT_TRUE(report.kept);
        hulls.emplace_back();
        // pointPolygonTest needs an outline in order, but the corners come row by row; their
        // convex hull supplies one.
        cv::convexHull(trueCorners(camera, testBoard(), pose), hulls.back());
    }
    ASSERT_EQ(report.coverageMap.size(), cv::Size(32, 18));
    ASSERT_EQ(report.coverageMap.type(), CV_8UC1);

    // The map's 32 by 18 cells divide 1280 by 720 into squares of 40 px, so cell (0, 0) has its
    // centre at (20, 20).
    const double cell = 40;
    int inside = 0;
    for (int row = 0; row < 18; ++row) {
        for (int col = 0; col < 32; ++col) {
            const cv::Point2f centre((col + 0.5) * cell, (row + 0.5) * cell);
            int surely = 0, maybe = 0;
            for (const auto& hull : hulls) {
                // The signed distance is positive inside. The found corners lie a fraction of a
                // pixel from the true ones, so a centre within 1 px of the hull's edge may count
                // either way: at 0.5 px inside, surely stays 0 and maybe becomes 1, and both
                // counts pass.
                const double distance = cv::pointPolygonTest(hull, centre, true);
                surely += distance > 1;
                maybe += distance > -1;
            }
            const int count = report.coverageMap.at<uchar>(row, col);
            EXPECT_GE(count, surely) << col << ", " << row;
            EXPECT_LE(count, maybe) << col << ", " << row;
            inside += count > 0;
        }
    }
    EXPECT_DOUBLE_EQ(report.coverage, inside / (32.0 * 18));
    EXPECT_GT(report.coverage, 0.05);

    // The map is the caller's own.
    report.coverageMap.setTo(0);
    // This is the first frame over again. Kept or not, it covers cells already covered, so a
    // different coverage could only come from the map zeroed above.
    EXPECT_EQ(collector.add(render(poses[0])).coverage, report.coverage);
}

}  // namespace
