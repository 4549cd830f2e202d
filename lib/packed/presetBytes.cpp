#include "packed/presetBytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "packed/byteRange.h"

#define COPTER_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

COPTER_AVX512_KERNELS_BEGIN

// A table of 128 bytes: entries 0..63 and 64..127.
struct ByteTable {
    __m512i low, high;
};

COPTER_VBMI ByteTable byteTable(const void* bytes) {
    const char* p = static_cast<const char*>(bytes);
    return {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64)};
}

// Entry index & 127 of each lane.
COPTER_VBMI inline __m512i lookUp(const ByteTable& t, __m512i index) {
    return _mm512_permutex2var_epi8(t.low, index, t.high);
}

// One band's tables as vectors; only the largest channels that can be in its hue are tested.
struct BandBytes {
    __m512i valueLow, span;
    bool diffBelow;
    ByteTable diffLow, diffHigh;
    int hues;
    int hueChannel[3];
    ByteTable deltaLow[3], deltaHigh[3];
};

COPTER_VBMI BandBytes bandBytes(const ByteLanes& t) {
    BandBytes v;
    v.valueLow = _mm512_set1_epi8(static_cast<char>(t.valueLow));
    v.span = _mm512_set1_epi8(static_cast<char>(t.valueHigh - t.valueLow));
    v.diffBelow = false;
    for (const std::uint8_t low : t.diffLow) v.diffBelow = v.diffBelow || low;
    v.diffLow = byteTable(t.diffLow);
    v.diffHigh = byteTable(t.diffHigh);
    v.hues = 0;
    for (int m = 0; m < 3; ++m) {
        if (!t.anyHue[m]) continue;
        v.hueChannel[v.hues] = m;
        v.deltaLow[v.hues] = byteTable(t.deltaLow[m]);
        v.deltaHigh[v.hues] = byteTable(t.deltaHigh[m]);
        ++v.hues;
    }
    return v;
}

struct BytePixels {
    __m512i value, diff, delta;
    __mmask64 largest[3];
};

// What a row needs besides its pixels: both bands, the value range of either, and where each
// channel of pixel j lies in the block's 192 bytes, 3 j + c: (3 j + c) & 127 in the first two
// registers, or in the third for the lanes of `third`.
struct RowBytes {
    BandBytes band[2];
    __m512i low, span;
    __m512i index[3];
    __mmask64 third[3];
};

COPTER_VBMI inline __m512i channelBytes(const RowBytes& k, int c, __m512i a, __m512i b,
                                        __m512i third) {
    const __m512i head = _mm512_permutex2var_epi8(a, k.index[c], b);
    return _mm512_mask_permutexvar_epi8(head, k.third[c], k.index[c], third);
}

COPTER_VBMI inline BytePixels bytePixels(const RowBytes& k, __m512i a, __m512i b, __m512i c) {
    const __m512i blue = channelBytes(k, 0, a, b, c);
    const __m512i green = channelBytes(k, 1, a, b, c);
    const __m512i red = channelBytes(k, 2, a, b, c);
    BytePixels p;
    p.value = _mm512_max_epu8(_mm512_max_epu8(blue, green), red);
    p.diff = _mm512_sub_epi8(p.value, _mm512_min_epu8(_mm512_min_epu8(blue, green), red));
    p.largest[0] = _mm512_cmpeq_epi8_mask(p.value, red);
    p.largest[1] = ~p.largest[0] & _mm512_cmpeq_epi8_mask(p.value, green);
    p.largest[2] = ~(p.largest[0] | p.largest[1]);
    // With diff below 128 the deltas fit a signed byte; pixels with a larger one fail the
    // saturation test.
    p.delta = _mm512_sub_epi8(red, green);
    p.delta = _mm512_mask_sub_epi8(p.delta, p.largest[1], blue, red);
    p.delta = _mm512_mask_sub_epi8(p.delta, p.largest[0], green, blue);
    return p;
}

