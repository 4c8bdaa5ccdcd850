// The lane rules on WebAssembly SIMD128: one vector per v128 value.  Byte
// lane k is byte k.  Halfword lanes hold their values little-endian, so the
// big-endian pairing of bytes into halfwords is a byte swap within each
// pair: done in the reinterpretations, and folded into the widening where a
// merge is read as halfwords.  The vectors are the compiler's generic ones
// (vector_types.h), so that constants stay known through the operations.
// A build has this path alone: a module with SIMD loads only where SIMD
// runs.
#pragma once

#include "rules/saturated_product-inl.h"
#include "vector_types.h"

#include <wasm_simd128.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "rules/generic_lanes-inl.h"

// lvx and stvx: v128.load and v128.store at a byte offset.
inline u8x16 vec_ld(int offset, const ::u8x16* p)
{
    return *reinterpret_cast<const u8x16*>(reinterpret_cast<const char*>(p) + offset);
}
inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    *reinterpret_cast<u8x16*>(reinterpret_cast<char*>(p) + offset) = a;
}

// A plane holds one vector per block.
inline void store_plane(u8x16 a, ::u8x16* p) { vec_st(a, 0, p); }

// vperm: a known control is one i8x16.shuffle, which takes its lanes from
// a's 16 bytes and b's.  Otherwise i8x16.swizzle, which gives 0 for an
// index of 16 or more: each operand fills the lanes that are its own, and
// the two halves are or-ed.
template <std::size_t... k>
[[gnu::always_inline]] inline u8x16 gathered(u8x16 a, u8x16 b, u8x16 index, std::index_sequence<k...>)
{
    return u8x16{(index[k] < 16 ? a[index[k] & 15] : b[index[k] & 15])...};
}

inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c)
{
    const u8x16 index = c & 31;
    if (known(c))
        return gathered(a, b, index, std::make_index_sequence<16>());
    return (u8x16)wasm_v128_or(wasm_i8x16_swizzle((v128_t)a, (v128_t)index),
                               wasm_i8x16_swizzle((v128_t)b, (v128_t)(index ^ 16)));
}

// vmrghb / vmrglb are i8x16.shuffle: AltiVec's high half is lanes 0-7.
inline u8x16 interleave_high(u8x16 a, u8x16 b)
{
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline u8x16 interleave_low(u8x16 a, u8x16 b)
{
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}
inline s16x8 bits_as_s16x8(u8x16 a) { return (s16x8)a; }
#include "rules/pairing-inl.h"

// vmhraddshs: i16x8.q15mulr_sat_s is (a * b + 2^14) >> 15, saturated, then
// i16x8.add_sat_s adds c.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const s16x8 product = (s16x8)wasm_i16x8_q15mulr_sat((v128_t)a, (v128_t)b);
    if (known_zero((u8x16)c)) // the routine's first term of each sum
        return product;
    const s16x8 sum = (s16x8)wasm_i16x8_add_sat((v128_t)product, (v128_t)c);
    return with_saturated_product_corrected(sum, a, b, c);
}

// vaddshs is i16x8.add_sat_s.
inline s16x8 vec_adds(s16x8 a, s16x8 b) { return (s16x8)wasm_i16x8_add_sat((v128_t)a, (v128_t)b); }

// vpkshus is i8x16.narrow_i16x8_u: signed lanes clamped to 0..255, a's first.
inline u8x16 vec_packsu(s16x8 a, s16x8 b) { return (u8x16)wasm_u8x16_narrow_i16x8((v128_t)a, (v128_t)b); }
