/*
 * Opens cameras and turns a camera, a recording or a synthetic flight into one sequence of
 * numbered, timed frames. Every path gets its frames through readNext, which moves time_, stamp_
 * and read_ on; read() calls it directly, takes its results from the queue that a reading thread
 * fills, or takes the newest from latest_. Those three fields belong to whichever thread is
 * reading and may be ahead of the caller, so the accessors answer from delivered_, the frame
 * handed out last. mutex_ guards the queue, the spare buffers and the flags of the reading-ahead
 * thread, but not the looping and rounding settings.
 */
#include "sources/frameSources.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "sources/driverStamp.h"

namespace {

constexpr double kDefaultFps = 30;
// A header's frame rate outside these is no real one: a video could not be written at it, and a
// frame would last minutes.
constexpr double kMinFps = 0.01;
constexpr double kMaxFps = 1000;

// V4L2's values of its exposure mode: manual, and automatic with the aperture fixed.
constexpr double kManualExposure = 1;
constexpr double kAutoExposure = 3;

// How long the loop waits for a camera's next frame before it hears of a stall.
constexpr std::chrono::milliseconds kNewestWait{50};

double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The backend an open capture reads through; none for a capture that no backend opened.
std::string backendName(const cv::VideoCapture& capture) {
    try {
        return capture.getBackendName();
    } catch (const cv::Exception&) {
        return "";
    }
}

}  // namespace