COPTER_VBMI inline std::uint64_t bandBits(const BandBytes& t, const BytePixels& p) {
    const __m512i fromLow = _mm512_sub_epi8(p.value, t.valueLow);
    __mmask64 in = _mm512_cmple_epu8_mask(fromLow, t.span);
    if (t.diffBelow) in = _mm512_mask_cmpge_epu8_mask(in, p.diff, lookUp(t.diffLow, fromLow));
    in = _mm512_mask_cmple_epu8_mask(in, p.diff, lookUp(t.diffHigh, fromLow));
    __mmask64 hue = 0;
    for (int i = 0; i < t.hues; ++i) {
        const __mmask64 atMost = _mm512_mask_cmple_epi8_mask(
            in & p.largest[t.hueChannel[i]], p.delta, lookUp(t.deltaHigh[i], p.diff));
        hue |= _mm512_mask_cmpge_epi8_mask(atMost, p.delta, lookUp(t.deltaLow[i], p.diff));
    }
    return hue;
}

// Both bands' words of the 64 pixels in a, b and c, those outside `valid` cleared; nothing
// tested when no byte lies in either band's value range.
COPTER_VBMI inline void classifyBlockBytes(const RowBytes& k, __m512i a, __m512i b, __m512i c,
                                           std::uint64_t valid, std::uint64_t& firstWord,
                                           std::uint64_t& secondWord) {
    const __mmask64 any = inByteRange512(a, k.low, k.span) | inByteRange512(b, k.low, k.span) |
                          inByteRange512(c, k.low, k.span);
    if (!any) {
        firstWord = 0;
        secondWord = 0;
        return;
    }
    const BytePixels p = bytePixels(k, a, b, c);
    firstWord = bandBits(k.band[0], p) & valid;
    secondWord = bandBits(k.band[1], p) & valid;
}

// The last, shorter block of a row is loaded under a mask, so no byte past the row is read.
COPTER_VBMI void classifyRowBytes(const RowBytes& k, const uchar* p, int cols,
                                  std::uint64_t* firstRow, std::uint64_t* secondRow) {
    int x = 0;
    for (; x + 64 <= cols; x += 64) {
        const uchar* block = p + 3 * x;
        classifyBlockBytes(k, _mm512_loadu_si512(block), _mm512_loadu_si512(block + 64),
                           _mm512_loadu_si512(block + 128), ~std::uint64_t{0}, firstRow[x >> 6],
                           secondRow[x >> 6]);
    }
    if (x == cols) return;
    const uchar* block = p + 3 * x;
    const int bytes = 3 * (cols - x);
    classifyBlockBytes(k, loadBytes(block, bytes, 64), loadBytes(block + 64, bytes - 64, 64),
                       loadBytes(block + 128, bytes - 128, 64),
                       (std::uint64_t{1} << (cols - x)) - 1, firstRow[x >> 6], secondRow[x >> 6]);
}

COPTER_VBMI void classifyBytes(const ByteLanes& first, const ByteLanes& second, const cv::Mat& bgr,
                               BitMask& firstMask, BitMask& secondMask) {
    RowBytes k;
    k.band[0] = bandBytes(first);
    k.band[1] = bandBytes(second);
    const int valueLow = std::min(first.valueLow, second.valueLow);
    const int valueHigh = std::max(first.valueHigh, second.valueHigh);
    k.low = _mm512_set1_epi8(static_cast<char>(valueLow));
    k.span = _mm512_set1_epi8(static_cast<char>(valueHigh - valueLow));
    for (int c = 0; c < 3; ++c) {
        alignas(64) char index[64];
        k.third[c] = 0;
        for (int j = 0; j < 64; ++j) {
            index[j] = static_cast<char>((3 * j + c) & 127);
            if (3 * j + c >= 128) k.third[c] |= __mmask64{1} << j;
        }
        k.index[c] = _mm512_load_si512(index);
    }
    for (int y = 0; y < bgr.rows; ++y) {
        prefetchRowAhead(bgr, y);
        classifyRowBytes(k, bgr.ptr<uchar>(y), bgr.cols, firstMask.row(y), secondMask.row(y));
    }
}

COPTER_AVX512_KERNELS_END

}  // namespace

void classifyPresetBytes(const ByteLanes& first, const ByteLanes& second, const cv::Mat& bgr,
                         BitMask& firstMask, BitMask& secondMask) {
    CV_Assert(first.usable && second.usable);
    classifyBytes(first, second, bgr, firstMask, secondMask);
}

#else

void classifyPresetBytes(const PresetBand&, const PresetBand&, const cv::Mat&, BitMask&, BitMask&) {
    CV_Error(cv::Error::StsNotImplemented, "AVX-512 VBMI is an x86 kernel");
}

#endif
