/*
 * Writes a run's results so that a file appears under its final name only once it is complete.
 * Output goes to a hidden temporary beside the target, and a commit renames it; a temporary never
 * committed is deleted with its PendingFile. Line and annotated outputs are opened first, written
 * frame by frame, then finished, and skipping the finish discards what went to files. Lines for
 * stdout bypass this and go straight out.
 */
#include "outputs.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

namespace {

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "run.d/out" has no extension, while
    // "Clip.MP4" gives ".mp4".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The number of integer conversions (%d, %05d) in a printf pattern, or -1 when it holds any other
// conversion, which could not be filled with a frame index.
int integerConversions(const std::string& pattern) {
    int count = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        // Both characters of %% are skipped, or the second would start a conversion: "%%d" counts
        // 0.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
        // Only digits may stand between % and d, so "%-3d", "%ld" and a trailing "%" all give -1.
        if (j >= pattern.size() || pattern[j] != 'd') return -1;
        ++count;
        i = j;
    }
    return count;
}

// The pattern must already have passed integerConversions with a count of one, since it is used as
// a printf format. The first call only measures: "f/%05d.png" with 7 gives 11 characters, the
// buffer takes 12 for the terminator, and the resize drops it again.
std::string framePath(const std::string& pattern, int index) {
    const int length = std::snprintf(nullptr, 0, pattern.c_str(), index);
    std::string path(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(path.data(), path.size(), pattern.c_str(), index);
    path.resize(static_cast<std::size_t>(length));
    return path;
}

std::string failure(const std::string& what, const std::string& path) {
    std::string message = "cannot write " + what + " " + path;
    // Clearing errno before an operation keeps an older error's text out of this message; at zero
    // no reason is added.
    if (errno != 0) message += ": " + std::string(std::strerror(errno));
    return message;
}

// Creates (or empties) the file, so that an unwritable place shows before the run starts.
void touch(const PendingFile& file, const std::string& what) {
    errno = 0;
    std::ofstream probe(file.temporary(), std::ios::binary | std::ios::trunc);
    if (!probe) throw OutputFailure(failure(what, file.target()));
}

int videoCodec(const std::string& extension) {
    if (extension == ".avi") return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    return cv::VideoWriter::fourcc('a', 'v', 'c', '1');
}

}  // namespace

// Only builds the names; no file is created here. The temporary shares the target's directory
// because a rename cannot cross file systems, and the process id keeps concurrent runs apart. For
// "out/a.mp4", suffix ".mp4" and process 42 it is "out/.a.mp4.42.tmp.mp4".
PendingFile::PendingFile(std::string target, const std::string& suffix)
    : target_(std::move(target)) {
    const std::size_t slash = target_.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temporary_ = directory + "." + name + "." + std::to_string(getpid()) + ".tmp" + suffix;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      pending_(other.pending_) {
    // Without this the moved-from object could still delete the file that the new owner is to
    // commit.
    other.pending_ = false;
}

PendingFile::~PendingFile() {
    if (pending_) std::remove(temporary_.c_str());
}

void PendingFile::commit() {
    errno = 0;
    // The rename replaces an existing target in one step. If it fails, pending_ stays true and the
    // destructor removes the temporary.
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw OutputFailure(failure("the file", target_));
    }
    pending_ = false;
}

