// copterReplay: the tracker's frame loop over a recording, a camera or the built-in synthetic
// flight, exporting the lines and the intersection of every frame.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "captureSource.h"
#include "frameLoop.h"
#include "highguiDisplay.h"
#include "oneLine.h"
#include "outputs.h"
#include "progress.h"
#include "records.h"
#include "syntheticFlight.h"

namespace {

constexpr int kExitOutputError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kSyntheticFrames = 300;
constexpr double kDefaultFps = 30;

// Set by the SIGINT/SIGTERM handler; the loop stops after the frame it is working on.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void requestStop(int signal) { stopSignal = signal; }

void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    // A second signal takes the default action: the run ends at once, leaving earlier files.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

struct ReplayOptions {
    std::string input;
    int camera = -1;
    bool synthetic = false;
    int frames = 0;  // 0: no limit (the synthetic flight's default length)
    bool seeded = false;
    unsigned seed = 0;
    std::string results;
    std::string annotated;
    std::string truth;
    bool calibration = false;
    std::vector<int> hsvMin{0, 0, 0};
    std::vector<int> hsvMax{256, 256, 256};
    bool show = false;
    std::string size = "640x480";
};

int usageError(const std::string& message) {
    std::cerr << "copterReplay: " << message << " (see --help)\n";
    return kExitUsage;
}

int inputError(const std::string& message) {
    std::cerr << "copterReplay: " << message << "\n";
    return kExitUsage;
}

bool parseSize(const std::string& text, cv::Size& size) {
    int width = 0;
    int height = 0;
    char x = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &rest) != 3 || x != 'x') {
        return false;
    }
    size = cv::Size(width, height);
    return true;
}

// OpenCV and FFmpeg report a file they cannot open on stderr; copterReplay says it once itself.
void quietVideoLibraries() {
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

// A recording whose first frame is read before any output is opened, so that an input that
// opens but delivers nothing is refused like one that does not open.
class RecordingSource : public FrameSource {
  public:
    explicit RecordingSource(cv::VideoCapture& capture) : source_(capture, false) {}
    bool readFirst() { return source_.read(first_) == ReadStatus::Frame; }
    ReadStatus read(cv::Mat& frame) override {
        if (!first_.empty()) {
            cv::swap(first_, frame);
            first_.release();
        } else if (source_.read(frame) != ReadStatus::Frame) {
            return ReadStatus::End;
        }
        ++delivered_;
        return ReadStatus::Frame;
    }
    int delivered() const { return delivered_; }

  private:
    CaptureSource source_;
    cv::Mat first_;
    int delivered_ = 0;
};

struct Outputs {
    std::unique_ptr<LinesOutput> results;
    std::unique_ptr<LinesOutput> truth;
    std::unique_ptr<AnnotatedOutput> annotated;
};

struct Tally {
    int red = 0;
    int blue = 0;
    int blobs = 0;
    std::vector<double> errors;
};

std::string percent(int count, int total) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", total > 0 ? 100.0 * count / total : 0.0);
    return text;
}

void printSummary(const ReplayOptions& options, const ProgressBar& progress, const Tally& tally) {
    const int frames = progress.frames();
    char text[160];
    std::snprintf(text, sizeof text, "%d frames, %.1f frames per second", frames,
                  progress.framesPerSecond());
    std::cerr << text << "\n";
    if (options.calibration) {
        std::cerr << "blobs found in " << tally.blobs << " frames (" << percent(tally.blobs, frames)
                  << ")\n";
    } else {
        std::cerr << "red found in " << tally.red << " frames (" << percent(tally.red, frames)
                  << "), blue in " << tally.blue << " (" << percent(tally.blue, frames) << ")\n";
    }
    if (!tally.errors.empty()) {
        std::snprintf(text, sizeof text,
                      "distance of lineIntersect from the true crossing: median %.2f px, 95th "
                      "percentile %.2f px",
                      quantile(tally.errors, 0.5), quantile(tally.errors, 0.95));
        std::cerr << text << "\n";
    }
}

