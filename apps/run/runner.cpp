#include "runner.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <optional>
#include <vector>

#include "boardCalibration.h"
#include "camera/cameraModelFile.h"
#include "display/calibrationControls.h"
#include "display/colourPicker.h"
#include "display/highguiDisplay.h"
#include "frame/frameHistory.h"
#include "frame/lineValidity.h"
#include "mallocSettings.h"
#include "options/cameraFileRead.h"
#include "options/colourProfile.h"
#include "options/ledModelFile.h"
#include "options/oneLine.h"
#include "options/processors.h"
#include "outputs/outputChecks.h"
#include "outputs/outputWriter.h"
#include "outputs/outputs.h"
#include "outputs/profileUpdate.h"
#include "outputs/progress.h"
#include "outputs/recordOutput.h"
#include "outputs/records.h"
#include "outputs/runSummary.h"
#include "outputs/udpSender.h"
#include "sources/cameraList.h"
#include "sources/captureSource.h"
#include "sources/frameSources.h"
#include "stopSignal.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 130;
constexpr int kSyntheticFrames = 300;
constexpr int kKeyWaitMs = 30;
// Frames decoded or drawn ahead of the one being worked on.
constexpr int kReadAhead = 4;
// Frames whose outputs may wait to be written.
constexpr int kWriteBehind = 4;

// Keys of a replay shown in windows.
constexpr int kKeyPause = ' ';
constexpr int kKeyStep = 'n';
// While paused: one frame back, and one forward among the frames kept, then on to new ones.
constexpr int kKeyBack = ',';
constexpr int kKeyForward = '.';
constexpr int kKeyQuit = 'q';
constexpr int kKeyEscape = 27;

// Remembers the key that the frame loop's wait returned, which the loop itself ignores.
class KeyedDisplay : public Display {
  public:
    explicit KeyedDisplay(Display& inner) : inner_(inner) {}
    void show(const std::string& window, const cv::Mat& image) override {
        inner_.show(window, image);
    }
    int waitKey(int delayMs) override { return key_ = inner_.waitKey(delayMs); }
    int lastKey() const { return key_; }

  private:
    Display& inner_;
    int key_ = -1;
};

// What the source said of a frame as it was read: a pipelined loop reads the next frame before
// this one's records are made.
struct FrameRead {
    double time = 0;
    int sequence = 0;
    double stamp = 0;
    int dropped = 0;
    FlightTruth truth;
    std::optional<Flight3dTruth> truth3d;
};

// The source as the frame loop reads it, each frame also handed to `keep` as read, before the
// frame's work draws on it.
class KeptSource : public FrameSource {
  public:
    KeptSource(FrameSource& inner, std::function<void(const cv::Mat&)> keep)
        : inner_(inner), keep_(std::move(keep)) {}
    ReadStatus read(cv::Mat& frame) override {
        const ReadStatus status = inner_.read(frame);
        if (status == ReadStatus::Frame) keep_(frame);
        return status;
    }

  private:
    FrameSource& inner_;
    std::function<void(const cv::Mat&)> keep_;
};

struct Outputs {
    // Camera calibration: the camera file.
    std::unique_ptr<LinesOutput> camera;
    std::unique_ptr<LinesOutput> results;
    std::unique_ptr<LinesOutput> truth;
    std::unique_ptr<AnnotatedOutput> annotated;
    std::unique_ptr<RecordOutput> record;
    std::unique_ptr<UdpSender> udp;
};

void printSummary(std::ostream& err, const RunOptions& options, const ProgressBar& progress,
                  const RunTally& tally) {
    char text[100];
    std::snprintf(text, sizeof text, "%d frames, %.1f frames per second", progress.frames(),
                  progress.framesPerSecond());
    err << text << "\n";
    tally.print(err, options.calibration, progress.frames());
}

