// copterCameraCalibration: the camera from views of a chessboard, for the copter's pose in metres.
#include "runner.h"

int main(int argc, char** argv) {
    ProgramDefaults defaults;
    defaults.program = "copterCameraCalibration";
    defaults.description =
        "Calibrates camera 0 (or a recording) from views of a chessboard and writes the camera "
        "file that --camera-model reads.";
    defaults.source = SourceKind::Camera;
    defaults.show = true;
    defaults.cameraCalibration = true;
    return runProgram(argc, argv, defaults);
}
