// The lane rules on x86 AVX2: two vectors per 256-bit register, the low half
// from one block and the high half from the next, so one pass of the routine
// converts two blocks.
#pragma once

#include "block_geometry.h"
#include "vector_types.h"

#include <immintrin.h>

#include <concepts>
#include <cstdint>
#include <utility>

namespace vector_ops::avx2 {

using reg = __m256i;

// The vector at the address goes to the low half, the same vector of the
// next block, 48 bytes on, to the high half.
inline reg load_blocks(const char* at)
{
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(at + block_bytes));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

inline void store_blocks(reg v, char* at)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(v));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + block_bytes), _mm256_extracti128_si256(v, 1));
}

#define X86_INTRINSIC(op) _mm256_##op
#include "vector_ops_x86.h"
#undef X86_INTRINSIC

} // namespace vector_ops::avx2
