#pragma once

#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "records.h"

// An output that cannot be written; the message names its path.
class OutputFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that replaces its target only when committed. It is written under a temporary name beside
// the target (same directory, so the rename is atomic) and renamed over the target by commit; it
// is removed if never committed, so a failed run leaves the previous target as it was.
class PendingFile {
  public:
    // `suffix` ends the temporary name, for writers that choose the format by the extension.
    explicit PendingFile(std::string target, const std::string& suffix = "");
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }
    void commit();

  private:
    std::string target_;
    std::string temporary_;
    bool pending_ = true;
};

// Replaces the file at `path` with `content` all at once: a reader sees the earlier file or the
// new one, never a part.
void writeFileAtomically(const std::string& path, const std::string& content);

// JSON Lines, one record per frame, into a file or ("-") onto stdout.
class LinesOutput {
  public:
    explicit LinesOutput(const std::string& path);
    void write(const Record& record);
    // Closes the file and puts it in place.
    void finish();

  private:
    std::string path_;
    std::unique_ptr<PendingFile> file_;
    std::ofstream stream_;
};

enum class AnnotatedKind { PngSequence, Video };

// How an annotated-output path is written: a printf pattern with one integer conversion (%d,
// %05d, ...) and the extension .png makes a PNG sequence; a path without '%' a video whose
// container and codec follow the extension (.mp4 and .mkv H.264, .avi Motion JPEG). Throws
// std::invalid_argument for anything else.
AnnotatedKind annotatedKind(const std::string& path);

// The annotated frames, as shown in "Original", frame after frame.
class AnnotatedOutput {
  public:
    // `fps` is the frame rate written into a video.
    AnnotatedOutput(const std::string& path, double fps);
    void write(const cv::Mat& frame);
    // Puts every file in place. Returns false, leaving the target untouched, when there was not
    // a single frame to make a video of.
    bool finish();

  private:
    std::string path_;
    AnnotatedKind kind_;
    double fps_;
    std::vector<PendingFile> frames_;
    std::unique_ptr<PendingFile> video_;
    cv::VideoWriter writer_;
    int written_ = 0;
};
