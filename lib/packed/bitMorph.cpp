#include "packed/bitMorph.h"

#include <algorithm>

// Both passes combine seven neighbours by doubling, pairs, then fours, then sevens: three
// operations a word instead of six. Each pass is a few long loops over the whole mask, which the
// compiler vectorises. Pixels and rows off the mask take the neutral value: all ones for the AND
// of an erosion, zeros for the OR of a dilation.

// The loops are also built for AVX2 and picked when the program starts.
#if defined(__x86_64__)
#define COPTER_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define COPTER_AVX2_CLONES
#endif

namespace {

// The block of every pixel reaches this far left (and up) of it and kAfter right (and down).
constexpr int kBefore = 4;
constexpr int kAfter = 2;

// out[k] = op(a[k], b[k]) for k < count.
COPTER_AVX2_CLONES void combineInto(std::uint64_t* out, const std::uint64_t* a,
                                    const std::uint64_t* b, std::size_t count, bool erode) {
    if (erode) {
        for (std::size_t k = 0; k < count; ++k) out[k] = a[k] & b[k];
    } else {
        for (std::size_t k = 0; k < count; ++k) out[k] = a[k] | b[k];
    }
}

// a[k] = op(a[k], the bits d pixels further on), 0 < d < 64, for k < count; a[count] is read.
COPTER_AVX2_CLONES void combineAhead(std::uint64_t* a, std::size_t count, int d, bool erode) {
    if (erode) {
        for (std::size_t k = 0; k < count; ++k) a[k] &= (a[k] >> d) | (a[k + 1] << (64 - d));
    } else {
        for (std::size_t k = 0; k < count; ++k) a[k] |= (a[k] >> d) | (a[k + 1] << (64 - d));
    }
}

// Pixel x of row y of `out` = op of pixels x - 4 .. x + 2 of mask row y0 + y, for `rows` rows,
// over the words w0 .. w0 + width - 1 of each row. The rows are laid end to end, each followed by
// a neutral word, so that one loop serves them all.
void alongRows(const BitMask& mask, int y0, int rows, int w0, int width, std::uint64_t* out,
               Words& line, bool erode) {
    const std::uint64_t neutral = erode ? ~std::uint64_t{0} : 0;
    const std::size_t n = static_cast<std::size_t>(width);
    const std::size_t stride = n + 1;
    const std::uint64_t inside =
        w0 + width == mask.wordsPerRow ? mask.lastWordMask() : ~std::uint64_t{0};
    line.resize(stride * rows + 2);
    std::uint64_t* l = line.data();
    l[0] = neutral;
    for (int y = 0; y < rows; ++y) {
        std::uint64_t* row = l + 1 + stride * y;
        std::copy(mask.row(y0 + y) + w0, mask.row(y0 + y) + w0 + n, row);
        row[n - 1] = (row[n - 1] & inside) | (neutral & ~inside);
        row[n] = neutral;
    }
    l[line.size() - 1] = neutral;
    // Pixels x .. x + 1, then x .. x + 3, then x .. x + 6; a row's neutral word stops them.
    const std::size_t count = line.size() - 1;
    combineAhead(l, count, 1, erode);
    combineAhead(l, count, 2, erode);
    combineAhead(l, count, 3, erode);
    for (int y = 0; y < rows; ++y) {
        const std::uint64_t* row = l + 1 + stride * y;
        std::uint64_t* dst = out + n * y;
        for (std::size_t k = 0; k < n; ++k) {
            dst[k] =
                (row[k] << kBefore) | (row[static_cast<std::ptrdiff_t>(k) - 1] >> (64 - kBefore));
        }
        dst[n - 1] &= inside;
    }
}

// One erosion or dilation of mask rows y0 .. y0 + count - 1 and words w0 .. w0 + width - 1,
// taken for the whole mask.
void pass(BitMask& mask, int y0, int count, int w0, int width, MorphScratch& scratch, bool erode) {
    const std::uint64_t neutral = erode ? ~std::uint64_t{0} : 0;
    const std::size_t n = static_cast<std::size_t>(width);
    const std::size_t rows = static_cast<std::size_t>(count);
    // The rows after the pass along them, between kBefore neutral rows above and kAfter below.
    Words& column = scratch.column;
    column.resize((rows + kBefore + kAfter) * n);
    std::fill(column.begin(), column.begin() + kBefore * n, neutral);
    std::fill(column.end() - kAfter * n, column.end(), neutral);
    alongRows(mask, y0, count, w0, width, column.data() + kBefore * n, scratch.line, erode);
    // Down the columns: padded rows i, i + 1; then i .. i + 3; then i .. i + 6 for mask row i.
    scratch.pairs.resize((rows + 5) * n);
    scratch.quads.resize((rows + 3) * n);
    combineInto(scratch.pairs.data(), column.data(), column.data() + n, (rows + 5) * n, erode);
    combineInto(scratch.quads.data(), scratch.pairs.data(), scratch.pairs.data() + 2 * n,
                (rows + 3) * n, erode);
    if (width == mask.wordsPerRow) {
        combineInto(mask.row(y0), scratch.quads.data(), scratch.quads.data() + 3 * n, rows * n,
                    erode);
        return;
    }
    for (std::size_t y = 0; y < rows; ++y) {
        combineInto(mask.row(y0 + static_cast<int>(y)) + w0, scratch.quads.data() + y * n,
                    scratch.quads.data() + (y + 3) * n, n, erode);
    }
}

// Rows y0 .. y0 + rows - 1 and words w0 .. w0 + width - 1 of a mask; no rows when empty.
struct Band {
    int y0 = 0;
    int rows = 0;
    int w0 = 0;
    int width = 0;
};

// The band a pass works on, for the set pixels of `region`: from six rows above the first row
// with one to six below the last, and from one word before the first word with one to one after
// the last, within the mask. No rows when none is set. With `rowSet`, whether each row of the
// region holds a set pixel, by row of the mask.
Band setBand(const BitMask& mask, const Band& region, Words& columns,
             std::vector<std::uint8_t>* rowSet = nullptr) {
    const std::size_t n = static_cast<std::size_t>(region.width);
    int first = -1;
    int last = -1;
    columns.assign(n, 0);
    if (rowSet) rowSet->assign(static_cast<std::size_t>(mask.rows), 0);
    for (int y = region.y0; y < region.y0 + region.rows; ++y) {
        const std::uint64_t* row = mask.row(y) + region.w0;
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < n; ++k) {
            columns[k] |= row[k];
            any |= row[k];
        }
        if (rowSet) (*rowSet)[static_cast<std::size_t>(y)] = any != 0;
        if (any) {
            if (first < 0) first = y;
            last = y;
        }
    }
    if (first < 0) return {};
    int firstWord = 0;
    while (!columns[firstWord]) ++firstWord;
    int lastWord = static_cast<int>(n) - 1;
    while (!columns[lastWord]) --lastWord;
    const int w0 = std::max(0, region.w0 + firstWord - 1);
    const int w1 = std::min(mask.wordsPerRow - 1, region.w0 + lastWord + 1);
    const int margin = kBefore + kAfter;
    const int y0 = std::max(0, first - margin);
    const int y1 = std::min(mask.rows - 1, last + margin);
    return {y0, y1 - y0 + 1, w0, w1 - w0 + 1};
}