CameraKind cameraKind(const std::string& device) {
    // The order of the tests matters: a URL and a pipeline (v4l2src device=/dev/video0 ! appsink)
    // may both hold a '/', so they are told apart before the '/' test. A path that stat cannot
    // find counts as a Device, and opening it is what fails.
    if (device.find("://") != std::string::npos) return CameraKind::Stream;
    if (device.find("appsink") != std::string::npos) return CameraKind::Pipeline;
    if (device.find('/') == std::string::npos) return CameraKind::Number;
    struct stat st {};
    if (stat(device.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return CameraKind::Stream;
    return CameraKind::Device;
}

bool openCameraDevice(cv::VideoCapture& capture, const CameraSettings& settings) {
    const CameraKind kind = cameraKind(settings.device);
    switch (kind) {
        case CameraKind::Number:
            // A name of this kind has to start with a number that fits an int: std::stoi throws
            // otherwise, where a camera that does not open gives false.
            capture.open(std::stoi(settings.device));
            break;
        case CameraKind::Device:
            capture.open(settings.device, cv::CAP_V4L2);
            break;
        case CameraKind::Stream:
            capture.open(settings.device, cv::CAP_FFMPEG);
            break;
        case CameraKind::Pipeline:
            capture.open(settings.device, cv::CAP_GSTREAMER);
            break;
    }
    if (!capture.isOpened()) return false;
    // A stream or a pipeline delivers what it carries: there is no driver to ask.
    if (kind == CameraKind::Stream || kind == CameraKind::Pipeline) return true;
    if (settings.fewestBuffers) askFewestBuffers(capture);
    // The results of these requests are not checked, as a driver may settle on other values;
    // cameraDelivers reads back the size and rate in force.
    capture.set(cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(settings.size.width));
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(settings.size.height));
    if (settings.fps) capture.set(cv::CAP_PROP_FPS, *settings.fps);
    if (settings.autoExposure) {
        capture.set(cv::CAP_PROP_AUTO_EXPOSURE,
                    *settings.autoExposure ? kAutoExposure : kManualExposure);
    }
    if (settings.exposure) capture.set(cv::CAP_PROP_EXPOSURE, *settings.exposure);
    if (settings.gain) capture.set(cv::CAP_PROP_GAIN, *settings.gain);
    return true;
}

void askFewestBuffers(cv::VideoCapture& capture) { capture.set(cv::CAP_PROP_BUFFERSIZE, 1); }

std::string cameraDelivers(cv::VideoCapture& capture, const std::string& device) {
    char text[160];
    std::snprintf(text, sizeof text, "camera %s delivers %.0fx%.0f at %.4g fps", device.c_str(),
                  capture.get(cv::CAP_PROP_FRAME_WIDTH), capture.get(cv::CAP_PROP_FRAME_HEIGHT),
                  capture.get(cv::CAP_PROP_FPS));
    return text;
}

RunSource::RunSource(SourceKind kind, cv::VideoCapture* capture)
    : kind_(kind), capture_(capture), start_(std::chrono::steady_clock::now()), fps_(kDefaultFps) {
    if (!capture_) return;
    reader_ = std::make_unique<CaptureSource>(*capture_, kind == SourceKind::Camera);
    const double fps = capture_->get(cv::CAP_PROP_FPS);
    // A rate of 0 or NaN fails this test and leaves the default. The upper bound is exclusive so
    // that one frame's time stays above a millisecond, which advanceTime needs when times are
    // rounded.
    if (fps >= kMinFps && fps < kMaxFps) fps_ = fps;
}

// The thread uses this object and the capture, and destroying a std::thread that is still joinable
// ends the program, so it is joined before any member goes.
RunSource::~RunSource() { stopReadingAhead(); }

void RunSource::readAhead(int frames, std::size_t bytes) {
    if (kind_ == SourceKind::Camera) {
        if (!reading_.newestFirst || latest_) return;
        // This runs on LatestFrame's thread, so the time and stamp travel with the frame instead
        // of being read from the members by the caller.
        latest_ = std::make_unique<LatestFrame>([this](cv::Mat& frame) {
            LatestFrame::Read read;
            read.status = readNext(frame);
            if (read.status == ReadStatus::NoFrame && reading_.endsAtFailedRead) {
                read.status = ReadStatus::End;
            }
            read.time = time_;
            read.stamp = stamp_;
            return read;
        });
        return;
    }
    if (frames <= 0 || aheadThread_.joinable()) return;
    ahead_ = frames;
    aheadBytes_ = bytes;
    // A recording's first frame is already read: the frames after it are of its size.
    frameBytes_ = first_.total() * first_.elemSize();
    aheadThread_ = std::thread([this] { readAheadLoop(); });
}

std::size_t RunSource::heldBytes() const {
    std::size_t held = 0;
    for (const Delivery& delivery : queue_)
        held += delivery.frame.total() * delivery.frame.elemSize();
    for (const cv::Mat& buffer : spare_) held += buffer.total() * buffer.elemSize();
    return held;
}

// Called with mutex_ held. The first test admits a frame of any size once the caller waits on an
// empty queue; without it a frame larger than the bound would leave both threads waiting for each
// other. Otherwise the next frame is taken to be as large as the last: at 1920x1080 with 3 bytes a
// pixel (6,220,800 bytes) and the default 256 MiB, 42 held frames leave room for one more, and 43
// do not.
bool RunSource::mayReadAhead() const {
    if (queue_.empty() && waiting_) return true;
    return static_cast<int>(queue_.size()) < ahead_ && heldBytes() + frameBytes_ <= aheadBytes_;
}

void RunSource::readAheadLoop() {
    for (;;) {
        Delivery next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || mayReadAhead(); });
            if (stopping_) return;
            if (!spare_.empty()) {
                next.frame = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // Reading happens without the lock, so the caller can take queued frames meanwhile. An
        // exception that left the thread would end the program, so it becomes an End whose message
        // read() throws on the caller's side.
        try {
            next.status = readNext(next.frame);
        } catch (const std::exception& e) {
            next.status = ReadStatus::End;
            next.failure = e.what();
        }
        next.time = time_;
        next.stamp = stamp_;
        next.count = read_;
        next.sequence = read_ - 1;
        takeTruth(next);
        // Any status but Frame, a NoFrame included, is the last delivery this thread queues;
        // read() relies on that when it joins the thread.
        const bool last = next.status != ReadStatus::Frame;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Measured before the move below empties next.
            if (!last) frameBytes_ = next.frame.total() * next.frame.elemSize();
            queue_.push_back(std::move(next));
        }
        changed_.notify_all();
        if (last) return;
    }
}

