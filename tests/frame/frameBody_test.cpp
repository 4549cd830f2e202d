// The fast frame body against the straightforward composition of the stages, frame by frame:
// results, the annotated frame, what is shown, the kept bands and the next rand() draw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "frame/frameLoop.h"
#include "frameCompare.h"
#include "referenceFrame.h"
#include "stages/lineModel.h"
#include "synthetic/syntheticFlight.h"
#include "testSupport.h"

namespace {

// Keeps window names and images in the order shown, so that two runs can be compared after the
// frame.
class RecordingDisplay : public Display {
  public:
    void show(const std::string& window, const cv::Mat& image) override {
        windows.push_back(window);
        // Copying a cv::Mat shares its pixels, so without clone() a later write to the same buffer
        // would change the record.
        shown.push_back(image.clone());
    }
    // The value cv::waitKey gives when no key was pressed.
    int waitKey(int) override { return -1; }
    std::vector<std::string> windows;
    std::vector<cv::Mat> shown;
};

class FrameBody : public LineGlobalsTest {
  protected:
    // One frame through both bodies from the same kept lines and seed; the lines go on from the
    // fast body's.
    void expectSame(const cv::Mat& frame, const FrameSettings& settings, unsigned seed,
                    const std::string& what) {
        SCOPED_TRACE(what);
        // The lines are globals that carry over from frame to frame. They are saved before the
        // reference run can change them and put back before the fast run, so both bodies start
        // from the same state.
        const equation red = lineRed;
        const equation blue = lineBlue;
        const cv::Point crossing = lineIntersect;
        RecordingDisplay referenceDisplay;
        frame.copyTo(reference_.cameraOut);
        std::srand(seed);
        const FrameResult expected = referenceFrame(reference_, settings, referenceDisplay);
        // The first draw after the frame shows how far the generator has advanced. A fast body
        // that drew more or fewer numbers could still match in its results, but would disturb the
        // random choices of whatever runs next.
        const int expectedDraw = std::rand();

        lineRed = red;
        lineBlue = blue;
        lineIntersect = crossing;
        RecordingDisplay fastDisplay;
        frame.copyTo(fast_.cameraOut);
        std::srand(seed);
        const FrameResult actual = processFrame(fast_, settings, fastDisplay);
        EXPECT_EQ(std::rand(), expectedDraw);

        expectSameFrame(actual, expected);
        EXPECT_TRUE(sameImage(fast_.cameraOut, reference_.cameraOut));
        // Ends the check on a mismatch, because the loop below uses one index for both recordings.
        ASSERT_EQ(fastDisplay.windows, referenceDisplay.windows);
        for (std::size_t i = 0; i < fastDisplay.shown.size(); ++i) {
            EXPECT_TRUE(sameImage(fastDisplay.shown[i], referenceDisplay.shown[i]))
                << fastDisplay.windows[i];
        }
        if (settings.keepBands) {
            EXPECT_TRUE(sameImage(fast_.redBand, reference_.redBand));
            EXPECT_TRUE(sameImage(fast_.blueBand, reference_.blueBand));
        }
    }

    // Both sets of images last for the whole test, so their buffers meet frames of changing size
    // and content. Remains of an earlier frame then show up as a difference.
    FrameImages fast_;
    FrameImages reference_;
};

TEST_F(FrameBody, SyntheticFlights) {
    // 333x251 is odd both ways, which reaches the row ends that a step of several pixels does not
    // divide evenly.
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(333, 251)}) {
        SyntheticFlight flight(FlightOptions{size == cv::Size(640, 480) ? 130 : 30, size});
        cv::Mat frame;
        for (int i = 0; flight.read(frame) == ReadStatus::Frame; ++i) {
            // The seed moves with the frame index, so the frames get different random sequences
            // that are still the same from run to run.
            expectSame(frame, FrameSettings{}, 1000 + i,
                       "frame " + std::to_string(i) + " at " + std::to_string(size.width));
        }
    }
}

// The refined estimator takes its bands and detections from the same fast stages.
TEST_F(FrameBody, RefinedEstimator) {
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    SyntheticFlight flight(FlightOptions{60, {640, 480}});
    cv::Mat frame;
    for (int i = 0; flight.read(frame) == ReadStatus::Frame; ++i) {
        expectSame(frame, settings, 500 + i, "refined frame " + std::to_string(i));
    }
    for (unsigned seed = 1; seed <= 3; ++seed) {
        // The size changes from 640x480 to 641x479 on the same FrameImages, so the buffers have to
        // follow it.
        expectSame(busyScene({641, 479}, seed), settings, seed, "refined busy");
    }
}

