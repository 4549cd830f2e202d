/*
 * Turns a command line into RunOptions in two phases. OptionSet first declares its options on a
 * CLI11 app, whose parse checks single values and the exclusions between options. read() then
 * converts the texts and checks the rules that depend on the source and the mode, asking an
 * option's count() whether the user gave it or it merely has a default. Its steps run in a fixed
 * order, since later ones use what earlier ones settled. A failure in either phase becomes one
 * line on `err` and the usage status.
 */
#include "options/runOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <thread>

#include "options/colourProfile.h"
#include "options/processors.h"

namespace {

// A usage error found after the parse; the message is shown as it stands.
struct UsageError {
    std::string message;
};

// A decimal integer from `min` to `max`: a leading zero does not make it octal.
bool parseDecimal(const std::string& text, long long min, long long max, long long& value) {
    // Eighteen digits stay below 10^18, so the sum below cannot overflow a long long. Longer texts
    // are refused even when they are mostly leading zeros. A sign, a space or a decimal point
    // fails the digit test, so "08" is 8 but "+8" is refused.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    return value >= min && value <= max;
}

// Callers keep `max` within int, which makes the final cast lossless. `what` is set into the
// middle of the message: "--views 2: expected a number of views, a whole number from 3 to 1000".
int decimalOption(const std::string& option, const std::string& text, long long min, long long max,
                  const std::string& what) {
    long long value = 0;
    if (!parseDecimal(text, min, max, value)) {
        throw UsageError{option + " " + text + ": expected " + what + ", a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max)};
    }
    return static_cast<int>(value);
}

// Splits at the first x: "640x480" gives 640 and 480, while "640x480x2" leaves "480x2" as the
// height, which is no number, and is refused. A side may be 1 to 65536. `size` is written only on
// success.
bool parseSize(const std::string& text, cv::Size& size) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    long long width = 0;
    long long height = 0;
    if (!parseDecimal(text.substr(0, x), 1, 1 << 16, width) ||
        !parseDecimal(text.substr(x + 1), 1, 1 << 16, height)) {
        return false;
    }
    size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    return true;
}

// "10,20,30" is cut at the commas at positions 2 and 5. For the last part `comma` is npos, and
// npos - start still reaches past the end of the text, so substr takes the rest. An empty part, as
// in "1,,2", fails in decimalOption; a wrong number of good parts fails after the loop.
std::vector<int> parseHsv(const std::string& option, const std::string& text) {
    std::vector<int> values;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        values.push_back(decimalOption(option, text.substr(start, comma - start), 0, kMaxHsvBound,
                                       "three bounds H,S,V, each"));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() != 3) {
        throw UsageError{option + " " + text + ": expected three bounds H,S,V"};
    }
    return values;
}

// The name an option was given by: a negated flag's own (--no-show), not the flag's first.
std::string givenName(const CLI::Option* option) {
    // --show and --no-show set one option, so only its value tells them apart: false is reported
    // as --no-show, true by the option's first name.
    const std::vector<std::string>& negated = option->get_fnames();
    if (!negated.empty() && option->get_items_expected_max() == 0 && !option->as<bool>()) {
        return "--" + negated.front();
    }
    return option->get_name();
}

// The texts the options are read into before they are checked and converted.
struct Texts {
    std::string input;
    std::string camera;
    std::string size;
    std::string frames;
    std::string seed;
    std::string hsvMin;
    std::string hsvMax;
    std::string autoExposure;
    std::string synthetic;
    // The defaults for the board, the views, the age and the threads go through the same
    // conversions as given values, so they must pass the checks in readBoard and readMode
    // themselves.
    std::string board = "9x6";
    std::string views = "20";
    std::string maxAge = "3";
    std::string threads;
    double square = 0.025;
    double maxRms = 1.0;
    // Zero in this and the next three fields is no setting: each is copied into the options only
    // where count() shows that it was given.
    double fps = 0;
    double inputFps = 0;
    double exposure = 0;
    double gain = 0;
};

// CLI11's help lists every option an option excludes after its name, which pushes the
// descriptions out of their column; the error for a bad pair names both options instead.
class HelpFormatter : public CLI::Formatter {
  public:
    // A negated flag's name carries its value ("--tracking{false}"), which reads as a default that
    // contradicts the description's.
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        // "--tracking{false}" becomes "--tracking": close - open + 1 characters take both braces
        // and what is between them. The search then starts again, for names with several negated
        // flags. An unclosed brace must end the loop, or it would be found again without end.
        for (std::size_t open = name.find('{'); open != std::string::npos; open = name.find('{')) {
            const std::size_t close = name.find('}', open);
            if (close == std::string::npos) break;
            name.erase(open, close - open + 1);
        }
        return name;
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        // Cuts the text from " Excludes:" to its end, so whatever CLI11 puts after that label goes
        // too. Without the label find returns npos, and substr keeps the whole text.
        const std::string opts = CLI::Formatter::make_option_opts(option);
        return opts.substr(0, opts.find(" " + get_label("Excludes") + ":"));
    }
};

