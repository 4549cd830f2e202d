#include "packed/presetClassifier.h"

#include <algorithm>

#include "stages/Diode.h"

#if defined(__x86_64__) || defined(__i386__)
#define COPTER_PRESETS_VECTOR 1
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
};

inline Channels channels(const uchar* p) {
    const int b = p[0];
    const int g = p[1];
    const int r = p[2];
    const int value = std::max({b, g, r});
    const int diff = value - std::min({b, g, r});
    if (value == r) return {value, diff, 0, g - b};
    if (value == g) return {value, diff, 1, b - r};
    return {value, diff, 2, r - g};
}

inline bool inSaturation(const PresetBand& band, int value, int diff) {
    if (band.saturationLow && 510 * diff < band.saturationLow * value) return false;
    return !band.saturationHigh || 510 * diff < band.saturationHigh * value;
}

// The hue test of a pixel whose largest channel is the `largest`-th: h is delta + 2 largest diff.
inline bool inHue(const PresetBand& band, int largest, int diff, int delta) {
    if (diff == 0) return band.greyHue;
    for (int i = 0; i < band.corrections; ++i) {
        const PresetBand::Correction& k = band.correction[i];
        if (largest == k.largest && diff == k.diff && delta == k.delta) return k.inside;
    }
    const int hue = delta + 2 * largest * diff;
    return 60 * hue >= band.hueLow * diff && 60 * hue < band.hueHigh * diff;
}

inline bool inBand(const PresetBand& band, const Channels& c) {
    if (c.value < band.valueLow || c.value > band.valueHigh) return false;
    return inSaturation(band, c.value, c.diff) && inHue(band, c.largest, c.diff, c.delta);
}

// The one run of `count` integers from `first` that pass, as low..high (low > high: none); false
// when those that pass are not one run.
template <typename Test>
bool passingRun(int first, int count, Test passes, int& low, int& high) {
    low = first + count;
    high = first + count - 1;
    for (int i = first; i < first + count; ++i) {
        if (!passes(i)) continue;
        if (low > high) {
            low = i;
        } else if (high != i - 1) {
            return false;
        }
        high = i;
    }
    return true;
}

