// The benchmark's scenes as a stream of raw 8-bit BGR frames on stdout, for FFmpeg to make
// recordings of (-f rawvideo -pix_fmt bgr24 -s WxH -i -): the synthetic flight, frame after frame
// (from the start again after its 300), or the eight busy scenes in turn.
// Usage: copterBenchFrames flight|busy WxH FRAMES.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "referenceFrame.h"
#include "synthetic/syntheticFlight.h"

namespace {

struct FramesRequest {
    bool ok = false;
    bool busy = false;
    cv::Size size;
    int frames = 0;
};

FramesRequest parseRequest(int argc, char** argv) {
    FramesRequest request;
    if (argc != 4) return request;
    const std::string scene = argv[1];
    int width = 0;
    int height = 0;
    char tail = 0;
    if ((scene != "flight" && scene != "busy") ||
        std::sscanf(argv[2], "%dx%d%c", &width, &height, &tail) != 2 || width < MIN_FLIGHT_WIDTH ||
        height < MIN_FLIGHT_HEIGHT) {
        return request;
    }
    request.busy = scene == "busy";
    request.size = {width, height};
    request.frames = std::atoi(argv[3]);
    request.ok = request.frames > 0;
    return request;
}

bool writeFrame(const cv::Mat& frame) {
    const std::size_t bytes = frame.total() * frame.elemSize();
    return std::fwrite(frame.data, 1, bytes, stdout) == bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const FramesRequest request = parseRequest(argc, argv);
    if (!request.ok) {
        std::cerr << "usage: copterBenchFrames flight|busy WxH FRAMES (at least "
                  << MIN_FLIGHT_WIDTH << "x" << MIN_FLIGHT_HEIGHT << ")\n";
        return 2;
    }
    std::vector<cv::Mat> busy;
    if (request.busy) {
        for (unsigned seed = 1; seed <= 8; ++seed) busy.push_back(busyScene(request.size, seed));
    }
    const FlightOptions options{FlightOptions{}.frames, request.size};
    const SyntheticFlight flight(options);
    cv::Mat frame;
    for (int i = 0; i < request.frames; ++i) {
        if (request.busy) {
            frame = busy[i % busy.size()];
        } else {
            flight.render(i % options.frames, frame);
        }
        if (!writeFrame(frame)) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