// Limits for the synthetic flight's frames. readSource applies them only to a --size that was
// given, so a change to a default size has to respect them by itself.
constexpr int kMinFlightWidth = 320;
constexpr int kMinFlightHeight = 240;
constexpr int kMaxFlightSide = 8192;

// The one option set: declared group by group on a CLI11 app, then read into RunOptions and
// checked group by group.
class OptionSet {
  public:
    // The options are bound by reference to texts_, estimator_ and the caller's RunOptions, so
    // `defaults` and `options` must outlive this object. The settings on app_ come before the
    // declarations because an option takes over the default policy when it is added. The default
    // texts come before them too, because capture_default_str copies what the help will show at
    // the moment it is called.
    OptionSet(const ProgramDefaults& defaults, RunOptions& options)
        : defaults_(defaults), options_(options), app_{defaults.description, defaults.program} {
        app_.set_version_flag("--version", defaults.program + " " + COPTER_VERSION);
        // Arguments that CLI11 does not know are collected rather than failing the parse, so that
        // readExtras can choose which of them to report.
        app_.allow_extras();
        // As with most tools, an option given twice takes its last value.
        app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        app_.formatter(std::make_shared<HelpFormatter>());
        app_.get_formatter()->column_width(34);
        texts_.camera = options.camera.device;
        texts_.size = "640x480";
        // "none" and "driver" are words for the help only and would not pass as values. They are
        // harmless because --frames, --seed and --auto-exposure are read only when given, unlike
        // the size, whose default is parsed like any other.
        texts_.frames = "none";
        texts_.seed = "none";
        texts_.autoExposure = "driver";
        texts_.threads = std::to_string(defaultThreads());
        // The order counts: exclusions and the trackingOnly_ list use the option pointers that
        // earlier calls have set.
        declareSource();
        declareRunLength();
        declareCamera();
        declareMode();
        declareTracking();
        declarePose();
        declareBoard();
        declareDisplay();
        declareOutputs();
    }

    CLI::App& app() { return app_; }

    // Throws UsageError for the first option that cannot be used as given.
    void read() {
        // Mistyped options are reported first, ahead of rules that seem broken only because the
        // option was not recognised. readSource precedes readCamera, which judges the settings by
        // the source. readBoard precedes readMode, because camera calibration clears
        // options_.calibration, and readPose follows readMode because it needs the final
        // estimator.
        readExtras();
        readListCameras();
        readSource();
        readCamera();
        readBoard();
        readMode();
        readPose();
        readOutputs();
    }

  private:
    void declareSource();
    // How many frames, which draws and what size: for every source.
    void declareRunLength();
    void declareCamera();
    void declareMode();
    // How tracking estimates and how much of each frame it looks at, on how many threads.
    void declareTracking();
    void declarePose();
    void declareBoard();
    void declareDisplay();
    void declareOutputs();
    void readExtras();
    void readListCameras();
    void readSource();
    void readDevice();
    void readCamera();
    void readMode();
    void readPose();
    void readBoard();
    void readOutputs();

    const ProgramDefaults& defaults_;
    RunOptions& options_;
    CLI::App app_;
    Texts texts_;
    std::string estimator_ = "exact";
    // Pointers to options that app_ owns, null until the constructor's declare calls set them. The
    // read methods use them without a test, so an option declared in one place must keep its
    // pointer assigned.
    CLI::Option* input_ = nullptr;
    CLI::Option* inputFps_ = nullptr;
    CLI::Option* camera_ = nullptr;
    CLI::Option* syntheticFlag_ = nullptr;
    CLI::Option* frames_ = nullptr;
    CLI::Option* seed_ = nullptr;
    CLI::Option* size_ = nullptr;
    CLI::Option* fps_ = nullptr;
    CLI::Option* exposure_ = nullptr;
    CLI::Option* gain_ = nullptr;
    CLI::Option* autoExposure_ = nullptr;
    CLI::Option* hsvMin_ = nullptr;
    CLI::Option* hsvMax_ = nullptr;
    CLI::Option* colours_ = nullptr;
    CLI::Option* colour_ = nullptr;
    CLI::Option* maxAge_ = nullptr;
    CLI::Option* threads_ = nullptr;
    CLI::Option* cameraModel_ = nullptr;
    CLI::Option* model_ = nullptr;
    CLI::Option* calibrationFlag_ = nullptr;
    CLI::Option* cameraCalibration_ = nullptr;
    // Options of camera calibration, refused by readBoard in the other modes.
    std::vector<CLI::Option*> boardOptions_;
    // Options of tracking and colour calibration, refused in camera calibration.
    std::vector<CLI::Option*> trackingOnly_;
    CLI::Option* show_ = nullptr;
    CLI::Option* loop_ = nullptr;
    CLI::Option* listCameras_ = nullptr;
    CLI::Option* summary_ = nullptr;
    CLI::Option* quiet_ = nullptr;
};

