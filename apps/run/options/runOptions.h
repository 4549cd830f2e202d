#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "camera/boardViews.h"
#include "frame/frameLoop.h"
#include "stages/overlay.h"

enum class SourceKind { Camera, Recording, Synthetic };

// What a camera is asked for; unset values are left to the driver.
struct CameraSettings {
    // A device number, or the path of a device node.
    std::string device = "0";
    cv::Size size{WIDTH, HEIGHT};
    std::optional<double> fps;
    std::optional<double> exposure;
    std::optional<double> gain;
    std::optional<bool> autoExposure;
    // As few driver buffers as a V4L2 driver grants, so that a frame is read soon after it comes.
    bool fewestBuffers = false;
};

// Everything one run is told: the source, the mode and colours, the windows and the outputs.
struct RunOptions {
    std::string program;
    SourceKind source = SourceKind::Camera;
    std::string input;
    // The recording's real frame rate, where it has none of its own (an image sequence).
    std::optional<double> inputFps;
    // --loop: the recording plays again from its start each time it ends, until q, Esc or a
    // signal; the frames' times and numbers go on rising.
    bool loop = false;
    // --synthetic 3d: the flight of the LED model in space, through a camera with a lens.
    bool synthetic3d = false;
    CameraSettings camera;
    cv::Size flightSize{640, 480};
    // 0: no limit (the synthetic flight's own length).
    int frames = 0;
    std::optional<unsigned> seed;

    bool calibration = false;
    // Calibration bounds given on the command line.
    std::optional<std::vector<int>> hsvMin;
    std::optional<std::vector<int>> hsvMax;
    // A colour profile, and in calibration mode the colour whose bounds are tuned.
    std::string colours;
    std::string colour;
    Estimator estimator = Estimator::Exact;
    // Tracking: after a frame that found both bars, only a window around their LEDs is looked at.
    bool roi = false;
    // A crossing is valid only while both lines were fitted within the last maxAge frames.
    int maxAge = 3;
    // The threads a tracking frame's work may use: all the processor's by default (see
    // defaultThreads).
    int threads = 1;
    // The camera's calibration from views of a board, in place of tracking: the board, the views
    // wanted, the largest rms accepted, a floor view after them, and the camera file written.
    bool cameraCalibration = false;
    BoardSpec board;
    int views = 20;
    double maxRms = 1.0;
    bool floor = false;
    std::string output;
    // A camera file and the copter's LED model: undistorted centres and the copter's pose.
    std::string cameraModel;
    std::string model;

    bool show = false;
    // --show or --no-show was given, rather than the program's default.
    bool showGiven = false;
    bool showByDefault = false;
    // The summary of the run on stderr at its end, with a progress bar on a terminal.
    bool summary = false;
    // Nothing on stderr but errors and warnings: no summary, no progress bar, no "wrote" lines.
    bool quiet = false;

    std::string results;
    std::string truth;
    std::string annotated;
    // The frames as read, with their times, for a replay.
    std::string record;
    std::string udp;

    // --list-cameras: print the capture devices instead of running.
    bool listCameras = false;
    // No argument was given: the live programs then behave as they always have.
    bool bare = false;
};

// What makes the three programs differ.
struct ProgramDefaults {
    std::string program;
    std::string description;
    SourceKind source = SourceKind::Camera;
    bool show = true;
    bool calibration = false;
    bool cameraCalibration = false;
    bool summary = false;
};

constexpr int kExitUsage = 2;
// The most --threads takes: more than the bands of the largest frame (8192 rows) could use.
constexpr int kMaxThreads = 256;

// --threads when not given: the processors this process may run on (or, when that cannot be read,
// the machine's threads), 1 when nothing says, at most kMaxThreads.
int defaultThreads();

// Parses the command line into `options`. Returns -1 to go on with the run, otherwise the status
// to exit with: 0 after --help or --version (written to `out`), kExitUsage after one line on
// `err`.
int parseRunOptions(int argc, const char* const* argv, const ProgramDefaults& defaults,
                    RunOptions& options, std::ostream& out, std::ostream& err);
