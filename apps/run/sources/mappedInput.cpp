#include "sources/mappedInput.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sources/heldMat.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

// As FFmpeg's file protocol buffers a file.
constexpr int kBufferSize = 32768;
// Frames' pages leave the process in aligned blocks of a huge page's size (2 MiB on x86-64): the
// kernel maps a block of a file cached in huge folios with one entry, until part of the block is
// dropped; then it maps the rest a page at a time, and dropping it takes a page table's worth of
// work and a flush of every processor's TLB.
constexpr std::int64_t kReleaseBlock = std::int64_t{2} << 20;

// What there is of `size` bytes at `offset`, as FFmpeg's file protocol reads: 0 at the end.
std::int64_t readAt(int fd, std::uint8_t* buffer, int size, std::int64_t offset) {
    ssize_t got;
    do {
        got = pread(fd, buffer, std::size_t(size), offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

std::shared_ptr<MappedInput> MappedInput::open(const std::string& path) {
    std::shared_ptr<MappedInput> input(new MappedInput);
    input->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (input->fd_ < 0 || fstat(input->fd_, &st) != 0 || st.st_size <= 0) return nullptr;
    void* map =
        mmap(nullptr, std::size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, input->fd_, 0);
    if (map == MAP_FAILED) return nullptr;
    input->map_ = static_cast<std::uint8_t*>(map);
    input->mapped_ = st.st_size;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (!buffer) return nullptr;
    input->io_ = avio_alloc_context(buffer, kBufferSize, 0, input.get(), &MappedInput::readPacket,
                                    nullptr, &MappedInput::seek);
    if (!input->io_) {
        av_free(buffer);
        return nullptr;
    }
    return input;
}

MappedInput::~MappedInput() {
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
    if (map_) munmap(map_, std::size_t(mapped_));
    if (fd_ >= 0) close(fd_);
}

int MappedInput::readPacket(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<MappedInput*>(opaque)->read(buffer, size);
}

std::int64_t MappedInput::seek(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<MappedInput*>(opaque);
    struct stat st {};
    if (whence == AVSEEK_SIZE) return fstat(input->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    std::int64_t position = offset;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            position += input->position_;
            break;
        case SEEK_END:
            if (fstat(input->fd_, &st) != 0) return AVERROR(errno);
            position += st.st_size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (position < 0) return AVERROR(EINVAL);
    input->position_ = position;
    return position;
}

int MappedInput::read(std::uint8_t* buffer, int size) {
    // A read noted and not settled belonged to a packet FFmpeg dropped.
    deferred_ = {};
    const bool intoOwnBuffer = buffer >= io_->buffer && buffer < io_->buffer + io_->buffer_size;
    if (defer_ && !intoOwnBuffer && size > 0 && position_ + size <= mapped_) {
        deferred_ = {buffer, position_, size};
        position_ += size;
        return size;
    }
    // A file that grew since it was mapped is read on past the mapping.
    const std::int64_t got = readAt(fd_, buffer, size, position_);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    position_ += got;
    return int(got);
}

cv::Mat MappedInput::settle(std::uint8_t* data, int size, cv::Size frame) {
    const Deferred deferred = std::exchange(deferred_, {});
    const bool tail = deferred.into && data && deferred.into >= data &&
                      deferred.into + deferred.size == data + size;
    if (!tail) return {};
    const std::int64_t head = deferred.into - data;
    const std::int64_t offset = deferred.offset - head;
    // A file cut short since it was mapped would end the process where the frame is read.
    struct stat st {};
    const bool whole = fstat(fd_, &st) == 0 && st.st_size >= deferred.offset + deferred.size;
    const bool inFile =
        whole && offset >= 0 && std::memcmp(data, map_ + offset, std::size_t(head)) == 0;
    if (!inFile || std::int64_t{frame.width} * frame.height * 3 != size) {
        // FFmpeg was told the bytes were read: what the file no longer has is zeros.
        const std::int64_t got =
            std::max<std::int64_t>(0, readAt(fd_, deferred.into, deferred.size, deferred.offset));
        std::memset(deferred.into + got, 0, std::size_t(deferred.size - got));
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(heldMutex_);
        held_.emplace_back(offset, size);
    }
    std::shared_ptr<MappedInput> self = shared_from_this();
    return heldMat(frame, CV_8UC3, map_ + offset, std::size_t(frame.width) * 3,
                   [self, offset, size] { self->release(offset, size); });
}

void MappedInput::release(std::int64_t offset, std::int64_t size) {
    std::lock_guard<std::mutex> lock(heldMutex_);
    held_.erase(std::find(held_.begin(), held_.end(), std::make_pair(offset, size)));
    const auto shared = [&](std::int64_t start) {
        return std::any_of(held_.begin(), held_.end(), [&](const auto& frame) {
            return frame.first < start + kReleaseBlock && frame.first + frame.second > start;
        });
    };
    std::int64_t first = offset / kReleaseBlock * kReleaseBlock;
    std::int64_t end = (offset + size + kReleaseBlock - 1) / kReleaseBlock * kReleaseBlock;
    // A block at either end may also hold a frame still held: it goes with the last of them.
    if (first < end && shared(first)) first += kReleaseBlock;
    if (first < end && shared(end - kReleaseBlock)) end -= kReleaseBlock;
    end = std::min(end, mapped_);
    if (first < end) madvise(map_ + first, std::size_t(end - first), MADV_DONTNEED);
}
