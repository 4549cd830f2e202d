#pragma once

#include <memory>
#include <optional>
#include <string>

struct AVFormatContext;

// The stream tag of a recording that --record wrote, saying how a replay gets every frame's time t
// back exactly: Matroska keeps presentation times to the millisecond only.
inline constexpr char kFrameTimesTag[] = "COPTER_FRAME_TIMES";
// Its values: "presentation", the presentation times are the times (the run kept them to the
// millisecond); or "frame/F", the times are frame index / F, as the synthetic flight's are, F
// written with 17 digits so that it reads back as the same double.
inline constexpr char kPresentationTimes[] = "presentation";
inline constexpr char kFrameRateTimes[] = "frame/";

// The frame times of a recording that --record wrote, read in step with the frames that OpenCV
// decodes: FFV1 is intra-only, so its packets come in the order of their frames. OpenCV's position
// would not do: it counts from the first frame's time and is rounded on the way.
class RecordedTimes {
  public:
    // Null for a file without the tag, or one libavformat cannot open.
    static std::unique_ptr<RecordedTimes> open(const std::string& path);
    ~RecordedTimes();
    RecordedTimes(const RecordedTimes&) = delete;
    RecordedTimes& operator=(const RecordedTimes&) = delete;

    // The time of the next frame, in seconds; nothing past the last packet.
    std::optional<double> next();
    // Whether a frame follows the frames given times so far, for a recording that OpenCV ended:
    // then it could not decode that frame.
    bool more() { return presentationTime().has_value(); }
    // Back to the first frame's time, for a recording played again; false when it cannot seek.
    bool rewind();
    // The F of "frame/F", or nothing for presentation times.
    std::optional<double> frameRate() const { return frameRate_; }

  private:
    RecordedTimes() = default;
    std::optional<double> presentationTime();

    AVFormatContext* format_ = nullptr;
    int stream_ = -1;
    std::optional<double> frameRate_;
    int frames_ = 0;
};
