#include "packed/componentCount.h"

#include <algorithm>
#include <cstdint>

#include "packed/byteRange.h"
#include "packed/labelForest.h"

namespace {

using Run = ComponentScratch::Run;

// Set pixels touch diagonally too; unset ones only side by side.
int reachOf(int kind) { return kind == 0 ? 1 : 0; }

// Joins every run of `runs` with the runs of `above` of the same kind that touch it, their labels
// offset by runOffset and aboveOffset; returns how many components that merges away.
int joinAbove(int kind, const std::vector<Run>& runs, int runOffset, const std::vector<Run>& above,
              int aboveOffset, std::vector<int>& parent) {
    const int reach = reachOf(kind);
    int merged = 0;
    std::size_t a = 0;
    for (const Run& run : runs) {
        while (a < above.size() && above[a].last + reach < run.first) ++a;
        for (std::size_t b = a; b < above.size() && above[b].first <= run.last + reach; ++b) {
            if (join(parent, run.label + runOffset, above[b].label + aboveOffset)) ++merged;
        }
    }
    return merged;
}

// The alternating unset and set runs of a row over -1 .. cols, the ends standing for the outside.
void rowRuns(const BitMask& mask, const std::uint64_t* row, std::vector<Run> runs[2]) {
    runs[0].clear();
    runs[1].clear();
    int x = 0;
    int unsetFrom = -1;
    while (x < mask.cols) {
        const int k = x >> 6;
        std::uint64_t word = row[k] & (~std::uint64_t{0} << (x & 63));
        int w = k;
        while (!word && ++w < mask.wordsPerRow) word = row[w];
        if (!word) break;
        const int start = 64 * w + __builtin_ctzll(word);
        std::uint64_t gaps = ~row[w] & (~std::uint64_t{0} << (start & 63));
        int g = w;
        while (!gaps && ++g < mask.wordsPerRow) gaps = ~row[g];
        const int end = gaps ? std::min(mask.cols, 64 * g + __builtin_ctzll(gaps)) : mask.cols;
        runs[1].push_back({unsetFrom, start - 1, 0});
        runs[0].push_back({start, end - 1, 0});
        unsetFrom = end;
        x = end;
    }
    runs[1].push_back({unsetFrom, mask.cols, 0});
}

// Counts the rows y0 .. y1 - 1 into scratch, the outside being label 0; the unset runs of rows
// `top` and `bottom` and at either end of a row belong to it. The first row's runs are left in
// `first` when it is given. Returns the contours found, the outside not being one, or -1 once
// more than runLimit runs are labelled.
int countRows(const BitMask& mask, int y0, int y1, int top, int bottom, ComponentScratch& scratch,
              std::vector<Run>* first, std::size_t runLimit = SIZE_MAX) {
    std::vector<int>& parent = scratch.parent;
    parent.clear();
    parent.push_back(0);
    int components[2] = {0, 1};  // set, unset (the outside included)
    for (int kind = 0; kind < 2; ++kind) scratch.previous[kind].clear();
    bool previousEmpty = false;
    for (int y = y0; y < y1; ++y) {
        const std::uint64_t* row = mask.row(y);
        // An unset row under another changes nothing.
        const bool empty =
            std::all_of(row, row + mask.wordsPerRow, [](std::uint64_t w) { return w == 0; });
        if (empty && previousEmpty) continue;
        previousEmpty = empty;
        std::vector<Run>* runs = scratch.current;
        rowRuns(mask, row, runs);
        for (int kind = 0; kind < 2; ++kind) {
            for (Run& run : runs[kind]) {
                run.label = static_cast<int>(parent.size());
                parent.push_back(run.label);
                ++components[kind];
                const bool outside = kind == 1 && (y == top || y == bottom || run.first < 0 ||
                                                   run.last >= mask.cols);
                if (outside && join(parent, run.label, 0)) --components[kind];
            }
            components[kind] -= joinAbove(kind, runs[kind], 0, scratch.previous[kind], 0, parent);
            std::swap(scratch.previous[kind], runs[kind]);
            if (first && y == y0) first[kind] = scratch.previous[kind];
        }
        if (parent.size() - 1 > runLimit) return -1;
    }
    return components[0] + components[1] - 1;
}

// Word k of a row; no row stands for an unset one.
std::uint64_t wordOf(const std::uint64_t* row, int k) { return row ? row[k] : 0; }

// The windows of rows a over b at columns x, x + 1 for the 64 x of word k of words w0 .. w1, the
// pixels beyond w1 being unset: how many have one pixel set, three, and two set diagonally.
__attribute__((always_inline)) inline void countWindows(const std::uint64_t* a,
                                                        const std::uint64_t* b, int k, int w1,
                                                        long long counts[3]) {
    const std::uint64_t a0 = wordOf(a, k);
    const std::uint64_t b0 = wordOf(b, k);
    const std::uint64_t aNext = k < w1 ? wordOf(a, k + 1) : 0;
    const std::uint64_t bNext = k < w1 ? wordOf(b, k + 1) : 0;
    if (!(a0 | b0 | ((aNext | bNext) & 1))) return;
    const std::uint64_t a1 = (a0 >> 1) | (aNext << 63);
    const std::uint64_t b1 = (b0 >> 1) | (bNext << 63);
    const std::uint64_t odd = a0 ^ a1 ^ b0 ^ b1;
    // With an odd number set, three are set where both rows have one.
    const std::uint64_t three = odd & (a0 | a1) & (b0 | b1);
    const std::uint64_t diagonal = (a0 & b1 & ~a1 & ~b0) | (a1 & b0 & ~a0 & ~b1);
    counts[0] += __builtin_popcountll(odd & ~three);
    counts[1] += __builtin_popcountll(three);
    counts[2] += __builtin_popcountll(diagonal);
}

// The windows of the row pairs of `pairs`: `words(a, b, w0, w1)` counts those of rows a over b at
// words w0 .. w1 into its own tallies, and the windows over the column left of word w0, whose
// pixels are unset, are counted here, as windows with one pixel set.
template <class Words>
__attribute__((always_inline)) inline long long eachRowPair(const BitMask& mask,
                                                            const RowPairs& pairs, Words&& words) {
    const auto rowOf = [&](int y) { return y >= pairs.lo && y < pairs.hi ? mask.row(y) : nullptr; };
    long long left = 0;
    for (int y = pairs.first; y < pairs.last; ++y) {
        const std::uint64_t* a = rowOf(y);
        const std::uint64_t* b = rowOf(y + 1);
        left += static_cast<long long>((wordOf(a, pairs.w0) ^ wordOf(b, pairs.w0)) & 1);
        words(a, b, pairs.w0, pairs.w1);
    }
    return left;
}

// Compiled once for any x86-64 and once with popcnt, the one chosen at run time: three
// population counts a word of windows are otherwise library calls.
__attribute__((always_inline)) inline WindowCounts windowsOf(const BitMask& mask,
                                                             const RowPairs& pairs) {
    long long counts[3] = {0, 0, 0};
    const long long left = eachRowPair(
        mask, pairs, [&](const std::uint64_t* a, const std::uint64_t* b, int w0, int w1) {
            for (int k = w0; k <= w1; ++k) countWindows(a, b, k, w1, counts);
        });
    return {left + counts[0], counts[1], counts[2]};
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt"))) WindowCounts windowsPopcnt(const BitMask& mask,
                                                             const RowPairs& pairs) {
    return windowsOf(mask, pairs);
}

#define COPTER_AVX512_POPCNT __attribute__((target("avx512f,avx512vpopcntdq")))

bool avx512PopcntSupported() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
}

