#include "sources/frameFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The index whose number the pattern prints as `field`, if any.
std::optional<int> indexOf(const FramePattern& pattern, const std::string& field) {
    const std::size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    long long value = 0;
    for (std::size_t i = first; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return std::nullopt;
        value = value * 10 + (field[i] - '0');
        if (value > INT_MAX) return std::nullopt;
    }
    // Printed again, so that only the pattern's own spelling of the number matches ("7" is not
    // frame 7 of %03d).
    const FramePattern bare{true, "", "", pattern.width, pattern.zeroPadded, ""};
    if (framePathAt(bare, static_cast<int>(value)) != field) return std::nullopt;
    return static_cast<int>(value);
}

// Where the conversion's name lies: the directory to list (as the pattern writes it, with its
// '/'), the start and the end of the entry's name around the number, and the rest of the path
// after that entry.
struct Parts {
    std::string directory;
    std::string head;
    std::string tail;
    std::string rest;
};

Parts partsOf(const FramePattern& pattern) {
    Parts parts;
    const std::size_t slash = pattern.prefix.find_last_of('/');
    parts.directory = slash == std::string::npos ? "" : pattern.prefix.substr(0, slash + 1);
    parts.head = pattern.prefix.substr(parts.directory.size());
    const std::size_t next = pattern.suffix.find('/');
    parts.tail = pattern.suffix.substr(0, next);
    parts.rest = next == std::string::npos ? "" : pattern.suffix.substr(next);
    return parts;
}

}  // namespace

std::vector<FrameFile> existingFrames(const FramePattern& pattern) {
    if (!pattern.numbered) {
        if (!exists(pattern.prefix)) return {};
        return {FrameFile{0, pattern.prefix}};
    }
    const Parts parts = partsOf(pattern);
    std::vector<FrameFile> found;
    DIR* dir = opendir(parts.directory.empty() ? "." : parts.directory.c_str());
    if (dir == nullptr) return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= parts.head.size() + parts.tail.size() ||
            name.compare(0, parts.head.size(), parts.head) != 0 ||
            name.compare(name.size() - parts.tail.size(), parts.tail.size(), parts.tail) != 0) {
            continue;
        }
        const std::string field =
            name.substr(parts.head.size(), name.size() - parts.head.size() - parts.tail.size());
        const std::optional<int> index = indexOf(pattern, field);
        if (!index) continue;
        const std::string path = parts.directory + name + parts.rest;
        if (parts.rest.empty() || exists(path)) found.push_back(FrameFile{*index, path});
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const FrameFile& a, const FrameFile& b) { return a.index < b.index; });
    return found;
}

bool laterFrameExists(const FramePattern& pattern, int index) {
    const std::vector<FrameFile> frames = existingFrames(pattern);
    return !frames.empty() && frames.back().index > index;
}
