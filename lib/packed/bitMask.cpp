/*
 * Converts masks between one byte and one bit per pixel, and finds the box around the set bits.
 * BitMask::resize fixes the words per row that the other functions step by, but may leave old
 * contents behind, so packMask clears each row before it ORs pixels in. The box search reads whole
 * words and relies on the bits past the last column being zero.
 */
#include "packed/bitMask.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Byte j of entry b is 0xff where bit j of b is set.
constexpr std::array<std::uint64_t, 256> kByteSpread = [] {
    std::array<std::uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        for (int j = 0; j < 8; ++j) {
            // Entry 5, with bits 0 and 2 set, becomes 0xff00ff.
            if (b & (1 << j)) table[b] |= std::uint64_t{0xff} << (8 * j);
        }
    }
    return table;
}();

}  // namespace

void BitMask::resize(int newRows, int newCols) {
    rows = newRows;
    cols = newCols;
    // Rounded up, so 64 columns take one word and 65 take two.
    wordsPerRow = (newCols + 63) / 64;
    words.resize(static_cast<std::size_t>(rows) * wordsPerRow);
}

std::uint64_t BitMask::lastWordMask() const {
    const int used = cols - 64 * (wordsPerRow - 1);
    // With 70 columns the last word uses 6 bits, giving 0x3f; a full word is handled apart because
    // shifting by 64 is undefined.
    return used == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

void packMask(const cv::Mat& mask, BitMask& bits) {
    CV_Assert(mask.type() == CV_8UC1);
    bits.resize(mask.rows, mask.cols);
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // Gathers the top bit of every byte into the top byte, the first byte's lowest.
    constexpr std::uint64_t kGather = 0x0102040810204080ull;
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* in = mask.ptr<uchar>(y);
        std::uint64_t* out = bits.row(y);
        std::fill(out, out + bits.wordsPerRow, 0);
        int x = 0;
        for (; x + 8 <= mask.cols; x += 8) {
            std::uint64_t eight;
            // Adding 0x7f to the low seven bits reaches the top bit unless they are all zero, and
            // never carries into the next byte; the OR catches 0x80.
            std::memcpy(&eight, in + x, 8);
            // The top bit of each byte set where the byte is not zero.
            const std::uint64_t nonzero = (((eight & kLow7) + kLow7) | eight) & kHigh;
            // As x is a multiple of 8, the eight bits never straddle two words: x = 72 fills bits
            // 8 to 15 of word 1.
            out[x >> 6] |= (((nonzero >> 7) * kGather) >> 56) << (x & 63);
        }
        for (; x < mask.cols; ++x) out[x >> 6] |= std::uint64_t{in[x] != 0} << (x & 63);
    }
}

void unpackRow(const BitMask& bits, int y, int x0, int count, uchar value, uchar* out) {
    const std::uint64_t* in = bits.row(y);
    const std::uint64_t ones = 0x0101010101010101ull * value;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const int x = x0 + i;
        const int k = x >> 6;
        const int shift = x & 63;
        std::uint64_t eight = in[k] >> shift;
        // At shift 60 only four pixels come from this word and four from the next; the bound keeps
        // the read within the row.
        if (shift > 56 && k + 1 < bits.wordsPerRow) eight |= in[k + 1] << (64 - shift);
        const std::uint64_t bytes = kByteSpread[eight & 0xff] & ones;
        std::memcpy(out + i, &bytes, 8);
    }
    for (; i < count; ++i) {
        const int x = x0 + i;
        out[i] = ((in[x >> 6] >> (x & 63)) & 1) ? value : 0;
    }
}

void unpackMask(const BitMask& bits, cv::Mat& mask) {
    mask.create(bits.rows, bits.cols, CV_8UC1);
    for (int y = 0; y < bits.rows; ++y) unpackRow(bits, y, 0, bits.cols, 255, mask.ptr<uchar>(y));
}

cv::Rect boundingBox(const BitMask& bits) { return boundingBox(bits, 0, bits.rows); }

cv::Rect boundingBox(const BitMask& bits, int y0, int y1) {
    int top = -1, bottom = -1, left = bits.cols, right = -1;
    for (int y = y0; y < y1; ++y) {
        const std::uint64_t* in = bits.row(y);
        // Most rows are unset: one pass over the words, which the compiler vectorises, tells.
        std::uint64_t any = 0;
        for (int k = 0; k < bits.wordsPerRow; ++k) any |= in[k];
        if (!any) continue;
        if (top < 0) top = y;
        bottom = y;
        int first = 0;
        while (!in[first]) ++first;
        // A set bit is known to exist in this row, so the scan stops and the count never sees
        // zero, for which it is undefined.
        left = std::min(left, 64 * first + __builtin_ctzll(in[first]));
        int last = bits.wordsPerRow - 1;
        while (!in[last]) --last;
        right = std::max(right, 64 * last + 63 - __builtin_clzll(in[last]));
    }
    if (top < 0) return {};
    // Both edges are inclusive, hence the + 1: left 3 and right 70 give width 68.
    return {left, top, right - left + 1, bottom - top + 1};
}
