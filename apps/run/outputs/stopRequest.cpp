#include "outputs/stopRequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// What a signal handler may touch: lock-free atomics. The request is process-wide, as signals are.
std::atomic<int> requested{0};
std::atomic<int> readEnd{-1};
std::atomic<int> writeEnd{-1};

}  // namespace

void prepareStopRequests() {
    if (readEnd.load() >= 0) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    writeEnd.store(ends[1]);
    readEnd.store(ends[0]);
    if (requested.load() != 0) requestStop(requested.load());
}

void requestStop(int signal) noexcept {
    const int saved = errno;
    requested.store(signal);
    const int fd = writeEnd.load();
    // One byte is enough: the read end stays readable, and a full pipe already is.
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, "s", 1);
    }
    errno = saved;
}

int stopRequested() noexcept { return requested.load(); }

int stopRequestDescriptor() noexcept { return readEnd.load(); }