TEST_F(FrameBody, BusyScenes) {
    FrameSettings settings;
    settings.keepBands = true;
    // 640 and 1280 are whole multiples of 64, while 641 leaves a single column over.
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(641, 479), cv::Size(1280, 720)}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            expectSame(busyScene(size, seed), settings, seed,
                       "scene " + std::to_string(seed) + " at " + std::to_string(size.width));
        }
    }
}

// Uniform frames in and out of the bands, one that fills both masks to every edge, noise, and
// sizes down to one pixel.
TEST_F(FrameBody, UniformNoiseAndTinyFrames) {
    const cv::Vec3b red = SyntheticFlight::redLedColour();
    const cv::Vec3b blue = SyntheticFlight::blueLedColour();
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    cv::RNG rng(5);
    FrameSettings settings;
    settings.keepBands = true;
    const cv::Size sizes[] = {{1, 1}, {2, 2}, {3, 7}, {7, 3}, {13, 5}, {64, 64}, {641, 479}};
    for (const cv::Size size : sizes) {
        cv::Mat noise(size, CV_8UC3);
        // The upper bound is exclusive, so the values run from 0 to 255.
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        // Left half red LED colour, right half blue: both masks reach three edges each.
        cv::Mat halves(size, CV_8UC3, cv::Scalar(red[0], red[1], red[2]));
        // The right part takes the odd column: a width of 7 splits into 3 and 4, and a width of 1
        // into 0 and 1, so the 1x1 frame is blue alone.
        halves(cv::Rect(size.width / 2, 0, size.width - size.width / 2, size.height))
            .setTo(cv::Scalar(blue[0], blue[1], blue[2]));
        const std::vector<std::pair<std::string, cv::Mat>> frames = {
            {"black", cv::Mat(size, CV_8UC3, cv::Scalar(0, 0, 0))},
            {"white", cv::Mat(size, CV_8UC3, cv::Scalar(255, 255, 255))},
            {"halves", halves},
            {"noise", noise}};
        for (const auto& [name, frame] : frames) {
            expectSame(
                frame, settings, 9,
                name + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
        }
    }
}

// LEDs cut by every edge and corner, with enough of them whole for a line.
TEST_F(FrameBody, BlobsTouchingEveryBorder) {
    const cv::Vec3b b = SyntheticFlight::blueLedColour();
    const cv::Vec3b r = SyntheticFlight::redLedColour();
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(10, 10, 10));
    for (const cv::Point p :
         {cv::Point(0, 0), cv::Point(639, 0), cv::Point(0, 479), cv::Point(639, 479),
          cv::Point(320, 0), cv::Point(0, 240), cv::Point(639, 240), cv::Point(320, 479)}) {
        // Centred on the border, a circle shows about a quarter of itself in a corner and half
        // along an edge.
        cv::circle(frame, p, 14, cv::Scalar(b[0], b[1], b[2]), cv::FILLED);
    }
    // Five whole LEDs of each colour in straight rows: red from (100, 100) to (500, 300), blue
    // from (100, 400) to (500, 160). They come closest at i = 3, with centres 30 px apart, so
    // circles of radius 10 do not merge.
    for (int i = 0; i < 5; ++i) {
        cv::circle(frame, cv::Point(100 + 100 * i, 100 + 50 * i), 10, cv::Scalar(r[0], r[1], r[2]),
                   cv::FILLED);
        cv::circle(frame, cv::Point(100 + 100 * i, 400 - 60 * i), 10, cv::Scalar(b[0], b[1], b[2]),
                   cv::FILLED);
    }
    expectSame(frame, FrameSettings{}, 2, "borders");
}

// Templates with bounds of their own, one wrapping the hue, and templates that change between
// frames, as colour profiles give.
TEST_F(FrameBody, TemplatesWithOtherBounds) {
    FrameSettings settings;
    settings.keepBands = true;
    // A lowest hue of 160 with a highest of 20 means 160 to 179 and 0 to 20, the wrapped case; the
    // blue bounds below stay in plain order.
    settings.red.setHSVmin(cv::Scalar(160, 40, 60));
    settings.red.setHSVmax(cv::Scalar(20, 255, 255));
    settings.blue.setHSVmin(cv::Scalar(90, 60, 60));
    settings.blue.setHSVmax(cv::Scalar(130, 255, 255));
    for (unsigned seed = 1; seed <= 3; ++seed) {
        expectSame(busyScene({640, 480}, seed), settings, seed, "profile");
    }
    // The same fast_ goes on with new bounds, so anything it derived from the old ones must be
    // renewed. The value limit drops from 255 to 200 and the hue limit rises from 130 to 140.
    settings.blue.setHSVmax(cv::Scalar(140, 255, 200));
    expectSame(busyScene({640, 480}, 7), settings, 7, "changed profile");
}

