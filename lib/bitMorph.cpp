#include "bitMorph.h"

#include <algorithm>

namespace {

// The block of every pixel reaches this far left (and up) and right (and down) of it.
constexpr int kBefore = 4;
constexpr int kAfter = 2;

// out(x) = the AND (erode) or the OR of in(x - 4) .. in(x + 2) along every row, pixels off the row
// leaving the result alone: all ones for the AND, zeros for the OR.
void alongRows(const BitMask& in, BitMask& out, std::vector<std::uint64_t>& line, bool erode) {
    const int n = in.wordsPerRow;
    const std::uint64_t inside = in.lastWordMask();
    const std::uint64_t outside = erode ? ~std::uint64_t{0} : 0;
    out.resize(in.rows, in.cols);
    line.resize(static_cast<std::size_t>(n) + 2);
    for (int y = 0; y < in.rows; ++y) {
        // The row between a word off each end, its padding bits standing for pixels off the row.
        std::copy(in.row(y), in.row(y) + n, line.begin() + 1);
        line[0] = outside;
        line[n] |= outside & ~inside;
        line[n + 1] = outside;
        std::uint64_t* dst = out.row(y);
        for (int k = 1; k <= n; ++k) {
            std::uint64_t acc = line[k];
            for (int d = 1; d <= kAfter; ++d) {
                const std::uint64_t word = (line[k] >> d) | (line[k + 1] << (64 - d));
                acc = erode ? acc & word : acc | word;
            }
            for (int d = 1; d <= kBefore; ++d) {
                const std::uint64_t word = (line[k] << d) | (line[k - 1] >> (64 - d));
                acc = erode ? acc & word : acc | word;
            }
            dst[k - 1] = acc;
        }
        dst[n - 1] &= inside;
    }
}

// The same down the columns: rows y - 4 .. y + 2, those off the mask left out.
void downColumns(const BitMask& in, BitMask& out, bool erode) {
    const int n = in.wordsPerRow;
    out.resize(in.rows, in.cols);
    for (int y = 0; y < in.rows; ++y) {
        const int first = std::max(0, y - kBefore);
        const int last = std::min(in.rows - 1, y + kAfter);
        std::uint64_t* dst = out.row(y);
        std::copy(in.row(first), in.row(first) + n, dst);
        for (int r = first + 1; r <= last; ++r) {
            const std::uint64_t* src = in.row(r);
            if (erode) {
                for (int k = 0; k < n; ++k) dst[k] &= src[k];
            } else {
                for (int k = 0; k < n; ++k) dst[k] |= src[k];
            }
        }
    }
}

}  // namespace

void morphBits(BitMask& mask, MorphScratch& scratch) {
    if (mask.rows == 0 || mask.cols == 0) return;
    alongRows(mask, scratch.pass, scratch.line, true);
    downColumns(scratch.pass, mask, true);
    alongRows(mask, scratch.pass, scratch.line, false);
    downColumns(scratch.pass, mask, false);
}