void OptionSet::declareSource() {
    input_ = app_.add_option("--input", texts_.input,
                             "A recording: a video file, or an image sequence given as a frame "
                             "pattern with one %d or %0Nd, such as frames/%05d.png")
                 ->type_name("PATH")
                 ->group("Source");
    inputFps_ = app_.add_option("--input-fps", texts_.inputFps,
                                "The recording's real frame rate, for one without it (an image "
                                "sequence): the frames' times t follow it (default: the "
                                "recording's own times, else 30 frames a second)")
                    ->type_name("F")
                    ->group("Source")
                    ->check(CLI::PositiveNumber);
    loop_ = app_.add_flag("--loop", options_.loop,
                          "Play the recording again from its start each time it ends, until q or "
                          "Esc in the windows or --frames frames; the frames' t and seq go on "
                          "rising")
                ->group("Source");
    camera_ =
        app_.add_option("--camera", texts_.camera,
                        "A live camera: a device number or node (/dev/video2), a stream's URL "
                        "(rtsp://, udp://, http://), a GStreamer pipeline ending in appsink, "
                        "or a FIFO carrying a video stream")
            ->type_name("N|PATH")
            ->group("Source");
    // Camera 0 is a default only where the camera is the program's source.
    if (defaults_.source == SourceKind::Camera) camera_->capture_default_str();
    // A bare --synthetic is accepted, and readSource takes any text but "3d" as the 2-D flight.
    syntheticFlag_ = app_.add_option("--synthetic", texts_.synthetic,
                                     "The built-in synthetic flight, with ground truth: 2d (the "
                                     "default) in the picture, or 3d, the LED model in space "
                                     "through a camera with a lens")
                         ->type_name("[2d|3d]")
                         ->expected(0, 1)
                         ->check(CLI::IsMember({"2d", "3d"}))
                         ->group("Source");
    // An exclusion in CLI11 holds both ways, so these three calls cover the three pairs of
    // sources.
    input_->excludes(camera_)->excludes(syntheticFlag_);
    camera_->excludes(syntheticFlag_);
    // Indexed by the number of the SourceKind, so the names must stay in the order in which the
    // enum declares its values.
    const char* sourceName[] = {"camera", "recording", "synthetic flight"};
    app_.footer(std::string("Without --input, --camera or --synthetic the source is the ") +
                sourceName[static_cast<int>(defaults_.source)] + ".");
    listCameras_ = app_.add_flag("--list-cameras", options_.listCameras,
                                 "Print the V4L2 capture devices with their names, sizes and "
                                 "frame rates, and exit (status 1 when there is none); alone")
                       ->group("Source");
}

void OptionSet::declareRunLength() {
    frames_ = app_.add_option("--frames", texts_.frames,
                              "Stop after N frames, with any source (default: the whole "
                              "recording, the synthetic flight's 300, a camera until stopped)")
                  ->type_name("N")
                  ->group("Source")
                  ->capture_default_str();
    seed_ = app_.add_option("--seed", texts_.seed,
                            "srand(N) instead of srand(time(0)), for the line fits' draws: "
                            "tracking only")
                ->type_name("N")
                ->group("Source")
                ->capture_default_str();
    size_ = app_.add_option("--size", texts_.size,
                            "WxH asked of the camera, or of the synthetic flight (the 3-D "
                            "flight's default: 1280x720)")
                ->type_name("WxH")
                ->group("Source")
                ->capture_default_str();
    // This covers an explicit --input; readCamera covers a recording that is the program's default
    // source.
    size_->excludes(input_);
}

void OptionSet::declareCamera() {
    fps_ = app_.add_option("--fps", texts_.fps,
                           "Frame rate asked of the camera (default: the driver's)")
               ->type_name("F")
               ->group("Camera")
               ->check(CLI::PositiveNumber);
    exposure_ = app_.add_option("--exposure", texts_.exposure,
                                "Exposure, in the driver's units (default: the driver's)")
                    ->type_name("E")
                    ->group("Camera");
    gain_ = app_.add_option("--gain", texts_.gain,
                            "Gain, in the driver's units (default: the driver's)")
                ->type_name("G")
                ->group("Camera");
    autoExposure_ =
        app_.add_option("--auto-exposure", texts_.autoExposure, "Automatic exposure: on or off")
            ->type_name("on|off")
            ->group("Camera")
            ->check(CLI::IsMember({"on", "off"}))
            ->capture_default_str();
    // The parser refuses these beside an explicit --input or --synthetic. No exclusion can express
    // a default source, so readCamera checks again.
    for (CLI::Option* cameraOnly : {fps_, exposure_, gain_, autoExposure_}) {
        cameraOnly->excludes(input_)->excludes(syntheticFlag_);
    }
}