void RunSource::stopReadingAhead() {
    if (latest_) latest_->stop();
    if (!aheadThread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so that the thread cannot miss the wake-up between testing its
        // condition and going to sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    aheadThread_.join();
}

std::unique_ptr<RunSource> RunSource::camera(cv::VideoCapture& capture, CameraReading reading) {
    std::unique_ptr<RunSource> source(new RunSource(SourceKind::Camera, &capture));
    source->reading_ = reading;
    // Only V4L2 reports its driver's buffer times as the position.
    if (reading.newestFirst && backendName(capture) == "V4L2") {
        source->driverStamps_ = true;
        source->driverOffset_ = monotonicToUnix();
    }
    return source;
}

std::unique_ptr<RunSource> RunSource::recording(cv::VideoCapture& capture,
                                                std::optional<double> fps,
                                                std::unique_ptr<RecordedTimes> times) {
    std::unique_ptr<RunSource> source(new RunSource(SourceKind::Recording, &capture));
    // The rate is chosen by rising precedence: the header's, the one the recorded times state,
    // then the caller's. The times are asked before they are moved away.
    if (times && times->frameRate()) source->fps_ = *times->frameRate();
    source->times_ = std::move(times);
    if (fps) {
        source->fps_ = *fps;
        source->givenFps_ = true;
    }
    // This goes around readNext, so read_ stays 0 and the frame has no time yet; readNext hands it
    // out later as frame 0.
    if (source->reader_->read(source->first_) != ReadStatus::Frame) return nullptr;
    return source;
}

std::unique_ptr<RunSource> RunSource::synthetic(const FlightOptions& options) {
    std::unique_ptr<RunSource> source(new RunSource(SourceKind::Synthetic, nullptr));
    source->flight_ = std::make_unique<SyntheticFlight>(options);
    return source;
}

std::unique_ptr<RunSource> RunSource::synthetic3d(const Flight3dOptions& options) {
    std::unique_ptr<RunSource> source(new RunSource(SourceKind::Synthetic, nullptr));
    source->flight3d_ = std::make_unique<SyntheticFlight3d>(options);
    return source;
}

void RunSource::takeTruth(Delivery& delivery) const {
    if (flight_) delivery.truth = flight_->truth();
    if (flight3d_) {
        delivery.truth3d = flight3d_->truth();
        delivery.truth = delivery.truth3d.image;
    }
}

ReadStatus RunSource::read(cv::Mat& frame) {
    if (latest_) return readNewest(frame);
    if (!aheadThread_.joinable()) {
        delivered_.status = readNext(frame);
        delivered_.time = time_;
        delivered_.stamp = stamp_;
        delivered_.count = read_;
        delivered_.sequence = read_ - 1;
        takeTruth(delivered_);
        return delivered_.status;
    }
    Delivery next;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The caller's buffer goes back to the reading thread, so that no frame is allocated,
        // unless it would hold more than reading ahead may.
        if (!frame.empty() && heldBytes() + frame.total() * frame.elemSize() <= aheadBytes_) {
            // The spare buffer shares the caller's pixels, and the reading thread may decode the
            // next frame into them. A caller that wants to keep a frame past the next read() must
            // have cloned it.
            spare_.push_back(frame);
        }
        frame.release();
        // Set before the wake-up, since mayReadAhead lets an oversized frame through only while
        // the caller waits.
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !queue_.empty(); });
        waiting_ = false;
        next = std::move(queue_.front());
        queue_.pop_front();
    }
    changed_.notify_all();
    if (next.status == ReadStatus::Frame) {
        frame = next.frame;
    } else {
        // The reading thread has ended: the capture is the caller's again.
        aheadThread_.join();
        if (!next.failure.empty()) throw std::runtime_error(next.failure);
    }
    delivered_ = std::move(next);
    delivered_.frame.release();
    return delivered_.status;
}

ReadStatus RunSource::readNewest(cv::Mat& frame) {
    const LatestFrame::Taken taken = latest_->take(frame, kNewestWait);
    if (taken.read.status == ReadStatus::End && !taken.failure.empty()) {
        throw std::runtime_error(taken.failure);
    }
    delivered_.status = taken.read.status;
    // Without a frame, the time, stamp and number stay those of the last frame delivered.
    if (taken.read.status != ReadStatus::Frame) return taken.read.status;
    delivered_.time = taken.read.time;
    delivered_.stamp = taken.read.stamp;
    delivered_.sequence = taken.sequence;
    // Counts dropped frames too: after frames 0 and 3 were taken, the count is 4.
    delivered_.count = taken.sequence + 1;
    delivered_.dropped = taken.dropped;
    return delivered_.status;
}

double RunSource::cameraStamp() const {
    const double read = unixNow();
    if (!driverStamps_) return read;
    return captureStamp(capture_->get(cv::CAP_PROP_POS_MSEC), read, driverOffset_);
}

