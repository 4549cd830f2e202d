#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/frameLoop.h"
#include "options/runOptions.h"
#include "sources/captureSource.h"
#include "sources/latestFrame.h"
#include "sources/recordedTimes.h"
#include "synthetic/syntheticFlight.h"
#include "synthetic/syntheticFlight3d.h"

// What a --camera names: a device number, a device node, a stream (a URL, or a FIFO carrying a
// video stream) or a GStreamer pipeline ending in appsink.
enum class CameraKind { Number, Device, Stream, Pipeline };
CameraKind cameraKind(const std::string& device);

// Opens the camera as asked: a device number through the default backend, a device node through
// V4L2, a stream through FFmpeg, a pipeline through GStreamer; then asks a device for the size,
// and for the frame rate, exposure and gain where given. False when it cannot be opened.
bool openCameraDevice(cv::VideoCapture& capture, const CameraSettings& settings);

// Asks an open camera for a single driver buffer, so that the frame read is the newest the driver
// has: a V4L2 driver that needs more grants the fewest it can work with.
void askFewestBuffers(cv::VideoCapture& capture);

// One line on what an open camera actually delivers.
std::string cameraDelivers(cv::VideoCapture& capture, const std::string& device);

// How a camera is read.
struct CameraReading {
    // Newest frame first, on a thread of its own from readAhead() on (see LatestFrame): a
    // frame the loop did not take before a newer one came is dropped. Otherwise each frame
    // in turn, when the loop asks for it.
    bool newestFirst = false;
    // A failed read is the source's end, not a stall: a stream through FFmpeg waits out a stall
    // itself (OpenCV gives it 30 s) and fails at its end, such as a FIFO whose writer closed it.
    bool endsAtFailedRead = false;
};
// The frames of one run, each with its time in seconds: a camera frame's capture time since the
// run started, a recording's position, the synthetic flight's time. Times rise strictly.
class RunSource : public FrameSource {
  public:
    // The most that decoded frames read ahead may hold.
    static constexpr std::size_t kReadAheadBytes = std::size_t{256} << 20;

    // An open camera, read until it stalls, or as `reading` says.
    static std::unique_ptr<RunSource> camera(cv::VideoCapture& capture, CameraReading reading = {});
    // An open recording; its first frame is read at once, so that a recording that opens but
    // delivers nothing is refused (null) before anything else happens.
    // With `fps`, the recording's frames are that far apart in time, whatever it says of itself
    // (an image sequence says nothing).
    // With `times` (a recording that --record wrote), the frames are at the times it gives.
    static std::unique_ptr<RunSource> recording(cv::VideoCapture& capture,
                                                std::optional<double> fps = std::nullopt,
                                                std::unique_ptr<RecordedTimes> times = nullptr);
    static std::unique_ptr<RunSource> synthetic(const FlightOptions& options);
    static std::unique_ptr<RunSource> synthetic3d(const Flight3dOptions& options);
    ~RunSource() override;

    // From now on up to `frames` frames (none: 0) are decoded or drawn ahead on a thread of their
    // own, while the caller works on the frames before them, as long as they hold at most `bytes`
    // of pixels together: frames larger than that are read only when the caller waits for them,
    // so that huge frames cost one frame's memory, not `frames` of them. A camera read newest
    // first starts its thread here, whatever `frames` is; any other camera's frames are read when
    // the loop asks for them.
    void readAhead(int frames, std::size_t bytes = kReadAheadBytes);
    // Stops reading ahead, or a camera's thread, after the frame being read; the capture is the
    // caller's again.
    void stopReadingAhead();
    // A recording plays again from its first frame each time it ends, as long as it can be put
    // back there; its times go on from the last frame's, one frame's time on. A recording that
    // ends at a frame of another size ends there. Before reading ahead.
    void loopRecording() { looping_ = kind_ == SourceKind::Recording; }

