#include "outputs/outputChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "outputs/outputs.h"

namespace {

struct Identity {
    std::string path;  // resolved
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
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

Identity identify(const std::string& path) {
    Identity identity;
    struct stat st {};
    if (path == "-") {
        identity.path = "-";
        identity.exists = fstat(STDOUT_FILENO, &st) == 0;
    } else {
        identity.path = resolved(path);
        identity.exists = stat(path.c_str(), &st) == 0;
    }
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return identity;
}

bool same(const Identity& a, const Identity& b) {
    if (a.path == b.path) return true;
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// The identities a named file stands for: a sequence by its pattern and its first frames.
std::vector<Identity> identities(const NamedFile& file) {
    std::vector<Identity> all{identify(file.path)};
    if (file.sequence) {
        for (int index = 0; index < 2; ++index) {
            try {
                all.push_back(identify(framePath(file.path, index)));
            } catch (const OutputFailure&) {
                // A pattern that makes no name is refused where it is opened.
            }
        }
    }
    return all;
}

bool overlap(const std::vector<Identity>& a, const std::vector<Identity>& b) {
    for (const Identity& x : a) {
        for (const Identity& y : b) {
            if (same(x, y)) return true;
        }
    }
    return false;
}

}  // namespace

void checkDistinctFiles(const std::vector<NamedFile>& inputs,
                        const std::vector<NamedFile>& outputs) {
    std::vector<std::vector<Identity>> seen;
    for (const NamedFile& output : outputs) seen.push_back(identities(output));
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
        const std::vector<Identity> read = identities(input);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (overlap(read, seen[i])) {
                throw std::invalid_argument(outputs[i].option + " " + outputs[i].path +
                                            " names the input " + input.option + " " + input.path);
            }
        }
    }
}