COPTER_AVX512_KERNELS_BEGIN
// Words k .. k + 7 of a row, those past w1 and those of no row unset.
COPTER_AVX512_POPCNT inline __m512i wordsFrom(const std::uint64_t* row, int k, int w1) {
    if (!row || k > w1) return _mm512_setzero_si512();
    const int n = std::min(8, w1 - k + 1);
    return _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << n) - 1), row + k);
}

// countWindows for eight words at a time.
COPTER_AVX512_POPCNT void countWindows512(const std::uint64_t* a, const std::uint64_t* b, int w0,
                                          int w1, __m512i counts[3]) {
    for (int k = w0; k <= w1; k += 8) {
        const __m512i a0 = wordsFrom(a, k, w1);
        const __m512i b0 = wordsFrom(b, k, w1);
        const __m512i a1 = _mm512_or_si512(_mm512_srli_epi64(a0, 1),
                                           _mm512_slli_epi64(wordsFrom(a, k + 1, w1), 63));
        const __m512i b1 = _mm512_or_si512(_mm512_srli_epi64(b0, 1),
                                           _mm512_slli_epi64(wordsFrom(b, k + 1, w1), 63));
        const __m512i odd = _mm512_xor_si512(_mm512_xor_si512(a0, a1), _mm512_xor_si512(b0, b1));
        const __m512i three = _mm512_and_si512(
            odd, _mm512_and_si512(_mm512_or_si512(a0, a1), _mm512_or_si512(b0, b1)));
        const __m512i diagonal =
            _mm512_or_si512(_mm512_andnot_si512(_mm512_or_si512(a1, b0), _mm512_and_si512(a0, b1)),
                            _mm512_andnot_si512(_mm512_or_si512(a0, b1), _mm512_and_si512(a1, b0)));
        counts[0] =
            _mm512_add_epi64(counts[0], _mm512_popcnt_epi64(_mm512_andnot_si512(three, odd)));
        counts[1] = _mm512_add_epi64(counts[1], _mm512_popcnt_epi64(three));
        counts[2] = _mm512_add_epi64(counts[2], _mm512_popcnt_epi64(diagonal));
    }
}

