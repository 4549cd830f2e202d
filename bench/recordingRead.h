#pragma once

#include <opencv2/videoio.hpp>
#include <string>

// What the whole-run bench programs are told: a recording and how many of its frames to read.
struct RecordingRun {
    bool ok = false;
    std::string program;
    std::string path;
    // At most this many frames; -1 reads to the end.
    long limit = -1;
};

// The arguments "PATH [FRAMES]"; on a fault says why on stderr, once, and returns ok false.
RecordingRun parseRecordingRun(int argc, char** argv);

// Opens the recording through OpenCV's FFmpeg reader; on a fault says why on stderr.
bool openForRun(cv::VideoCapture& capture, const RecordingRun& run);