void OptionSet::declareMode() {
    // The ! makes --tracking store false in the same field, so one count() covers both names. When
    // neither is given the field is not touched and keeps the program's default, which
    // parseRunOptions has put there.
    calibrationFlag_ =
        app_.add_flag("--calibration,!--tracking", options_.calibration,
                      std::string("Calibration mode (trackbars, \"Thresh\" and \"Morph\") or "
                                  "tracking mode (default: ") +
                          (defaults_.cameraCalibration ? "camera calibration"
                           : defaults_.calibration     ? "calibration"
                                                       : "tracking") +
                          ")")
            ->group("Mode");
    cameraCalibration_ = app_.add_flag("--camera-calibration", options_.cameraCalibration,
                                       std::string("Camera calibration mode: the camera from "
                                                   "views of a chessboard, written to --output") +
                                           (defaults_.cameraCalibration ? " (the default)" : ""))
                             ->group("Mode");
    hsvMin_ = app_.add_option("--hsv-min", texts_.hsvMin,
                              "H,S,V lower calibration bounds, 0 to 256, meant as a profile's: "
                              "a hue above --hsv-max's wraps through 0 (default 0,0,0, or the "
                              "colour's)")
                  ->type_name("H,S,V")
                  ->group("Mode");
    hsvMax_ = app_.add_option("--hsv-max", texts_.hsvMax,
                              "H,S,V upper calibration bounds (default 256,256,256, or the "
                              "colour's)")
                  ->type_name("H,S,V")
                  ->group("Mode");
    colours_ = app_.add_option("--colours", options_.colours,
                               "A colour profile (JSON): tracking uses its bounds in place of the "
                               "presets; calibration of --colour starts from them and keeps them "
                               "there")
                   ->type_name("FILE")
                   ->group("Mode");
    colour_ = app_.add_option("--colour", options_.colour,
                              "The colour calibrated: red or blue; with --colours, its bounds "
                              "are written there, with or without windows (default: none)")
                  ->type_name("red|blue")
                  ->group("Mode")
                  ->check(CLI::IsMember({"red", "blue"}));
}

void OptionSet::declareTracking() {
    // No pointer is kept for this option: its later uses look it up by name, and get_option throws
    // when the name no longer matches.
    app_.add_option("--estimator", estimator_,
                    "exact: integer centroids and y = a x + b lines, as always; refined: "
                    "sub-pixel centres, lines at any angle and a crossing with its uncertainty")
        ->type_name("exact|refined")
        ->group("Mode")
        ->check(CLI::IsMember({"exact", "refined"}))
        ->capture_default_str();
    maxAge_ = app_.add_option("--max-age", texts_.maxAge,
                              "A crossing is valid only while both lines were fitted within the "
                              "last N frames")
                  ->type_name("N")
                  ->group("Mode")
                  ->capture_default_str();
    // This assignment replaces the whole list, while declarePose and declareOutputs append to it,
    // so it must run before them. It must also run after declareRunLength and declareMode, or the
    // pointers copied here would still be null.
    trackingOnly_ = {hsvMin_, hsvMax_, colours_, colour_, app_.get_option("--estimator"),
                     maxAge_, seed_};
    trackingOnly_.push_back(
        app_.add_flag("--roi", options_.roi,
                      "After a frame that found both bars, look only at a window around their "
                      "LEDs, grown by their motion; the whole frame every 30 frames and after a "
                      "bar is lost")
            ->group("Mode"));
    // texts_.threads already holds the result of defaultThreads(), so the help names the number
    // for the machine it runs on.
    threads_ = app_.add_option("--threads", texts_.threads,
                               "Threads for a tracking frame's work, for frames of 1280x720 and "
                               "more, with the same results; 1 works on the loop's thread alone "
                               "(default: " +
                                   texts_.threads + ", the processors it may run on)")
                   ->type_name("N")
                   ->group("Mode");
    trackingOnly_.push_back(threads_);
}

void OptionSet::declarePose() {
    cameraModel_ =
        app_.add_option("--camera-model", options_.cameraModel,
                        "A camera file (copterCameraCalibration's, or OpenCV's): the refined "
                        "estimator fits its lines to undistorted centres; with --model, the pose")
            ->type_name("FILE")
            ->group("Pose");
    model_ = app_.add_option("--model", options_.model,
                             "The copter's LED model (JSON): with --camera-model, every record "
                             "gains the copter's 3-D pose")
                 ->type_name("FILE")
                 ->group("Pose");
    trackingOnly_.push_back(cameraModel_);
    trackingOnly_.push_back(model_);
}