// windowsOf, eight words of a row at a time.
COPTER_AVX512_POPCNT WindowCounts windowsAvx512(const BitMask& mask, const RowPairs& pairs) {
    __m512i counts[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    const long long left = eachRowPair(
        mask, pairs, [&](const std::uint64_t* a, const std::uint64_t* b, int w0, int w1) {
            countWindows512(a, b, w0, w1, counts);
        });
    return {left + _mm512_reduce_add_epi64(counts[0]), _mm512_reduce_add_epi64(counts[1]),
            _mm512_reduce_add_epi64(counts[2])};
}
COPTER_AVX512_KERNELS_END
#endif

}  // namespace

WindowCounts& WindowCounts::operator+=(const WindowCounts& other) {
    one += other.one;
    three += other.three;
    diagonal += other.diagonal;
    return *this;
}

WindowCounts rowPairWindows(const BitMask& mask, const RowPairs& pairs, bool vector) {
#if defined(__x86_64__) || defined(__i386__)
    if (vector && avx512PopcntSupported()) return windowsAvx512(mask, pairs);
    if (__builtin_cpu_supports("popcnt")) return windowsPopcnt(mask, pairs);
#endif
    return windowsOf(mask, pairs);
}

RowPairs boxPairs(const cv::Rect& box) {
    const int end = box.y + box.height;
    return {box.y - 1, end, box.y, end, box.x >> 6, (box.x + box.width - 1) >> 6};
}

int grayEuler(const WindowCounts& windows) {
    return static_cast<int>((windows.one - windows.three - 2 * windows.diagonal) / 4);
}

int eulerNumber(const BitMask& mask, const cv::Rect& box, bool vector) {
    return grayEuler(rowPairWindows(mask, boxPairs(box), vector));
}

int componentCount(const BitMask& mask, const cv::Rect& box, ComponentScratch& scratch) {
    // The rows above and below the box are unset, so every unset run of its first and last row
    // belongs to the outside.
    const int last = box.y + box.height - 1;
    return countRows(mask, box.y, last + 1, box.y, last, scratch, nullptr);
}

void countBand(const BitMask& mask, int y0, int y1, ComponentBand& band, std::size_t runLimit) {
    band.contours = countRows(mask, y0, y1, 0, mask.rows - 1, band.scratch, band.first, runLimit);
    band.counted = band.contours >= 0;
}

bool allCounted(const std::vector<ComponentBand>& bands) {
    return std::all_of(bands.begin(), bands.end(),
                       [](const ComponentBand& band) { return band.counted; });
}

int joinBands(std::vector<ComponentBand>& bands, std::vector<int>& parent) {
    // One label space: each band's labels after those of the bands above, every band's outside
    // joined with the first's, which merges no contour.
    parent.clear();
    int contours = 0;
    for (const ComponentBand& band : bands) {
        const int offset = static_cast<int>(parent.size());
        for (const int label : band.scratch.parent) parent.push_back(label + offset);
        if (offset > 0) join(parent, offset, 0);
        contours += band.contours;
    }
    int offset = 0;
    for (std::size_t b = 1; b < bands.size(); ++b) {
        const int below = offset + static_cast<int>(bands[b - 1].scratch.parent.size());
        for (int kind = 0; kind < 2; ++kind) {
            contours -= joinAbove(kind, bands[b].first[kind], below,
                                  bands[b - 1].scratch.previous[kind], offset, parent);
        }
        offset = below;
    }
    return contours;
}
