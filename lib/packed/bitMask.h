#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

// Leaves the elements a vector grows by uninitialised: every mask's words are written before
// they are read, and zeroing them too would cost as much again whenever a mask grows.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Words of masks and their working rows.
using Words = std::vector<std::uint64_t, UninitialisedAllocator<std::uint64_t>>;

// A binary mask packed 64 pixels to a word: bit j of word k of a row is pixel 64 k + j. The bits
// past the last column of a row are always zero.
struct BitMask {
    int rows = 0;
    int cols = 0;
    int wordsPerRow = 0;
    Words words;

    // Sizes the mask; the storage is kept when it is large enough. The contents are unspecified.
    void resize(int newRows, int newCols);
    std::uint64_t* row(int y) { return words.data() + static_cast<std::size_t>(y) * wordsPerRow; }
    const std::uint64_t* row(int y) const {
        return words.data() + static_cast<std::size_t>(y) * wordsPerRow;
    }
    // The bits of the last word of a row that lie inside the mask.
    std::uint64_t lastWordMask() const;
};

// Packs an 8-bit mask: every nonzero pixel is set.
void packMask(const cv::Mat& mask, BitMask& bits);
// Unpacks into an 8-bit mask of 0 and 255 of the same size.
void unpackMask(const BitMask& bits, cv::Mat& mask);
// Writes pixels x0 .. x0 + count - 1 of row y to out[0 .. count - 1]: `value` where set, else 0.
void unpackRow(const BitMask& bits, int y, int x0, int count, uchar value, uchar* out);
// The smallest rectangle holding every set pixel; empty when none is set.
cv::Rect boundingBox(const BitMask& bits);
// The same for the set pixels of rows y0 .. y1 - 1.
cv::Rect boundingBox(const BitMask& bits, int y0, int y1);
