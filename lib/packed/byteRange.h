#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <opencv2/core.hpp>

#define COPTER_AVX512 __attribute__((target("avx512f,avx512bw")))

// The bytes within low .. low + span, as 0xff: a block of pixels without one holds no pixel whose
// largest channel is in that range.
__attribute__((target("avx2"), always_inline)) inline __m256i inByteRange(__m256i bytes,
                                                                          __m256i low,
                                                                          __m256i span) {
    const __m256i offset = _mm256_sub_epi8(bytes, low);
    return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, span), offset);
}

// The same as the bits of a mask.
COPTER_AVX512 inline __mmask64 inByteRange512(__m512i bytes, __m512i low, __m512i span) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, low), span);
}

// Up to `limit` bytes at p, of which only the first `available` (none if negative) are read; the
// others are zeros. A block at the end of a row so reads nothing past the row.
COPTER_AVX512 inline __m512i loadBytes(const unsigned char* p, int available, int limit) {
    const int n = available < 0 ? 0 : available < limit ? available : limit;
    return _mm512_maskz_loadu_epi8(n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1, p);
}

// Asks for the bytes of the row two below y. A window of a frame is a short run of bytes a row,
// too short for the processor's own prefetch to follow from row to row; a whole frame gains
// too, the frame mostly coming straight from memory.
inline void prefetchRowAhead(const cv::Mat& image, int y) {
    constexpr int kAhead = 2;
    if (y + kAhead >= image.rows) return;
    const char* row = reinterpret_cast<const char*>(image.ptr(y + kAhead));
    const std::size_t bytes = image.cols * image.elemSize();
    for (std::size_t b = 0; b < bytes; b += 64) _mm_prefetch(row + b, _MM_HINT_T0);
}

// GCC's AVX-512 intrinsics start from a register left undefined on purpose, which its
// uninitialised-use warnings take for a fault once they are inlined: the AVX-512 kernels sit
// between these two. Clang has no such warning.
#if defined(__clang__)
#define COPTER_AVX512_KERNELS_BEGIN
#define COPTER_AVX512_KERNELS_END
#else
#define COPTER_AVX512_KERNELS_BEGIN                                                      \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
        _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define COPTER_AVX512_KERNELS_END _Pragma("GCC diagnostic pop")
#endif
#endif
