#include "packed/componentCount.h"

#include <algorithm>

namespace {

int root(std::vector<int>& parent, int label) {
    while (parent[label] != label) {
        parent[label] = parent[parent[label]];
        label = parent[label];
    }
    return label;
}

// Joins two labels; true when they were apart.
bool join(std::vector<int>& parent, int a, int b) {
    a = root(parent, a);
    b = root(parent, b);
    if (a == b) return false;
    parent[std::max(a, b)] = std::min(a, b);
    return true;
}

}  // namespace

int componentCount(const BitMask& mask, const cv::Rect& box, ComponentScratch& scratch) {
    using Run = ComponentScratch::Run;
    std::vector<int>& parent = scratch.parent;
    parent.clear();
    // Label 0 is the outside, unset, around the mask. The rows above and below the box are
    // unset, so every unset run of its first and last row belongs to the outside, as does every
    // one at either end of a row.
    parent.push_back(0);
    int components[2] = {0, 1};  // set, unset (the outside included)
    for (int kind = 0; kind < 2; ++kind) scratch.previous[kind].clear();
    bool previousEmpty = true;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const std::uint64_t* row = mask.row(y);
        // An unset row under another changes nothing.
        const bool empty =
            std::all_of(row, row + mask.wordsPerRow, [](std::uint64_t w) { return w == 0; });
        if (empty && previousEmpty) continue;
        previousEmpty = empty;
        std::vector<Run>* runs = scratch.current;
        runs[0].clear();
        runs[1].clear();
        // Alternating unset and set runs over -1 .. cols, the ends standing for the outside.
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
        for (int kind = 0; kind < 2; ++kind) {
            // Set pixels touch diagonally too; unset ones only side by side.
            const int reach = kind == 0 ? 1 : 0;
            const std::vector<Run>& above = scratch.previous[kind];
            std::size_t a = 0;
            for (Run& run : runs[kind]) {
                run.label = static_cast<int>(parent.size());
                parent.push_back(run.label);
                ++components[kind];
                const bool outside = kind == 1 && (y == box.y || y == box.y + box.height - 1 ||
                                                   run.first < 0 || run.last >= mask.cols);
                if (outside && join(parent, run.label, 0)) --components[kind];
                while (a < above.size() && above[a].last + reach < run.first) ++a;
                for (std::size_t b = a; b < above.size() && above[b].first <= run.last + reach;
                     ++b) {
                    if (join(parent, run.label, above[b].label)) --components[kind];
                }
            }
            std::swap(scratch.previous[kind], runs[kind]);
        }
    }
    return components[0] + components[1] - 1;
}