// Checks how the camera model and the LED model go together. For real pictures the LED model needs
// the camera model, and the camera model needs something that uses it: the refined estimator or
// the LED model. The 3-D flight accepts either one alone.
void OptionSet::readPose() {
    const bool camera = cameraModel_->count() > 0;
    const bool model = model_->count() > 0;
    // The count is needed here: an empty string in the options looks the same whether the user
    // gave an empty path or left the option out.
    if ((camera && options_.cameraModel.empty()) || (model && options_.model.empty())) {
        throw UsageError{
            std::string(camera && options_.cameraModel.empty() ? "--camera-model" : "--model") +
            ": the path is empty"};
    }
    if ((camera || model) && options_.calibration) {
        throw UsageError{"--camera-model and --model are for tracking: not with --calibration"};
    }
    // The 3-D flight leaves before the rules below, so with it --model may stand without
    // --camera-model, and --camera-model may go with the exact estimator.
    if (options_.synthetic3d) {
        if (camera && size_->count() > 0) {
            throw UsageError{
                "--size: the 3-D flight's frames are the size of --camera-model's "
                "camera"};
        }
        return;
    }
    if (model && !camera) throw UsageError{"--model gives a pose only with --camera-model"};
    if (camera && !model && options_.estimator != Estimator::Refined) {
        throw UsageError{
            "--camera-model changes the refined estimator and the pose only: add --estimator "
            "refined or --model"};
    }
}

void OptionSet::declareBoard() {
    const std::string group = "Camera calibration";
    // readBoard goes through this list to refuse the options outside camera calibration, so a new
    // option of the board belongs in it.
    boardOptions_ = {
        app_.add_option("--board", texts_.board, "The chessboard's inner corners, COLSxROWS")
            ->type_name("COLSxROWS")
            ->group(group)
            ->capture_default_str(),
        app_.add_option("--square", texts_.square, "The side of one square, in metres")
            ->type_name("METRES")
            ->group(group)
            ->check(CLI::PositiveNumber)
            ->capture_default_str(),
        app_.add_option("--views", texts_.views, "Views of the board to calibrate from")
            ->type_name("N")
            ->group(group)
            ->capture_default_str(),
        app_.add_option("--max-rms", texts_.maxRms,
                        "The largest reprojection error accepted, in pixels")
            ->type_name("PX")
            ->group(group)
            ->check(CLI::PositiveNumber)
            ->capture_default_str(),
        app_.add_flag("--floor", options_.floor,
                      "After the views, the board lying on the floor: the last frame with it "
                      "gives the camera's pose over the floor")
            ->group(group),
        app_.add_option("--output", options_.output,
                        "The camera file (OpenCV FileStorage: .yaml or .yml, .json, .xml)")
            ->type_name("FILE")
            ->group(group)};
}

// Settles which mode runs. Outside camera calibration it only refuses the board's options; inside,
// it converts them, demands an output file and refuses the options of tracking.
void OptionSet::readBoard() {
    if (cameraCalibration_->count() > 0 && calibrationFlag_->count() > 0) {
        throw UsageError{
            "--camera-calibration is a mode of its own: not with --calibration or "
            "--tracking"};
    }
    // Giving --calibration or --tracking keeps a program's default of camera calibration from
    // applying. With neither, that default turns the mode on even without --camera-calibration.
    if (calibrationFlag_->count() == 0) {
        options_.cameraCalibration = options_.cameraCalibration || defaults_.cameraCalibration;
    }
    if (!options_.cameraCalibration) {
        for (const CLI::Option* option : boardOptions_) {
            if (option->count() > 0) {
                throw UsageError{option->get_name() +
                                 " is for camera calibration: it needs --camera-calibration"};
            }
        }
        return;
    }
    // Clears a calibration default of the program too, so that the later checks in readMode and
    // readPose do not take this run for a colour calibration.
    options_.calibration = false;
    cv::Size corners;
    // parseSize alone would admit 1x1 or 500x500. The limits here narrow each side to 2 to 100,
    // which the default 9x6 meets; 9x1 is refused for its height.
    if (!parseSize(texts_.board, corners) || corners.width < 2 || corners.height < 2 ||
        corners.width > 100 || corners.height > 100) {
        throw UsageError{"--board " + texts_.board +
                         ": expected the inner corners COLSxROWS, such as 9x6, from 2 to 100 each"};
    }
    options_.board.innerCorners = corners;
    options_.board.squareSize = texts_.square;
    options_.views = decimalOption("--views", texts_.views, 3, 1000, "a number of views");
    options_.maxRms = texts_.maxRms;
    // Tested by the value, so a missing --output and an empty path get the same message.
    if (options_.output.empty()) {
        throw UsageError{"camera calibration writes the camera to --output FILE"};
    }
    // Refuses by count(), so defaults such as the age and the thread count do not trip it. A new
    // tracking option is refused here only if its declaration adds it to trackingOnly_.
    for (const CLI::Option* option : trackingOnly_) {
        if (option->count() > 0) {
            throw UsageError{option->get_name() +
                             " is for tracking: camera calibration writes "
                             "only --output, --annotated and --record"};
        }
    }
}

