// The floor of the straightforward composition's whole run: a recording read frame by frame through
// OpenCV's FFmpeg reader, as copterReferenceRun reads it, and nothing done with the frames.
// copterReplay reads videos without that reader's copies, below this floor for raw ones.
// Usage: copterDecodeOnly RECORDING [FRAMES].
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "recordingRead.h"

int main(int argc, char** argv) {
    const RecordingRun run = parseRecordingRun(argc, argv);
    if (!run.ok) return 2;
    cv::VideoCapture capture;
    if (!openForRun(capture, run)) return 2;
    cv::Mat frame;
    for (long n = 0; run.limit < 0 || n < run.limit; ++n) {
        if (!capture.read(frame) || frame.empty()) break;
    }
    return 0;
}
