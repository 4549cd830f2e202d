/*
 * Reads a small regular file whole, or throws a SettingsFileError that begins with the path. The
 * file is opened first and then examined through its descriptor, so the type and size checked
 * belong to the very file that is read. The size is tested twice, as fstat reports it and again as
 * the text grows.
 */
#include "options/boundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw SettingsFileError(path + ": " + why);
}

// Closes the descriptor on every way out, the throws of fail() included. Copying is deleted
// because two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::string readSettingsFile(const std::string& path, std::size_t limit) {
    // Non-blocking, so that a FIFO without a writer cannot hold the open; it is refused below.
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) fail(path, std::string("cannot read: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(file.get(), &st) != 0)
        fail(path, std::string("cannot read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail(path, "is " + kindOf(st.st_mode) + ", not a file");
    const auto tooLarge = [&] {
        fail(path, "is larger than " + std::to_string(limit / 1024) + " KiB, too large to be one");
    };
    if (static_cast<unsigned long long>(st.st_size) > limit) tooLarge();
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        // A signal that interrupts the read before a byte arrives is no failure: the same read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(path, std::string("cannot read: ") + std::strerror(errno));
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) tooLarge();
    }
    return text;
}
