#include "packed/setComponents.h"

#include <algorithm>

#include "packed/labelForest.h"

namespace {

using Run = SetComponents::Run;

// Appends the runs of set pixels of row y in words w0 .. w1, their labels left to the caller.
void appendRowRuns(const BitMask& mask, int y, int w0, int w1, std::vector<Run>& runs) {
    const std::uint64_t* row = mask.row(y);
    int x = 64 * w0;
    const int end = std::min(mask.cols, 64 * (w1 + 1));
    while (x < end) {
        const int k = x >> 6;
        std::uint64_t word = row[k] & (~std::uint64_t{0} << (x & 63));
        int w = k;
        while (!word && ++w <= w1) word = row[w];
        if (!word) return;
        const int start = 64 * w + __builtin_ctzll(word);
        std::uint64_t gaps = ~row[w] & (~std::uint64_t{0} << (start & 63));
        int g = w;
        while (!gaps && ++g <= w1) gaps = ~row[g];
        const int stop = gaps ? std::min(end, 64 * g + __builtin_ctzll(gaps)) : end;
        runs.push_back({y, start, stop - 1, 0});
        x = stop;
    }
}

// Provisional labels, one per run, joined with the runs of the row above that touch them,
// diagonally too.
bool joinRows(const BitMask& mask, const cv::Rect& box, SetComponents& c, std::size_t runLimit) {
    const int w0 = box.x >> 6;
    const int w1 = (box.x + box.width - 1) >> 6;
    // The runs of the row above are runs[above .. aboveEnd - 1].
    std::size_t above = 0;
    std::size_t aboveEnd = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const std::size_t rowStart = c.runs.size();
        appendRowRuns(mask, y, w0, w1, c.runs);
        std::size_t a = above;
        for (std::size_t r = rowStart; r < c.runs.size(); ++r) {
            Run& run = c.runs[r];
            run.component = static_cast<int>(r);
            c.parent.push_back(run.component);
            while (a < aboveEnd && c.runs[a].last + 1 < run.first) ++a;
            for (std::size_t b = a; b < aboveEnd && c.runs[b].first <= run.last + 1; ++b)
                join(c.parent, run.component, c.runs[b].component);
        }
        above = rowStart;
        aboveEnd = c.runs.size();
        if (aboveEnd > runLimit) return false;
    }
    return true;
}

}  // namespace

bool labelSetComponents(const BitMask& mask, const cv::Rect& box, SetComponents& c,
                        std::size_t runLimit) {
    c.runs.clear();
    c.boxes.clear();
    c.parent.clear();
    if (box.empty()) return true;
    if (!joinRows(mask, box, c, runLimit)) return false;
    // Roots in increasing order are the components in the order the raster scan meets them.
    c.index.assign(c.runs.size(), -1);
    for (Run& run : c.runs) {
        const int r = root(c.parent, run.component);
        if (c.index[r] < 0) {
            c.index[r] = static_cast<int>(c.boxes.size());
            c.boxes.emplace_back(run.first, run.y, 0, 0);
        }
        run.component = c.index[r];
        cv::Rect& b = c.boxes[run.component];
        const int left = std::min(b.x, run.first);
        const int right = std::max(b.x + b.width, run.last + 1);
        b = cv::Rect(left, b.y, right - left, run.y + 1 - b.y);
    }
    return true;
}

int contourBound(const SetComponents& components) {
    const std::vector<Run>& runs = components.runs;
    int gaps = 0;
    for (std::size_t r = 1; r < runs.size(); ++r) {
        if (runs[r].y == runs[r - 1].y && runs[r].component == runs[r - 1].component) ++gaps;
    }
    return static_cast<int>(components.boxes.size()) + gaps;
}
