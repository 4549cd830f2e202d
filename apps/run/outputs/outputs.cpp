#include "outputs/outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <set>

namespace {

// Lines collected before one write to a file; stdout and special files get every line at once.
constexpr std::size_t kBufferBytes = 1 << 16;
// The longest field width a frame-name pattern may give: any more makes no file name.
constexpr int kMaxFieldWidth = 255;

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The number of integer conversions (%d, %05d) in a printf pattern, or -1 when it holds any other
// conversion, which could not be filled with a frame index, or a width beyond a file name.
int integerConversions(const std::string& pattern) {
    int count = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        long width = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
            width = std::min<long>(width * 10 + (pattern[j] - '0'), kMaxFieldWidth + 1);
            ++j;
        }
        if (j >= pattern.size() || pattern[j] != 'd' || width > kMaxFieldWidth) return -1;
        ++count;
        i = j;
    }
    return count;
}

std::string cause() { return std::strerror(errno); }

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw OutputFailure("cannot write " + what + " " + path + ": " + cause());
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The mode a new file gets from open(): 0666 less the process's umask.
mode_t newFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& what,
              const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(what, path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void syncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("the directory", directory);
    const bool synced = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: it cannot be synced
    const int error = errno;
    close(fd);
    errno = error;
    if (!synced) fail("the directory", directory);
}

// A name beside `target` for a hard link to it, created exclusively.
std::string linkBeside(const std::string& target) {
    static std::minstd_rand random(static_cast<unsigned>(getpid()));
    const std::string directory = directoryOf(target) + "/";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = directory + ".copter-old-" + std::to_string(random());
        if (link(target.c_str(), name.c_str()) == 0) return name;
        if (errno != EEXIST) return "";
    }
    return "";
}

// A fresh directory, readable by this user only, beside `path`.
std::string privateDirectoryBeside(const std::string& path, const std::string& what) {
    std::string name = directoryOf(path) + "/.copter-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) fail(what, path);
    return name;
}

void removeDirectory(const std::string& directory) {
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((directory + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(directory.c_str());
}

int videoCodec(const std::string& extension) {
    if (extension == ".avi") return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    return cv::VideoWriter::fourcc('a', 'v', 'c', '1');
}

// Opens a special file for writing in place, never creating or truncating anything.
int openInPlace(const std::string& path, const std::string& what) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(what, path);
    return fd;
}

}  // namespace

OutputTarget resolveOutput(const std::string& path) {
    OutputTarget target;
    target.path = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (lstat(target.path.c_str(), &st) != 0) {
            if (errno != ENOENT) fail("to", path);
            target.mode = newFileMode();
            return target;
        }
        if (S_ISLNK(st.st_mode)) {
            if (links == 40) {
                errno = ELOOP;
                fail("to", path);
            }
            std::string link(PATH_MAX, '\0');
            const ssize_t length = readlink(target.path.c_str(), link.data(), link.size());
            if (length < 0) fail("to", path);
            link.resize(static_cast<std::size_t>(length));
            target.path = link.front() == '/' ? link : directoryOf(target.path) + "/" + link;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            fail("to", path);
        }
        target.exists = true;
        target.regular = S_ISREG(st.st_mode);
        target.mode = st.st_mode & 07777;
        target.owner = st.st_uid;
        target.group = st.st_gid;
        return target;
    }
}

Replacement::~Replacement() {
    if (!finished_) rollBack();
}

void Replacement::replace(const std::string& temporary, const std::string& target) {
    Step step{target, ""};
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) {
        // Without a link (a file system without them) the earlier file cannot come back.
        step.backup = linkBeside(target);
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (!step.backup.empty()) unlink(step.backup.c_str());
        errno = error;
        fail("the file", target);
    }
    steps_.push_back(std::move(step));
}

void Replacement::rollBack() noexcept {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        if (step->backup.empty()) {
            unlink(step->target.c_str());
        } else {
            std::rename(step->backup.c_str(), step->target.c_str());
        }
    }
    steps_.clear();
    finished_ = true;
}

void Replacement::done() {
    std::set<std::string> directories;
    for (const Step& step : steps_) directories.insert(directoryOf(step.target));
    // Until the renames are durable, the earlier files can still come back.
    for (const std::string& directory : directories) syncDirectory(directory);
    finished_ = true;
    for (const Step& step : steps_) {
        if (!step.backup.empty()) unlink(step.backup.c_str());
    }
    steps_.clear();
}

