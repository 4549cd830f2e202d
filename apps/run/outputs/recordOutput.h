#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "outputs/outputs.h"

class LibavStream;
struct LibavStatus;

// Throws std::invalid_argument unless `path` names a Matroska file (.mkv), what --record writes.
void checkRecordPath(const std::string& path);

// The frames as the source gave them, losslessly: FFV1 in Matroska, each BGR frame packed into
// bgr0 (no conversion to YUV, which would round), each at its time t as its presentation time, to
// the millisecond, Matroska's resolution. A stream tag (sources/recordedTimes.h) tells a replay
// how to get t back exactly: the presentation times themselves, or frame / F for times that are
// (`frameRate`). Written under a temporary name beside the target and put in place by commit; a
// special file is refused, since a recording is written whole.
class RecordOutput : public Output {
  public:
    RecordOutput(const std::string& path, std::optional<double> frameRate);
    ~RecordOutput() override;
    // An 8-bit BGR frame at `time` seconds; every frame the size of the first and more than half a
    // millisecond after the one before. Throws OutputFailure.
    void write(const cv::Mat& frame, double time);
    // Whether there is anything to put in place.
    bool hasFrames() const { return written_ > 0; }
    void prepare() override;
    void commit(Replacement& replacement) override;

  private:
    [[noreturn]] void fail(const std::string& why) const;
    void check(const LibavStatus& status) const;
    void open(const cv::Size& size);

    std::string path_;
    std::optional<double> frameRate_;
    std::unique_ptr<AtomicFile> file_;
    std::unique_ptr<LibavStream> encoder_;
    cv::Size size_;
    long long lastPts_ = 0;
    int written_ = 0;
    bool prepared_ = false;
};