// OpenCV and FFmpeg report a file they cannot open on stderr; the run says it once itself.
void quietVideoLibraries() {
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

cv::Scalar boundOf(const std::vector<int>& channels) {
    return cv::Scalar(channels[0], channels[1], channels[2], 0);
}

bool sameBounds(const HsvBounds& a, const HsvBounds& b) {
    return a.lower == b.lower && a.upper == b.upper;
}

class Run {
  public:
    Run(const RunOptions& options, Display& windows, std::ostream& err, const RunHooks& hooks)
        : options_(options),
          windows_(windows),
          err_(err),
          hooks_(hooks),
          prefix_(options.program + ": "),
          validity_(options.maxAge) {}

    int operator()();

  private:
    // The phases of a run, in order; a phase that ends the run gives its exit status.
    std::optional<int> refuse();
    std::optional<int> loadPoseFiles();
    void configure();
    std::optional<int> openSource();
    void openFlight3d();
    std::optional<int> openOutputs();
    LoopEnd loop();
    void sayHowItEnded(LoopEnd end);
    std::optional<int> finishCalibration();
    std::optional<int> commit();
    void report();
    std::string cameraName() const { return "camera " + options_.camera.device; }

    int fail(int status, const std::string& message) {
        err_ << prefix_ << message << "\n";
        return status;
    }
    int usage(const std::string& message) { return fail(kExitUsage, message + " (see --help)"); }
    bool frameDone(const FrameResult& result, cv::Mat& cameraOut);
    bool boardFrameDone(cv::Mat& cameraOut);
    // The annotated frame to the writing thread, its pixels taken from `cameraOut` where they
    // can be.
    void writeAnnotated(cv::Mat& cameraOut);
    // The files the run reads and writes, by option, for the check that they are distinct.
    std::vector<NamedFile> runInputs() const;
    std::vector<NamedFile> runOutputs() const;
    // A calibration that tunes a colour rewrites its profile: then it is an output. In windows
    // it is rewritten as the trackbars move, otherwise once at the end.
    bool rewritesProfile() const {
        return options_.calibration && !options_.colour.empty() && !options_.colours.empty();
    }
    // After a frame of a replay in windows: what its keys ask for. False ends the run.
    bool handleKeys();
    // A replay in windows can be paused; a calibration in windows that tunes a colour picks it
    // with a click.
    bool pauses() const { return options_.show && options_.source != SourceKind::Camera; }
    bool picks() const { return trackbars_ && !options_.colour.empty(); }
    // Whether anyone sees a frame as drawn: the windows or the annotated output.
    bool framesSeen() const { return options_.show || !options_.annotated.empty(); }
    // Tracking with no frame seen draws nothing on the frames, which can then be read where they
    // lie in a raw recording, and only where they are looked at.
    bool onlyReadsFrames() const {
        return !framesSeen() && !options_.calibration && !options_.cameraCalibration;
    }
    // Keeps the last frames, for a paused run to step through and for a click to pick from.
    void keepFrames();
    // While paused: the frame under the history's cursor shown again, in calibration mode
    // thresholded with the bounds as they are now.
    void showKept();
    void picked(const ColourPick& pick, cv::Point click);
    void keepCalibration();
    // The bounds a calibration starts from: those given on the command line, each in place of
    // the colour's (its profile entry, else its preset) or, without --colour, of everything.
    HsvBounds startBounds() const;
    std::optional<int> commitProfile();

    const RunOptions& options_;
    Display& windows_;
    std::ostream& err_;
    const RunHooks& hooks_;
    std::string prefix_;

    ColourProfile profile_;
    std::optional<CameraModel> camera_;
    std::optional<LedModel> model_;
    // The status a failure in the loop ends the run with: a camera file made for frames of
    // another size is a usage error, like any other bad file.
    int failureStatus_ = kExitFailure;
    // A calibration creates the profile it is given when there is none yet.
    bool profileMissing_ = false;
    // The profile does not hold the bounds the calibration starts from yet: it is written as soon
    // as the windows are up.
    bool boundsUnsaved_ = false;
    bool profileWritten_ = false;
    bool trackbars_ = false;
    HsvBounds saved_;
    // Before the source, which may read it on a thread of its own until it is destroyed.
    std::unique_ptr<cv::VideoCapture> capture_;
    std::unique_ptr<RunSource> source_;
    FrameLoopOptions loop_;
    // The frames read whose records are still to be made, oldest first.
    std::deque<FrameRead> reads_;
    // Frames the run expects, or -1 when the source does not say.
    int total_ = -1;
    bool writesFiles_ = false;
    std::unique_ptr<KeyedDisplay> keyed_;
    bool stepping_ = false;
    // The frames as read in calibration mode, which thresholds them again; as shown otherwise.
    FrameHistory history_;
    FrameImages images_;
    // The bounds that the frame shown in calibration mode was thresholded with.
    HsvBounds shownBounds_;
    std::unique_ptr<ColourPicker> picker_;
    Outputs outputs_;
    std::unique_ptr<OutputWriter> writer_;
    std::unique_ptr<ProgressBar> progress_;
    ValidityTracker validity_;
    RunTally tally_;
    std::string failure_;
    // Camera calibration: its views and, once calibrated, the line that says how well.
    std::unique_ptr<BoardCalibration> board_;
    std::string calibrated_;
    // What commit() put in place, for the report.
    std::vector<std::string> written_;
};

int Run::operator()() {
    if (const std::optional<int> refused = refuse()) return *refused;
    configure();
    if (const std::optional<int> failed = openSource()) return *failed;
    if (const std::optional<int> failed = openOutputs()) return *failed;
    const LoopEnd end = loop();
    if (!failure_.empty()) return fail(failureStatus_, failure_);
    // A signal ends a camera's views, and with --floor its floor view: what was seen is
    // calibrated and written as any output is on a signal.
    if (board_) {
        if (const std::optional<int> failed = finishCalibration()) return *failed;
    }
    const bool stalled = end == LoopEnd::NoFrameTimeout;
    sayHowItEnded(end);
    if (const std::optional<int> failed = commit()) return *failed;
    report();
    if (stalled) return kExitFailure;
    return stopSignal() != 0 ? kExitInterrupted : 0;
}

std::optional<int> Run::refuse() {
    // Everything that can be refused is refused before anything is opened or written.
    const bool tuning = options_.calibration && !options_.colour.empty();
    if (!options_.colours.empty()) {
        // A profile being made by calibration need not exist yet.
        profileMissing_ = tuning && !std::filesystem::exists(options_.colours);
        if (!profileMissing_) {
            try {
                profile_ = loadColourProfile(options_.colours);
            } catch (const ProfileError& e) {
                return fail(kExitUsage, e.what());
            }
        }
    }
    if (options_.calibration) {
        const std::string problem = bandProblem(startBounds());
        if (!problem.empty()) return usage("--hsv-min and --hsv-max: " + problem);
    }
    if (const std::optional<int> refused = loadPoseFiles()) return refused;
    if (options_.cameraCalibration && !cameraFileFormat(options_.output)) {
        return usage("--output " + options_.output +
                     ": a camera file ends in .yaml, .yml, .json or .xml");
    }
    try {
        if (!options_.annotated.empty()) annotatedKind(options_.annotated);
        if (!options_.record.empty()) checkRecordPath(options_.record);
        checkDistinctFiles(runInputs(), runOutputs());
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    }
    if (!options_.udp.empty()) {
        try {
            outputs_.udp = std::make_unique<UdpSender>(parseUdpAddress(options_.udp));
        } catch (const AddressError& e) {
            return usage(std::string("--udp ") + e.what());
        }
    }
    if (options_.show) {
        const std::string problem = hooks_.displayProblem ? hooks_.displayProblem() : "";
        if (!problem.empty()) {
            // Asked for on the command line, windows that cannot be shown are a usage error.
            if (options_.showGiven && !options_.showByDefault) return usage("--show: " + problem);
            return fail(kExitFailure, problem);
        }
        prepareRuntimeDirectory();
    }
    return std::nullopt;
}

void Run::configure() {
    std::srand(options_.seed ? *options_.seed : static_cast<unsigned>(std::time(nullptr)));
    capture_ = hooks_.makeCapture ? hooks_.makeCapture() : std::make_unique<cv::VideoCapture>();
    if (options_.cameraCalibration) {
        BoardCalibrationOptions board;
        board.board = options_.board;
        board.views = options_.views;
        board.maxRms = options_.maxRms;
        board.floor = options_.floor;
        board_ = std::make_unique<BoardCalibration>(board);
        loop_.body = [this](FrameImages& images, const FrameSettings&, Display& display) {
            board_->frame(images.cameraOut, display);
            return FrameResult{};
        };
    }
    loop_.settings.calibration = options_.calibration;
    loop_.settings.estimator = options_.estimator;
    loop_.settings.threads = options_.threads;
    loop_.settings.camera = camera_;
    loop_.settings.model = model_;
    if (options_.roi) loop_.roi = RegionOfInterestOptions{};
    loop_.settings.overlay = framesSeen();
    if (!options_.colours.empty()) {
        loop_.settings.red = profileTemplate(profile_, "red");
        loop_.settings.blue = profileTemplate(profile_, "blue");
    }
    const bool boundsGiven = options_.hsvMin || options_.hsvMax;
    // Bounds from a profile, a colour's or the command line all mean what a profile's do; only
    // the bare trackbars keep the original band, where a hue minimum above the maximum is empty.
    loop_.settings.calibrationHueWraps =
        !options_.colours.empty() || !options_.colour.empty() || boundsGiven;
    const HsvBounds calibrationBounds = startBounds();
    boundsUnsaved_ = rewritesProfile() && (profileMissing_ || boundsGiven);
    trackbars_ = options_.calibration && options_.show;
    if (trackbars_) {
        createTrackbars();
        // Without options the bounds start as they always have, everything let through.
        if (!options_.bare) setTrackbarBounds(calibrationBounds);
        placeWindow(listy);
        loop_.calibrationBounds = trackbarBounds;
        saved_ = trackbarBounds();
    } else {
        loop_.calibrationBounds = [calibrationBounds] { return calibrationBounds; };
    }
}

HsvBounds Run::startBounds() const {
    HsvBounds bounds{cv::Scalar(0, 0, 0, 0),
                     cv::Scalar(kMaxHsvBound, kMaxHsvBound, kMaxHsvBound, 0)};
    if (options_.calibration && !options_.colour.empty()) {
        bounds = profileBounds(profile_, options_.colour);
    }
    if (options_.hsvMin) bounds.lower = boundOf(*options_.hsvMin);
    if (options_.hsvMax) bounds.upper = boundOf(*options_.hsvMax);
    return bounds;
}

std::optional<int> Run::loadPoseFiles() {
    try {
        if (!options_.cameraModel.empty()) camera_ = loadCameraModel(options_.cameraModel);
        if (!options_.model.empty()) model_ = loadLedModel(options_.model);
    } catch (const CameraFileError& e) {
        return fail(kExitUsage, e.what());
    } catch (const ModelError& e) {
        return fail(kExitUsage, e.what());
    }
    return std::nullopt;
}

std::optional<int> Run::openSource() {
    cv::VideoCapture& capture = *capture_;
    if (options_.source == SourceKind::Camera) {
        // The bare programs read their camera as they always did; any other run reads the newest
        // frame there is, through as few driver buffers as the camera allows.
        CameraSettings camera = options_.camera;
        camera.fewestBuffers = !options_.bare;
        if (!hooks_.openCamera(capture, camera)) {
            if (trackbars_) destroyTrackbars();
            const CameraKind kind = cameraKind(options_.camera.device);
            // The bare programs say what they always said.
            const bool node = kind == CameraKind::Number || kind == CameraKind::Device;
            const std::string reason =
                node && !options_.bare ? cameraOpenReason(options_.camera.device) : "";
            return fail(kExitFailure,
                        "cannot open " + cameraName() + (reason.empty() ? "" : ": " + reason));
        }
        if (!options_.bare && !options_.quiet)
            err_ << prefix_ << cameraDelivers(capture, options_.camera.device) << "\n";
        const CameraKind kind = cameraKind(options_.camera.device);
        CameraReading reading;
        reading.newestFirst = !options_.bare;
        reading.endsAtFailedRead = kind == CameraKind::Stream;
        source_ = RunSource::camera(capture, reading);
    } else if (options_.source == SourceKind::Recording) {
        quietVideoLibraries();
        const std::string problem = openRecording(capture_, options_.input, onlyReadsFrames());
        if (!problem.empty()) {
            return fail(kExitUsage, "cannot open the input " + options_.input + ": " + problem);
        }
        source_ =
            RunSource::recording(*capture_, options_.inputFps, RecordedTimes::open(options_.input));
        if (!source_) {
            const std::string why = recordingEndedEarly(*capture_, options_.input, 0);
            return fail(kExitUsage, "cannot read a frame from the input " + options_.input +
                                        (why.empty() ? "" : ": " + why));
        }
    } else if (options_.synthetic3d) {
        openFlight3d();
    } else {
        FlightOptions flight;
        flight.size = options_.flightSize;
        flight.frames = options_.frames > 0 ? options_.frames : kSyntheticFrames;
        source_ = RunSource::synthetic(flight);
    }
    total_ = source_->flight() ? options_.frames > 0 ? options_.frames : kSyntheticFrames
                               : source_->announcedFrames();
    if (options_.loop) {
        source_->loopRecording();
        total_ = -1;
    }
    if (options_.frames > 0 && (total_ < 0 || options_.frames < total_)) total_ = options_.frames;
    if (!options_.record.empty()) source_->keepRecordableTimes();
    return std::nullopt;
}

void Run::openFlight3d() {
    // The flight is seen through the camera and built as the model given, or the built-in ones,
    // and the tracker knows both: every frame looks for the pose.
    Flight3dOptions flight;
    flight.frames = options_.frames > 0 ? options_.frames : kSyntheticFrames;
    flight.camera = camera_ ? *camera_ : builtInFlightCamera(options_.flightSize);
    if (model_) flight.model = *model_;
    loop_.settings.camera = flight.camera;
    loop_.settings.model = flight.model;
    source_ = RunSource::synthetic3d(flight);
}

std::optional<int> Run::openOutputs() {
    writesFiles_ = !options_.results.empty() || !options_.truth.empty() ||
                   !options_.annotated.empty() || !options_.output.empty() ||
                   !options_.record.empty();
    // A signal then ends the run cleanly, so that every output is complete and in place.
    if (writesFiles_ || options_.summary || rewritesProfile()) installStopHandler();
    try {
        if (!options_.results.empty()) {
            outputs_.results = std::make_unique<LinesOutput>(options_.results);
        }
        if (!options_.truth.empty()) outputs_.truth = std::make_unique<LinesOutput>(options_.truth);
        if (!options_.output.empty()) {
            outputs_.camera = std::make_unique<LinesOutput>(options_.output);
        }
        if (!options_.annotated.empty()) {
            quietVideoLibraries();
            outputs_.annotated =
                std::make_unique<AnnotatedOutput>(options_.annotated, source_->fps());
        }
        if (!options_.record.empty()) {
            outputs_.record =
                std::make_unique<RecordOutput>(options_.record, source_->frameRateTimes());
        }
    } catch (const OutputInterrupted& e) {
        return fail(kExitInterrupted, e.what());
    } catch (const OutputFailure& e) {
        return fail(kExitFailure, e.what());
    }
    keepCalibration();
    if (!failure_.empty()) return fail(kExitFailure, failure_);
    return std::nullopt;
}

LoopEnd Run::loop() {
    NoDisplay noDisplay;
    keyed_ = std::make_unique<KeyedDisplay>(options_.show ? windows_ : noDisplay);
    loop_.keyWaitMs = options_.show ? kKeyWaitMs : 0;
    loop_.noFrameTimeout = hooks_.noFrameTimeout;
    loop_.onFrame = [this](const FrameResult& result, cv::Mat& cameraOut) {
        return frameDone(result, cameraOut);
    };
    loop_.onRead = [this] {
        const Flight3dTruth* inSpace = source_->truth3d();
        reads_.push_back({source_->time(), source_->sequence(), source_->stamp(),
                          source_->dropped(), source_->truth(),
                          inSpace ? std::optional<Flight3dTruth>(*inSpace) : std::nullopt});
    };
    // Headless, a recording's or a flight's next frame is detected while this one is finished;
    // a camera's frames, and frames recorded as read, are taken one at a time.
    loop_.pipelined = !options_.show && options_.source != SourceKind::Camera && !outputs_.record;
    progress_ =
        std::make_unique<ProgressBar>(stderr, options_.summary && isatty(STDERR_FILENO), total_);
    // A recording is decoded, and the flight drawn, while the frames before are worked on, and
    // their outputs written after; on a single processor a reading thread would only take turns
    // with the loop, so the loop reads each frame itself.
    source_->readAhead(allowedProcessors() == 1 ? 0 : kReadAhead);
    if (writesFiles_) writer_ = std::make_unique<OutputWriter>(kWriteBehind);
    keepFrames();
    KeptSource kept(*source_, [this](const cv::Mat& frame) {
        writer_->submit([this, frame = frame.clone(), time = source_->time()] {
            outputs_.record->write(frame, time);
        });
    });
    FrameSource& source = outputs_.record ? static_cast<FrameSource&>(kept) : *source_;
    const LoopEnd end = runFrameLoop(source, *keyed_, loop_, images_);
    source_->stopReadingAhead();
    progress_->finish();
    if (writer_) {
        const std::string failed = writer_->finish();
        if (failure_.empty() && writer_->interrupted()) failureStatus_ = kExitInterrupted;
        if (failure_.empty()) failure_ = failed;
    }
    picker_.reset();
    keyed_.reset();
    return end;
}

void Run::keepFrames() {
    if (!pauses() && !picks()) return;
    const auto inner = loop_.body;
    loop_.body = [this, inner](FrameImages& images, const FrameSettings& settings,
                               Display& display) {
        if (options_.calibration) {
            history_.keep(images.cameraOut);
            shownBounds_ = settings.calibrationBounds;
        }
        const FrameResult result =
            inner ? inner(images, settings, display) : processFrame(images, settings, display);
        if (!options_.calibration) history_.keep(images.cameraOut);
        return result;
    };
    if (!picks()) return;
    picker_ = std::make_unique<ColourPicker>(
        [this]() -> const cv::Mat& { return history_.current(); },
        [this](const ColourPick& pick, cv::Point click) { picked(pick, click); });
    picker_->attach(window1);
}

void Run::showKept() {
    if (!options_.calibration) {
        keyed_->show(window1, history_.current());
        return;
    }
    // Calibration draws on no rand() and keeps nothing from frame to frame: the frame is
    // thresholded again as if it had just been read, and the run goes on as it would have.
    history_.current().copyTo(images_.cameraOut);
    FrameSettings settings = loop_.settings;
    settings.calibrationBounds = loop_.calibrationBounds();
    shownBounds_ = settings.calibrationBounds;
    processFrame(images_, settings, *keyed_);
    keyed_->show(window1, images_.cameraOut);
}

void Run::picked(const ColourPick& pick, cv::Point click) {
    const std::string at = " at " + std::to_string(click.x) + "," + std::to_string(click.y);
    if (!pick.success) {
        err_ << prefix_ << "no " << options_.colour << " picked" << at << ": " << pick.reason
             << "\n";
        return;
    }
    // The trackbars move, and with them the bounds; the profile follows after the key wait.
    setTrackbarBounds(pick.bounds);
    const HsvBounds& b = pick.bounds;
    char text[160];
    std::snprintf(text, sizeof text, "%s picked%s from %d pixels: %g,%g,%g to %g,%g,%g",
                  options_.colour.c_str(), at.c_str(), pick.pixels, b.lower[0], b.lower[1],
                  b.lower[2], b.upper[0], b.upper[1], b.upper[2]);
    err_ << prefix_ << text << "\n";
}

void Run::sayHowItEnded(LoopEnd end) {
    if (end == LoopEnd::NoFrameTimeout) {
        err_ << prefix_ << "no frame from " << cameraName() << " for "
             << loop_.noFrameTimeout.count() << " ms" << std::endl;
    }
    if (end != LoopEnd::SourceEnded) return;
    const CaptureSource::SizeChange change = source_->sizeChange();
    if (change.frame >= 0) {
        err_ << prefix_ << "frame " << change.frame << " of " << options_.input << " is "
             << change.changed.width << "x" << change.changed.height << ", not "
             << change.first.width << "x" << change.first.height
             << " as the frames before it; the run ends with the frames before it\n";
    } else if (options_.source == SourceKind::Recording) {
        const std::string early = source_->endedEarly(options_.input);
        if (!early.empty()) {
            err_ << prefix_ << early << "; the run ends with the frames before it\n";
        }
    }
}

std::optional<int> Run::finishCalibration() {
    const BoardCalibration::Result result = board_->finish();
    if (!result.success) {
        return fail(kExitFailure, result.reason + " (" + std::to_string(board_->framesWithBoard()) +
                                      " of " + std::to_string(progress_->frames()) +
                                      " frames showed the board); nothing was written");
    }
    std::string text = formatCameraFile(result.file, *cameraFileFormat(options_.output));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    outputs_.camera->writeLine(text);
    char line[160];
    std::snprintf(line, sizeof line, "rms %.3f px from %d views", result.file.rms,
                  result.file.views);
    calibrated_ = line;
    return std::nullopt;
}

std::optional<int> Run::commit() {
    // Every output is put in place together, or none is.
    OutputSet all;
    if (outputs_.camera && !calibrated_.empty()) {
        all.add(*outputs_.camera);
        written_.push_back("camera " + options_.output);
    }
    if (outputs_.results) {
        all.add(*outputs_.results);
        if (options_.results != "-") written_.push_back("results " + options_.results);
    }
    if (outputs_.truth) {
        all.add(*outputs_.truth);
        written_.push_back("truth " + options_.truth);
    }
    if (outputs_.annotated) {
        if (outputs_.annotated->hasFrames()) {
            all.add(*outputs_.annotated);
            written_.push_back("annotated frames " + options_.annotated);
        } else {
            err_ << prefix_ << "no frame to write into " << options_.annotated
                 << "; it was left as it was\n";
        }
    }
    if (outputs_.record) {
        if (outputs_.record->hasFrames()) {
            all.add(*outputs_.record);
            written_.push_back("recording " + options_.record);
        } else {
            err_ << prefix_ << "no frame to write into " << options_.record
                 << "; it was left as it was\n";
        }
    }
    try {
        all.commit();
    } catch (const OutputInterrupted& e) {
        return fail(kExitInterrupted, e.what());
    } catch (const OutputFailure& e) {
        return fail(kExitFailure, e.what());
    }
    return commitProfile();
}

std::optional<int> Run::commitProfile() {
    if (!rewritesProfile()) return std::nullopt;
    // Without windows the bounds the run used are kept once, after the other outputs.
    if (!trackbars_) {
        try {
            updateProfileColour(options_.colours, options_.colour, startBounds());
        } catch (const OutputFailure& e) {
            return fail(kExitFailure, e.what());
        }
        profileWritten_ = true;
    }
    if (profileWritten_) {
        written_.push_back("colours " + options_.colours + " (" + options_.colour + ")");
    }
    return std::nullopt;
}

void Run::report() {
    // --quiet leaves the warnings only.
    const bool chatty = !options_.quiet;
    if (chatty && stopSignal() != 0)
        err_ << prefix_ << "stopped by signal " << stopSignal() << "\n";
    if (chatty && !calibrated_.empty()) err_ << calibrated_ << "\n";
    if (options_.summary && !board_) {
        printSummary(err_, options_, *progress_, tally_);
        if (source_->newestFirst()) {
            err_ << droppedLine(source_->droppedInAll(), progress_->frames()) << "\n";
        }
        // The presets fit the original copter's LEDs only; a profile is the user's own.
        if (!options_.calibration && options_.colours.empty()) {
            tally_.printPresetHint(err_, progress_->frames());
        }
    }
    if (outputs_.udp && outputs_.udp->failures() > 0) {
        err_ << prefix_ << outputs_.udp->failures() << " of " << outputs_.udp->attempted()
             << " records could not be sent to " << outputs_.udp->name() << "\n";
    }
    if (!chatty) return;
    for (const std::string& line : written_) err_ << "wrote " << line << "\n";
}

bool Run::frameDone(const FrameResult& result, cv::Mat& cameraOut) {
    const FrameRead read = std::move(reads_.front());
    reads_.pop_front();
    const Flight3dTruth* inSpace = read.truth3d ? &*read.truth3d : nullptr;
    const int index = progress_->frames();
    if (board_) return boardFrameDone(cameraOut);
    if (index == 0 && camera_) {
        if (const std::optional<std::string> fault = cameraSizeFault(*camera_, cameraOut.size())) {
            failure_ = options_.cameraModel + ": " + *fault;
            failureStatus_ = kExitUsage;
            return false;
        }
    }
    FrameValidity validity;
    if (!options_.calibration) validity = validity_.update(result);
    if (outputs_.results || outputs_.udp) {
        Record record = options_.calibration ? calibrationRecord(index, read.time, result)
                                             : trackingRecord(index, read.time, result, validity);
        if (result.refined) addRefinedFields(record, *result.refined);
        if (loop_.settings.wantsPose()) {
            addPoseFields(record, result.pose,
                          camera_ ? camera_->floor : std::optional<FloorPose>());
        }
        if (options_.roi) addRoiField(record, result);
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        addCaptureFields(record, read.sequence, read.stamp, now - read.stamp, read.dropped);
        // The same text goes to the datagram and to the results line.
        std::string line = record.dump();
        if (outputs_.udp && !outputs_.udp->send(line) && outputs_.udp->failures() == 1) {
            err_ << prefix_ << outputs_.udp->firstFailure() << "\n";
        }
        if (outputs_.results) {
            writer_->submit([this, line = std::move(line)] { outputs_.results->writeLine(line); });
        }
    }
    if (outputs_.truth) {
        writer_->submit(
            [this, truth = truthRecord(read.truth, inSpace)] { outputs_.truth->write(truth); });
    }
    if (outputs_.annotated) writeAnnotated(cameraOut);
    if (writer_ && writer_->failed()) return false;
    if (options_.calibration) {
        tally_.calibration(result);
    } else {
        tally_.tracking(result, validity, source_->flight() ? &read.truth : nullptr, inSpace);
    }
    progress_->frameDone();
    keepCalibration();
    if (stopSignal() != 0) return false;
    if (options_.show && options_.source != SourceKind::Camera && !handleKeys()) return false;
    if (!failure_.empty()) return false;
    return options_.frames <= 0 || progress_->frames() < options_.frames;
}

bool Run::boardFrameDone(cv::Mat& cameraOut) {
    if (outputs_.annotated) writeAnnotated(cameraOut);
    if (writer_ && writer_->failed()) return false;
    progress_->frameDone();
    if (stopSignal() != 0 || board_->complete()) return false;
    if (options_.show && options_.source != SourceKind::Camera && !handleKeys()) return false;
    return options_.frames <= 0 || progress_->frames() < options_.frames;
}

void Run::writeAnnotated(cv::Mat& cameraOut) {
    writer_->submit([this, frame = outputs_.annotated->takeToWrite(cameraOut)]() mutable {
        outputs_.annotated->write(frame);
        outputs_.annotated->giveBack(std::move(frame));
    });
}

std::vector<NamedFile> Run::runInputs() const {
    std::vector<NamedFile> inputs;
    if (options_.source == SourceKind::Recording) {
        inputs.push_back(
            {"--input", options_.input, options_.input.find('%') != std::string::npos});
    }
    if (!options_.colours.empty() && !rewritesProfile()) {
        inputs.push_back({"--colours", options_.colours});
    }
    if (!options_.cameraModel.empty()) inputs.push_back({"--camera-model", options_.cameraModel});
    if (!options_.model.empty()) inputs.push_back({"--model", options_.model});
    return inputs;
}

std::vector<NamedFile> Run::runOutputs() const {
    std::vector<NamedFile> outputs;
    if (!options_.results.empty()) outputs.push_back({"--results", options_.results});
    if (!options_.truth.empty()) outputs.push_back({"--truth", options_.truth});
    if (!options_.output.empty()) outputs.push_back({"--output", options_.output});
    if (!options_.annotated.empty()) {
        outputs.push_back({"--annotated", options_.annotated,
                           annotatedKind(options_.annotated) == AnnotatedKind::PngSequence});
    }
    if (!options_.record.empty()) outputs.push_back({"--record", options_.record});
    if (!options_.colours.empty() && rewritesProfile()) {
        outputs.push_back({"--colours", options_.colours});
    }
    return outputs;
}

bool Run::handleKeys() {
    int key = keyed_->lastKey();
    bool paused = stepping_;
    stepping_ = false;
    for (;;) {
        if (key == kKeyQuit || key == kKeyEscape) return false;
        if (key == kKeyPause) {
            paused = !paused;
        } else if (paused && (key == kKeyStep || (key == kKeyForward && history_.atNewest()))) {
            stepping_ = true;
            return true;
        } else if (paused && ((key == kKeyBack && history_.back()) ||
                              (key == kKeyForward && history_.forward()))) {
            showKept();
        }
        if (!paused) return true;
        key = keyed_->waitKey(kKeyWaitMs);
        keepCalibration();
        // A trackbar moved, or a click picked: the frame paused at is thresholded again.
        if (options_.calibration && !sameBounds(loop_.calibrationBounds(), shownBounds_)) {
            showKept();
        }
        if (stopSignal() != 0 || !failure_.empty()) return false;
    }
}

void Run::keepCalibration() {
    if (!trackbars_ || options_.colours.empty() || options_.colour.empty()) return;
    const HsvBounds now = trackbarBounds();
    if (sameBounds(now, saved_) && !boundsUnsaved_) return;
    try {
        updateProfileColour(options_.colours, options_.colour, now);
        saved_ = now;
        boundsUnsaved_ = false;
        profileWritten_ = true;
    } catch (const OutputFailure& e) {
        failure_ = e.what();
    }
}

}  // namespace

