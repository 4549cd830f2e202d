/*
 * Checks that a camera file survives being written and read, and that unusable text comes back as
 * an error and not as a throw. Good files come from calibratedFile through formatCameraFile in the
 * three formats; faulty ones are mostly built by yamlFile, which swaps or drops single keys of a
 * valid file so that one thing is wrong at a time. parseCameraFile reads them all, and the tests
 * look at its success flag, its one-line error and the camera. The last tests cut, nest and
 * corrupt text to reach the limits put before OpenCV's parser.
 */
#include "camera/cameraModelFile.h"

#include <gtest/gtest.h>

#include <map>
#include <opencv2/calib3d.hpp>
#include <optional>

namespace {

// The long decimals are deliberate: a writer that rounded to fewer digits would fail the exact
// comparison. The floor's rotation comes from Rodrigues because the reader refuses a matrix that
// is not a rotation, and views agrees with the number of per-view errors.
CameraFile calibratedFile(bool withFloor) {
    CameraFile file;
    file.camera.imageSize = {1280, 720};
    file.camera.cameraMatrix =
        cv::Matx33d(1000.3127345123, 0, 643.1234567891, 0, 1000.2789, 356.987654321, 0, 0, 1);
    file.camera.distortion = {-0.2803912, 0.0930187, 0.000461, -0.000321, -0.0142698};
    if (withFloor) {
        cv::Matx33d rotation;
        cv::Rodrigues(cv::Vec3d(0.87, -0.02, 0.01), rotation);
        file.camera.floor = FloorPose{rotation, {0.0312, -0.1187, 0.5421}};
    }
    file.rms = 0.0636;
    file.perViewErrors = {0.05, 0.061, 0.047};
    file.board = {{9, 6}, 0.025};
    file.views = 3;
    return file;
}

// Compares without tolerance, as a text with enough digits gives back the same doubles. The ASSERT
// on the floor leaves only this helper, not the calling test, and keeps the lines after it from
// reading a floor that is absent.
void expectSameCamera(const CameraModel& read, const CameraModel& written) {
    EXPECT_EQ(read.imageSize, written.imageSize);
    EXPECT_EQ(read.cameraMatrix, written.cameraMatrix);
    EXPECT_EQ(read.distortion, written.distortion);
    ASSERT_EQ(read.floor.has_value(), written.floor.has_value());
    if (written.floor) {
        EXPECT_EQ(read.floor->rotation, written.floor->rotation);
        EXPECT_EQ(read.floor->translation, written.floor->translation);
    }
}

const CameraFileFormat kFormats[] = {CameraFileFormat::Yaml, CameraFileFormat::Json,
                                     CameraFileFormat::Xml};

// Every value comes back to the last bit, in each format, with and without a floor; the report's
// keys are there for OpenCV's own readers.
TEST(CameraModelFile, RoundTripsInEachFormat) {
    // Indexed by the format's integer value, so the order here has to follow the enumeration: a
    // format added or moved there needs its signature at the same place.
    const char* signatures[] = {"%YAML:1.0", "{", "<?xml"};
    for (const CameraFileFormat format : kFormats) {
        for (const bool withFloor : {false, true}) {
            // Gives each combination its own number in the trace: format 1 with a floor shows as 1
            // * 2 + 1 = 3.
            SCOPED_TRACE(static_cast<int>(format) * 2 + withFloor);
            const CameraFile file = calibratedFile(withFloor);
            const std::string text = formatCameraFile(file, format);
            // Searching backwards from position 0 can match only at the very start, so this means
            // "begins with" and does not scan the rest of the text.
            EXPECT_EQ(text.rfind(signatures[static_cast<int>(format)], 0), 0u);
            const CameraFileRead read = parseCameraFile(text);
            ASSERT_TRUE(read.success) << read.error;
            EXPECT_TRUE(read.error.empty());
            expectSameCamera(read.camera, file.camera);

            // MEMORY makes OpenCV take the string as the content itself; without it the text would
            // be used as a file name.
            const cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
            EXPECT_EQ(int(storage["nr_of_frames"]), 3);
            EXPECT_EQ(int(storage["board_width"]), 9);
            EXPECT_EQ(int(storage["board_height"]), 6);
            EXPECT_EQ(double(storage["square_size"]), 0.025);
            EXPECT_EQ(double(storage["avg_reprojection_error"]), 0.0636);
            cv::Mat perView;
            storage["per_view_reprojection_errors"] >> perView;
            EXPECT_EQ(std::vector<double>(perView), file.perViewErrors);
        }
    }
}

// Only what follows the last dot counts, in upper or lower case. So "yaml" is a name without an
// extension, and "camera.yaml.bak" is a bak file; both give no format.
TEST(CameraModelFile, FormatFollowsTheExtension) {
    const struct {
        const char* name;
        std::optional<CameraFileFormat> format;
    } cases[] = {
        {"camera.yaml", CameraFileFormat::Yaml},
        {"a/b/camera.YML", CameraFileFormat::Yaml},
        {"camera.json", CameraFileFormat::Json},
        {"camera.Xml", CameraFileFormat::Xml},
        {"camera.txt", std::nullopt},
        {"camera", std::nullopt},
        {"yaml", std::nullopt},
        {"camera.yaml.bak", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cameraFileFormat(c.name), c.format) << c.name;
}

// A matrix as FileStorage writes one in YAML, `size` being its rows and cols lines.
std::string matrixText(const std::string& size, const std::string& data,
                       const std::string& type = "d") {
    // The two spaces place these lines beneath the key in YAML. size holds two lines, so it has to
    // bring the same indent for its second one, as kRows3 does.
    return "!!opencv-matrix\n  " + size + "\n  dt: " + type + "\n  data: " + data;
}

const std::string kRows3 = "rows: 3\n  cols: 3";

// A YAML camera file from its keys' texts, in order; a key mapped to nothing is left out.
std::string yamlFile(const std::map<std::string, std::optional<std::string>>& changes) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"image_width", "1280"},
        {"image_height", "720"},
        {"camera_matrix", matrixText(kRows3, "[1000, 0, 640, 0, 1000, 360, 0, 0, 1]")},
        {"distortion_coefficients",
         matrixText("rows: 5\n  cols: 1", "[-0.28, 0.09, 0.0005, -0.0004, -0.01]")},
        {"floor_rotation", matrixText(kRows3, "[1, 0, 0, 0, 1, 0, 0, 0, 1]")},
        {"floor_translation", matrixText("rows: 3\n  cols: 1", "[0.1, 0.2, 1.5]")},
    };
    std::string text = "%YAML:1.0\n---\n";
    for (const auto& [key, value] : keys) {
        const auto change = changes.find(key);
        // Three outcomes: a key not in `changes` keeps its default, one with a text gets that
        // text, and one mapped to an empty optional gives nothing to write. Mapping image_width to
        // "0" therefore writes a bad value, while mapping it to {} removes the line.
        const std::optional<std::string> written =
            change == changes.end() ? std::optional<std::string>(value) : change->second;
        if (written) text += key + ": " + *written + "\n";
    }
    return text;
}

