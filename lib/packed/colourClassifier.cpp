/*
 * Marks which pixels of a BGR image lie in each of two HSV bands, one bit a pixel and one mask a
 * band. prepare must come first: it either finds that both bands are presets or tabulates every
 * colour, along with the range of largest channels found in the bands. classify only reads that
 * state; it hands presets to classifyPresets, and otherwise clears the masks and runs one of the
 * row loops. The vector loops use the range to pass over whole blocks before any table lookup.
 */
#include "packed/colourClassifier.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#define COPTER_CLASSIFIER_VECTOR 1
#include <immintrin.h>

#include "packed/byteRange.h"
#endif

namespace {

bool sameBounds(const HsvBounds& a, const HsvBounds& b) {
    return a.lower == b.lower && a.upper == b.upper;
}

// What a row loop needs, the table being borrowed from the classifier. valueLow must not exceed
// valueHigh: for the empty range 256 .. -1 the span would wrap to 255 as a byte and match
// everything.
struct RowKernel {
    const std::uint32_t* table;
    int valueLow;
    int valueHigh;
};

// Sixteen colours share a table word, two bits each. Blue 37 with green 0 and red 1 is colour
// 65573: word 4098, and bits 10 and 11 of it, since 65573 & 15 is 5. Bits are only ever ORed in,
// so the masks must start cleared.
inline void classifyPixel(const RowKernel& k, const uchar* p, int x, std::uint64_t* first,
                          std::uint64_t* second) {
    const int v = std::max({p[0], p[1], p[2]});
    // Saves the lookup only: the table holds 0 for every colour outside this range.
    if (v < k.valueLow || v > k.valueHigh) return;
    const std::uint32_t colour = p[0] | (p[1] << 8) | (p[2] << 16);
    const std::uint32_t pair = (k.table[colour >> 4] >> ((colour & 15) * 2)) & 3;
    first[x >> 6] |= std::uint64_t{pair & 1} << (x & 63);
    second[x >> 6] |= std::uint64_t{pair >> 1} << (x & 63);
}

void classifyRowPortable(const RowKernel& k, const uchar* p, int from, int cols,
                         std::uint64_t* first, std::uint64_t* second) {
    for (int x = from; x < cols; ++x) classifyPixel(k, p + 3 * x, x, first, second);
}

#ifdef COPTER_CLASSIFIER_VECTOR

// Blocks of 32 pixels: skipped when no byte lies in the value range, else classified eight
// pixels to a gather. Returns the first pixel left to the portable loop.
__attribute__((target("avx2"))) int classifyRowAvx2(const RowKernel& k, const uchar* p, int cols,
                                                    std::uint64_t* first, std::uint64_t* second) {
    const __m256i low = _mm256_set1_epi8(static_cast<char>(k.valueLow));
    // The range test subtracts low and compares unsigned: with 100 .. 150 the span is 50, and a
    // byte of 90 wraps to 246 and falls outside.
    const __m256i span = _mm256_set1_epi8(static_cast<char>(k.valueHigh - k.valueLow));
    // Pixels 0..3 from the first 16 bytes, pixels 4..7 from bytes 8..23, each widened to 32 bits.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4,
                                            5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i fifteen = _mm256_set1_epi32(15);
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        const uchar* block = p + 3 * x;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 64));
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(inByteRange(a, low, span), inByteRange(b, low, span)),
                            inByteRange(c, low, span));
        // The test does not tell channels apart, so a smaller channel may let a block through
        // needlessly; its lookups then give zeros. A skipped block keeps its cleared bits.
        if (_mm256_testz_si256(any, any)) continue;
        std::uint32_t firstBits = 0;
        std::uint32_t secondBits = 0;
        for (int g = 0; g < 4; ++g) {
            const uchar* eight = block + 24 * g;
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eight));
            // Starting at byte 8 rather than 12 makes the last group end at 72 + 8 + 16 = 96,
            // exactly the end of the block. Pixel 4 therefore begins at byte 4 of this half.
            const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eight + 8));
            const __m256i colours = _mm256_shuffle_epi8(_mm256_set_m128i(tail, head), spread);
            const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(k.table),
                                                         _mm256_srli_epi32(colours, 4), 4);
            const __m256i shifts = _mm256_slli_epi32(_mm256_and_si256(colours, fifteen), 1);
            const __m256i pairs = _mm256_srlv_epi32(words, shifts);
            // movemask gathers sign bits, so bit 0 of each pair is shifted up to bit 31, and below
            // bit 1 by 30.
            const int f = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(pairs, 31)));
            const int s = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(pairs, 30)));
            firstBits |= static_cast<std::uint32_t>(f) << (8 * g);
            secondBits |= static_cast<std::uint32_t>(s) << (8 * g);
        }
        // x is a multiple of 32, so this fills the lower or the upper half of a word; the OR keeps
        // the half already there.
        first[x >> 6] |= std::uint64_t{firstBits} << (x & 63);
        second[x >> 6] |= std::uint64_t{secondBits} << (x & 63);
    }
    return x;
}

