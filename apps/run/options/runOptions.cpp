#include "options/runOptions.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <limits>
#include <memory>

namespace {

// A usage error found after the parse; the message is shown as it stands.
struct UsageError {
    std::string message;
};

// A decimal integer from `min` to `max`: a leading zero does not make it octal.
bool parseDecimal(const std::string& text, long long min, long long max, long long& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    return value >= min && value <= max;
}

int decimalOption(const std::string& option, const std::string& text, long long min, long long max,
                  const std::string& what) {
    long long value = 0;
    if (!parseDecimal(text, min, max, value)) {
        throw UsageError{option + " " + text + ": expected " + what + ", a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max)};
    }
    return static_cast<int>(value);
}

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

std::vector<int> parseHsv(const std::string& option, const std::string& text) {
    std::vector<int> values;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        values.push_back(decimalOption(option, text.substr(start, comma - start), 0, 256,
                                       "three bounds H,S,V, each"));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() != 3) {
        throw UsageError{option + " " + text + ": expected three bounds H,S,V"};
    }
    return values;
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
    double fps = 0;
    double exposure = 0;
    double gain = 0;
};

// CLI11's help lists every option an option excludes after its name, which pushes the
// descriptions out of their column; the error for a bad pair names both options instead.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* option) const override {
        const std::string opts = CLI::Formatter::make_option_opts(option);
        return opts.substr(0, opts.find(" " + get_label("Excludes") + ":"));
    }
};

constexpr int kMinFlightWidth = 320;
constexpr int kMinFlightHeight = 240;
constexpr int kMaxFlightSide = 8192;

}  // namespace

