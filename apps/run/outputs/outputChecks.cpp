#include "outputs/outputChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "outputs/outputs.h"
#include "sources/frameFiles.h"
#include "sources/framePattern.h"

namespace {

using FileId = std::pair<dev_t, ino_t>;

// What a named file stands for: the names it writes or reads, as a pattern whose directory is
// resolved, and the files already there under those names, by device and inode (a link or a hard
// link under another name is the same file).
struct Identity {
    FramePattern names;
    std::set<FileId> files;
};

// The path with its links and its "." and ".." resolved as far as it exists.
std::string resolved(const std::string& path) {
    std::error_code error;
    std::filesystem::path end = path;
    try {
        end = resolveOutput(path).path;
    } catch (const OutputFailure&) {
        // A directory or a loop of links: compared by its text, and refused when it is opened.
    }
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(end, error);
    return error ? end.lexically_normal().string() : canonical.string();
}

// The pattern with the directory before its conversion resolved, so that two spellings of one
// directory compare equal.
FramePattern resolvedPattern(FramePattern pattern) {
    const std::size_t slash = pattern.prefix.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : pattern.prefix.substr(0, slash);
    const std::string head =
        slash == std::string::npos ? pattern.prefix : pattern.prefix.substr(slash + 1);
    std::error_code error;
    const std::filesystem::path canonical =
        std::filesystem::weakly_canonical(directory.empty() ? "/" : directory, error);
    std::string base =
        error ? std::filesystem::path(directory).lexically_normal().string() : canonical.string();
    if (base.empty() || base.back() != '/') base += '/';
    pattern.prefix = base + head;
    return pattern;
}

void addFile(std::set<FileId>& files, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) files.insert({st.st_dev, st.st_ino});
}

Identity identify(const NamedFile& file) {
    Identity identity;
    if (file.path == "-") {
        identity.names.prefix = "-";
        struct stat st {};
        if (fstat(STDOUT_FILENO, &st) == 0) identity.files.insert({st.st_dev, st.st_ino});
        return identity;
    }
    const FramePattern pattern = file.sequence ? parseFramePattern(file.path) : FramePattern{};
    if (!pattern.numbered) {
        identity.names.prefix = resolved(file.path);
        addFile(identity.files, file.path);
        return identity;
    }
    identity.names = resolvedPattern(pattern);
    for (const FrameFile& frame : existingFrames(pattern)) addFile(identity.files, frame.path);
    return identity;
}

bool overlap(const Identity& a, const Identity& b) {
    if (shareAName(a.names, b.names)) return true;
    for (const FileId& file : a.files) {
        if (b.files.count(file) > 0) return true;
    }
    return false;
}

}  // namespace

void checkDistinctFiles(const std::vector<NamedFile>& inputs,
                        const std::vector<NamedFile>& outputs) {
    std::vector<Identity> seen;
    for (const NamedFile& output : outputs) seen.push_back(identify(output));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (overlap(seen[i], seen[j])) {
                throw std::invalid_argument(outputs[j].option + " " + outputs[j].path + " and " +
                                            outputs[i].option + " " + outputs[i].path +
                                            " name the same file");
            }
        }
    }
    for (const NamedFile& input : inputs) {
        const Identity read = identify(input);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (overlap(read, seen[i])) {
                throw std::invalid_argument(outputs[i].option + " " + outputs[i].path +
                                            " names the input " + input.option + " " + input.path);
            }
        }
    }
}
