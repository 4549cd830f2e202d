#pragma once

#include <string>
#include <vector>

#include "sources/framePattern.h"

// A frame of a pattern whose file exists.
struct FrameFile {
    int index = 0;
    std::string path;  // framePathAt(pattern, index)
};

// Every frame of a numbered pattern whose file exists now, by rising index, found by reading the
// directory that holds the conversion (one listing, however many frames) rather than by trying
// names one by one. A plain path gives itself as frame 0 when it exists.
std::vector<FrameFile> existingFrames(const FramePattern& pattern);

// Whether a frame after `index` exists.
bool laterFrameExists(const FramePattern& pattern, int index);