COPTER_AVX512_KERNELS_BEGIN

// The words of both masks for the 64 pixels in a, b and c, the pixels outside `valid` cleared:
// nothing looked up when no byte lies in the value range, else sixteen pixels to a gather.
COPTER_AVX512 inline void classifyBlock512(const RowKernel& k, __m512i a, __m512i b, __m512i c,
                                           std::uint64_t valid, std::uint64_t& firstWord,
                                           std::uint64_t& secondWord) {
    const __m512i low = _mm512_set1_epi8(static_cast<char>(k.valueLow));
    const __m512i span = _mm512_set1_epi8(static_cast<char>(k.valueHigh - k.valueLow));
    // Returns without touching the two words, so the caller must have cleared them.
    if (!(inByteRange512(a, low, span) | inByteRange512(b, low, span) |
          inByteRange512(c, low, span))) {
        return;
    }
    // Group g of sixteen pixels is dwords 12 g .. 12 g + 11 of the block, taken from a and b or
    // from b and c: lane j takes pixels 4 j .. 4 j + 3 from three of them, each pixel widened to
    // 32 bits.
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0);
    const __m512i spread =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    // Groups 2 and 3 start at dwords 24 and 36 of the block, but their register pair starts at b,
    // dword 16, hence 8 and 20. The highest index is 20 + 11 = 31, the last dword of a pair.
    const int offsets[4] = {0, 12, 8, 20};
    std::uint64_t firstBits = 0;
    std::uint64_t secondBits = 0;
    for (int g = 0; g < 4; ++g) {
        const __m512i dwords = _mm512_add_epi32(lanes, _mm512_set1_epi32(offsets[g]));
        const __m512i group = g < 2 ? _mm512_permutex2var_epi32(a, dwords, b)
                                    : _mm512_permutex2var_epi32(b, dwords, c);
        const __m512i colours = _mm512_shuffle_epi8(group, spread);
        const __m512i words = _mm512_i32gather_epi32(_mm512_srli_epi32(colours, 4), k.table, 4);
        const __m512i shifts =
            _mm512_slli_epi32(_mm512_and_si512(colours, _mm512_set1_epi32(15)), 1);
        const __m512i pairs = _mm512_srlv_epi32(words, shifts);
        firstBits |= std::uint64_t{_mm512_test_epi32_mask(pairs, _mm512_set1_epi32(1))} << (16 * g);
        secondBits |= std::uint64_t{_mm512_test_epi32_mask(pairs, _mm512_set1_epi32(2))}
                      << (16 * g);
    }
    // Pixels past the row were loaded as zeros and looked up as black, which a band may contain,
    // so their bits have to go. Plain assignment is enough, as a block owns its whole word.
    firstWord = firstBits & valid;
    secondWord = secondBits & valid;
}

// Blocks of 64 pixels, one word of each mask. The last, shorter block is loaded under a mask, so
// no byte past the row is read.
COPTER_AVX512 void classifyRowAvx512(const RowKernel& k, const uchar* p, int cols,
                                     std::uint64_t* first, std::uint64_t* second) {
    int x = 0;
    for (; x + 64 <= cols; x += 64) {
        const uchar* block = p + 3 * x;
        classifyBlock512(k, _mm512_loadu_si512(block), _mm512_loadu_si512(block + 64),
                         _mm512_loadu_si512(block + 128), ~std::uint64_t{0}, first[x >> 6],
                         second[x >> 6]);
    }
    // Without a remainder, word x >> 6 would lie past the end of the row's words.
    if (x == cols) return;
    const uchar* block = p + 3 * x;
    // With 30 pixels left there are 90 bytes: 64 for the first register, 26 for the second and
    // -38, so none, for the third. The remainder is 1 to 63 pixels, which keeps the shift for the
    // valid bits in range.
    const int bytes = 3 * (cols - x);
    classifyBlock512(k, loadBytes(block, bytes, 64), loadBytes(block + 64, bytes - 64, 64),
                     loadBytes(block + 128, bytes - 128, 64), (std::uint64_t{1} << (cols - x)) - 1,
                     first[x >> 6], second[x >> 6]);
}
COPTER_AVX512_KERNELS_END
#endif

}  // namespace