TEST_F(FrameBody, CalibrationShowsTheSameMasks) {
    FrameSettings settings;
    settings.calibration = true;
    // A narrow band, one whose lowest hue is above its highest, and one that spans the full range
    // of 8-bit HSV, where hue ends at 179.
    const HsvBounds bands[] = {{{25, 37, 91, 0}, {51, 137, 165, 0}},
                               {{160, 20, 60, 0}, {20, 255, 255, 0}},
                               {{0, 0, 0, 0}, {179, 255, 255, 0}}};
    // Each band runs with the flag off and on, so the two bodies must also agree where the flag
    // does not fit the order of the hue bounds.
    for (const bool wraps : {false, true}) {
        settings.calibrationHueWraps = wraps;
        for (const HsvBounds& bounds : bands) {
            settings.calibrationBounds = bounds;
            expectSame(busyScene({641, 479}, 3), settings, 4, wraps ? "wrapping" : "plain");
        }
    }
    SyntheticFlight flight(FlightOptions{20, {640, 480}});
    // The hue flag is still true from the last pass of the loop, so the flight runs with wrapping
    // on and the narrow band.
    settings.calibrationBounds = bands[0];
    cv::Mat frame;
    while (flight.read(frame) == ReadStatus::Frame) expectSame(frame, settings, 5, "flight");
}

// The frame body on several threads against the body on one, frame for frame: results, the
// annotated frame, the kept bands, every bit of the workspace's masks and the next rand() draw.
class FrameBodyOnThreads : public LineGlobalsTest {
  protected:
    // The settings are taken by value because the two runs need different thread counts.
    void expectSameOnThreads(const cv::Mat& frame, FrameSettings settings, int threads,
                             unsigned seed, const std::string& what) {
        SCOPED_TRACE(what + " on " + std::to_string(threads) + " threads");
        const equation red = lineRed;
        const equation blue = lineBlue;
        const cv::Point crossing = lineIntersect;
        NoDisplay display;
        // The run on one thread is the reference. Kept lines and seed are put back before the
        // second run, so the thread count and the history of the two image sets are all that
        // differ.
        settings.threads = 1;
        frame.copyTo(one_.cameraOut);
        std::srand(seed);
        const FrameResult expected = processFrame(one_, settings, display);
        const int expectedDraw = std::rand();

        lineRed = red;
        lineBlue = blue;
        lineIntersect = crossing;
        settings.threads = threads;
        frame.copyTo(many_.cameraOut);
        std::srand(seed);
        const FrameResult actual = processFrame(many_, settings, display);
        // rand() has one state for the whole process, so the body must use up as many draws on
        // several threads as on one, or the next frame would start differently.
        EXPECT_EQ(std::rand(), expectedDraw);

        expectSameFrame(actual, expected);
        EXPECT_TRUE(sameImage(many_.cameraOut, one_.cameraOut));
        if (settings.keepBands) {
            EXPECT_TRUE(sameImage(many_.redBand, one_.redBand));
            EXPECT_TRUE(sameImage(many_.blueBand, one_.blueBand));
        }
        const FrameWorkspace& a = many_.workspace;
        const FrameWorkspace& e = one_.workspace;
        // The masks are compared beyond the results, because a wrong bit may not affect the lines
        // of this frame and yet show that the threads disagree.
        EXPECT_TRUE(sameBits(a.red, e.red) && sameBits(a.blue, e.blue));
        // The band masks are held to equality for the refined estimator only; for another
        // estimator this check asks nothing of them.
        if (settings.estimator == Estimator::Refined) {
            EXPECT_TRUE(sameBits(a.redBand, e.redBand) && sameBits(a.blueBand, e.blueBand));
        }
    }

    static bool sameBits(const BitMask& a, const BitMask& b) {
        // Whole words are compared, so a stray bit in a word counts even where it stands for no
        // pixel. Rows and columns are needed too, since equal words can belong to different
        // shapes.
        return a.rows == b.rows && a.cols == b.cols && a.words == b.words;
    }

    FrameImages one_;
    FrameImages many_;
};

const int kThreadCounts[] = {2, 3, 4, 8, 15};

