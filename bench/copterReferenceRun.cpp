// A whole run of the straightforward composition: a recording read frame by frame through FFmpeg,
// as copterReplay reads it, and on each frame the reference frame body with the settings the
// program tracks with by default (threshold, clean-up, detection, consensus, fit and overlay),
// nothing shown or written. Usage: copterReferenceRun RECORDING [FRAMES].
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "frame/frameLoop.h"
#include "recordingRead.h"
#include "referenceFrame.h"

int main(int argc, char** argv) {
    const RecordingRun run = parseRecordingRun(argc, argv);
    if (!run.ok) return 2;
    cv::VideoCapture capture;
    if (!openForRun(capture, run)) return 2;
    FrameImages images;
    const FrameSettings settings;
    NoDisplay display;
    std::srand(1);
    for (long n = 0; run.limit < 0 || n < run.limit; ++n) {
        if (!capture.read(images.cameraOut) || images.cameraOut.empty()) break;
        referenceFrame(images, settings, display);
    }
    return 0;
}