// The byte-lane tables of a band, found with the scalar tests themselves.
ByteLanes byteLanes(const PresetBand& band) {
    ByteLanes t;
    t.valueLow = band.valueLow;
    t.valueHigh = band.valueHigh;
    const int span = band.valueHigh - band.valueLow;
    if (span < 0 || span >= 128) return t;
    int widest = 0;
    for (int i = 0; i <= span; ++i) {
        const int value = band.valueLow + i;
        int low = 0;
        int high = 0;
        if (!passingRun(
                0, value + 1, [&](int d) { return inSaturation(band, value, d); }, low, high))
            return t;
        if (low > high) {
            low = 255;
            high = 0;
        }
        t.diffLow[i] = static_cast<std::uint8_t>(low);
        t.diffHigh[i] = static_cast<std::uint8_t>(high);
        widest = std::max(widest, high);
    }
    if (widest >= 128) return t;
    for (int m = 0; m < 3; ++m) {
        for (int d = 0; d < 128; ++d) {
            int low = 127;
            int high = -128;
            // A grey pixel's largest channel is red; no pixel passes with a larger diff.
            if ((d > 0 || m == 0) && d <= widest &&
                !passingRun(
                    -d, 2 * d + 1, [&](int delta) { return inHue(band, m, d, delta); }, low, high))
                return t;
            if (low > high) {
                low = 127;
                high = -128;
            }
            t.deltaLow[m][d] = static_cast<std::int8_t>(low);
            t.deltaHigh[m][d] = static_cast<std::int8_t>(high);
            t.anyHue[m] = t.anyHue[m] || low <= high;
        }
    }
    t.usable = true;
    return t;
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

#ifdef COPTER_PRESETS_VECTOR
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

COPTER_AVX512_KERNELS_BEGIN

// The same tests on 32 pixels at a time, in 16-bit lanes whose compares give the mask bits
// directly.
struct BandVectors512 {
    __m512i valueLowLess1, valueHigh;
    __m512i saturationLow, saturationHigh, saturationLowDiff, saturationHighDiff;
    __m512i hueLow, hueHigh;
    __m512i correctionDiff[2], correctionDelta[2];
};

COPTER_AVX512 inline __m512i lanes(int value) {
    return _mm512_set1_epi16(static_cast<short>(value));
}

COPTER_AVX512 BandVectors512 bandVectors512(const PresetBand& band) {
    BandVectors512 v;
    v.valueLowLess1 = lanes(band.valueLow - 1);
    v.valueHigh = lanes(band.valueHigh);
    v.saturationLow = lanes(band.saturationLow);
    v.saturationHigh = lanes(band.saturationHigh);
    v.saturationLowDiff = lanes(band.saturationLowDiff);
    v.saturationHighDiff = lanes(band.saturationHighDiff);
    v.hueLow = lanes(band.hueLow);
    v.hueHigh = lanes(band.hueHigh);
    for (int i = 0; i < band.corrections; ++i) {
        v.correctionDiff[i] = lanes(band.correction[i].diff);
        v.correctionDelta[i] = lanes(band.correction[i].delta);
    }
    return v;
}

struct PixelVectors512 {
    __m512i value, diff, delta, hue60;
    __mmask32 largest[3];
};

COPTER_AVX512 inline __mmask32 saturationAtLeast512(const PixelVectors512& p, __m512i coefficient,
                                                    __m512i clampDiff) {
    const __m512i lhs =
        _mm512_mullo_epi16(_mm512_min_epi16(p.diff, clampDiff), _mm512_set1_epi16(510));
    return _mm512_cmpge_epu16_mask(lhs, _mm512_mullo_epi16(p.value, coefficient));
}

COPTER_AVX512 inline __mmask32 bandMask512(const PresetBand& band, const BandVectors512& v,
                                           const PixelVectors512& p) {
    __mmask32 in = _mm512_cmpgt_epi16_mask(p.value, v.valueLowLess1) &
                   ~_mm512_cmpgt_epi16_mask(p.value, v.valueHigh);
    if (band.saturationLow) in &= saturationAtLeast512(p, v.saturationLow, v.saturationLowDiff);
    if (band.saturationHigh) in &= ~saturationAtLeast512(p, v.saturationHigh, v.saturationHighDiff);
    __mmask32 hue = _mm512_cmpgt_epi16_mask(_mm512_mullo_epi16(v.hueHigh, p.diff), p.hue60) &
                    ~_mm512_cmpgt_epi16_mask(_mm512_mullo_epi16(v.hueLow, p.diff), p.hue60);
    if (band.greyHue) hue |= _mm512_cmpeq_epi16_mask(p.diff, _mm512_setzero_si512());
    for (int i = 0; i < band.corrections; ++i) {
        const __mmask32 hit = p.largest[band.correction[i].largest] &
                              _mm512_cmpeq_epi16_mask(p.diff, v.correctionDiff[i]) &
                              _mm512_cmpeq_epi16_mask(p.delta, v.correctionDelta[i]);
        hue = band.correction[i].inside ? hue | hit : hue & ~hit;
    }
    return in & hue;
}

// One channel of the pixels in head and tail, each lane's bytes picked by the same patterns as
// the AVX2 kernel's.
COPTER_AVX512 inline __m512i channel(__m512i head, __m512i tail, __m256i fromHead,
                                     __m256i fromTail) {
    return _mm512_or_si512(_mm512_shuffle_epi8(head, _mm512_broadcast_i64x4(fromHead)),
                           _mm512_shuffle_epi8(tail, _mm512_broadcast_i64x4(fromTail)));
}

// The 32 pixels in 96 bytes whose quadwords `head` and `tail` pick from lo and hi: each 128-bit
// lane takes eight pixels, bytes 24 j .. 24 j + 15 and 24 j + 8 .. 24 j + 23, and spreads them as
// the AVX2 kernel does, so that lane j of a result is pixel j.
COPTER_AVX512 inline PixelVectors512 pixels512(__m512i lo, __m512i hi, __m512i head, __m512i tail) {
    const __m512i h = _mm512_permutex2var_epi64(lo, head, hi);
    const __m512i t = _mm512_permutex2var_epi64(lo, tail, hi);
    const __m512i b =
        channel(h, t,
                _mm256_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1, 0, -1,
                                 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1),
                _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, -1, 13, -1, -1,
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, -1, 13, -1));
    const __m512i g =
        channel(h, t,
                _mm256_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1, 1, -1,
                                 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1),
                _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1, -1,
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1));
    const __m512i r =
        channel(h, t,
                _mm256_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1, 2, -1,
                                 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1),
                _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1, -1,
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1));
    PixelVectors512 v;
    v.value = _mm512_max_epi16(b, _mm512_max_epi16(g, r));
    v.diff = _mm512_sub_epi16(v.value, _mm512_min_epi16(b, _mm512_min_epi16(g, r)));
    v.largest[0] = _mm512_cmpeq_epi16_mask(v.value, r);
    v.largest[1] = ~v.largest[0] & _mm512_cmpeq_epi16_mask(v.value, g);
    v.largest[2] = ~(v.largest[0] | v.largest[1]);
    v.delta = _mm512_mask_blend_epi16(
        v.largest[0],
        _mm512_mask_blend_epi16(v.largest[1], _mm512_sub_epi16(r, g), _mm512_sub_epi16(b, r)),
        _mm512_sub_epi16(g, b));
    const __m512i twoDiff = _mm512_add_epi16(v.diff, v.diff);
    const __m512i offset = _mm512_maskz_mov_epi16(
        ~v.largest[0],
        _mm512_mask_blend_epi16(v.largest[1], _mm512_add_epi16(twoDiff, twoDiff), twoDiff));
    v.hue60 = _mm512_mullo_epi16(_mm512_add_epi16(v.delta, offset), _mm512_set1_epi16(60));
    return v;
}

