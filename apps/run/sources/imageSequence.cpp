/*
 * Reads numbered picture files one by one, checking each before it is decoded. The constructor
 * settles the first index and counts the unbroken run of files; read then takes the file at first_
 * + position_ through readFrameFile, pngDamage and imdecode, and moves on only if all three
 * succeed. A failure is recorded by fail, which also closes the sequence, so later reads deliver
 * nothing until set picks a position again.
 */
#include "sources/imageSequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "sources/frameFiles.h"
#include "sources/pngCheck.h"

namespace {

// No frame of a recording comes near this; a larger file is refused before it is read.
constexpr off_t kMaxFrameFile = off_t{1} << 30;

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The whole of a frame's file, or why not. Opened without blocking, so that a FIFO in the place of
// a frame cannot hold the run; anything but a regular file is refused.
bool readFrameFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& cause,
                   bool& missing) {
    missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only ENOENT counts as missing, which lets read tell a gap or the end from a file that is
        // there but cannot be opened.
        missing = errno == ENOENT;
        cause = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool read = fstat(fd, &st) == 0;
    if (!read) {
        cause = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        cause = "not a regular file";
        read = false;
    } else if (st.st_size > kMaxFrameFile) {
        cause = "larger than 1 GiB, too large for a frame";
        read = false;
    }
    bytes.clear();
    if (read) bytes.reserve(static_cast<std::size_t>(st.st_size));
    unsigned char buffer[1 << 16];
    // The size from fstat only guides the reserve: the file may grow meanwhile, so the limit is
    // checked again on each chunk. A file of exactly 1 GiB still passes.
    while (read) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the call before any data came, so it is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            cause = std::strerror(errno);
            read = false;
        } else if (got == 0) {
            break;
        } else if (bytes.size() + static_cast<std::size_t>(got) >
                   static_cast<std::size_t>(kMaxFrameFile)) {
            cause = "larger than 1 GiB, too large for a frame";
            read = false;
        } else {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    }
    close(fd);
    return read;
}

}  // namespace

ImageSequence::ImageSequence(const FramePattern& pattern) : pattern_(pattern) {
    const std::string zero = framePathAt(pattern_, 0);
    if (!exists(zero)) {
        first_ = 1;
        if (!exists(framePathAt(pattern_, 1))) {
            openProblem_ = "neither " + zero + " nor " + framePathAt(pattern_, 1) + " is there";
            return;
        }
    }
    opened_ = true;
    for (const FrameFile& frame : existingFrames(pattern_)) {
        if (frame.index < first_) continue;
        // Counting relies on frames listed in ascending order. With first_ 1 and files 1, 2, 3 and
        // 5, length_ reaches 3, then 5 differs from 1 + 3 and the count stops.
        if (frame.index != first_ + length_) break;
        ++length_;
    }
}

// Leaves position_ on the frame that failed, so a caller can go past it by setting the position
// one higher.
bool ImageSequence::fail(End end, const std::string& file, const std::string& cause) {
    end_ = end;
    endFile_ = file;
    endCause_ = cause;
    opened_ = false;
    return false;
}

bool ImageSequence::read(cv::OutputArray image) {
    if (!opened_) return false;
    // Positions count from 0 whatever the first file's number: with first_ 1, position 4 is file
    // 5. length_ is not checked here, so files added after opening are read too.
    const int index = first_ + position_;
    const std::string path = framePathAt(pattern_, index);
    std::vector<unsigned char> bytes;
    std::string cause;
    bool missing = false;
    if (!readFrameFile(path, bytes, cause, missing)) {
        if (!missing) return fail(End::Unreadable, path, cause);
        return fail(laterFrameExists(pattern_, index) ? End::Missing : End::NoMoreFiles, path,
                    cause);
    }
    const std::string damage = pngDamage(bytes);
    if (!damage.empty()) return fail(End::Undecodable, path, damage);
    cv::Mat frame = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    if (frame.empty()) return fail(End::Undecodable, path, "not a picture that OpenCV can decode");
    size_ = frame.size();
    image.assign(frame);
    ++position_;
    return true;
}

double ImageSequence::get(int propId) const {
    switch (propId) {
        case cv::CAP_PROP_FRAME_COUNT:
            return length_;
        case cv::CAP_PROP_POS_FRAMES:
            return position_;
        case cv::CAP_PROP_FRAME_WIDTH:
            return size_.width;
        case cv::CAP_PROP_FRAME_HEIGHT:
            return size_.height;
        case cv::CAP_PROP_FPS:
            return 1;
        case cv::CAP_PROP_POS_MSEC:
            return 0;
        default:
            return -1;
    }
}

bool ImageSequence::set(int propId, double value) {
    // Written as !(value >= 0) so that NaN is refused as well. The upper bound also keeps the cast
    // to int in range; a fraction is cut off, 2.7 giving frame 2.
    if (propId != cv::CAP_PROP_POS_FRAMES || !openProblem_.empty() || !(value >= 0) ||
        value >= length_) {
        return false;
    }
    position_ = static_cast<int>(value);
    opened_ = true;
    end_ = End::None;
    endFile_.clear();
    endCause_.clear();
    return true;
}