    ReadStatus read(cv::Mat& frame) override;
    // The time of the frame read last.
    double time() const { return delivered_.time; }
    int delivered() const { return delivered_.count; }
    // The frame read last: its number from 0 in the order the source gave it, and when it was
    // captured, as UNIX time in seconds (see sources/driverStamp.h for a V4L2 camera's; otherwise
    // when it was read).
    int sequence() const { return delivered_.sequence; }
    double stamp() const { return delivered_.stamp; }
    // The frames dropped between the frame read last and the one before it, and in all; only a
    // camera read newest first drops any.
    int dropped() const { return delivered_.dropped; }
    int droppedInAll() const { return latest_ ? latest_->dropped() : 0; }
    bool newestFirst() const { return reading_.newestFirst; }
    // The flight's truth of the frame read last, in the picture, and for the 3-D flight in space.
    const FlightTruth& truth() const { return delivered_.truth; }
    const Flight3dTruth* truth3d() const { return flight3d_ ? &delivered_.truth3d : nullptr; }
    // The frame count a recording's header announces; -1 when unknown or not a recording, or
    // when it is a recording of a camera's times, whose count FFmpeg would guess from its length.
    int announcedFrames() const;
    // For a recording that has ended: why it ended before its end (recordingEndedEarly), or an
    // empty text.
    std::string endedEarly(const std::string& path);
    // Frames per second, for a video written of the frames.
    double fps() const;
    // For a recording that ended at a frame of another size: that frame and its size; frame -1
    // otherwise.
    CaptureSource::SizeChange sizeChange() const {
        return reader_ ? reader_->sizeChange() : CaptureSource::SizeChange{};
    }
    // The F of times that are frame / F (the synthetic flights, a recording given its rate or
    // recorded so), or nothing.
    std::optional<double> frameRateTimes() const;
    // From the next frame on, times are kept to the millisecond, as a recording of them keeps
    // them, unless they are frame / F, which a recording says without rounding.
    void keepRecordableTimes();
    // Either synthetic flight, which has a truth.
    bool flight() const { return flight_ || flight3d_; }

  private:
    // A frame as read, with what goes with it.
    struct Delivery {
        ReadStatus status = ReadStatus::Frame;
        cv::Mat frame;
        double time = -1;
        double stamp = 0;
        int count = 0;
        int sequence = -1;
        int dropped = 0;
        FlightTruth truth;
        Flight3dTruth truth3d;
        // What the reading thread failed with, handed to the caller as its own failure.
        std::string failure;
    };

    RunSource(SourceKind kind, cv::VideoCapture* capture);
    ReadStatus readNext(cv::Mat& frame);
    // Puts a looping recording back at its start; false when it does not loop or cannot be.
    bool rewind();
    // A camera frame, taken from the thread that reads it newest first.
    ReadStatus readNewest(cv::Mat& frame);
    // The UNIX time of the camera frame just read.
    double cameraStamp() const;
    // The truth of the frame readNext read last, into a delivery.
    void takeTruth(Delivery& delivery) const;
    void advanceTime(double proposed);
    double recordable(double time) const;
    void readAheadLoop();
    // Whether the reading thread may read the next frame now; with mutex_ held.
    bool mayReadAhead() const;
    // The pixels that the frames waiting and the buffers handed back hold; with mutex_ held.
    std::size_t heldBytes() const;

    SourceKind kind_;
    cv::VideoCapture* capture_;
    std::unique_ptr<CaptureSource> reader_;
    std::unique_ptr<SyntheticFlight> flight_;
    std::unique_ptr<SyntheticFlight3d> flight3d_;
    cv::Mat first_;
    std::chrono::steady_clock::time_point start_;
    double fps_;
    // The frame rate was given, not read from the recording: frame times follow it.
    bool givenFps_ = false;
    bool looping_ = false;
    // Where the recording's positions start in time on this pass: 0 on the first.
    double passStart_ = 0;
    std::unique_ptr<RecordedTimes> times_;
    bool milliseconds_ = false;
    // What readNext has read, on the reading thread while it reads ahead.
    double time_ = -1;
    double stamp_ = 0;
    int read_ = 0;
    // What read handed out last.
    Delivery delivered_;

    // A camera read newest first, and its thread once started; whether its driver stamps frames,
    // and the offset of those stamps from UNIX time.
    CameraReading reading_;
    std::unique_ptr<LatestFrame> latest_;
    bool driverStamps_ = false;
    double driverOffset_ = 0;

    // Reading ahead: the frames read and not yet handed out, and the buffers handed back.
    int ahead_ = 0;
    std::size_t aheadBytes_ = 0;
    // The size of the frames read so far, taken to be that of the next; 0 before the first.
    std::size_t frameBytes_ = 0;
    // The caller waits in read() for the next frame.
    bool waiting_ = false;
    std::thread aheadThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Delivery> queue_;
    std::vector<cv::Mat> spare_;
    bool stopping_ = false;
};