// What one row needs besides its pixels: both bands and the value range as vectors, and the
// quadwords that each half of a block takes from its two registers.
struct RowVectors512 {
    const PresetBand* band[2];
    BandVectors512 vectors[2];
    __m512i low, span;
    __m512i head[2], tail[2];
};

// Both bands' bits of half `half` of a block, from the registers holding its bytes; the pixels
// outside `valid` are cleared.
COPTER_AVX512 inline void classifyHalf512(const RowVectors512& k, __m512i lo, __m512i hi, int half,
                                          __mmask32 valid, std::uint32_t bits[2]) {
    const PixelVectors512 p = pixels512(lo, hi, k.head[half], k.tail[half]);
    for (int m = 0; m < 2; ++m) bits[m] = bandMask512(*k.band[m], k.vectors[m], p) & valid;
}

// Both bands' words of the 64 pixels in a, b and c, the pixels outside `valid` cleared: nothing
// tested when no byte lies in either band's value range, else halves of 32 pixels tested, a half
// without such a byte left out.
COPTER_AVX512 inline void classifyBlock512(const RowVectors512& k, __m512i a, __m512i b, __m512i c,
                                           std::uint64_t valid, std::uint64_t& firstWord,
                                           std::uint64_t& secondWord) {
    const __mmask64 inA = inByteRange512(a, k.low, k.span);
    const __mmask64 inB = inByteRange512(b, k.low, k.span);
    const __mmask64 inC = inByteRange512(c, k.low, k.span);
    // Bytes 0..95 are pixels 0..31, bytes 96..191 pixels 32..63.
    std::uint32_t head[2] = {0, 0};
    std::uint32_t tail[2] = {0, 0};
    if (inA | (inB & 0xffffffffu)) {
        classifyHalf512(k, a, b, 0, static_cast<__mmask32>(valid), head);
    }
    if ((inB >> 32) | inC) {
        classifyHalf512(k, b, c, 1, static_cast<__mmask32>(valid >> 32), tail);
    }
    firstWord = head[0] | (std::uint64_t{tail[0]} << 32);
    secondWord = head[1] | (std::uint64_t{tail[1]} << 32);
}

// Blocks of 64 pixels, one word of each mask. The last, shorter block is loaded under a mask, so
// no byte past the row is read.
COPTER_AVX512 void classifyRowAvx512(const RowVectors512& k, const uchar* p, int cols,
                                     std::uint64_t* firstRow, std::uint64_t* secondRow) {
    int x = 0;
    for (; x + 64 <= cols; x += 64) {
        const uchar* block = p + 3 * x;
        classifyBlock512(k, _mm512_loadu_si512(block), _mm512_loadu_si512(block + 64),
                         _mm512_loadu_si512(block + 128), ~std::uint64_t{0}, firstRow[x >> 6],
                         secondRow[x >> 6]);
    }
    if (x == cols) return;
    const uchar* block = p + 3 * x;
    const int bytes = 3 * (cols - x);
    classifyBlock512(k, loadBytes(block, bytes, 64), loadBytes(block + 64, bytes - 64, 64),
                     loadBytes(block + 128, bytes - 128, 64), (std::uint64_t{1} << (cols - x)) - 1,
                     firstRow[x >> 6], secondRow[x >> 6]);
}

