#include "packed/presetClassifier.h"

#include <algorithm>

#include "stages/Diode.h"

#if defined(__x86_64__) || defined(__i386__)
#define COPTER_PRESETS_AVX2 1
#include <immintrin.h>

#include "packed/byteRange.h"
#endif

namespace {

bool sameBounds(const HsvBounds& a, const Diode& preset) {
    const cv::Scalar lower = preset.getHSVmin();
    const cv::Scalar upper = preset.getHSVmax();
    for (int c = 0; c < 3; ++c) {
        if (a.lower[c] != lower[c] || a.upper[c] != upper[c]) return false;
    }
    return true;
}

// The band of whole bounds H hLow..hHigh, S sLow..sHigh, V vLow..vHigh, with hHigh below the hues
// (150 and up) that a red maximum reaches by wrapping.
PresetBand closedForm(int hLow, int hHigh, int sLow, int sHigh, int vLow, int vHigh) {
    PresetBand band;
    band.valueLow = vLow;
    band.valueHigh = vHigh;
    // cvtColor's S is diff 255 / V rounded half up, so S >= k iff diff 255 / V >= k - 1/2.
    band.saturationLow = sLow > 0 ? 2 * sLow - 1 : 0;
    band.saturationHigh = sHigh < 255 ? 2 * sHigh + 1 : 0;
    band.saturationLowDiff = (band.saturationLow * vHigh + 509) / 510;
    band.saturationHighDiff = (band.saturationHigh * vHigh + 509) / 510;
    // A red maximum's negative hues (h < 0) wrap to 150 and up: out of the band as they fail the
    // lower bound.
    band.hueLow = 2 * hLow - 1;
    band.hueHigh = 2 * hHigh + 1;
    const int largestDiff = (band.saturationHigh * vHigh - 1) / 510;
    CV_Assert(band.saturationHigh && 60 * 5 * largestDiff <= 32767 &&
              std::max(-band.hueLow, band.hueHigh) * largestDiff <= 32767 &&
              band.saturationHigh * vHigh <= 65535 && band.saturationLow * vHigh <= 65535);
    band.greyHue = hLow == 0;
    return band;
}

struct Channels {
    int value;
    int diff;
    int largest;
    int delta;
    int hue;  // h: delta + 2 largest diff
};

inline Channels channels(const uchar* p) {
    const int b = p[0];
    const int g = p[1];
    const int r = p[2];
    const int value = std::max({b, g, r});
    const int diff = value - std::min({b, g, r});
    if (value == r) return {value, diff, 0, g - b, g - b};
    if (value == g) return {value, diff, 1, b - r, b - r + 2 * diff};
    return {value, diff, 2, r - g, r - g + 4 * diff};
}

inline bool inBand(const PresetBand& band, const Channels& c) {
    if (c.value < band.valueLow || c.value > band.valueHigh) return false;
    if (band.saturationLow && 510 * c.diff < band.saturationLow * c.value) return false;
    if (band.saturationHigh && 510 * c.diff >= band.saturationHigh * c.value) return false;
    if (c.diff == 0) return band.greyHue;
    for (int i = 0; i < band.corrections; ++i) {
        const PresetBand::Correction& k = band.correction[i];
        if (c.largest == k.largest && c.diff == k.diff && c.delta == k.delta) return k.inside;
    }
    return 60 * c.hue >= band.hueLow * c.diff && 60 * c.hue < band.hueHigh * c.diff;
}

void classifyRowPortable(const PresetBand& first, const PresetBand& second, const uchar* p,
                         int from, int cols, std::uint64_t* firstRow, std::uint64_t* secondRow) {
    const int valueLow = std::min(first.valueLow, second.valueLow);
    const int valueHigh = std::max(first.valueHigh, second.valueHigh);
    for (int x = from; x < cols; ++x) {
        const Channels c = channels(p + 3 * x);
        if (c.value < valueLow || c.value > valueHigh) continue;
        firstRow[x >> 6] |= std::uint64_t{inBand(first, c)} << (x & 63);
        secondRow[x >> 6] |= std::uint64_t{inBand(second, c)} << (x & 63);
    }
}

#ifdef COPTER_PRESETS_AVX2
// A band's constants as vectors of sixteen 16-bit lanes.
struct BandVectors {
    __m256i valueLowLess1, valueHigh;
    __m256i saturationLow, saturationHigh, saturationLowDiff, saturationHighDiff;
    __m256i hueLow, hueHigh;
    __m256i correctionDiff[2], correctionDelta[2];
};

__attribute__((target("avx2"))) BandVectors bandVectors(const PresetBand& band) {
    BandVectors v;
    v.valueLowLess1 = _mm256_set1_epi16(static_cast<short>(band.valueLow - 1));
    v.valueHigh = _mm256_set1_epi16(static_cast<short>(band.valueHigh));
    v.saturationLow = _mm256_set1_epi16(static_cast<short>(band.saturationLow));
    v.saturationHigh = _mm256_set1_epi16(static_cast<short>(band.saturationHigh));
    v.saturationLowDiff = _mm256_set1_epi16(static_cast<short>(band.saturationLowDiff));
    v.saturationHighDiff = _mm256_set1_epi16(static_cast<short>(band.saturationHighDiff));
    v.hueLow = _mm256_set1_epi16(static_cast<short>(band.hueLow));
    v.hueHigh = _mm256_set1_epi16(static_cast<short>(band.hueHigh));
    for (int i = 0; i < band.corrections; ++i) {
        v.correctionDiff[i] = _mm256_set1_epi16(static_cast<short>(band.correction[i].diff));
        v.correctionDelta[i] = _mm256_set1_epi16(static_cast<short>(band.correction[i].delta));
    }
    return v;
}

struct PixelVectors {
    __m256i value, diff, delta, hue60;  // hue60: 60 h, wrapped where the pixel is in no band
    __m256i largest[3];                 // all ones where that channel is the largest
};

// 510 diff >= coefficient V for V up to the band's upper bound, in unsigned 16-bit products.
__attribute__((target("avx2"), always_inline)) inline __m256i saturationAtLeast(
    const PixelVectors& p, __m256i coefficient, __m256i clampDiff) {
    const __m256i lhs =
        _mm256_mullo_epi16(_mm256_min_epi16(p.diff, clampDiff), _mm256_set1_epi16(510));
    const __m256i rhs = _mm256_mullo_epi16(p.value, coefficient);
    return _mm256_cmpeq_epi16(_mm256_max_epu16(lhs, rhs), lhs);
}

__attribute__((target("avx2"), always_inline)) inline __m256i bandMask(const PresetBand& band,
                                                                       const BandVectors& v,
                                                                       const PixelVectors& p) {
    __m256i in = _mm256_andnot_si256(_mm256_cmpgt_epi16(p.value, v.valueHigh),
                                     _mm256_cmpgt_epi16(p.value, v.valueLowLess1));
    if (band.saturationLow)
        in = _mm256_and_si256(in, saturationAtLeast(p, v.saturationLow, v.saturationLowDiff));
    if (band.saturationHigh)
        in = _mm256_andnot_si256(saturationAtLeast(p, v.saturationHigh, v.saturationHighDiff), in);
    __m256i hue =
        _mm256_andnot_si256(_mm256_cmpgt_epi16(_mm256_mullo_epi16(v.hueLow, p.diff), p.hue60),
                            _mm256_cmpgt_epi16(_mm256_mullo_epi16(v.hueHigh, p.diff), p.hue60));
    // With diff 0 both products are 0 and the test fails; grey has hue 0.
    if (band.greyHue)
        hue = _mm256_or_si256(hue, _mm256_cmpeq_epi16(p.diff, _mm256_setzero_si256()));
    for (int i = 0; i < band.corrections; ++i) {
        const __m256i hit =
            _mm256_and_si256(p.largest[band.correction[i].largest],
                             _mm256_and_si256(_mm256_cmpeq_epi16(p.diff, v.correctionDiff[i]),
                                              _mm256_cmpeq_epi16(p.delta, v.correctionDelta[i])));
        hue = band.correction[i].inside ? _mm256_or_si256(hue, hit) : _mm256_andnot_si256(hit, hue);
    }
    return _mm256_and_si256(in, hue);
}

// Pixels 0..7 of `p` in the low lane and 8..15 in the high lane, each channel widened to 16 bits.
__attribute__((target("avx2"), always_inline)) inline PixelVectors pixels(const uchar* p) {
    const __m256i head = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 1);
    const __m256i tail = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
    // Byte 3 j + c of a lane's eight pixels lies in the head up to 15, else at 3 j + c - 8 in
    // the tail.
    const __m256i blueHead =
        _mm256_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1, 0, -1, 3, -1,
                         6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1);
    const __m256i blueTail =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, -1, 13, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, -1, 13, -1);
    const __m256i greenHead =
        _mm256_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1,
                         7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1);
    const __m256i greenTail =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1);
    const __m256i redHead =
        _mm256_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1,
                         8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m256i redTail =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1);
    const __m256i b =
        _mm256_or_si256(_mm256_shuffle_epi8(head, blueHead), _mm256_shuffle_epi8(tail, blueTail));
    const __m256i g =
        _mm256_or_si256(_mm256_shuffle_epi8(head, greenHead), _mm256_shuffle_epi8(tail, greenTail));
    const __m256i r =
        _mm256_or_si256(_mm256_shuffle_epi8(head, redHead), _mm256_shuffle_epi8(tail, redTail));
    PixelVectors v;
    v.value = _mm256_max_epi16(b, _mm256_max_epi16(g, r));
    v.diff = _mm256_sub_epi16(v.value, _mm256_min_epi16(b, _mm256_min_epi16(g, r)));
    v.largest[0] = _mm256_cmpeq_epi16(v.value, r);
    v.largest[1] = _mm256_andnot_si256(v.largest[0], _mm256_cmpeq_epi16(v.value, g));
    v.largest[2] =
        _mm256_andnot_si256(_mm256_or_si256(v.largest[0], v.largest[1]), _mm256_set1_epi16(-1));
    v.delta = _mm256_blendv_epi8(
        _mm256_blendv_epi8(_mm256_sub_epi16(r, g), _mm256_sub_epi16(b, r), v.largest[1]),
        _mm256_sub_epi16(g, b), v.largest[0]);
    const __m256i twoDiff = _mm256_add_epi16(v.diff, v.diff);
    const __m256i offset = _mm256_andnot_si256(
        v.largest[0],
        _mm256_blendv_epi8(_mm256_add_epi16(twoDiff, twoDiff), twoDiff, v.largest[1]));
    v.hue60 = _mm256_mullo_epi16(_mm256_add_epi16(v.delta, offset), _mm256_set1_epi16(60));
    return v;
}

