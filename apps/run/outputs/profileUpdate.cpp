#include "outputs/profileUpdate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "options/colourProfile.h"
#include "outputs/outputs.h"

namespace {

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The lock on the profile's directory, which outlives the file that each update replaces. A
// directory that cannot be opened is updated without it.
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::string& directory)
        : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // Another update holds it only while it reads and replaces one small file.
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    int fd_;
};

}  // namespace

void updateProfileColour(const std::string& path, const std::string& colour,
                         const HsvBounds& bounds) {
    const OutputTarget target = resolveOutput(path);
    const DirectoryLock lock(directoryOf(target.path));
    ColourProfile now;
    struct stat st {};
    if (lstat(target.path.c_str(), &st) == 0) {
        try {
            now = loadColourProfile(target.path);
        } catch (const ProfileError& e) {
            throw OutputFailure("cannot update the profile " + path + ": " + e.what());
        }
    }
    writeFileAtomically(path, profileText(now, colour, bounds));
}