int replay(const ReplayOptions& options) {
    const bool synthetic = options.input.empty() && options.camera < 0;
    FlightOptions flightOptions;
    if (!parseSize(options.size, flightOptions.size) ||
        flightOptions.size.width < MIN_FLIGHT_WIDTH ||
        flightOptions.size.height < MIN_FLIGHT_HEIGHT || flightOptions.size.width > 8192 ||
        flightOptions.size.height > 8192) {
        return usageError("--size " + options.size + ": expected WxH, at least " +
                          std::to_string(MIN_FLIGHT_WIDTH) + "x" +
                          std::to_string(MIN_FLIGHT_HEIGHT) + " and at most 8192x8192");
    }
    flightOptions.frames = options.frames > 0 ? options.frames : kSyntheticFrames;
    if (!options.annotated.empty()) {
        try {
            annotatedKind(options.annotated);
        } catch (const std::invalid_argument& e) {
            return usageError(e.what());
        }
    }
    if (options.show && !displayConfigured()) {
        return usageError("--show needs a display, and DISPLAY is not set");
    }
    if (options.truth == "-" || options.annotated == "-") {
        return usageError("only --results can be written to stdout (-)");
    }

    quietVideoLibraries();
    cv::VideoCapture capture;
    std::unique_ptr<FrameSource> source;
    SyntheticFlight* flight = nullptr;
    RecordingSource* recording = nullptr;
    int total = -1;
    double fps = kDefaultFps;
    if (synthetic) {
        auto owned = std::make_unique<SyntheticFlight>(flightOptions);
        flight = owned.get();
        source = std::move(owned);
        total = flightOptions.frames;
    } else if (!options.input.empty()) {
        // FFmpeg reads video files and printf-pattern image sequences alike; OpenCV's own image
        // sequence reader is the fallback. Other backends are not tried: probing them for a file
        // that nothing opens starts camera libraries that leak.
        if (!capture.open(options.input, cv::CAP_FFMPEG) &&
            !capture.open(options.input, cv::CAP_IMAGES)) {
            return inputError("cannot open the input " + options.input);
        }
        auto owned = std::make_unique<RecordingSource>(capture);
        if (!owned->readFirst()) {
            return inputError("cannot read a frame from the input " + options.input);
        }
        recording = owned.get();
        source = std::move(owned);
        const double count = capture.get(cv::CAP_PROP_FRAME_COUNT);
        if (count >= 1) total = static_cast<int>(count);
        const double inputFps = capture.get(cv::CAP_PROP_FPS);
        if (inputFps > 0 && inputFps < 1000) fps = inputFps;
    } else {
        if (!openCamera(capture, options.camera)) {
            return inputError("cannot open camera " + std::to_string(options.camera));
        }
        source = std::make_unique<CaptureSource>(capture, true);
    }
    if (options.frames > 0 && (total < 0 || options.frames < total)) total = options.frames;

    // From here on a signal ends the run cleanly, so that no temporary file is left behind.
    installStopHandler();
    Outputs outputs;
    try {
        if (!options.results.empty()) {
            outputs.results = std::make_unique<LinesOutput>(options.results);
        }
        if (!options.truth.empty()) outputs.truth = std::make_unique<LinesOutput>(options.truth);
        if (!options.annotated.empty()) {
            outputs.annotated = std::make_unique<AnnotatedOutput>(options.annotated, fps);
        }
    } catch (const OutputFailure& e) {
        std::cerr << "copterReplay: " << e.what() << "\n";
        return kExitOutputError;
    }

    FrameLoopOptions loop;
    loop.settings.calibration = options.calibration;
    const HsvBounds bounds{cv::Scalar(options.hsvMin[0], options.hsvMin[1], options.hsvMin[2], 0),
                           cv::Scalar(options.hsvMax[0], options.hsvMax[1], options.hsvMax[2], 0)};
    loop.calibrationBounds = [bounds] { return bounds; };
    loop.keyWaitMs = options.show ? 30 : 0;

    ProgressBar progress(stderr, isatty(STDERR_FILENO) != 0, total);
    Tally tally;
    std::string failure;
    loop.onFrame = [&](const FrameResult& result, const cv::Mat& cameraOut) {
        const int index = progress.frames();
        try {
            if (outputs.results) {
                outputs.results->write(options.calibration ? calibrationRecord(index, result)
                                                           : trackingRecord(index, result));
            }
            if (outputs.truth) outputs.truth->write(truthRecord(flight->truth()));
            if (outputs.annotated) outputs.annotated->write(cameraOut);
        } catch (const OutputFailure& e) {
            failure = e.what();
            return false;
        }
        tally.red += result.red.found ? 1 : 0;
        tally.blue += result.blue.found ? 1 : 0;
        tally.blobs += result.blobs.objectFound ? 1 : 0;
        if (flight && !options.calibration) {
            const cv::Point2d crossing = flight->truth().crossing;
            tally.errors.push_back(
                std::hypot(result.intersection.x - crossing.x, result.intersection.y - crossing.y));
        }
        progress.frameDone();
        if (stopSignal != 0) return false;
        return options.frames <= 0 || progress.frames() < options.frames;
    };

    NoDisplay noDisplay;
    HighguiDisplay highgui;
    Display& display = options.show ? static_cast<Display&>(highgui) : noDisplay;
    FrameImages images;

    // The only seeding: the consensus selection draws from rand().
    std::srand(options.seeded ? options.seed : static_cast<unsigned>(std::time(nullptr)));
    const LoopEnd end = runFrameLoop(*source, display, loop, images);
    progress.finish();

    if (!failure.empty()) {
        std::cerr << "copterReplay: " << failure << "\n";
        return kExitOutputError;
    }
    if (end == LoopEnd::NoFrameTimeout) {
        std::cerr << "copterReplay: camera " << options.camera << " delivered no frame for "
                  << loop.noFrameTimeout.count() << " ms; the run ends here\n";
    }
    if (end == LoopEnd::SourceEnded && recording) {
        const double announced = capture.get(cv::CAP_PROP_FRAME_COUNT);
        if (announced > recording->delivered()) {
            std::cerr << "copterReplay: frame " << recording->delivered() << " of " << options.input
                      << " could not be decoded (the input announces "
                      << static_cast<long long>(announced)
                      << " frames); the run ends with the frames before it\n";
        }
    }

    std::vector<std::string> written;
    try {
        if (outputs.results) {
            outputs.results->finish();
            if (options.results != "-") written.push_back("results " + options.results);
        }
        if (outputs.truth) {
            outputs.truth->finish();
            written.push_back("truth " + options.truth);
        }
        if (outputs.annotated) {
            if (outputs.annotated->finish()) {
                written.push_back("annotated frames " + options.annotated);
            } else {
                std::cerr << "copterReplay: no frame to write into " << options.annotated
                          << "; it was left as it was\n";
            }
        }
    } catch (const OutputFailure& e) {
        std::cerr << "copterReplay: " << e.what() << "\n";
        return kExitOutputError;
    }

    if (stopSignal != 0) std::cerr << "copterReplay: stopped by signal " << stopSignal << "\n";
    printSummary(options, progress, tally);
    for (const std::string& line : written) std::cerr << "wrote " << line << "\n";
    return stopSignal != 0 ? kExitInterrupted : 0;
}

}  // namespace

