// copterReplay: the tracker's frame loop over a recording, a camera or the built-in synthetic
// flight, exporting the lines and the intersection of every frame.
#include "runner.h"

int main(int argc, char** argv) {
    ProgramDefaults defaults;
    defaults.program = "copterReplay";
    defaults.description =
        "Runs the copter LED tracker's frame loop over a recording, a camera or a built-in "
        "synthetic flight (the default) and exports what it found.";
    defaults.source = SourceKind::Synthetic;
    defaults.show = false;
    defaults.summary = true;
    return runProgram(argc, argv, defaults);
}
