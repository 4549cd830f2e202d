#pragma once

#include <algorithm>
#include <vector>

// The labels of runs joined into components: parent[l] is l for a root. The smaller label becomes
// the root, so each component's root is its first run in raster order.

// The root of `label`'s component, halving the path on the way.
inline int root(std::vector<int>& parent, int label) {
    while (parent[label] != label) {
        parent[label] = parent[parent[label]];
        label = parent[label];
    }
    return label;
}

// Joins two labels' components; true when they were apart.
inline bool join(std::vector<int>& parent, int a, int b) {
    a = root(parent, a);
    b = root(parent, b);
    if (a == b) return false;
    parent[std::max(a, b)] = std::min(a, b);
    return true;
}
