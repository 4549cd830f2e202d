#pragma once

#include <string>
#include <vector>

// A file a run reads or writes, by the option that names it.
struct NamedFile {
    std::string option;  // "--results", "--input", ...
    std::string path;    // "-" is stdout; a path with a printf conversion names a sequence
    bool sequence = false;
};

// Throws std::invalid_argument, naming both options, when two outputs lead to the same file or an
// output leads to an input: by the path with every link and "..", "." resolved, and by device
// and inode where the file exists.
void checkDistinctFiles(const std::vector<NamedFile>& inputs,
                        const std::vector<NamedFile>& outputs);