// Files need not come from formatCameraFile: the report's keys may be absent, and so may the floor
// if both of its keys are. Distortion may have four coefficients as well as five, and lie in a row
// as well as in a column.
TEST(CameraModelFile, HandWrittenFilesRead) {
    const CameraFileRead read = parseCameraFile(yamlFile({}));
    ASSERT_TRUE(read.success) << read.error;
    // Row 1, column 2 is the sixth number of the data, so this also shows that the matrix is read
    // row by row.
    EXPECT_EQ(read.camera.cameraMatrix(1, 2), 360);
    ASSERT_TRUE(read.camera.floor);
    EXPECT_EQ(read.camera.floor->translation, cv::Vec3d(0.1, 0.2, 1.5));
    const CameraFileRead noFloor =
        parseCameraFile(yamlFile({{"floor_rotation", {}}, {"floor_translation", {}}}));
    ASSERT_TRUE(noFloor.success) << noFloor.error;
    EXPECT_FALSE(noFloor.camera.floor);
    const CameraFileRead fourCoefficients = parseCameraFile(yamlFile(
        {{"distortion_coefficients", matrixText("rows: 1\n  cols: 4", "[-0.2, 0.1, 0, 0]")}}));
    ASSERT_TRUE(fourCoefficients.success) << fourCoefficients.error;
    EXPECT_EQ(fourCoefficients.camera.distortion.size(), 4u);
}

