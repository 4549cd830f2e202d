/*
 * Turns a bench program's command line into a RecordingRun and opens the recording it names. ok
 * becomes true only at the end of parsing, so each early return reports a failure.
 */
#include "recordingRead.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>

RecordingRun parseRecordingRun(int argc, char** argv) {
    RecordingRun run;
    run.program = argc > 0 ? argv[0] : "bench";
    const std::string& program = run.program;
    if (argc < 2 || argc > 3) {
        std::cerr << program << ": usage: " << program << " RECORDING [FRAMES]\n";
        return run;
    }
    run.path = argv[1];
    if (argc == 3) {
        char* end = nullptr;
        errno = 0;
        run.limit = std::strtol(argv[2], &end, 10);
        // Refuses a number too large for long, text without digits, a tail as in "12x", and
        // negatives, so the -1 that reads to the end cannot be typed.
        if (errno != 0 || end == argv[2] || *end != '\0' || run.limit < 0) {
            std::cerr << program << ": FRAMES must be a count of frames, not " << argv[2] << "\n";
            return run;
        }
    }
    run.ok = true;
    return run;
}

bool openForRun(cv::VideoCapture& capture, const RecordingRun& run) {
    if (capture.open(run.path, cv::CAP_FFMPEG)) return true;
    std::cerr << run.program << ": FFmpeg reads no video from " << run.path << "\n";
    return false;
}
