// The lane rules on x86 SSSE3: one vector per 128-bit register.
#pragma once

#include "block_geometry.h"
#include "vector_types.h"

#include <immintrin.h>

#include <concepts>
#include <cstdint>
#include <utility>

namespace vector_ops::ssse3 {

using reg = __m128i;

inline reg load_blocks(const char* at, int /*block_stride*/)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(at));
}
inline void store_blocks(reg v, char* at) { _mm_store_si128(reinterpret_cast<__m128i*>(at), v); }

// Its loop ran faster gathering the bytes once for both merges (see the
// x86 rules' merges).
inline constexpr bool gather_bytes_once = true;

#define X86_INTRINSIC(op) _mm_##op
#include "rules/x86-inl.h"
#undef X86_INTRINSIC

} // namespace vector_ops::ssse3
