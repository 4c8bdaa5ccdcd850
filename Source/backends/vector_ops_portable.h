// The AltiVec lane rules in C++ with the compiler's generic vectors, for
// hosts without the vector unit: exact on any host, and vectorised wherever
// the host has a vector unit of its own.  Halfword lanes hold their values
// in the host's byte order; the platform's big-endian pairing of bytes into
// halfwords lives in the two reinterpretations alone.
#pragma once

#include "vector_types.h"

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr int vector_blocks = 1;

namespace vector_ops_detail {
typedef std::int32_t s32x8 __attribute__((vector_size(32)));
typedef std::uint8_t u8x8 __attribute__((vector_size(8)));

// Both clamps act on the exact value, in 32-bit lanes.
inline s16x8 saturate_s16(const s32x8& sum)
{
    s32x8 x = sum < -32768 ? -32768 : sum;
    x = x > 32767 ? 32767 : x;
    return __builtin_convertvector(x, s16x8);
}

inline u8x16 swap_byte_pairs(u8x16 v)
{
    return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}
} // namespace vector_ops_detail

// Byte 2k is the more significant byte of halfword k, whatever the host.
inline s16x8 as_s16x8(u8x16 v)
{
    if constexpr (std::endian::native == std::endian::little)
        v = vector_ops_detail::swap_byte_pairs(v);
    return (s16x8)v;
}

inline u8x16 as_u8x16(s16x8 v)
{
    const u8x16 bytes = (u8x16)v;
    if constexpr (std::endian::native == std::endian::little)
        return vector_ops_detail::swap_byte_pairs(bytes);
    return bytes;
}

// lvx / stvx: 16 bytes at a byte offset from an aligned vector address.
inline u8x16 vec_ld(int offset, const u8x16* p)
{
    u8x16 r;
    std::memcpy(&r, reinterpret_cast<const unsigned char*>(p) + offset, 16);
    return r;
}

inline void vec_st(u8x16 v, int offset, u8x16* p) { std::memcpy(reinterpret_cast<unsigned char*>(p) + offset, &v, 16); }

// A plane holds one vector per block.
inline void store_plane(u8x16 v, u8x16* p) { vec_st(v, 0, p); }

// vperm: lane k is byte (c[k] mod 32) of a[0..15] followed by b[0..15].
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c)
{
#if defined(__clang__)
    u8x16 r;
    for (int k = 0; k < 16; ++k) {
        const int index = c[k] & 31;
        r[k] = index < 16 ? a[index] : b[index - 16];
    }
    return r;
#else
    // GCC's two-vector shuffle takes its control modulo 32, as vperm does.
    return __builtin_shuffle(a, b, c);
#endif
}

// vmrghb / vmrglb: interleave the high or the low eight lanes, a first.
inline u8x16 vec_mergeh(u8x16 a, u8x16 b)
{
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}

inline u8x16 vec_mergel(u8x16 a, u8x16 b)
{
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// vsplth: the instruction reads only the low three bits of the lane number.
inline s16x8 vec_splat(s16x8 a, int n) { return s16x8{} + a[n & 7]; }

// vspltisb: the immediate is a signed 5-bit value, sign-extended to a byte.
inline u8x16 vec_splat_u8(int value) { return u8x16{} + static_cast<std::uint8_t>(value); }

// vmhraddshs: the rounded Q15 product is a floor (arithmetic shift) and is
// not clamped on its own; only the sum with c saturates.  -32768 * -32768
// rounds to 32768, which still fits the 32-bit sum.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    using vector_ops_detail::s32x8;
    const s32x8 product = __builtin_convertvector(a, s32x8) * __builtin_convertvector(b, s32x8);
    return vector_ops_detail::saturate_s16(((product + 16384) >> 15) + __builtin_convertvector(c, s32x8));
}

// vaddshs
inline s16x8 vec_adds(s16x8 a, s16x8 b)
{
    using vector_ops_detail::s32x8;
    return vector_ops_detail::saturate_s16(__builtin_convertvector(a, s32x8) + __builtin_convertvector(b, s32x8));
}

// vpkshus: a's lanes then b's, each clamped to 0..255.
inline u8x16 vec_packsu(s16x8 a, s16x8 b)
{
    using vector_ops_detail::u8x8;
    a = a < 0 ? 0 : a > 255 ? 255 : a;
    b = b < 0 ? 0 : b > 255 ? 255 : b;
    const u8x8 low = __builtin_convertvector(a, u8x8), high = __builtin_convertvector(b, u8x8);
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