// Rewrites the members that classify reads, so it must not run while another thread classifies
// with the same object.
void ColourClassifier::prepare(const HsvBounds& first, const HsvBounds& second) {
    if (ready_ && sameBounds(first, first_) && sameBounds(second, second_)) return;
    first_ = first;
    second_ = second;
    ready_ = true;
    // The second band is not examined when the first is no preset; that does no harm, as the
    // presets are read only when both were recognised.
    presets_ = presetBand(first, firstPreset_) && presetBand(second, secondPreset_);
    if (presets_) {
        table_ = {};
        return;
    }
    // 2^24 colours at sixteen to a word make 2^20 words, or 4 MiB.
    table_.assign(std::size_t{1} << 20, 0);
    // One plane of red at a time: column b, row g.
    cv::Mat bgr(256, 256, CV_8UC3);
    cv::Mat largestBlueGreen(256, 256, CV_8UC1);
    for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
            bgr.at<cv::Vec3b>(g, b) = cv::Vec3b(b, g, 0);
            largestBlueGreen.at<uchar>(g, b) = static_cast<uchar>(std::max(b, g));
        }
    }
    cv::Mat hsv, firstMask, secondMask, scratch, pairs, largest;
    // An inverted range, which stays empty if no colour falls in either band.
    double low = 256;
    double high = -1;
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 256 * 256; ++i) bgr.data[3 * i + 2] = static_cast<uchar>(r);
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        thresholdBand(hsv, first, firstMask, scratch);
        thresholdBand(hsv, second, secondMask, scratch);
        // Leaves 1 for the first band and 2 for the second, so that the OR yields the two-bit
        // pair. This relies on set mask pixels having both low bits set, as 255 does.
        cv::bitwise_and(firstMask, 1, firstMask);
        cv::bitwise_and(secondMask, 2, secondMask);
        cv::bitwise_or(firstMask, secondMask, pairs);
        // A plane of red has 65536 colours and so fills 4096 words. Pixel 16 * w + j of the plane
        // is b + 256 * g, the low 16 bits of the colour, which matches the index used in
        // classifyPixel.
        std::uint32_t* words = table_.data() + (static_cast<std::size_t>(r) << 12);
        for (int w = 0; w < 4096; ++w) {
            std::uint32_t word = 0;
            for (int j = 0; j < 16; ++j) word |= std::uint32_t{pairs.data[16 * w + j]} << (2 * j);
            words[w] = word;
        }
        double planeLow = 0;
        double planeHigh = 0;
        cv::max(largestBlueGreen, r, largest);
        // The pairs serve as the mask, so only colours in a band count. A plane without one has no
        // extremes to offer and must not widen the range.
        cv::minMaxLoc(largest, &planeLow, &planeHigh, nullptr, nullptr, pairs);
        if (cv::countNonZero(pairs) > 0) {
            low = std::min(low, planeLow);
            high = std::max(high, planeHigh);
        }
    }
    valueLow_ = static_cast<int>(low);
    valueHigh_ = static_cast<int>(high);
}

void ColourClassifier::classify(const cv::Mat& bgr, BitMask& first, BitMask& second,
                                ClassifierKernel kernel) const {
    CV_Assert(ready_ && bgr.type() == CV_8UC3);
    // Best has to become a concrete kernel before the loop, whose comparisons would otherwise send
    // it to the portable path.
    kernel = resolvedKernel(kernel);
    CV_Assert(kernelSupported(kernel));
    if (presets_) {
        classifyPresets(firstPreset_, secondPreset_, bgr, first, second, kernel);
        return;
    }
    first.resize(bgr.rows, bgr.cols);
    second.resize(bgr.rows, bgr.cols);
    // The row loops depend on this: they OR bits in or leave the words of skipped blocks alone, so
    // old contents would show through.
    std::fill(first.words.begin(), first.words.end(), 0);
    std::fill(second.words.begin(), second.words.end(), 0);
    // No colour is in either band, and the cleared masks are already the answer.
    if (valueLow_ > valueHigh_) return;
    const RowKernel k{table_.data(), valueLow_, valueHigh_};
    for (int y = 0; y < bgr.rows; ++y) {
        const uchar* p = bgr.ptr<uchar>(y);
        int from = 0;
#ifdef COPTER_CLASSIFIER_VECTOR
        // The table lookup has no separate VBMI loop. This one finishes the row itself, remainder
        // included, so nothing is left for the portable loop.
        if (kernel == ClassifierKernel::Avx512 || kernel == ClassifierKernel::Vbmi) {
            classifyRowAvx512(k, p, bgr.cols, first.row(y), second.row(y));
            continue;
        }
        if (kernel == ClassifierKernel::Avx2)
            from = classifyRowAvx2(k, p, bgr.cols, first.row(y), second.row(y));
#endif
        classifyRowPortable(k, p, from, bgr.cols, first.row(y), second.row(y));
    }
}