// One fault per text, each matched by a part of the message that names the key or the kind of
// fault. When a check is added to the reader, the cases here show whether it hides an existing
// message by running before it.
TEST(CameraModelFile, BadFilesNameTheirFault) {
    // The two bad rotations need different checks. The scaled one times its transpose gives 4
    // times the identity, so its lengths betray it. The mirrored one passes that check, being
    // orthonormal, and only its determinant of -1 shows that it is no rotation.
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"not FileStorage", "hello, camera", "not a FileStorage text"},
        {"empty", " \n", "empty text"},
        {"broken YAML", "%YAML:1.0\na: [1, 2\n", "not a FileStorage text: line 2"},
        {"broken JSON", "{\"image_width\": 1280,", "not a FileStorage text"},
        {"broken XML", "<?xml version=\"1.0\"?>\n<opencv_storage><a>1</b>", "line 2"},
        {"a sequence", "%YAML:1.0\n- 1\n- 2\n", "not a map of keys"},
        {"no width", yamlFile({{"image_width", {}}}), "missing key image_width"},
        {"no height", yamlFile({{"image_height", {}}}), "missing key image_height"},
        {"no camera matrix", yamlFile({{"camera_matrix", {}}}), "missing key camera_matrix"},
        {"no distortion", yamlFile({{"distortion_coefficients", {}}}),
         "missing key distortion_coefficients"},
        {"width not whole", yamlFile({{"image_width", "1280.5"}}), "image_width is not a positive"},
        {"height a word", yamlFile({{"image_height", "tall"}}), "image_height is not a positive"},
        {"width zero", yamlFile({{"image_width", "0"}}), "image_width is not a positive"},
        {"matrix a number", yamlFile({{"camera_matrix", "1000"}}), "camera_matrix is not a matrix"},
        {"matrix 2x3",
         yamlFile({{"camera_matrix", matrixText("rows: 2\n  cols: 3", "[1, 0, 0, 0, 1, 0]")}}),
         "camera_matrix is 2x3"},
        {"matrix short of data",
         yamlFile({{"camera_matrix", matrixText(kRows3, "[1000, 0, 640, 0, 1000, 360, 0, 0]")}}),
         "camera_matrix does not hold 9 numbers"},
        {"matrix of bytes",
         yamlFile({{"camera_matrix", matrixText(kRows3, "[1, 0, 1, 0, 1, 1, 0, 0, 1]", "u")}}),
         "camera_matrix is not of floating-point numbers"},
        {"matrix with a word",
         yamlFile({{"camera_matrix", matrixText(kRows3, "[1000, 0, cx, 0, 1000, 360, 0, 0, 1]")}}),
         "camera_matrix holds a value not a number"},
        {"matrix with NaN",
         yamlFile({{"camera_matrix", matrixText(kRows3, "[.Nan, 0, 640, 0, 1000, 360, 0, 0, 1]")}}),
         "camera_matrix holds a value not finite"},
        {"fx negative",
         yamlFile(
             {{"camera_matrix", matrixText(kRows3, "[-1000, 0, 640, 0, 1000, 360, 0, 0, 1]")}}),
         "camera_matrix has fx or fy not positive"},
        {"last row",
         yamlFile({{"camera_matrix", matrixText(kRows3, "[1000, 0, 640, 0, 1000, 360, 0, 0, 2]")}}),
         "camera_matrix's last row is not 0 0 1"},
        {"six coefficients",
         yamlFile(
             {{"distortion_coefficients", matrixText("rows: 6\n  cols: 1", "[0, 0, 0, 0, 0, 0]")}}),
         "distortion_coefficients is 6x1"},
        {"infinite coefficient",
         yamlFile({{"distortion_coefficients",
                    matrixText("rows: 5\n  cols: 1", "[-0.28, .Inf, 0, 0, 0]")}}),
         "distortion_coefficients holds a value not finite"},
        {"rotation alone", yamlFile({{"floor_translation", {}}}),
         "floor_rotation and floor_translation come together"},
        {"translation alone", yamlFile({{"floor_rotation", {}}}),
         "floor_rotation and floor_translation come together"},
        {"rotation scaled",
         yamlFile({{"floor_rotation", matrixText(kRows3, "[2, 0, 0, 0, 2, 0, 0, 0, 2]")}}),
         "floor_rotation is not a rotation"},
        {"rotation mirrored",
         yamlFile({{"floor_rotation", matrixText(kRows3, "[-1, 0, 0, 0, 1, 0, 0, 0, 1]")}}),
         "floor_rotation is not a rotation"},
        {"translation of two",
         yamlFile({{"floor_translation", matrixText("rows: 2\n  cols: 1", "[0.1, 0.2]")}}),
         "floor_translation is 2x1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraFileRead read = parseCameraFile(c.text);
        EXPECT_FALSE(read.success);
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
        // Errors are single lines even where the parser's own message, or the text at fault, has
        // line breaks.
        EXPECT_EQ(read.error.find('\n'), std::string::npos) << read.error;
    }
}