TEST_F(FrameBodyOnThreads, SyntheticFlights) {
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        SyntheticFlight flight(FlightOptions{size.width == 1280 ? 80 : 30, size});
        cv::Mat frame;
        // The index i % 5 walks through kThreadCounts, so the 5 must follow the array's length.
        // Successive frames run on 2, 3, 4, 8 and 15 threads with the same many_, which therefore
        // has to cope with a changing count.
        for (int i = 0; flight.read(frame) == ReadStatus::Frame; ++i) {
            expectSameOnThreads(frame, FrameSettings{}, kThreadCounts[i % 5], 1000 + i,
                                "frame " + std::to_string(i) + " at " + std::to_string(size.width));
        }
    }
}

TEST_F(FrameBodyOnThreads, BusyScenesAndTheRefinedEstimator) {
    FrameSettings settings;
    settings.keepBands = true;
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1283, 721), cv::Size(1920, 1080)}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            // Each scene runs on each count here, 3 sizes * 3 seeds * 5 counts = 45 runs, whereas
            // the flights give a frame one count only.
            for (const int threads : kThreadCounts) {
                expectSameOnThreads(
                    busyScene(size, seed), settings, threads, seed,
                    "scene " + std::to_string(seed) + " at " + std::to_string(size.width));
            }
        }
    }
    // keepBands is still set, so the refined runs compare the band images as well as the band
    // masks.
    settings.estimator = Estimator::Refined;
    SyntheticFlight flight(FlightOptions{30, {1283, 721}});
    cv::Mat frame;
    for (int i = 0; flight.read(frame) == ReadStatus::Frame; ++i) {
        expectSameOnThreads(frame, settings, kThreadCounts[i % 5], 500 + i,
                            "refined frame " + std::to_string(i));
    }
    expectSameOnThreads(busyScene({1283, 721}, 4), settings, 4, 4, "refined busy");
}

// Odd sizes of 1280x720 pixels and more: a width that is not a whole number of words, one of a
// single word, and a height smaller than the rows the clean-up reaches; uniform frames, both
// masks full to the edges, noise and busy scenes.
TEST_F(FrameBodyOnThreads, OddSizesAndUniformFrames) {
    const cv::Vec3b red = SyntheticFlight::redLedColour();
    const cv::Vec3b blue = SyntheticFlight::blueLedColour();
    cv::RNG rng(5);
    FrameSettings settings;
    settings.keepBands = true;
    // These hold 925043, 927200 and 921610 pixels, each a little over 1280 * 720 = 921600, so the
    // shapes are extreme while the pixel count stays that of a full frame.
    for (const cv::Size size : {cv::Size(1283, 721), cv::Size(61, 15200), cv::Size(92161, 10)}) {
        cv::Mat noise(size, CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat halves(size, CV_8UC3, cv::Scalar(red[0], red[1], red[2]));
        // Split into top and bottom here, not left and right as in the FrameBody test. The lower
        // part takes the odd row: 721 rows give 360 red and 361 blue, and each colour reaches both
        // sides.
        halves(cv::Rect(0, size.height / 2, size.width, size.height - size.height / 2))
            .setTo(cv::Scalar(blue[0], blue[1], blue[2]));
        const std::vector<std::pair<std::string, cv::Mat>> frames = {
            {"black", cv::Mat(size, CV_8UC3, cv::Scalar(0, 0, 0))},
            {"halves", halves},
            {"noise", noise},
            {"busy", busyScene(size, 6)}};
        for (const auto& [name, frame] : frames) {
            // On the frame of 10 rows, 15 threads are more than there are rows to share out.
            for (const int threads : {2, 15}) {
                expectSameOnThreads(
                    frame, settings, threads, 9,
                    name + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
            }
        }
    }
}

// The threads leave the body what it was: the fast body on them against the straightforward one.
TEST_F(FrameBody, OnThreadsEqualsTheStraightforwardBody) {
    // The tests on threads above take the body on one thread as their measure, so a mistake common
    // to both would pass there. Here the measure is referenceFrame.
    FrameSettings settings;
    settings.keepBands = true;
    settings.threads = 4;
    for (unsigned seed = 1; seed <= 2; ++seed) {
        expectSame(busyScene({1283, 721}, seed), settings, seed, "scene " + std::to_string(seed));
    }
    // The flight goes on with images last used at 1283x721, so the threads also meet a change to a
    // smaller frame.
    SyntheticFlight flight(FlightOptions{10, {1280, 720}});
    cv::Mat frame;
    for (int i = 0; flight.read(frame) == ReadStatus::Frame; ++i) {
        expectSame(frame, settings, 700 + i, "flight frame " + std::to_string(i));
    }
}

}  // namespace
