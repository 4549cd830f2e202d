#include "refined/bandBlobs.h"

#include <algorithm>

#include "packed/labelForest.h"

namespace {

using Run = BlobScratch::Run;
using Sums = BlobScratch::Sums;

// Appends the runs of set bits of row y, `words` words holding `cols` pixels, in order.
void rowRuns(const std::uint64_t* row, int y, int words, int cols, std::vector<Run>& runs) {
    int x = 0;
    while (x < cols) {
        const int k = x >> 6;
        std::uint64_t word = row[k] & (~std::uint64_t{0} << (x & 63));
        int w = k;
        while (!word && ++w < words) word = row[w];
        if (!word) break;
        const int start = 64 * w + __builtin_ctzll(word);
        std::uint64_t gaps = ~row[w] & (~std::uint64_t{0} << (start & 63));
        int g = w;
        while (!gaps && ++g < words) gaps = ~row[g];
        const int end = gaps ? std::min(cols, 64 * g + __builtin_ctzll(gaps)) : cols;
        // Field by field: a run built whole on the stack and copied stalls the store.
        Run& run = runs.emplace_back();
        run.first = start;
        run.last = end - 1;
        run.y = y;
        x = end;
    }
}

bool emptyRow(const std::uint64_t* row, int words) {
    return std::all_of(row, row + words, [](std::uint64_t w) { return w == 0; });
}

// Labels the row's runs (those from scratch.rowStart on), each by its index, and joins each to the
// runs of the row above (from `above` to scratch.rowStart) that touch it, diagonally included;
// returns the number of new components less the joins.
int labelRow(std::size_t above, BlobScratch& scratch) {
    std::vector<Run>& runs = scratch.runs;
    const std::size_t current = scratch.rowStart;
    int change = 0;
    std::size_t a = above;
    for (std::size_t i = current; i < runs.size(); ++i) {
        Run& run = runs[i];
        run.label = static_cast<int>(i);
        scratch.parent.push_back(run.label);
        ++change;
        while (a < current && runs[a].last + 1 < run.first) ++a;
        for (std::size_t b = a; b < current && runs[b].first <= run.last + 1; ++b) {
            change -= join(scratch.parent, run.label, runs[b].label) ? 1 : 0;
        }
    }
    return change;
}

void addSums(Sums& into, const Sums& from) {
    if (into.area == 0) {
        into = from;
        return;
    }
    into.minX = std::min(into.minX, from.minX);
    into.maxX = std::max(into.maxX, from.maxX);
    into.minY = std::min(into.minY, from.minY);
    into.maxY = std::max(into.maxY, from.maxY);
    into.area += from.area;
    into.x += from.x;
    into.y += from.y;
}

}  // namespace

bool findBandBlobs(const BitMask& band, const BlobOptions& options, BlobScratch& scratch,
                   std::vector<BandBlob>& blobs) {
    blobs.clear();
    scratch.parent.clear();
    scratch.runs.clear();
    // The components so far; all but those of this row's runs are complete, so that more than
    // options.maxBlobs of those settles it before the mask's end.
    int components = 0;
    // Where the runs of the row above begin; past the end when that row had none.
    std::size_t above = 0;
    for (int y = 0; y < band.rows; ++y) {
        const std::uint64_t* row = band.row(y);
        const bool empty = emptyRow(row, band.wordsPerRow);
        scratch.rowStart = scratch.runs.size();
        if (!empty) rowRuns(row, y, band.wordsPerRow, band.cols, scratch.runs);
        components += labelRow(above, scratch);
        const int open = static_cast<int>(scratch.runs.size() - scratch.rowStart);
        if (components - open > options.maxBlobs) return false;
        above = empty ? scratch.runs.size() : scratch.rowStart;
    }
    if (components > options.maxBlobs) return false;
    // A root's label is the smallest of its component, the one of its first run; every run adds
    // its pixels' sums to its root's.
    std::vector<Sums>& sums = scratch.sums;
    sums.assign(scratch.runs.size(), Sums{0, 0, 0, 0, 0, 0, 0});
    for (const Run& run : scratch.runs) {
        const std::int64_t length = run.last - run.first + 1;
        const Sums pixels{run.first,     run.last, run.y,
                          run.y,         length,   length * (run.first + run.last) / 2,
                          length * run.y};
        addSums(sums[root(scratch.parent, run.label)], pixels);
    }
    // From the last component to begin to the first, as the exact detection's walk visits them.
    for (std::size_t label = sums.size(); label-- > 0;) {
        const Sums& s = sums[label];
        if (scratch.parent[label] != static_cast<int>(label) || s.area < options.minArea) continue;
        BandBlob blob;
        blob.box = cv::Rect(s.minX, s.minY, s.maxX - s.minX + 1, s.maxY - s.minY + 1);
        blob.area = static_cast<int>(s.area);
        blob.centroid =
            cv::Point2d(static_cast<double>(s.x) / s.area, static_cast<double>(s.y) / s.area);
        blobs.push_back(blob);
    }
    return true;
}
