#pragma once

#include <string>
#include <vector>

// A file a run reads or writes, by the option that names it.
struct NamedFile {
    std::string option;  // "--results", "--input", ...
    std::string path;    // "-" is stdout
    // The path may be a frame pattern (sources/framePattern.h) naming a sequence of files; a
    // path that is not one names one file, whatever it holds.
    bool sequence = false;
};

// Throws std::invalid_argument, naming both options, when two outputs lead to the same file or an
// output leads to an input, in any frame of a sequence: by the names, a file's path or a
// pattern's directory with every link and "..", "." resolved and the conversions compared for
// every index (shareAName), and by device and inode of the files already there.
void checkDistinctFiles(const std::vector<NamedFile>& inputs,
                        const std::vector<NamedFile>& outputs);
