// The lane rules on x86 AVX2: two vectors per 256-bit register, the low half
// from one block and the high half from the next, so one pass of the routine
// converts two blocks.
#pragma once

#include "block_geometry.h"
#include "vector_types.h"

#include <immintrin.h>

#include <cstdint>
#include <utility>

namespace vector_ops::avx2 {

using reg = __m256i;
#define X86_INTRINSIC(op) _mm256_##op
#include "vector_ops_x86.h"
#undef X86_INTRINSIC

// lvx: the vector at the address goes to the low half, the same vector of
// the next block, 48 bytes on, to the high half.
inline u8x16 vec_ld(int offset, const ::u8x16* p)
{
    const char* at = reinterpret_cast<const char*>(p) + offset;
    prefetch_to_read(at);
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(at + block_bytes));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p) + offset;
    prefetch_to_write(at);
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(a.v));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + block_bytes), _mm256_extracti128_si256(a.v, 1));
}

// A plane holds one vector per block, so the two blocks' vectors lie side by
// side there.
inline void store_plane(u8x16 a, ::u8x16* p)
{
    __builtin_prefetch(reinterpret_cast<char*>(p) + prefetch_distance, 1); // one line of the plane
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v);
}

} // namespace vector_ops::avx2
