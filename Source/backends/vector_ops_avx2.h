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

// Its objects take two flags of GCC's (backends.txt).  GCC 12 builds a
// constant with one value in every lane from an integer register, and
// where registers run out it can only spill it; taken from memory, a
// weight becomes a memory operand there instead.  And a pass before
// allocation orders each step for fewer live values.  With both, no form
// spills.

namespace vector_ops::avx2 {

using reg = __m256i;

// The vector at the address goes to the low half, the same vector of the
// next block, block_stride bytes on, to the high half: the low half of a
// 32-byte load at the address and the high half of one block_stride - 16
// bytes on, put together by a blend, which runs on any vector pipe, where an
// insert takes a shuffle pipe.  Both loads lie within the two blocks.
inline reg load_blocks(const char* at, int block_stride)
{
    const reg low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const reg high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + block_stride - 16));
    return _mm256_blend_epi32(low, high, 0xF0);
}

inline void store_blocks(reg v, char* at)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(v));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + block_bytes), _mm256_extracti128_si256(v, 1));
}

// Its loop ran faster with every widening gathered straight into halfwords
// (see the x86 rules' merges).
inline constexpr bool gather_bytes_once = false;

// Its loop ran faster with the offsets added to the packed bytes, where the
// sums' bounds allow it (see the x86 rules' packs).
#define X86_INTRINSIC(op) _mm256_##op
#define X86_OFFSETS_AFTER_PACKS
#include "rules/x86-inl.h"
#undef X86_OFFSETS_AFTER_PACKS
#undef X86_INTRINSIC

// The six output vectors of two blocks, Y0 Cb0 Cr0 Y1 Cb1 Cr1 in memory, as
// three 32-byte stores of the three results' halves put together.
inline void store_block(u8x16 y, u8x16 cb, u8x16 cr, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p);
    __builtin_prefetch(at + prefetch_distance, 1);
    __builtin_prefetch(at + prefetch_distance + 64, 1);
    const auto put = [at](int k, reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 32 * k), v); };
    put(0, _mm256_permute2x128_si256(y.v, cb.v, 0x20));
    put(1, _mm256_blend_epi32(cr.v, y.v, 0xF0));
    put(2, _mm256_permute2x128_si256(cb.v, cr.v, 0x31));
}

} // namespace vector_ops::avx2
