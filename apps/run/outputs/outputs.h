#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "outputs/records.h"
#include "outputs/videoEncoder.h"
#include "sources/framePattern.h"

// An output that cannot be written; the message names its path and the cause.
class OutputFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An output that waited for the reader of a FIFO or a pipe when a signal asked the run to stop
// (outputs/stopRequest.h): the wait ends at once, and the run ends as stopped.
class OutputInterrupted : public OutputFailure {
  public:
    using OutputFailure::OutputFailure;
};

// Where an output path leads once its symbolic links are followed.
struct OutputTarget {
    std::string path;      // the file itself: the path given, or the end of its links
    bool exists = false;   // whether something is there now
    bool regular = false;  // a regular file, replaced atomically; anything else is written in place
    mode_t mode = 0;       // the permission bits of what is there
    uid_t owner = 0;
    gid_t group = 0;
    // Which file is there, so that a commit can tell whether it was replaced in the meantime.
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};  // its status change time
};

// Follows `path` through its links. Throws OutputFailure for a directory, a loop of links or a
// path that cannot be examined.
OutputTarget resolveOutput(const std::string& path);

// What a commit has replaced so far, so that a failure later in the same commit can put every
// earlier file back.
class Replacement {
  public:
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    // Restores what was replaced unless done() was called.
    ~Replacement();
    // Puts `temporary` in the place of the file that `expected` found there (or where it found
    // nothing), keeping a hard link to the earlier file until done(). Refuses, with an
    // OutputFailure, when that place no longer holds what `expected` found, because another run
    // (or a hand) has put a file there since, and when another run is putting a file there at
    // this moment: two runs on the same outputs never leave a set mixed from both. Each replaced
    // file stays locked (flock) until done() or rollBack().
    void replace(const std::string& temporary, const OutputTarget& expected);
    // Puts every earlier file back, in reverse order; removes what had no earlier file.
    void rollBack() noexcept;
    // Keeps the new files: drops the links to the earlier ones and syncs the directories.
    void done();

  private:
    struct Step {
        std::string target;
        std::string backup;  // empty: there was no file before
        int lock = -1;       // the earlier file, locked while it is replaced
    };
    void unlock() noexcept;

    std::vector<Step> steps_;
    bool finished_ = false;
};

// A file written under a temporary name and renamed over its target by commit. The temporary is
// created exclusively (never through a link) beside the target, so that the rename is atomic; it
// is removed if never committed, so a failed run leaves the earlier file as it was.
class AtomicFile {
  public:
    // `suffix` ends the temporary name. Throws OutputFailure when it cannot be created.
    explicit AtomicFile(const OutputTarget& target, const std::string& suffix = "");
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    const std::string& target() const { return target_.path; }
    const std::string& temporary() const { return temporary_; }
    // Every byte or an OutputFailure.
    void write(const char* data, std::size_t size);
    // Syncs the data, gives the file the earlier file's mode (or the usual one for a new file) and
    // closes it.
    void finish();
    void commit(Replacement& replacement);

  private:
    OutputTarget target_;
    std::string temporary_;
    int fd_ = -1;
    bool pending_ = true;
};

// Replaces the file at `path` (or the end of its links) with `content` atomically and durably;
// a device, FIFO or other special file is written in place. Throws OutputFailure.
void writeFileAtomically(const std::string& path, const std::string& content);

// One output of a run. Nothing replaces an earlier file before commit.
class Output {
  public:
    virtual ~Output() = default;
    // Completes the output without touching its target: flushes, syncs and closes what was
    // written and checks that it can be put in place. Throws OutputFailure.
    virtual void prepare() = 0;
    // Puts the output in place, recording each replaced file.
    virtual void commit(Replacement& replacement) = 0;
};

// Every output of a run, put in place all together or not at all.
class OutputSet {
  public:
    void add(Output& output) { outputs_.push_back(&output); }
    // Prepares every output, then commits them all; a failure at any point leaves every earlier
    // file as it was. Throws OutputFailure.
    void commit();