COPTER_AVX512 void classifyAvx512(const PresetBand& first, const PresetBand& second,
                                  const cv::Mat& bgr, BitMask& firstMask, BitMask& secondMask) {
    RowVectors512 k;
    k.band[0] = &first;
    k.band[1] = &second;
    k.vectors[0] = bandVectors512(first);
    k.vectors[1] = bandVectors512(second);
    const int valueLow = std::min(first.valueLow, second.valueLow);
    const int valueHigh = std::max(first.valueHigh, second.valueHigh);
    k.low = _mm512_set1_epi8(static_cast<char>(valueLow));
    k.span = _mm512_set1_epi8(static_cast<char>(valueHigh - valueLow));
    // The second half starts at quadword 12 of the block, quadword 4 of its first register.
    k.head[0] = _mm512_setr_epi64(0, 1, 3, 4, 6, 7, 9, 10);
    k.tail[0] = _mm512_setr_epi64(1, 2, 4, 5, 7, 8, 10, 11);
    k.head[1] = _mm512_add_epi64(k.head[0], _mm512_set1_epi64(4));
    k.tail[1] = _mm512_add_epi64(k.tail[0], _mm512_set1_epi64(4));
    for (int y = 0; y < bgr.rows; ++y) {
        prefetchRowAhead(bgr, y);
        classifyRowAvx512(k, bgr.ptr<uchar>(y), bgr.cols, firstMask.row(y), secondMask.row(y));
    }
}
COPTER_AVX512_KERNELS_END
#endif

}  // namespace

bool presetBand(const HsvBounds& bounds, PresetBand& band) {
    if (sameBounds(bounds, Diode("red"))) {
        band = closedForm(0, 139, 0, 31, 98, 140);
        band.bytes = byteLanes(band);
        return true;
    }
    if (sameBounds(bounds, Diode("blue"))) {
        band = closedForm(25, 51, 37, 137, 91, 165);
        // Green the largest, hue 51 at delta -15 of 53 and 52 at delta -21 of 74: the products
        // put both on the other side of the upper bound.
        band.corrections = 2;
        band.correction[0] = {1, 53, -15, true};
        band.correction[1] = {1, 74, -21, false};
        band.bytes = byteLanes(band);
        return true;
    }
    return false;
}

void classifyPresets(const PresetBand& first, const PresetBand& second, const cv::Mat& bgr,
                     BitMask& firstMask, BitMask& secondMask, ClassifierKernel kernel) {
    CV_Assert(bgr.type() == CV_8UC3);
    kernel = resolvedKernel(kernel);
    CV_Assert(kernelSupported(kernel));
    firstMask.resize(bgr.rows, bgr.cols);
    secondMask.resize(bgr.rows, bgr.cols);
    // Without byte-lane tables for both bands, VBMI's kernel is AVX-512's.
    if (kernel == ClassifierKernel::Vbmi) {
        if (first.bytes.usable && second.bytes.usable) {
            classifyPresetBytes(first.bytes, second.bytes, bgr, firstMask, secondMask);
            return;
        }
        kernel = ClassifierKernel::Avx512;
    }
#ifdef COPTER_PRESETS_VECTOR
    // These kernels write every word; the others set bits in cleared words.
    if (kernel == ClassifierKernel::Avx512) {
        classifyAvx512(first, second, bgr, firstMask, secondMask);
        return;
    }
#endif
    std::fill(firstMask.words.begin(), firstMask.words.end(), 0);
    std::fill(secondMask.words.begin(), secondMask.words.end(), 0);
#ifdef COPTER_PRESETS_VECTOR
    if (kernel == ClassifierKernel::Avx2) {
        classifyAvx2(first, second, bgr, firstMask, secondMask);
        return;
    }
#endif
    for (int y = 0; y < bgr.rows; ++y) {
        classifyRowPortable(first, second, bgr.ptr<uchar>(y), 0, bgr.cols, firstMask.row(y),
                            secondMask.row(y));
    }
}
