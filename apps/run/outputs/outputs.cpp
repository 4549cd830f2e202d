#include "outputs/outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <set>

#include "outputs/stopRequest.h"
#include "sources/libavVideo.h"

namespace {

// Lines collected before one write to a file; stdout and special files get every line at once.
constexpr std::size_t kBufferBytes = 1 << 16;
// How long the reader of a FIFO or a pipe may take nothing once the run is asked to stop.
constexpr int kStopGraceMs = 250;
// How often a FIFO without a reader is tried again, and the stop looked for meanwhile.
constexpr int kReaderWaitMs = 50;
// The frame rates a video can be written at: below this FFmpeg's time base becomes zero.
constexpr double kMinVideoFps = 0.01;

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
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

// A file or directory beside the target could not be created: the directory is to blame, and
// the message says so rather than blaming the file.
[[noreturn]] void failBeside(const std::string& what, const std::string& path,
                             const std::string& kind) {
    throw OutputFailure("cannot write " + what + " " + path + ": cannot create " + kind + " in " +
                        directoryOf(path) + ": " + cause());
}

[[noreturn]] void interrupted(const std::string& what, const std::string& path,
                              const std::string& waiting) {
    throw OutputInterrupted("cannot write " + what + " " + path + ": signal " +
                            std::to_string(stopRequested()) + " stopped the run while it waited " +
                            waiting);
}

// Another run's doing, found at commit: the earlier files are all put back.
[[noreturn]] void refuse(const std::string& target, const std::string& why) {
    throw OutputFailure("cannot put " + target + " in place: " + why +
                        "; this run put nothing in place");
}

bool sameFile(const struct stat& st, const OutputTarget& expected) {
    return st.st_dev == expected.device && st.st_ino == expected.inode &&
           st.st_ctim.tv_sec == expected.changed.tv_sec &&
           st.st_ctim.tv_nsec == expected.changed.tv_nsec;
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

// Writes to a FIFO, a pipe, a terminal or a device as its reader takes the bytes, in pieces that
// fit a pipe, so that the wait is a poll() that a stop request can end.
void writeInPlace(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        pollfd waits[2] = {{fd, POLLOUT, 0}, {stopRequestDescriptor(), POLLIN, 0}};
        const bool stopping = stopRequested() != 0;
        const nfds_t count = stopping || waits[1].fd < 0 ? 1 : 2;
        const int ready = poll(waits, count, stopping ? kStopGraceMs : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) fail("to", path);
        if (ready == 0) interrupted("to", path, "for its reader to take what it wrote");
        if (waits[0].revents == 0) continue;
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fail("to", path);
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
    if (mkdtemp(name.data()) == nullptr) failBeside(what, path, "a directory");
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

// A FIFO is opened once it has a reader: tried without blocking until then, so that a stop
// request ends the wait whichever thread the signal reached. The descriptor stays non-blocking.
int openFifo(const std::string& path, const std::string& what) {
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) return fd;
        if (errno != ENXIO && errno != EINTR) fail(what, path);
        if (stopRequested() != 0) interrupted(what, path, "for a reader to open it");
        pollfd stop{stopRequestDescriptor(), POLLIN, 0};
        poll(&stop, stop.fd < 0 ? 0 : 1, kReaderWaitMs);
    }
}

// Opens a special file for writing in place, never creating or truncating anything.
int openInPlace(const std::string& path, const std::string& what) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return openFifo(path, what);
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) fail(what, path);
        if (stopRequested() != 0) interrupted(what, path, "to open it");
    }
}

// Puts `temporary` where nothing was: a hard link cannot replace a file that appeared meanwhile.
void placeNew(const std::string& temporary, const std::string& target) {
    if (link(temporary.c_str(), target.c_str()) == 0) {
        unlink(temporary.c_str());
        return;
    }
    if (errno == EEXIST) refuse(target, "a file was put there after this run started");
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) fail("the file", target);
    // A file system without hard links: the check and the rename are two steps.
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) {
        refuse(target, "a file was put there after this run started");
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) fail("the file", target);
}

// The earlier file, locked against another run's commit, after checking that it is still the
// one that was there when this run started. -1 where it cannot be opened or locked (the check
// still holds then).
int lockEarlier(const OutputTarget& expected) {
    const std::string& target = expected.path;
    int fd = open(target.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        fd = -1;
        if (held) refuse(target, "another run is putting its files there at the same time");
    }
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !sameFile(st, expected)) {
        if (fd >= 0) close(fd);
        refuse(target, "it was replaced after this run started, by another run or by hand");
    }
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
        target.device = st.st_dev;
        target.inode = st.st_ino;
        target.changed = st.st_ctim;
        return target;
    }
}

Replacement::~Replacement() {
    if (!finished_) rollBack();
}

