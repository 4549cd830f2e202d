#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "packed/bitMask.h"

// One LED candidate of a band mask: an 8-connected component of its set pixels.
struct BandBlob {
    // The smallest rectangle holding its pixels.
    cv::Rect box;
    int area = 0;
    // The mean of its pixels' coordinates; pixel centres lie at integer coordinates.
    cv::Point2d centroid;
};

struct BlobOptions {
    // A blob counts from this many set pixels up.
    int minArea = 4;
    // A mask of more blobs than this, specks of any size included, shows no bar one could pick
    // out, as the exact detection gives up on a mask of 50 contours.
    int maxBlobs = 64;
};

// What findBandBlobs keeps from call to call, so that a frame allocates nothing once the first
// frames have sized it.
struct BlobScratch {
    struct Run {
        int first;
        int last;
        int y;
        int label;
    };
    struct Sums {
        int minX, maxX, minY, maxY;
        std::int64_t area, x, y;
    };
    // Every run of the mask, row by row, and where the current row's begin.
    std::vector<Run> runs;
    std::size_t rowStart = 0;
    std::vector<int> parent;
    std::vector<Sums> sums;
};

// The blobs of the mask with at least options.minArea pixels, from the bottom of the picture up
// (by where each begins), as the exact detection's walk visits them, into `blobs` (cleared
// first). One pass over the mask's words, runs joined row to row; no clean-up, so a blob keeps its
// own place and size, however small, and two LEDs a pixel apart stay two. False, with no blobs,
// for a mask of more than options.maxBlobs.
bool findBandBlobs(const BitMask& band, const BlobOptions& options, BlobScratch& scratch,
                   std::vector<BandBlob>& blobs);
