#pragma once

#include <sys/types.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "outputs/records.h"

// An output that cannot be written; the message names its path and the cause.
class OutputFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where an output path leads once its symbolic links are followed.
struct OutputTarget {
    std::string path;      // the file itself: the path given, or the end of its links
    bool exists = false;   // whether something is there now
    bool regular = false;  // a regular file, replaced atomically; anything else is written in place
    mode_t mode = 0;       // the permission bits of what is there
    uid_t owner = 0;
    gid_t group = 0;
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
    // Renames `temporary` over `target`, keeping a hard link to the earlier file until done().
    void replace(const std::string& temporary, const std::string& target);
    // Puts every earlier file back, in reverse order; removes what had no earlier file.
    void rollBack() noexcept;
    // Keeps the new files: drops the links to the earlier ones and syncs the directories.
    void done();

  private:
    struct Step {
        std::string target;
        std::string backup;  // empty: there was no file before
    };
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

// JSON Lines, one record per frame, into a file, a special file or ("-") onto stdout.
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

// How an annotated-output path is written: a printf pattern with one integer conversion (%d,
// %05d, ...) and the extension .png makes a PNG sequence; a path without '%' a video whose
// container and codec follow the extension (.mp4 and .mkv H.264, .avi Motion JPEG). Throws
// std::invalid_argument for anything else, and for a field width that makes no file name.
AnnotatedKind annotatedKind(const std::string& path);

// The path of frame `index` of a printf pattern with one integer conversion. Throws OutputFailure
// when it cannot be formed.
std::string framePath(const std::string& pattern, int index);

// The annotated frames, as shown in "Original", frame after frame. A video is written inside a
// private temporary directory beside its target; a PNG sequence is written frame by frame into
// one such directory, and its frames are moved to their names by commit.
class AnnotatedOutput : public Output {
  public:
    // `fps` is the frame rate written into a video.
    AnnotatedOutput(const std::string& path, double fps);
    ~AnnotatedOutput() override;
    void write(const cv::Mat& frame);
    // Whether there is anything to put in place: a video needs at least one frame.
    bool hasFrames() const { return written_ > 0; }
    void prepare() override;
    void commit(Replacement& replacement) override;

  private:
    std::string stagedFrame(int index) const;

    std::string path_;
    AnnotatedKind kind_;
    double fps_;
    std::string directory_;  // the private temporary directory
    std::string video_;      // the video inside it
    OutputTarget videoTarget_;
    cv::VideoWriter writer_;
    int written_ = 0;
    bool prepared_ = false;
    std::vector<uchar> png_;
};