void OptionSet::declareDisplay() {
    show_ =
        app_.add_flag(
                "--show,!--no-show", options_.show,
                std::string(
                    "Show the windows, with their 30 ms key wait; on a replay, "
                    "space pauses, n steps, , and . step back and forward while paused, and q or "
                    "Esc ends; in calibration with --colour, a click on an LED picks that "
                    "colour (default: ") +
                    (defaults_.show ? "shown" : "not shown") + ")")
            ->group("Display");
}

void OptionSet::declareOutputs() {
    trackingOnly_.push_back(
        app_.add_option("--results", options_.results,
                        "JSON Lines, one record per frame as it ends; - writes to stdout")
            ->type_name("PATH|-")
            ->group("Outputs"));
    trackingOnly_.push_back(
        app_.add_option("--udp", options_.udp, "Each record as one UDP datagram to HOST:PORT")
            ->type_name("HOST:PORT")
            ->group("Outputs"));
    // The two exclusions cover sources named on the command line; readOutputs covers one that is
    // the program's default.
    trackingOnly_.push_back(app_.add_option("--truth", options_.truth,
                                            "The synthetic flight's ground truth, as JSON Lines")
                                ->type_name("PATH")
                                ->group("Outputs")
                                ->excludes(input_)
                                ->excludes(camera_));
    // This option and --record stay out of trackingOnly_, because camera calibration writes them
    // as well.
    app_.add_option("--annotated", options_.annotated,
                    "Every frame as shown in \"Original\": a PNG sequence for a frame pattern "
                    "(out/%05d.png), otherwise a video (.mp4, .mkv, .avi)")
        ->type_name("PATH")
        ->group("Outputs");
    app_.add_option("--record", options_.record,
                    "Every frame as read from the source, losslessly (FFV1 in a .mkv), each at its "
                    "time t: --input PATH replays the flight")
        ->type_name("PATH")
        ->group("Outputs");
    summary_ =
        app_.add_flag("--summary,!--no-summary", options_.summary,
                      std::string("A progress bar on a terminal and a summary at the end (camera "
                                  "calibration: the bar only); --no-summary keeps the \"wrote\" "
                                  "lines (default: ") +
                          (defaults_.summary ? "yes" : "no") + ")")
            ->group("Outputs");
    quiet_ = app_.add_flag("--quiet", options_.quiet,
                           "Errors and warnings only: no summary, no progress bar, no \"wrote\" "
                           "lines, no hint")
                 ->group("Outputs");
}

void OptionSet::readListCameras() {
    if (listCameras_->count() == 0) return;
    // Asks CLI11 for its own list of options, so one declared later is covered without being added
    // here. --list-cameras itself is left out by comparing pointers.
    for (const CLI::Option* option : app_.get_options()) {
        if (option != listCameras_ && option->count() > 0) {
            throw UsageError{"--list-cameras only lists the cameras: not with " +
                             givenName(option)};
        }
    }
}

void OptionSet::readExtras() {
    // A mistyped option, not the argument it leaves behind, is what the user must hear of.
    const std::vector<std::string> extras = app_.remaining();
    // Looks through all the extras before it settles for a plain argument: of "10 --frmes" the
    // option is reported, although it comes second. A lone "-" is too short to count as an option
    // and gets the message below.
    for (const std::string& extra : extras) {
        if (extra.size() > 1 && extra[0] == '-') throw UsageError{"unknown option " + extra};
    }
    if (!extras.empty()) throw UsageError{"unexpected argument " + extras.front()};
}