// Sixteen-bit masks of pixels 0..15 and 16..31 as 32 bits in pixel order.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t packBits(__m256i low,
                                                                             __m256i high) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xd8);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

// Blocks of 32 pixels, halves of 16: skipped when no byte lies in either band's value range, else
// tested sixteen pixels at a time; what is left of a row goes to the portable loop.
__attribute__((target("avx2"))) void classifyAvx2(const PresetBand& first, const PresetBand& second,
                                                  const cv::Mat& bgr, BitMask& firstMask,
                                                  BitMask& secondMask) {
    const BandVectors firstVectors = bandVectors(first);
    const BandVectors secondVectors = bandVectors(second);
    const int valueLow = std::min(first.valueLow, second.valueLow);
    const int valueHigh = std::max(first.valueHigh, second.valueHigh);
    const __m256i low = _mm256_set1_epi8(static_cast<char>(valueLow));
    const __m256i span = _mm256_set1_epi8(static_cast<char>(valueHigh - valueLow));
    for (int y = 0; y < bgr.rows; ++y) {
        const uchar* p = bgr.ptr<uchar>(y);
        std::uint64_t* firstRow = firstMask.row(y);
        std::uint64_t* secondRow = secondMask.row(y);
        int x = 0;
        for (; x + 32 <= bgr.cols; x += 32) {
            const uchar* block = p + 3 * x;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 64));
            const std::uint32_t inA =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(inByteRange(a, low, span)));
            const std::uint32_t inB =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(inByteRange(b, low, span)));
            const std::uint32_t inC =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(inByteRange(c, low, span)));
            // Bytes 0..47 are pixels 0..15, bytes 48..95 pixels 16..31: a half without a byte in
            // range is in neither band.
            const bool headNeeded = (inA | (inB & 0xffff)) != 0;
            const bool tailNeeded = ((inB >> 16) | inC) != 0;
            if (!headNeeded && !tailNeeded) continue;
            __m256i firstHead = _mm256_setzero_si256();
            __m256i secondHead = _mm256_setzero_si256();
            __m256i firstTail = _mm256_setzero_si256();
            __m256i secondTail = _mm256_setzero_si256();
            if (headNeeded) {
                const PixelVectors head = pixels(block);
                firstHead = bandMask(first, firstVectors, head);
                secondHead = bandMask(second, secondVectors, head);
            }
            if (tailNeeded) {
                const PixelVectors tail = pixels(block + 48);
                firstTail = bandMask(first, firstVectors, tail);
                secondTail = bandMask(second, secondVectors, tail);
            }
            const std::uint32_t firstBits = packBits(firstHead, firstTail);
            const std::uint32_t secondBits = packBits(secondHead, secondTail);
            firstRow[x >> 6] |= std::uint64_t{firstBits} << (x & 63);
            secondRow[x >> 6] |= std::uint64_t{secondBits} << (x & 63);
        }
        classifyRowPortable(first, second, p, x, bgr.cols, firstRow, secondRow);
    }
}
#endif

}  // namespace

