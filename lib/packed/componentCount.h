#pragma once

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