void Replacement::replace(const std::string& temporary, const OutputTarget& expected) {
    const std::string& target = expected.path;
    if (!expected.exists) {
        placeNew(temporary, target);
        steps_.push_back(Step{target, "", -1});
        return;
    }
    Step step{target, "", lockEarlier(expected)};
    // Without a link (a file system without them) the earlier file cannot come back.
    step.backup = linkBeside(target);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (!step.backup.empty()) unlink(step.backup.c_str());
        if (step.lock >= 0) close(step.lock);
        errno = error;
        fail("the file", target);
    }
    steps_.push_back(std::move(step));
}

void Replacement::unlock() noexcept {
    for (Step& step : steps_) {
        if (step.lock >= 0) close(step.lock);
        step.lock = -1;
    }
}

void Replacement::rollBack() noexcept {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        if (step->backup.empty()) {
            unlink(step->target.c_str());
        } else {
            std::rename(step->backup.c_str(), step->target.c_str());
        }
    }
    unlock();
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
    unlock();
    steps_.clear();
}

AtomicFile::AtomicFile(const OutputTarget& target, const std::string& suffix) : target_(target) {
    temporary_ = directoryOf(target_.path) + "/.copter-XXXXXX" + suffix;
    // mkostemps opens with O_CREAT | O_EXCL: a planted file or link makes it pick another name.
    fd_ = mkostemps(temporary_.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd_ < 0) failBeside("to", target_.path, "a file");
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
    replacement.replace(temporary_, target_);
    pending_ = false;
}