// Texts that crash or hang OpenCV 4.6's readers, refused before they reach them.
TEST(CameraModelFile, HostileTextsAreRefused) {
    // "type_id=" has 8 characters, so a cut at its position plus 8 leaves the '=' as the last one.
    // The NUL case goes on from character 500, so this text must stay longer than that, or substr
    // throws.
    const std::string xml = formatCameraFile(calibratedFile(true), CameraFileFormat::Xml);
    // The sizes are chosen against two limits. A hundred thousand brackets are refused for their
    // length; the other deep texts, at about 60,000 characters or fewer, have to pass the length
    // limit to be refused for their depth. A lower length limit would change which error they get.
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"XML cut after an '='", xml.substr(0, xml.find("type_id=") + 8), "ends after an '='"},
        {"XML with a NUL after an '='",
         xml.substr(0, xml.find("type_id=") + 8) + std::string(1, '\0') + xml.substr(500),
         "NUL byte"},
        {"brackets a hundred thousand deep", "%YAML:1.0\na: " + std::string(100000, '['),
         "longer than a camera file"},
        {"brackets sixty thousand deep", "{\"a\":" + std::string(60000, '['), "nested deeper"},
        {"XML tags twenty thousand deep",
         "<?xml version=\"1.0\"?>\n<opencv_storage>" +
             [] {
                 std::string tags;
                 // Three characters a tag make 60,000 in all, close to the bracket case before it,
                 // and none of the tags is closed, so the depth grows with each.
                 for (int i = 0; i < 20000; ++i) tags += "<a>";
                 return tags;
             }(),
         "nested deeper"},
        {"dashes on one line", "%YAML:1.0\n" + std::string(40000, '-'), "nested deeper"},
        {"a document end and a dash", "%YAML:1.0\n---\n...-1\nk\n", "document end"},
        {"a document end after a map", "%YAML:1.0\na: 1\n...\n-\n", "document end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraFileRead read = parseCameraFile(c.text);
        EXPECT_FALSE(read.success);
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
    // Comments may hold what the nesting bound counts.
    const std::string commented = "# " + std::string(70, '-') + "\n" + yamlFile({}).substr(10);
    EXPECT_TRUE(parseCameraFile("%YAML:1.0\n" + commented).success);
}

// Every cut of a file fails or, when it ends between keys, reads what it holds: never a throw,
// never a crash.
TEST(CameraModelFile, EveryTruncationIsSafe) {
    const CameraFile file = calibratedFile(true);
    for (const CameraFileFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::string text = formatCameraFile(file, format);
        int read = 0;
        // Runs from the empty text to one character short of the whole, so the full file, which
        // the round trip covers, is not among the cuts.
        for (size_t length = 0; length < text.size(); ++length) {
            const CameraFileRead result = parseCameraFile(text.substr(0, length));
            if (!result.success) continue;
            ++read;
            // A cut that is accepted must not have shortened a number: a matrix ending in the
            // middle of its data has to fail, not come back with other values. The floor is not
            // compared, because a file without one is valid.
            EXPECT_EQ(result.camera.cameraMatrix, file.camera.cameraMatrix);
            EXPECT_EQ(result.camera.distortion, file.camera.distortion);
        }
        // The number of accepted cuts is printed for information; no count is required of it.
        std::printf("format %d: %d of %zu cuts read\n", static_cast<int>(format), read,
                    text.size());
    }
}

// No value means the sizes agree. Otherwise the sentence is compared whole, since both sizes have
// to appear in the right roles: the camera's first, the frame's second.
TEST(CameraModelFile, SizeFaultNamesBothSizes) {
    const CameraModel camera = calibratedFile(false).camera;
    EXPECT_FALSE(cameraSizeFault(camera, {1280, 720}));
    const std::optional<std::string> fault = cameraSizeFault(camera, {640, 480});
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, "the camera was calibrated for 1280x720 frames, these are 640x480");
}

}  // namespace