void writeFileAtomically(const std::string& path, const std::string& content) {
    PendingFile file(path);
    errno = 0;
    std::ofstream out(file.temporary(), std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a full disk may show only here; the check and the rename must
    // come after it.
    out.close();
    if (!out) throw OutputFailure(failure("to", path));
    file.commit();
}

LinesOutput::LinesOutput(const std::string& path) : path_(path) {
    // A null file_ marks stdout from here on, for write and finish alike.
    if (path_ == "-") return;
    file_ = std::make_unique<PendingFile>(path_);
    errno = 0;
    stream_.open(file_->temporary(), std::ios::binary | std::ios::trunc);
    if (!stream_) throw OutputFailure(failure("to", path_));
}

void LinesOutput::write(const Record& record) {
    std::ostream& out = file_ ? static_cast<std::ostream&>(stream_) : std::cout;
    // Each line is flushed on stdout, so that a reader sees every frame as soon as it is done.
    out << record.dump() << '\n';
    if (!file_) out.flush();
    if (!out) throw OutputFailure(failure("to", path_ == "-" ? "stdout" : path_));
}

void LinesOutput::finish() {
    if (!file_) {
        std::cout.flush();
        return;
    }
    errno = 0;
    stream_.close();
    if (!stream_) throw OutputFailure(failure("to", path_));
    file_->commit();
}

AnnotatedKind annotatedKind(const std::string& path) {
    const int conversions = integerConversions(path);
    const std::string extension = lowerExtension(path);
    // A video path is used as it stands, not as a printf pattern, so even "a%%.mp4", with no
    // conversions, is refused below.
    if (conversions == 0 && path.find('%') == std::string::npos) {
        if (extension == ".mp4" || extension == ".mkv" || extension == ".avi") {
            return AnnotatedKind::Video;
        }
        throw std::invalid_argument("--annotated " + path +
                                    ": a video must end in .mp4, .mkv or .avi, or give a "
                                    "pattern such as frames/%05d.png for a PNG sequence");
    }
    if (conversions != 1) {
        throw std::invalid_argument("--annotated " + path +
                                    ": a PNG sequence needs exactly one integer conversion such "
                                    "as %05d (write a literal % as %%)");
    }
    if (extension != ".png") {
        throw std::invalid_argument("--annotated " + path +
                                    ": an image sequence is written as PNG and must end in .png");
    }
    return AnnotatedKind::PngSequence;
}

AnnotatedOutput::AnnotatedOutput(const std::string& path, double fps)
    : path_(path), kind_(annotatedKind(path)), fps_(fps) {
    if (kind_ == AnnotatedKind::Video) {
        // The suffix repeats the extension at the end of the temporary's name, where FFmpeg looks
        // to choose the container.
        video_ = std::make_unique<PendingFile>(path_, lowerExtension(path_));
        touch(*video_, "the annotated video");
    } else {
        // Frame 0 stands for the whole sequence in this trial; its temporary is removed at the end
        // of the block.
        const PendingFile probe(framePath(path_, 0));
        touch(probe, "the annotated frame");
    }
}

void AnnotatedOutput::write(const cv::Mat& frame) {
    if (kind_ == AnnotatedKind::PngSequence) {
        PendingFile file(framePath(path_, written_));
        std::vector<uchar> png;
        cv::imencode(".png", frame, png);
        errno = 0;
        std::ofstream out(file.temporary(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
        out.close();
        if (!out) throw OutputFailure(failure("the annotated frame", file.target()));
        // Frames stay under temporary names until finish, so a run that breaks off leaves no
        // partial sequence.
        frames_.push_back(std::move(file));
    } else {
        // The encoder needs the frame size, known only once the first frame arrives; later frames
        // must match it.
        if (!writer_.isOpened()) {
            writer_.open(video_->temporary(), cv::CAP_FFMPEG, videoCodec(lowerExtension(path_)),
                         fps_, frame.size());
            if (!writer_.isOpened()) {
                throw OutputFailure("cannot write the annotated video " + path_ +
                                    ": no encoder for it");
            }
        }
        writer_.write(frame);
    }
    ++written_;
}

bool AnnotatedOutput::finish() {
    if (kind_ == AnnotatedKind::PngSequence) {
        for (PendingFile& file : frames_) file.commit();
        return true;
    }
    // Releasing the writer completes the container, so it must precede the rename.
    writer_.release();
    // With no frame written the video is only the empty file from the constructor: it is left
    // uncommitted and false is returned.
    if (written_ == 0) return false;
    video_->commit();
    return true;
}