int main(int argc, char** argv) {
    ReplayOptions options;
    CLI::App app{
        "Runs the copter LED tracker's frame loop over a recording, a camera or a built-in "
        "synthetic flight (the default) and exports what it found.",
        "copterReplay"};
    app.set_version_flag("--version", std::string("copterReplay ") + COPTER_VERSION);

    CLI::Option* input = app.add_option(
        "--input", options.input,
        "A recording: a video file, or an image sequence given as a printf pattern such as "
        "frames/%05d.png");
    CLI::Option* camera =
        app.add_option("--camera", options.camera, "A live camera, by device number")
            ->check(CLI::NonNegativeNumber);
    CLI::Option* synthetic = app.add_flag(
        "--synthetic", options.synthetic,
        "The built-in synthetic flight, with ground truth (the input when none is given)");
    input->excludes(camera)->excludes(synthetic);
    camera->excludes(synthetic);

    app.add_option("--frames", options.frames,
                   "Stop after N frames; the synthetic flight's length (default 300)")
        ->check(CLI::PositiveNumber);
    CLI::Option* seed =
        app.add_option("--seed", options.seed, "srand(N) instead of srand(time(0))");
    app.add_option("--size", options.size, "WxH of the synthetic flight (default 640x480)")
        ->excludes(input)
        ->excludes(camera);
    app.add_option("--results", options.results,
                   "JSON Lines, one object per frame; - writes to stdout");
    app.add_option("--annotated", options.annotated,
                   "Every frame as shown in \"Original\": a PNG sequence for a printf pattern "
                   "(out/%05d.png), otherwise a video (.mp4, .mkv, .avi)");
    app.add_option("--truth", options.truth,
                   "The synthetic flight's ground truth as JSON Lines, one object per frame")
        ->excludes(input)
        ->excludes(camera);
    CLI::Option* calibration = app.add_flag(
        "--calibration", options.calibration,
        "Run the calibration-mode frame body with --hsv-min and --hsv-max instead of tracking");
    app.add_option("--hsv-min", options.hsvMin, "H,S,V lower bounds (default 0,0,0)")
        ->delimiter(',')
        ->expected(3)
        ->check(CLI::Range(0, 256))
        ->needs(calibration);
    app.add_option("--hsv-max", options.hsvMax, "H,S,V upper bounds (default 256,256,256)")
        ->delimiter(',')
        ->expected(3)
        ->check(CLI::Range(0, 256))
        ->needs(calibration);
    app.add_flag("--show", options.show,
                 "Show the windows as the live program does, with its 30 ms key wait");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end the parse with a success code and print to stdout.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        return usageError(e.what());
    }
    options.seeded = seed->count() > 0;
    try {
        return replay(options);
    } catch (const std::exception& e) {
        std::cerr << "copterReplay: " << oneLine(e.what()) << "\n";
        return kExitOutputError;
    }
}
