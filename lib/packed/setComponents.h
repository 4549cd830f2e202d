#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "packed/bitMask.h"

// The 8-connected components of a packed mask's set pixels, as runs of set pixels.
struct SetComponents {
    struct Run {
        int y;
        int first;
        int last;
        // The component's index; components are numbered in the order a raster scan first meets
        // them.
        int component;
    };
    // Every run of set pixels, row by row, left to right in each row.
    std::vector<Run> runs;
    // Each component's bounding box, by index.
    std::vector<cv::Rect> boxes;
    // Scratch: provisional labels joined in a forest, and each root's index.
    std::vector<int> parent;
    std::vector<int> index;
};

// Labels the set pixels of the mask, all of which lie in `box` (boundingBox of the mask). Stops
// and returns false, the components left unfinished, once a row ends with more than `runLimit`
// runs found.
bool labelSetComponents(const BitMask& mask, const cv::Rect& box, SetComponents& components,
                        std::size_t runLimit = SIZE_MAX);

// At least the number of contours findContours finds in the mask (componentCount): each
// component's outer boundary, and a hole for each gap between two runs of one component in a
// row. A hole's first row holds such a gap of its own, since the pixels either side of it
// belong to the component around the hole.
int contourBound(const SetComponents& components);