AtomicFile::AtomicFile(const OutputTarget& target, const std::string& suffix) : target_(target) {
    temporary_ = directoryOf(target_.path) + "/.copter-XXXXXX" + suffix;
    // mkostemps opens with O_CREAT | O_EXCL: a planted file or link makes it pick another name.
    fd_ = mkostemps(temporary_.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd_ < 0) fail("to", target_.path);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (pending_) unlink(temporary_.c_str());
}

void AtomicFile::write(const char* data, std::size_t size) {
    writeAll(fd_, data, size, "to", target_.path);
}

void AtomicFile::finish() {
    if (fd_ < 0) return;
    if (target_.exists) {
        // Keeping the owner is best effort: only root may give a file away.
        [[maybe_unused]] const int kept = fchown(fd_, target_.owner, target_.group);
    }
    if (fchmod(fd_, target_.mode) != 0 || fsync(fd_) != 0) fail("to", target_.path);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) fail("to", target_.path);
}

void AtomicFile::commit(Replacement& replacement) {
    finish();
    replacement.replace(temporary_, target_.path);
    pending_ = false;
}

void writeFileAtomically(const std::string& path, const std::string& content) {
    const OutputTarget target = resolveOutput(path);
    if (target.exists && !target.regular) {
        const int fd = openInPlace(target.path, "to");
        try {
            writeAll(fd, content.data(), content.size(), "to", path);
        } catch (...) {
            close(fd);
            throw;
        }
        if (close(fd) != 0) fail("to", path);
        return;
    }
    AtomicFile file(target);
    file.write(content.data(), content.size());
    Replacement replacement;
    file.commit(replacement);
    replacement.done();
}

void OutputSet::commit() {
    for (Output* output : outputs_) output->prepare();
    Replacement replacement;
    for (Output* output : outputs_) output->commit(replacement);
    replacement.done();
}

LinesOutput::LinesOutput(const std::string& path) : path_(path) {
    if (path_ == "-") {
        inPlaceFd_ = STDOUT_FILENO;
        return;
    }
    const OutputTarget target = resolveOutput(path_);
    if (target.exists && !target.regular) {
        inPlaceFd_ = openInPlace(target.path, "to");
        ownsFd_ = true;
    } else {
        file_ = std::make_unique<AtomicFile>(target);
    }
}

LinesOutput::~LinesOutput() {
    if (ownsFd_) close(inPlaceFd_);
}

void LinesOutput::write(const Record& record) { writeLine(record.dump()); }

void LinesOutput::writeLine(const std::string& line) {
    buffer_ += line;
    buffer_ += '\n';
    // A reader of stdout or of a FIFO sees every frame as soon as it is done.
    if (inPlaceFd_ >= 0 || buffer_.size() >= kBufferBytes) flush();
}

void LinesOutput::flush() {
    if (file_) {
        file_->write(buffer_.data(), buffer_.size());
    } else {
        writeAll(inPlaceFd_, buffer_.data(), buffer_.size(), "to", path_ == "-" ? "stdout" : path_);
    }
    buffer_.clear();
}

void LinesOutput::prepare() {
    flush();
    if (file_) file_->finish();
}

void LinesOutput::commit(Replacement& replacement) {
    if (file_) file_->commit(replacement);
}

AnnotatedKind annotatedKind(const std::string& path) {
    const int conversions = integerConversions(path);
    const std::string extension = lowerExtension(path);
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
                                    "as %05d, with a width of at most 255 (write a literal % as "
                                    "%%)");
    }
    if (extension != ".png") {
        throw std::invalid_argument("--annotated " + path +
                                    ": an image sequence is written as PNG and must end in .png");
    }
    return AnnotatedKind::PngSequence;
}

