// The lane rules on x86 AVX-512BW: four vectors per 512-bit register, one
// per 128-bit quarter, from four consecutive blocks, so one pass of the
// routine converts four blocks.
#pragma once

#include "block_geometry.h"
#include "vector_types.h"

#include <immintrin.h>

#include <cstdint>
#include <utility>

namespace vector_ops::avx512 {

using reg = __m512i;

// The vector at the address goes to the lowest quarter, the same vector of
// the next three blocks, 48 bytes apart, to the quarters above.  The masked
// inserts and extracts select every lane, so they are the plain
// instructions (GCC 12's unmasked forms warn of an undefined operand).
inline reg load_blocks(const char* at)
{
    const auto q = [at](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(at + k * block_bytes)); };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(q(0)), q(1), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(q(2)), q(3), 1);
    return _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(low), high, 1);
}

inline void store_blocks(reg v, char* at)
{
    const auto q = [at](int k) { return reinterpret_cast<__m128i*>(at + k * block_bytes); };
    _mm_store_si128(q(0), _mm512_maskz_extracti32x4_epi32(0xF, v, 0));
    _mm_store_si128(q(1), _mm512_maskz_extracti32x4_epi32(0xF, v, 1));
    _mm_store_si128(q(2), _mm512_maskz_extracti32x4_epi32(0xF, v, 2));
    _mm_store_si128(q(3), _mm512_maskz_extracti32x4_epi32(0xF, v, 3));
}

#define X86_INTRINSIC(op) _mm512_##op
#include "vector_ops_x86.h"
#undef X86_INTRINSIC

} // namespace vector_ops::avx512