// options_.source starts as the program's default, and a source option replaces it. The parser has
// already refused two sources at once, so the order of the tests for them does not matter.
void OptionSet::readSource() {
    if (input_->count() > 0) {
        if (texts_.input.empty()) throw UsageError{"--input: the path is empty"};
        options_.source = SourceKind::Recording;
        options_.input = texts_.input;
    }
    if (inputFps_->count() > 0) {
        if (input_->count() == 0)
            throw UsageError{"--input-fps gives a recording its frame rate: it needs --input"};
        options_.inputFps = texts_.inputFps;
    }
    if (loop_->count() > 0 && input_->count() == 0)
        throw UsageError{"--loop plays a recording again and again: it needs --input"};
    // A loop must have an end within the user's reach: the keys, which need the windows, or a
    // number of frames. options_.show already combines the flag with the program's default, so a
    // program that shows its windows by default needs no --show, while --no-show makes --frames
    // necessary.
    if (loop_->count() > 0 && !options_.show && frames_->count() == 0)
        throw UsageError{
            "--loop ends only with q or Esc in the windows, or after --frames: it needs --show "
            "or --frames"};
    if (camera_->count() > 0) options_.source = SourceKind::Camera;
    if (syntheticFlag_->count() > 0) {
        options_.source = SourceKind::Synthetic;
        options_.synthetic3d = texts_.synthetic == "3d";
    }
    // Runs for every source, so the default device must be valid even in a program that reads a
    // recording.
    readDevice();
    if (frames_->count() > 0) {
        options_.frames = decimalOption("--frames", texts_.frames, 1,
                                        std::numeric_limits<int>::max(), "a frame count");
    }
    if (seed_->count() > 0) {
        // The text goes through int on its way to unsigned, so the largest seed is 2147483647.
        options_.seed = static_cast<unsigned>(
            decimalOption("--seed", texts_.seed, 0, std::numeric_limits<int>::max(), "a seed"));
    }
    // Parsed even when --size was not given, because the default text is also what the camera is
    // asked for and the size of the 2-D flight. Whether it was given matters only for the 3-D
    // flight: --size 640x480 typed out is obeyed there, though the text is the same as the
    // default.
    cv::Size requested;
    if (!parseSize(texts_.size, requested)) {
        throw UsageError{"--size " + texts_.size +
                         ": expected WxH, such as 640x480, each side from 1 to 65536"};
    }
    // parseSize accepts 300x300, but the flight refuses it, as 300 is below the least width of
    // 320. 320x240 and 8192x8192 are the extremes that pass.
    if (size_->count() > 0 && options_.source == SourceKind::Synthetic &&
        (requested.width < kMinFlightWidth || requested.height < kMinFlightHeight ||
         requested.width > kMaxFlightSide || requested.height > kMaxFlightSide)) {
        throw UsageError{"--size " + texts_.size + ": the synthetic flight needs at least " +
                         std::to_string(kMinFlightWidth) + "x" + std::to_string(kMinFlightHeight) +
                         " and at most " + std::to_string(kMaxFlightSide) + "x" +
                         std::to_string(kMaxFlightSide)};
    }
    // The 3-D flight's built-in camera is made for 1280x720 unless told otherwise.
    options_.flightSize =
        options_.synthetic3d && size_->count() == 0 ? cv::Size(1280, 720) : requested;
    options_.camera.size = requested;
}

// Tells a device number from a name. A text with a slash, as paths and URLs have, or with
// "appsink" is a name and is kept as it stands; plain digits are a number; anything else, such as
// "video2", is refused.
void OptionSet::readDevice() {
    const std::string& device = texts_.camera;
    long long number = 0;
    if (!parseDecimal(device, 0, std::numeric_limits<int>::max(), number) &&
        device.find('/') == std::string::npos && device.find("appsink") == std::string::npos) {
        throw UsageError{"--camera " + device +
                         ": expected a device number, a device path such as /dev/video0, a URL "
                         "or a GStreamer pipeline ending in appsink"};
    }
    const bool named =
        device.find('/') != std::string::npos || device.find("appsink") != std::string::npos;
    // `number` is used only where the parse succeeded, since a text that failed it and is no name
    // has thrown above. Writing it out again drops leading zeros: "02" becomes "2".
    options_.camera.device = named ? device : std::to_string(number);
}

// Copies a setting only when it was given, so that the zeros in texts_ are not taken for requests.
// The second half refuses camera settings for other sources, which matters when the source is the
// program's default and the parser's exclusions had no option to act on.
void OptionSet::readCamera() {
    if (fps_->count() > 0) options_.camera.fps = texts_.fps;
    if (exposure_->count() > 0) options_.camera.exposure = texts_.exposure;
    if (gain_->count() > 0) options_.camera.gain = texts_.gain;
    if (autoExposure_->count() > 0) options_.camera.autoExposure = texts_.autoExposure == "on";
    if (options_.source == SourceKind::Camera) return;
    const char* source =
        options_.source == SourceKind::Recording ? "a recording" : "the synthetic flight";
    for (const CLI::Option* setting : {fps_, exposure_, gain_, autoExposure_}) {
        if (setting->count() > 0) {
            throw UsageError{setting->get_name() + " is asked of a camera: not of " + source};
        }
    }
    if (size_->count() > 0 && options_.source == SourceKind::Recording) {
        throw UsageError{
            "--size is asked of a camera or the synthetic flight: a recording has "
            "its own"};
    }
}

