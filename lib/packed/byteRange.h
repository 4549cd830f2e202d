#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// The bytes within low .. low + span, as 0xff: a block of pixels without one holds no pixel whose
// largest channel is in that range.
__attribute__((target("avx2"), always_inline)) inline __m256i inByteRange(__m256i bytes,
                                                                          __m256i low,
                                                                          __m256i span) {
    const __m256i offset = _mm256_sub_epi8(bytes, low);
    return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, span), offset);
}
#endif