bool presetBand(const HsvBounds& bounds, PresetBand& band) {
    if (sameBounds(bounds, Diode("red"))) {
        band = closedForm(0, 139, 0, 31, 98, 140);
        return true;
    }
    if (sameBounds(bounds, Diode("blue"))) {
        band = closedForm(25, 51, 37, 137, 91, 165);
        // Green the largest, hue 51 at delta -15 of 53 and 52 at delta -21 of 74: the products
        // put both on the other side of the upper bound.
        band.corrections = 2;
        band.correction[0] = {1, 53, -15, true};
        band.correction[1] = {1, 74, -21, false};
        return true;
    }
    return false;
}

void classifyPresets(const PresetBand& first, const PresetBand& second, const cv::Mat& bgr,
                     BitMask& firstMask, BitMask& secondMask, bool vector) {
    CV_Assert(bgr.type() == CV_8UC3);
    firstMask.resize(bgr.rows, bgr.cols);
    secondMask.resize(bgr.rows, bgr.cols);
    std::fill(firstMask.words.begin(), firstMask.words.end(), 0);
    std::fill(secondMask.words.begin(), secondMask.words.end(), 0);
#ifdef COPTER_PRESETS_AVX2
    if (vector) {
        classifyAvx2(first, second, bgr, firstMask, secondMask);
        return;
    }
#else
    (void)vector;
#endif
    for (int y = 0; y < bgr.rows; ++y) {
        classifyRowPortable(first, second, bgr.ptr<uchar>(y), 0, bgr.cols, firstMask.row(y),
                            secondMask.row(y));
    }
}
