#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

struct AVIOContext;

// A file FFmpeg reads through an I/O context of this class's, which also maps the file into memory
// so that a frame need not be read by FFmpeg at all: its bytes are used where they lie in the file,
// and what of a frame is never looked at (outside a region of interest) is never read. The mapping
// is private: a frame drawn on is changed in this process alone, page by page as it is written,
// which costs more than reading the frame would: such frames are for a reader that only looks.
// As with any mapped file, a file cut short while one of its frames is held ends the process
// (SIGBUS); one cut short before a frame is taken gives that frame read, the bytes gone as zeros.
class MappedInput : public std::enable_shared_from_this<MappedInput> {
  public:
    // Null when the file cannot be opened or mapped (an empty one, say).
    static std::shared_ptr<MappedInput> open(const std::string& path);
    ~MappedInput();
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;

    AVIOContext* io() const { return io_; }

    // While on, a read that FFmpeg makes straight into its destination, past the context's buffer
    // (as it does for anything longer than the buffer, such as a raw frame), is only noted. Off,
    // every read is done.
    void deferReads(bool on) { defer_ = on; }
    // Called after every packet read while deferring, with the packet's bytes. When the read left
    // undone was the packet's tail, its head is the file's and it is `frame`'s size of BGR pixels:
    // a Mat over the packet's bytes where they lie in the file, held like any Mat. Otherwise an
    // empty Mat, and the packet's read is done if it was left undone.
    cv::Mat settle(std::uint8_t* data, int size, cv::Size frame);

  private:
    MappedInput() = default;
    static int readPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    int read(std::uint8_t* buffer, int size);
    // A frame given up: the pages no frame still held shares are dropped from the process.
    void release(std::int64_t offset, std::int64_t size);

    int fd_ = -1;
    std::uint8_t* map_ = nullptr;
    std::int64_t mapped_ = 0;
    AVIOContext* io_ = nullptr;
    std::int64_t position_ = 0;
    bool defer_ = false;
    // The read noted last and not done: its destination, its place in the file and its length.
    struct Deferred {
        std::uint8_t* into = nullptr;
        std::int64_t offset = 0;
        int size = 0;
    } deferred_;
    // The frames over the mapping still held, as offset and size. Frames go on any thread.
    std::mutex heldMutex_;
    std::vector<std::pair<std::int64_t, std::int64_t>> held_;
};
