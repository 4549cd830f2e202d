// The live tracker; built a second time as copterCalibration with COPTER_CALIBRATION set to 1.
#include "runner.h"

int main(int argc, char** argv) {
    const bool calibration = COPTER_CALIBRATION;
    ProgramDefaults defaults;
    defaults.program = calibration ? "copterCalibration" : "copterTracking";
    defaults.description =
        calibration ? "Tunes the HSV bounds of a marker colour by eye on the live picture of "
                      "camera 0, with six trackbars."
                    : "Tracks the copter's red and blue LED bars on the live picture of camera 0.";
    defaults.source = SourceKind::Camera;
    defaults.show = true;
    defaults.calibration = calibration;
    return runProgram(argc, argv, defaults);
}
