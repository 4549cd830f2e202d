#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "packed/bitMask.h"

// What componentCount keeps from call to call.
struct ComponentScratch {
    struct Run {
        int first;
        int last;
        int label;
    };
    std::vector<Run> previous[2];
    std::vector<Run> current[2];
    std::vector<int> parent;
};

// The number of contours findContours finds in the mask: one outer boundary per 8-connected
// component of set pixels and one hole per 4-connected component of unset pixels that is cut off
// from the outside of the mask. `box` holds every set pixel (boundingBox of the mask).
int componentCount(const BitMask& mask, const cv::Rect& box, ComponentScratch& scratch);

// Gray's counts of a mask's 2 by 2 windows: those with one pixel set, three, and two set
// diagonally. They add up over any split of the windows, such as bands of rows.
struct WindowCounts {
    long long one = 0;
    long long three = 0;
    long long diagonal = 0;
    WindowCounts& operator+=(const WindowCounts& other);
};

// The windows of rows y over y + 1 for y in first .. last - 1, at words w0 .. w1 and over the
// column left of w0; rows outside lo .. hi - 1 and pixels past word w1 stand for unset ones.
struct RowPairs {
    int first;
    int last;
    int lo;
    int hi;
    int w0;
    int w1;
};

// The windows of `pairs`, eight words at a time where the processor has AVX-512's population
// count (`vector`), the same counts.
WindowCounts rowPairWindows(const BitMask& mask, const RowPairs& pairs, bool vector = true);
// Every window that holds a pixel of `box`: of the row pairs from the row above the box to its
// last row over the row below, at the box's words.
RowPairs boxPairs(const cv::Rect& box);
// The Euler number of windows that cover every set pixel of a mask.
int grayEuler(const WindowCounts& windows);

// The Euler number of the mask: its 8-connected components of set pixels less its holes, each
// 4-connected component of unset pixels cut off from the outside, from its 2 by 2 windows (Gray's
// count of the windows with one pixel set, three set and two set diagonally). `box` holds every
// set pixel. With the components' number C, componentCount is 2 C less it. `vector`: eight words
// at a time where the processor has AVX-512's population count, the same number.
int eulerNumber(const BitMask& mask, const cv::Rect& box, bool vector = true);

// The components of a band of rows of a mask on their own, which joinBands joins with those of
// the bands above and below it.
struct ComponentBand {
    // Whether the band was counted: false when it had more runs than countBand's limit.
    bool counted = false;
    // The contours within the band; label 0 of scratch.parent is the outside.
    int contours = 0;
    // The runs of the band's first row with their labels; those of its last row are left in
    // scratch.previous.
    std::vector<ComponentScratch::Run> first[2];
    ComponentScratch scratch;
    // The windows of the band's own row pairs, where they were taken (see bandedMasks).
    std::optional<WindowCounts> windows;
};

// Counts rows y0 .. y1 - 1 (y0 < y1) of the mask as componentCount would count them, the rows
// beyond the band left for joinBands; the band is left not counted once more than runLimit runs
// (set and unset) are labelled.
void countBand(const BitMask& mask, int y0, int y1, ComponentBand& band,
               std::size_t runLimit = SIZE_MAX);
// Whether every band was counted.
bool allCounted(const std::vector<ComponentBand>& bands);
// componentCount of the whole mask from bands, every one counted, that cover its rows top to
// bottom in order; `parent` is scratch.
int joinBands(std::vector<ComponentBand>& bands, std::vector<int>& parent);
