// The lane rules on x86 SSSE3: one vector per 128-bit register.
#pragma once

#include "block_geometry.h"
#include "vector_types.h"

#include <immintrin.h>

#include <cstdint>
#include <utility>

namespace vector_ops::ssse3 {

using reg = __m128i;
#define X86_INTRINSIC(op) _mm_##op
#include "vector_ops_x86.h"
#undef X86_INTRINSIC

inline u8x16 vec_ld(int offset, const ::u8x16* p)
{
    const char* at = reinterpret_cast<const char*>(p) + offset;
    prefetch_to_read(at);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(at));
}

inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p) + offset;
    prefetch_to_write(at);
    _mm_store_si128(reinterpret_cast<__m128i*>(at), a.v);
}

// A plane holds one vector per block.
inline void store_plane(u8x16 a, ::u8x16* p) { vec_st(a, 0, p); }

} // namespace vector_ops::ssse3