int parseRunOptions(int argc, const char* const* argv, const ProgramDefaults& defaults,
                    RunOptions& options, std::ostream& out, std::ostream& err) {
    options = RunOptions{};
    options.program = defaults.program;
    options.source = defaults.source;
    options.show = defaults.show;
    options.showByDefault = defaults.show;
    options.calibration = defaults.calibration;
    options.summary = defaults.summary;
    options.bare = argc <= 1;
    const std::string prefix = defaults.program + ": ";

    CLI::App app{defaults.description, defaults.program};
    app.set_version_flag("--version", defaults.program + " " + COPTER_VERSION);
    app.allow_extras();
    // As with most tools, an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(34);
    Texts texts;
    texts.camera = options.camera.device;
    texts.size = "640x480";
    texts.frames = "none";
    texts.seed = "none";
    texts.autoExposure = "driver";

    CLI::Option* input =
        app.add_option("--input", texts.input,
                       "A recording: a video file, or an image sequence given as a printf "
                       "pattern such as frames/%05d.png")
            ->type_name("PATH")
            ->group("Source");
    CLI::Option* camera =
        app.add_option("--camera", texts.camera,
                       "A live camera, by device number or device path (/dev/video2)")
            ->type_name("N|PATH")
            ->group("Source")
            ->capture_default_str();
    bool synthetic = false;
    CLI::Option* syntheticFlag =
        app.add_flag("--synthetic", synthetic, "The built-in synthetic flight, with ground truth")
            ->group("Source");
    input->excludes(camera)->excludes(syntheticFlag);
    camera->excludes(syntheticFlag);
    const char* sourceName[] = {"camera", "recording", "synthetic flight"};
    app.footer(std::string("Without --input, --camera or --synthetic the source is the ") +
               sourceName[static_cast<int>(defaults.source)] + ".");
    CLI::Option* frames = app.add_option("--frames", texts.frames,
                                         "Stop after N frames (the synthetic flight has 300)")
                              ->type_name("N")
                              ->group("Source")
                              ->capture_default_str();
    CLI::Option* seed = app.add_option("--seed", texts.seed, "srand(N) instead of srand(time(0))")
                            ->type_name("N")
                            ->group("Source")
                            ->capture_default_str();
    CLI::Option* size =
        app.add_option("--size", texts.size, "WxH asked of the camera, or of the synthetic flight")
            ->type_name("WxH")
            ->group("Source")
            ->capture_default_str();
    size->excludes(input);
    CLI::Option* fps =
        app.add_option("--fps", texts.fps, "Frame rate asked of the camera (default: the driver's)")
            ->type_name("F")
            ->group("Camera")
            ->check(CLI::PositiveNumber);
    CLI::Option* exposure =
        app.add_option("--exposure", texts.exposure, "Exposure, in the driver's units")
            ->type_name("E")
            ->group("Camera");
    CLI::Option* gain = app.add_option("--gain", texts.gain, "Gain, in the driver's units")
                            ->type_name("G")
                            ->group("Camera");
    CLI::Option* autoExposure =
        app.add_option("--auto-exposure", texts.autoExposure, "Automatic exposure: on or off")
            ->type_name("on|off")
            ->group("Camera")
            ->check(CLI::IsMember({"on", "off"}))
            ->capture_default_str();
    for (CLI::Option* cameraOnly : {fps, exposure, gain, autoExposure}) {
        cameraOnly->excludes(input)->excludes(syntheticFlag);
    }

    app.add_flag("--calibration,!--tracking", options.calibration,
                 std::string("Calibration mode (trackbars, \"Thresh\" and \"Morph\") or tracking "
                             "mode (default: ") +
                     (defaults.calibration ? "calibration" : "tracking") + ")")
        ->group("Mode");
    CLI::Option* hsvMin =
        app.add_option("--hsv-min", texts.hsvMin,
                       "H,S,V lower calibration bounds (default 0,0,0, or the colour's)")
            ->type_name("H,S,V")
            ->group("Mode");
    CLI::Option* hsvMax =
        app.add_option("--hsv-max", texts.hsvMax,
                       "H,S,V upper calibration bounds (default 256,256,256, or the colour's)")
            ->type_name("H,S,V")
            ->group("Mode");
    CLI::Option* colours =
        app.add_option("--colours", options.colours,
                       "A colour profile (JSON): tracking uses its bounds in place of the "
                       "presets; calibration of --colour starts from them and keeps them there")
            ->type_name("FILE")
            ->group("Mode");
    CLI::Option* colour =
        app.add_option("--colour", options.colour, "The colour calibrated: red or blue")
            ->type_name("red|blue")
            ->group("Mode")
            ->check(CLI::IsMember({"red", "blue"}));
    colour->excludes(hsvMin)->excludes(hsvMax);
    std::string estimator = "exact";
    app.add_option("--estimator", estimator,
                   "exact: integer centroids and y = a x + b lines, as always; refined: "
                   "sub-pixel centres, lines at any angle and a crossing with its uncertainty")
        ->type_name("exact|refined")
        ->group("Mode")
        ->check(CLI::IsMember({"exact", "refined"}))
        ->capture_default_str();

    CLI::Option* show =
        app.add_flag("--show,!--no-show", options.show,
                     std::string("Show the windows, with their 30 ms key wait; on a replay, "
                                 "space pauses, n steps and q or Esc ends (default: ") +
                         (defaults.show ? "shown" : "not shown") + ")")
            ->group("Display");

    app.add_option("--results", options.results,
                   "JSON Lines, one record per frame as it ends; - writes to stdout")
        ->type_name("PATH|-")
        ->group("Outputs");
    app.add_option("--udp", options.udp, "Each record as one UDP datagram to HOST:PORT")
        ->type_name("HOST:PORT")
        ->group("Outputs");
    CLI::Option* truth = app.add_option("--truth", options.truth,
                                        "The synthetic flight's ground truth, as JSON Lines")
                             ->type_name("PATH")
                             ->group("Outputs");
    truth->excludes(input)->excludes(camera);
    app.add_option("--annotated", options.annotated,
                   "Every frame as shown in \"Original\": a PNG sequence for a printf pattern "
                   "(out/%05d.png), otherwise a video (.mp4, .mkv, .avi)")
        ->type_name("PATH")
        ->group("Outputs");
    app.add_flag("--summary,!--no-summary", options.summary,
                 std::string("A progress bar on a terminal and a summary at the end (default: ") +
                     (defaults.summary ? "yes" : "no") + ")")
        ->group("Outputs");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end the parse with a success code and print to stdout.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(e, out, err);
        }
        err << prefix << e.what() << " (see --help)\n";
        return kExitUsage;
    }
    try {
        // A mistyped option, not the argument it leaves behind, is what the user must hear of.
        const std::vector<std::string> extras = app.remaining();
        for (const std::string& extra : extras) {
            if (extra.size() > 1 && extra[0] == '-') throw UsageError{"unknown option " + extra};
        }
        if (!extras.empty()) throw UsageError{"unexpected argument " + extras.front()};
        if (input->count() > 0) {
            if (texts.input.empty()) throw UsageError{"--input: the path is empty"};
            options.source = SourceKind::Recording;
            options.input = texts.input;
        }
        if (camera->count() > 0) options.source = SourceKind::Camera;
        if (synthetic) options.source = SourceKind::Synthetic;

        const std::string& device = texts.camera;
        long long number = 0;
        if (!parseDecimal(device, 0, std::numeric_limits<int>::max(), number) &&
            device.find('/') == std::string::npos) {
            throw UsageError{"--camera " + device +
                             ": expected a device number or a device path such as /dev/video0"};
        }
        options.camera.device =
            device.find('/') == std::string::npos ? std::to_string(number) : device;
        if (frames->count() > 0) {
            options.frames = decimalOption("--frames", texts.frames, 1,
                                           std::numeric_limits<int>::max(), "a frame count");
        }
        if (seed->count() > 0) {
            options.seed = static_cast<unsigned>(
                decimalOption("--seed", texts.seed, 0, std::numeric_limits<int>::max(), "a seed"));
        }
        cv::Size requested;
        if (!parseSize(texts.size, requested)) {
            throw UsageError{"--size " + texts.size + ": expected WxH, such as 640x480"};
        }
        if (size->count() > 0 && options.source == SourceKind::Synthetic &&
            (requested.width < kMinFlightWidth || requested.height < kMinFlightHeight ||
             requested.width > kMaxFlightSide || requested.height > kMaxFlightSide)) {
            throw UsageError{"--size " + texts.size + ": the synthetic flight needs at least " +
                             std::to_string(kMinFlightWidth) + "x" +
                             std::to_string(kMinFlightHeight) + " and at most " +
                             std::to_string(kMaxFlightSide) + "x" + std::to_string(kMaxFlightSide)};
        }
        options.flightSize = requested;
        options.camera.size = requested;
        if (fps->count() > 0) options.camera.fps = texts.fps;
        if (exposure->count() > 0) options.camera.exposure = texts.exposure;
        if (gain->count() > 0) options.camera.gain = texts.gain;
        if (autoExposure->count() > 0) options.camera.autoExposure = texts.autoExposure == "on";
        if ((fps->count() + exposure->count() + gain->count() + autoExposure->count() > 0 ||
             (size->count() > 0 && options.source == SourceKind::Recording)) &&
            options.source != SourceKind::Camera) {
            throw UsageError{"--fps, --exposure, --gain and --auto-exposure are for a camera"};
        }

        if (hsvMin->count() > 0) options.hsvMin = parseHsv("--hsv-min", texts.hsvMin);
        if (hsvMax->count() > 0) options.hsvMax = parseHsv("--hsv-max", texts.hsvMax);
        if (!options.calibration && (hsvMin->count() > 0 || hsvMax->count() > 0)) {
            throw UsageError{
                "--hsv-min and --hsv-max are calibration bounds: they need "
                "--calibration"};
        }
        options.estimator = estimator == "refined" ? Estimator::Refined : Estimator::Exact;
        if (!options.calibration && colour->count() > 0) {
            throw UsageError{"--colour chooses the colour to calibrate: it needs --calibration"};
        }
        if (colours->count() > 0 && options.colours.empty()) {
            throw UsageError{"--colours: the path is empty"};
        }
        if (!options.truth.empty() && options.source != SourceKind::Synthetic) {
            throw UsageError{"--truth is the synthetic flight's: it needs --synthetic"};
        }
        if (options.truth == "-" || options.annotated == "-") {
            throw UsageError{"only --results can be written to stdout (-)"};
        }
        options.showGiven = show->count() > 0;
    } catch (const UsageError& e) {
        err << prefix << e.message << " (see --help)\n";
        return kExitUsage;
    }
    return -1;
}