int printCameras(std::ostream& out, std::ostream& err, const std::string& program) {
    const std::vector<CameraListing> cameras = listCameras();
    if (cameras.empty()) {
        err << program << ": no camera: no V4L2 capture device under /dev\n";
        return kExitFailure;
    }
    for (const CameraListing& camera : cameras) {
        out << camera.path << ": " << camera.name << "\n";
        for (const std::string& mode : camera.modes) out << "    " << mode << "\n";
    }
    return 0;
}

RunHooks systemHooks() {
    RunHooks hooks;
    hooks.openCamera = openCameraDevice;
    hooks.displayProblem = [probe = std::make_shared<DisplayProbe>()] { return probe->problem(); };
    return hooks;
}

int runTracker(const RunOptions& options, Display& windows, std::ostream& err,
               const RunHooks& hooks) {
    const std::string prefix = options.program + ": ";
    try {
        return Run(options, windows, err, hooks)();
    } catch (const std::exception& e) {
        err << prefix << oneLine(e.what()) << std::endl;
    } catch (...) {
        err << prefix << "unknown exception" << std::endl;
    }
    return kExitFailure;
}

int runProgram(int argc, const char* const* argv, const ProgramDefaults& defaults) {
    // OpenCV's own log lines (a camera it cannot open, a backend it cannot load) would add to the
    // program's one-line messages.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    keepFrameBuffersInTheHeap();
    RunOptions options;
    const int parsed = parseRunOptions(argc, argv, defaults, options, std::cout, std::cerr);
    if (parsed >= 0) return parsed;
    if (options.listCameras) return printCameras(std::cout, std::cerr, options.program);
    HighguiDisplay windows;
    return runTracker(options, windows, std::cerr, systemHooks());
}