// The erosion of the band. A pixel stays set only where every row of its block holds a set pixel,
// so a run of fewer than seven such rows between unset rows keeps nothing: its rows, which hold
// only stray pixels, are cleared, and the erosion is worked out on the longer runs, each with the
// unset row on either side of it, whose blocks are all within it or hold that row. A run at the
// mask's top or bottom is worked out whatever its length, the rows past the mask taking no part.
void erodeRuns(BitMask& mask, const Band& band, MorphScratch& scratch) {
    const std::vector<std::uint8_t>& set = scratch.rowSet;
    const int end = band.y0 + band.rows;
    for (int y = band.y0; y < end;) {
        if (!set[static_cast<std::size_t>(y)]) {
            ++y;
            continue;
        }
        int runEnd = y;
        while (runEnd < end && set[static_cast<std::size_t>(runEnd)]) ++runEnd;
        const bool inside = y > 0 && runEnd < mask.rows;
        if (inside && runEnd - y < kBefore + kAfter + 1) {
            for (int r = y; r < runEnd; ++r)
                std::fill_n(mask.row(r) + band.w0, band.width, std::uint64_t{0});
        } else {
            const int from = std::max(band.y0, y - 1);
            const int to = std::min(end, runEnd + 1);
            pass(mask, from, to - from, band.w0, band.width, scratch, true);
        }
        y = runEnd;
    }
}

}  // namespace

cv::Range morphBits(BitMask& mask, MorphScratch& scratch) {
    // The passes work on a band around the set pixels; the rows and words beyond it are unset and
    // stay so. A block of the erosion reaching past the band also holds unset rows or a whole
    // unset word of it, which decide the erosion; the dilation's blocks beyond the band hold
    // nothing set. The erosion leaves fewer pixels set, stray ones gone, so the dilation's band
    // is taken again around those left.
    const Band erosion =
        setBand(mask, {0, mask.rows, 0, mask.wordsPerRow}, scratch.line, &scratch.rowSet);
    if (erosion.rows == 0) return {0, 0};
    erodeRuns(mask, erosion, scratch);
    const Band dilation = setBand(mask, erosion, scratch.line);
    if (dilation.rows == 0) return {0, 0};
    pass(mask, dilation.y0, dilation.rows, dilation.w0, dilation.width, scratch, false);
    return {dilation.y0, dilation.y0 + dilation.rows};
}