void writeFileAtomically(const std::string& path, const std::string& content) {
    const OutputTarget target = resolveOutput(path);
    if (target.exists && !target.regular) {
        const int fd = openInPlace(target.path, "to");
        try {
            writeInPlace(fd, content.data(), content.size(), path);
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
        writeInPlace(inPlaceFd_, buffer_.data(), buffer_.size(), path_ == "-" ? "stdout" : path_);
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
    const FramePattern pattern = parseFramePattern(path);
    const std::string extension = lowerExtension(path);
    if (pattern.numbered) {
        if (extension != ".png") {
            throw std::invalid_argument(
                "--annotated " + path +
                ": an image sequence is written as PNG and must end in .png");
        }
        return AnnotatedKind::PngSequence;
    }
    if (extension == ".mp4" || extension == ".mkv" || extension == ".avi")
        return AnnotatedKind::Video;
    if (!pattern.plainBecause.empty()) {
        throw std::invalid_argument("--annotated " + path +
                                    ": a PNG sequence needs exactly one integer conversion such as "
                                    "%05d, with a width of at most " +
                                    std::to_string(kMaxFrameWidth) + ", and " +
                                    pattern.plainBecause + " (write a literal % as %%)");
    }
    throw std::invalid_argument("--annotated " + path +
                                ": a video must end in .mp4, .mkv or .avi, or give a pattern such "
                                "as frames/%05d.png for a PNG sequence");
}

cv::Size encodedVideoSize(cv::Size size, const std::string& extension) {
    const int minWidth = extension == ".avi" ? 8 : 2;
    const auto even = [](int n) { return n + (n & 1); };
    return cv::Size(even(std::max(size.width, minWidth)), even(std::max(size.height, 2)));
}

AnnotatedOutput::AnnotatedOutput(const std::string& path, double fps)
    : path_(path), kind_(annotatedKind(path)), pattern_(parseFramePattern(path)), fps_(fps) {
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
        const std::string first = framePathAt(pattern_, 0);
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
        writeFrame(frame);
    } else {
        writeVideoFrame(frame);
    }
    ++written_;
}

cv::Mat AnnotatedOutput::spareBuffer() {
    const std::lock_guard<std::mutex> lock(spareMutex_);
    if (spare_.empty()) return {};
    cv::Mat spare = std::move(spare_.back());
    spare_.pop_back();
    return spare;
}

cv::Mat AnnotatedOutput::takeToWrite(cv::Mat& frame) {
    cv::Mat taken = spareBuffer();
    // A frame that nothing else holds, not even a UMat, is not read again: the caller fills
    // the buffer it gets in return with the next one.
    const bool alone = frame.u != nullptr && frame.u->refcount == 1 && frame.u->urefcount == 0;
    if (alone) {
        cv::swap(taken, frame);
    } else {
        frame.copyTo(taken);
    }
    return taken;
}

void AnnotatedOutput::giveBack(cv::Mat&& copy) {
    const std::lock_guard<std::mutex> lock(spareMutex_);
    spare_.push_back(std::move(copy));
}

void AnnotatedOutput::writeFrame(const cv::Mat& frame) {
    const std::string target = framePathAt(pattern_, written_);
    // Where the frame goes, and what is there now, for the commit.
    const OutputTarget resolved = resolveOutput(target);
    if (resolved.exists && !resolved.regular) {
        throw OutputFailure("cannot write the annotated frame " + target +
                            ": it is not a regular file");
    }
    if (!cv::imencode(".png", frame, png_)) {
        throw OutputFailure("cannot encode the annotated frame " + target);
    }
    const int fd =
        open(stagedFrame(written_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("the annotated frame", target);
    try {
        writeAll(fd, reinterpret_cast<const char*>(png_.data()), png_.size(), "the annotated frame",
                 target);
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0) fail("the annotated frame", target);
    frameTargets_.push_back(resolved);
}

void AnnotatedOutput::openVideo(const cv::Size& size) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", fps_);
    if (!std::isfinite(fps_) || fps_ < kMinVideoFps) {
        throw OutputFailure("cannot write the annotated video " + path_ + ": a video cannot be " +
                            "written at " + rate + " frames per second");
    }
    // Created here first: when the file cannot be, FFmpeg would not say why (too many open
    // files, say).
    const int fd = open(video_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("the annotated video", path_);
    close(fd);
    const std::string extension = lowerExtension(path_);
    encoded_ = encodedVideoSize(size, extension);
    std::string problem;
    if (!writer_.open(video_, extension, fps_, encoded_, problem)) {
        throw OutputFailure("cannot write the annotated video " + path_ + ": FFmpeg opened no " +
                            "encoder for " + std::to_string(encoded_.width) + "x" +
                            std::to_string(encoded_.height) + " frames at " + rate +
                            " frames per second" + (problem.empty() ? "" : " (" + problem + ")"));
    }
}

void AnnotatedOutput::writeVideoFrame(const cv::Mat& frame) {
    if (!writer_.isOpened()) openVideo(frame.size());
    if (frame.size() == encoded_) {
        encode(frame);
        return;
    }
    if (frame.cols > encoded_.width || frame.rows > encoded_.height) {
        throw OutputFailure("cannot write the annotated video " + path_ + ": a frame of " +
                            std::to_string(frame.cols) + "x" + std::to_string(frame.rows) +
                            " follows frames of another size");
    }
    cv::copyMakeBorder(frame, padded_, 0, encoded_.height - frame.rows, 0,
                       encoded_.width - frame.cols, cv::BORDER_REPLICATE);
    encode(padded_);
}

void AnnotatedOutput::encode(const cv::Mat& frame) {
    std::string problem;
    if (!writer_.write(frame, problem)) {
        throw OutputFailure("cannot write the annotated video " + path_ + ": frame " +
                            std::to_string(written_) + ": " + problem);
    }
}

void AnnotatedOutput::prepare() {
    if (prepared_) return;
    if (kind_ == AnnotatedKind::Video) {
        prepareVideo();
    } else {
        prepareFrames();
    }
    prepared_ = true;
}

void AnnotatedOutput::prepareVideo() {
    const bool finished = writer_.release();
    if (written_ == 0) return;
    // OpenCV's writer reports nothing: a video is complete only if it reads back with every frame
    // (a full disk leaves it without its index, or short). Its first frame is decoded on one
    // thread: a decoder on frame threads would decode a frame for each before giving the first.
    LibavVideoOptions oneThread;
    oneThread.decoderThreads = 1;
    std::unique_ptr<cv::VideoCapture> check = LibavVideo::open(video_, oneThread);
    if (!check) check = std::make_unique<cv::VideoCapture>(video_, cv::CAP_FFMPEG);
    cv::Mat first;
    const double frames = check->isOpened() ? check->get(cv::CAP_PROP_FRAME_COUNT) : 0;
    if (!finished || !check->isOpened() || frames < written_ || !check->read(first)) {
        struct statvfs space {};
        const bool full = statvfs(directory_.c_str(), &space) == 0 && space.f_bavail == 0;
        throw OutputFailure("cannot write the annotated video " + path_ + ": " +
                            (full ? std::strerror(ENOSPC)
                                  : "the encoded video does not read back with its " +
                                        std::to_string(written_) + " frames"));
    }
    check.reset();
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
}

void AnnotatedOutput::prepareFrames() {
    for (int index = 0; index < written_; ++index) {
        const OutputTarget& target = frameTargets_[static_cast<std::size_t>(index)];
        if (chmod(stagedFrame(index).c_str(), target.mode) != 0) {
            fail("the annotated frame", framePathAt(pattern_, index));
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

void AnnotatedOutput::commit(Replacement& replacement) {
    prepare();
    if (kind_ == AnnotatedKind::Video) {
        if (written_ > 0) replacement.replace(video_, videoTarget_);
        return;
    }
    for (int index = 0; index < written_; ++index) {
        replacement.replace(stagedFrame(index), frameTargets_[static_cast<std::size_t>(index)]);
    }
}
