#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "packed/bitMask.h"

// The working rows of morphBits, kept from call to call.
struct MorphScratch {
    Words line;
    Words column;
    Words pairs;
    Words quads;
    // Whether each row of the mask holds a set pixel, before the erosion.
    std::vector<std::uint8_t> rowSet;
};

// morph on a packed mask, with the same result bit for bit. The two 4 by 4 erosions anchored at
// (2, 2) are one 7 by 7 erosion over the block reaching four pixels left of and above a pixel and
// two right of and below it, the dilations likewise; pixels outside the mask take part in
// neither. Each is done as a pass along the rows, then one down the columns. Returns the rows
// that may hold set pixels after it: every row outside them is unset (none when the mask is).
cv::Range morphBits(BitMask& mask, MorphScratch& scratch);