// Converts the settings of tracking and colour calibration, then refuses those that do not fit the
// mode. Bounds are converted before the mode is checked, so a malformed --hsv-min is reported as
// such, even where --calibration is missing too.
void OptionSet::readMode() {
    if (hsvMin_->count() > 0) options_.hsvMin = parseHsv("--hsv-min", texts_.hsvMin);
    if (hsvMax_->count() > 0) options_.hsvMax = parseHsv("--hsv-max", texts_.hsvMax);
    if (!options_.calibration && (hsvMin_->count() > 0 || hsvMax_->count() > 0)) {
        throw UsageError{"--hsv-min and --hsv-max are calibration bounds: they need --calibration"};
    }
    // The parser lets only two words through, so whatever is not "refined" is "exact".
    options_.estimator = estimator_ == "refined" ? Estimator::Refined : Estimator::Exact;
    options_.maxAge = decimalOption("--max-age", texts_.maxAge, 0, 1000000, "a number of frames");
    // Converted in every mode, given or not. The default passes, because defaultThreads() clamps
    // it to the same range.
    options_.threads = decimalOption("--threads", texts_.threads, 1, kMaxThreads, "a thread count");
    // The age, the threads and the estimator have a value in any case, so only count() shows that
    // the user asked for them.
    if (options_.calibration && maxAge_->count() > 0) {
        throw UsageError{"--max-age says how fresh a crossing must be: not with --calibration"};
    }
    if (options_.calibration && options_.roi) {
        throw UsageError{"--roi is a window of tracking: not with --calibration"};
    }
    if (options_.calibration && threads_->count() > 0) {
        throw UsageError{"--threads shares out tracking's frame work: not with --calibration"};
    }
    if (options_.calibration && app_.get_option("--estimator")->count() > 0) {
        throw UsageError{"--estimator chooses how tracking fits its lines: not with --calibration"};
    }
    if (!options_.calibration && colour_->count() > 0) {
        throw UsageError{"--colour chooses the colour to calibrate: it needs --calibration"};
    }
    if (options_.calibration && seed_->count() > 0) {
        throw UsageError{"--seed seeds the draws of tracking's line fits: not with --calibration"};
    }
    // Tracking reads both colours from a profile, but calibration rewrites one entry of it and has
    // to know which.
    if (options_.calibration && colours_->count() > 0 && colour_->count() == 0) {
        throw UsageError{
            "--colours in calibration keeps the bounds of one colour: add --colour "
            "red or blue"};
    }
    if (colours_->count() > 0 && options_.colours.empty()) {
        throw UsageError{"--colours: the path is empty"};
    }
}

// Checks the outputs against the source and against each other, and settles whether there is a
// summary.
void OptionSet::readOutputs() {
    if (!options_.truth.empty() && options_.source != SourceKind::Synthetic) {
        throw UsageError{"--truth is the synthetic flight's: it needs --synthetic"};
    }
    if (options_.truth == "-" || options_.annotated == "-" || options_.record == "-") {
        throw UsageError{"only --results can be written to stdout (-)"};
    }
    // Records that --show or --no-show was typed, which options_.show cannot tell from the
    // program's default.
    options_.showGiven = show_->count() > 0;
    // Only an explicit --summary contradicts --quiet. --no-summary agrees with it, and a summary
    // that is on by default is simply turned off below.
    if (options_.quiet && summary_->count() > 0 && options_.summary) {
        throw UsageError{"--quiet and --summary contradict each other"};
    }
    if (options_.quiet) options_.summary = false;
}

}  // namespace

// The affinity mask counts first, since it can be narrower than the machine. When it cannot be
// read, hardware_concurrency stands in; that may return 0 for unknown, which the clamp raises to
// 1. More processors than kMaxThreads give kMaxThreads.
int defaultThreads() {
    const int allowed = allowedProcessors();
    const unsigned cores = allowed > 0 ? unsigned(allowed) : std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(kMaxThreads)));
}

// Returns -1 when the run may go on, otherwise the status to exit with. `options` is reset at the
// start, so nothing of an earlier call remains, but after an error it may be partly filled and is
// not fit for use.
int parseRunOptions(int argc, const char* const* argv, const ProgramDefaults& defaults,
                    RunOptions& options, std::ostream& out, std::ostream& err) {
    options = RunOptions{};
    // The program's defaults must be in place before OptionSet is built and the parse runs: an
    // option that is not given leaves its field alone, and the help texts and later checks rely on
    // these values.
    options.program = defaults.program;
    options.source = defaults.source;
    options.show = defaults.show;
    options.showByDefault = defaults.show;
    options.calibration = defaults.calibration;
    options.summary = defaults.summary;
    // argv[0] is the program itself, so a count of one means that the user gave no arguments.
    options.bare = argc <= 1;
    const std::string prefix = defaults.program + ": ";
    OptionSet set(defaults, options);
    try {
        set.app().parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end the parse with a success code and print to stdout.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // exit() prints the help or the version to `out` and returns 0, which differs from the
            // -1 of a run that may go on.
            return set.app().exit(e, out, err);
        }
        err << prefix << e.what() << " (see --help)\n";
        return kExitUsage;
    }
    try {
        // Starts only after a complete parse, because the checks depend on the final counts and
        // values of all the options.
        set.read();
    } catch (const UsageError& e) {
        err << prefix << e.message << " (see --help)\n";
        return kExitUsage;
    }
    return -1;
}