  private:
    std::vector<Output*> outputs_;
};

// JSON Lines, one record per frame, into a file, a special file or ("-") onto stdout. A FIFO is
// opened once a reader has opened it, as open() does, and a FIFO or pipe is written as its reader
// takes the lines; a signal that asks the run to stop ends either wait (OutputInterrupted), the
// wait for a reader at once and the wait for one that takes nothing after a quarter second.
class LinesOutput : public Output {
  public:
    explicit LinesOutput(const std::string& path);
    ~LinesOutput() override;
    void write(const Record& record);
    // A record already written out as its text, without the newline.
    void writeLine(const std::string& line);
    void prepare() override;
    void commit(Replacement& replacement) override;

  private:
    void flush();

    std::string path_;
    std::unique_ptr<AtomicFile> file_;
    int inPlaceFd_ = -1;  // stdout or a special file, written line by line
    bool ownsFd_ = false;
    std::string buffer_;
};

enum class AnnotatedKind { PngSequence, Video };

// How an annotated-output path is written: a frame pattern (exactly one integer conversion, %d or
// %05d, see sources/framePattern.h) ending in .png makes a PNG sequence; any other path a video
// whose container and codec follow the extension (.mp4 and .mkv H.264, .avi Motion JPEG). Throws
// std::invalid_argument for anything else, saying why a path with a '%' is no pattern.
AnnotatedKind annotatedKind(const std::string& path);

// The size a video's frames are encoded at: frames of `size`, padded on the right and at the
// bottom to what the container's encoder takes. Both encoders subsample the colour 4:2:0, which
// needs an even width and height (an odd one is silently cut), and Motion JPEG overruns its
// buffers on frames under 8 px wide.
cv::Size encodedVideoSize(cv::Size size, const std::string& extension);

// The annotated frames, as shown in "Original", frame after frame. A video is written inside a
// private temporary directory beside its target, its frames padded to encodedVideoSize with their
// last column and row, so that the colour at the edge is not smeared with another;
// a PNG sequence is written frame by frame into one such directory, and its frames are moved to
// their names by commit.
class AnnotatedOutput : public Output {
  public:
    // `fps` is the frame rate written into a video.
    AnnotatedOutput(const std::string& path, double fps);
    ~AnnotatedOutput() override;
    void write(const cv::Mat& frame);
    // The frame to write on another thread. Its pixels move there when `frame` alone holds
    // them, `frame` taking a buffer given back earlier in their place (or none); otherwise they
    // are copied into such a buffer. Either way writing behind allocates no frame after the
    // first few.
    cv::Mat takeToWrite(cv::Mat& frame);
    // A copy's buffer, once written. Safe to call from another thread than copyToWrite's.
    void giveBack(cv::Mat&& copy);
    // Whether there is anything to put in place: a video needs at least one frame.
    bool hasFrames() const { return written_ > 0; }
    void prepare() override;
    void commit(Replacement& replacement) override;

  private:
    cv::Mat spareBuffer();
    std::string stagedFrame(int index) const;
    void writeFrame(const cv::Mat& frame);
    void writeVideoFrame(const cv::Mat& frame);
    void encode(const cv::Mat& frame);
    void openVideo(const cv::Size& size);
    void prepareVideo();
    void prepareFrames();

    std::string path_;
    AnnotatedKind kind_;
    FramePattern pattern_;
    double fps_;
    std::string directory_;  // the private temporary directory
    std::string video_;      // the video inside it
    OutputTarget videoTarget_;
    VideoEncoder writer_;
    cv::Size encoded_;
    cv::Mat padded_;
    int written_ = 0;
    bool prepared_ = false;
    std::vector<uchar> png_;
    std::mutex spareMutex_;
    std::vector<cv::Mat> spare_;
    // Where each frame of a sequence goes, as found when the frame was written.
    std::vector<OutputTarget> frameTargets_;
};