ReadStatus RunSource::readNext(cv::Mat& frame) {
    ReadStatus status = ReadStatus::Frame;
    if (flight_) {
        status = flight_->read(frame);
    } else if (flight3d_) {
        status = flight3d_->read(frame);
    } else if (!first_.empty()) {
        // The swap avoids a copy, and the release leaves first_ empty, so the next call goes to
        // the reader.
        cv::swap(first_, frame);
        first_.release();
    } else {
        status = reader_->read(frame);
        // Tried once only: a recording that gives nothing even after going back to its start ends
        // here instead of looping forever.
        if (status == ReadStatus::End && rewind()) status = reader_->read(frame);
    }
    if (status != ReadStatus::Frame) return status;
    switch (kind_) {
        case SourceKind::Camera:
            advanceTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
            break;
        case SourceKind::Recording:
            // The position of the frame just read; image sequences have none.
            if (givenFps_) {
                // read_ is not yet raised, so frame 0 is at 0 and, at 25 fps, frame 50 at 2 s. It
                // runs on across loops, so passStart_ is not needed.
                advanceTime(read_ / fps_);
            } else if (times_) {
                // When the recorded times run out, NAN makes advanceTime step on by one frame's
                // time.
                advanceTime(passStart_ + times_->next().value_or(NAN));
            } else {
                advanceTime(passStart_ + capture_->get(cv::CAP_PROP_POS_MSEC) / 1000.0);
            }
            break;
        case SourceKind::Synthetic:
            advanceTime(read_ / fps());
            break;
    }
    stamp_ = kind_ == SourceKind::Camera ? cameraStamp() : unixNow();
    ++read_;
    return status;
}

bool RunSource::rewind() {
    if (!looping_ || read_ == 0 || reader_->sizeChange().frame >= 0) return false;
    if (!capture_->set(cv::CAP_PROP_POS_FRAMES, 0)) return false;
    if (times_ && !times_->rewind()) return false;
    // With the last frame at 9.96 s and 25 fps, position 0 of the new pass falls at 10 s.
    passStart_ = time_ + 1.0 / fps();
    return true;
}

void RunSource::advanceTime(double proposed) {
    // Rounded before the comparison, because two rising times can round to the same millisecond.
    // At 30 fps with time_ at 0.033, a proposed 0.0331 becomes 0.033, does not rise, and is
    // replaced by 0.0663 rounded to 0.066.
    proposed = recordable(proposed);
    // A position that does not rise (none, or a stream's jitter) steps on by one frame's time,
    // more than a millisecond: frame rates stay under 1000.
    if (!std::isfinite(proposed) || (read_ > 0 && proposed <= time_)) {
        proposed = read_ == 0 ? 0.0 : recordable(time_ + 1.0 / fps());
    }
    time_ = proposed;
}

double RunSource::recordable(double time) const {
    return milliseconds_ ? std::round(time * 1000.0) / 1000.0 : time;
}

std::optional<double> RunSource::frameRateTimes() const {
    if (kind_ == SourceKind::Synthetic || givenFps_) return fps();
    if (times_ && times_->frameRate()) return times_->frameRate();
    return std::nullopt;
}

void RunSource::keepRecordableTimes() { milliseconds_ = !frameRateTimes(); }

int RunSource::announcedFrames() const {
    if (kind_ != SourceKind::Recording || (times_ && !times_->frameRate())) return -1;
    const double count = capture_->get(cv::CAP_PROP_FRAME_COUNT);
    // The range is tested before the cast, as converting a double that does not fit an int is
    // undefined; a NaN fails the test and gives -1.
    return count >= 1 && count <= 2147483647.0 ? static_cast<int>(count) : -1;
}

std::string RunSource::endedEarly(const std::string& path) {
    if (!times_ || times_->frameRate()) return recordingEndedEarly(*capture_, path, delivered());
    // Times left over mean that the recording lists frames the decoder did not give. read_ is the
    // number, from 0, of the first of them; it is read without a lock, so call this only after
    // read() has reported the end.
    return times_->more()
               ? "frame " + std::to_string(read_) + " of " + path + " could not be decoded"
               : "";
}

double RunSource::fps() const { return fps_; }
