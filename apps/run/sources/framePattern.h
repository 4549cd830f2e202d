#pragma once

#include <climits>
#include <string>

// The widest field a frame pattern may ask for, in digits: a frame index has at most ten, and a
// wider field only pads every name.
constexpr int kMaxFrameWidth = 9;

// A path as the name of a sequence of frames. It is numbered when it holds exactly one integer
// conversion, %d, %Nd or %0Nd with N at most kMaxFrameWidth, besides any number of %%, which
// stand for a literal '%'; every other path is plain, one name for every frame. The name of frame
// n is prefix + n printed as the conversion prints it + suffix.
struct FramePattern {
    bool numbered = false;
    // Numbered: the text before and after the conversion, with each %% made a '%'. Plain: the
    // path as given in prefix, and suffix empty.
    std::string prefix;
    std::string suffix;
    int width = 0;            // the minimum field width; 0 when the conversion gives none
    bool zeroPadded = false;  // padded with '0' (%0Nd), else with ' '
    // For a plain path that holds a '%': why it is no pattern, a phrase such as "%s is not an
    // integer conversion such as %05d", for the caller's message. Empty for any other path.
    std::string plainBecause;
};

// Reads a path as a frame pattern. Never fails: what is not a pattern is a plain path.
FramePattern parseFramePattern(const std::string& path);

// The name of frame `index`, exactly as printf prints the pattern's conversion with it (a plain
// path gives its path).
std::string framePathAt(const FramePattern& pattern, int index);

// Whether a frame of a, with an index in 0..lastIndex, and a frame of b, in the same range, can
// have the same name: exact, from the patterns' parts, not from sample frames. The comparison is
// on the text alone; the caller resolves each pattern's directory (a realpath of the text up to
// the prefix's last '/') and puts it in the prefix first. A conversion inside a directory name is
// compared as text as well.
bool shareAName(const FramePattern& a, const FramePattern& b, int lastIndex = INT_MAX);