std::string framePath(const std::string& pattern, int index) {
    const int length = std::snprintf(nullptr, 0, pattern.c_str(), index);
    if (length < 0) {
        throw OutputFailure("cannot write the annotated frame " + std::to_string(index) + " of " +
                            pattern + ": " + cause());
    }
    std::string path(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(path.data(), path.size(), pattern.c_str(), index);
    path.resize(static_cast<std::size_t>(length));
    return path;
}

AnnotatedOutput::AnnotatedOutput(const std::string& path, double fps)
    : path_(path), kind_(annotatedKind(path)), fps_(fps) {
    if (kind_ == AnnotatedKind::Video) {
        videoTarget_ = resolveOutput(path_);
        if (videoTarget_.exists && !videoTarget_.regular) {
            errno = EINVAL;
            throw OutputFailure("cannot write the annotated video " + path_ +
                                ": it is not a regular file, and a video is written whole");
        }
        directory_ = privateDirectoryBeside(videoTarget_.path, "the annotated video");
        video_ = directory_ + "/video" + lowerExtension(path_);
    } else {
        const std::string first = framePath(path_, 0);
        directory_ = privateDirectoryBeside(resolveOutput(first).path, "the annotated frame");
    }
}

AnnotatedOutput::~AnnotatedOutput() {
    writer_.release();
    removeDirectory(directory_);
}

std::string AnnotatedOutput::stagedFrame(int index) const {
    return directory_ + "/" + std::to_string(index) + ".png";
}

void AnnotatedOutput::write(const cv::Mat& frame) {
    if (kind_ == AnnotatedKind::PngSequence) {
        const std::string staged = stagedFrame(written_);
        if (!cv::imencode(".png", frame, png_)) {
            throw OutputFailure("cannot encode the annotated frame " + framePath(path_, written_));
        }
        const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) fail("the annotated frame", framePath(path_, written_));
        try {
            writeAll(fd, reinterpret_cast<const char*>(png_.data()), png_.size(),
                     "the annotated frame", framePath(path_, written_));
        } catch (...) {
            close(fd);
            throw;
        }
        if (close(fd) != 0) fail("the annotated frame", framePath(path_, written_));
    } else {
        if (!writer_.isOpened()) {
            writer_.open(video_, cv::CAP_FFMPEG, videoCodec(lowerExtension(path_)), fps_,
                         frame.size());
            if (!writer_.isOpened()) {
                throw OutputFailure("cannot write the annotated video " + path_ +
                                    ": no encoder for it");
            }
        }
        writer_.write(frame);
    }
    ++written_;
}

void AnnotatedOutput::prepare() {
    if (prepared_) return;
    if (kind_ == AnnotatedKind::Video) {
        writer_.release();
        if (written_ == 0) return;
        // VideoWriter reports nothing: a video is complete only if it reads back with every
        // frame (a full disk leaves it without its index, or short).
        cv::VideoCapture check(video_, cv::CAP_FFMPEG);
        cv::Mat first;
        const double frames = check.isOpened() ? check.get(cv::CAP_PROP_FRAME_COUNT) : 0;
        if (!check.isOpened() || frames < written_ || !check.read(first)) {
            struct statvfs space {};
            const bool full = statvfs(directory_.c_str(), &space) == 0 && space.f_bavail == 0;
            throw OutputFailure("cannot write the annotated video " + path_ + ": " +
                                (full ? std::strerror(ENOSPC)
                                      : "the encoded video does not read back with its " +
                                            std::to_string(written_) + " frames"));
        }
        check.release();
        const int fd = open(video_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) fail("the annotated video", path_);
        if (videoTarget_.exists) {
            // Keeping the owner is best effort: only root may give a file away.
            [[maybe_unused]] const int kept = fchown(fd, videoTarget_.owner, videoTarget_.group);
        }
        const bool synced = fchmod(fd, videoTarget_.mode) == 0 && fsync(fd) == 0;
        const int error = errno;
        close(fd);
        errno = error;
        if (!synced) fail("the annotated video", path_);
    } else {
        for (int index = 0; index < written_; ++index) {
            const std::string target = framePath(path_, index);
            const OutputTarget resolved = resolveOutput(target);
            if (resolved.exists && !resolved.regular) {
                throw OutputFailure("cannot write the annotated frame " + target +
                                    ": it is not a regular file");
            }
            if (chmod(stagedFrame(index).c_str(), resolved.mode) != 0) {
                fail("the annotated frame", target);
            }
        }
        // One sync of the file system rather than one per frame of a long sequence.
        const int fd = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fail("the annotated frames", path_);
        const bool synced = syncfs(fd) == 0;
        const int error = errno;
        close(fd);
        errno = error;
        if (!synced) fail("the annotated frames", path_);
    }
    prepared_ = true;
}

void AnnotatedOutput::commit(Replacement& replacement) {
    prepare();
    if (kind_ == AnnotatedKind::Video) {
        if (written_ > 0) replacement.replace(video_, videoTarget_.path);
        return;
    }
    for (int index = 0; index < written_; ++index) {
        replacement.replace(stagedFrame(index), resolveOutput(framePath(path_, index)).path);
    }
}
