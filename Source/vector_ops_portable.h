// Exact AltiVec lane rules in plain C++, for hosts without the vector unit.
// Halfword lanes hold their values natively; the platform's big-endian
// pairing of bytes into halfwords lives in the two reinterpretations, so the
// results do not depend on the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>

struct alignas(16) u8x16 { std::uint8_t lane[16]; };
struct alignas(16) s16x8 { std::int16_t lane[8]; };

namespace vector_ops_detail {
inline std::int16_t saturate_s16(std::int32_t x)
{
    return static_cast<std::int16_t>(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
}
inline std::uint8_t saturate_u8(std::int32_t x)
{
    return static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}
} // namespace vector_ops_detail

// Byte 2k is the more significant byte of halfword k.
inline s16x8 as_s16x8(u8x16 v)
{
    s16x8 r;
    for (int k = 0; k < 8; ++k)
        r.lane[k] = static_cast<std::int16_t>(v.lane[2 * k] << 8 | v.lane[2 * k + 1]);
    return r;
}

inline u8x16 as_u8x16(s16x8 v)
{
    u8x16 r;
    for (int k = 0; k < 8; ++k) {
        const auto bits = static_cast<std::uint16_t>(v.lane[k]);
        r.lane[2 * k] = static_cast<std::uint8_t>(bits >> 8);
        r.lane[2 * k + 1] = static_cast<std::uint8_t>(bits);
    }
    return r;
}

// lvx / stvx: 16 bytes at a byte offset from an aligned vector address.
inline u8x16 vec_ld(int offset, const u8x16* p)
{
    u8x16 r;
    std::memcpy(r.lane, reinterpret_cast<const unsigned char*>(p) + offset, 16);
    return r;
}

inline void vec_st(u8x16 v, int offset, u8x16* p)
{
    std::memcpy(reinterpret_cast<unsigned char*>(p) + offset, v.lane, 16);
}

// vperm: lane k is byte (c[k] mod 32) of a[0..15] followed by b[0..15].
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c)
{
    u8x16 r;
    for (int k = 0; k < 16; ++k) {
        const int index = c.lane[k] & 31;
        r.lane[k] = index < 16 ? a.lane[index] : b.lane[index - 16];
    }
    return r;
}

// vmrghb / vmrglb: interleave the high or the low eight lanes, a first.
inline u8x16 vec_mergeh(u8x16 a, u8x16 b)
{
    u8x16 r;
    for (int k = 0; k < 8; ++k) {
        r.lane[2 * k] = a.lane[k];
        r.lane[2 * k + 1] = b.lane[k];
    }
    return r;
}

inline u8x16 vec_mergel(u8x16 a, u8x16 b)
{
    u8x16 r;
    for (int k = 0; k < 8; ++k) {
        r.lane[2 * k] = a.lane[8 + k];
        r.lane[2 * k + 1] = b.lane[8 + k];
    }
    return r;
}

// vsplth: the instruction reads only the low three bits of the lane number.
inline s16x8 vec_splat(s16x8 a, int n)
{
    s16x8 r;
    for (int k = 0; k < 8; ++k)
        r.lane[k] = a.lane[n & 7];
    return r;
}

// vspltisb: the immediate is a signed 5-bit value, sign-extended to a byte.
inline u8x16 vec_splat_u8(int value)
{
    u8x16 r;
    for (int k = 0; k < 16; ++k)
        r.lane[k] = static_cast<std::uint8_t>(value);
    return r;
}

// vmhraddshs: the rounded Q15 product is a floor (arithmetic shift) and is
// not clamped on its own; only the sum with c saturates.  -32768 * -32768
// rounds to 32768, which still fits the 32-bit sum.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    s16x8 r;
    for (int k = 0; k < 8; ++k) {
        const std::int32_t product = std::int32_t{a.lane[k]} * b.lane[k];
        r.lane[k] = vector_ops_detail::saturate_s16(((product + 16384) >> 15) + c.lane[k]);
    }
    return r;
}

// vaddshs
inline s16x8 vec_adds(s16x8 a, s16x8 b)
{
    s16x8 r;
    for (int k = 0; k < 8; ++k)
        r.lane[k] = vector_ops_detail::saturate_s16(std::int32_t{a.lane[k]} + b.lane[k]);
    return r;
}

// vpkshus: a's lanes then b's, each clamped to 0..255.
inline u8x16 vec_packsu(s16x8 a, s16x8 b)
{
    u8x16 r;
    for (int k = 0; k < 8; ++k) {
        r.lane[k] = vector_ops_detail::saturate_u8(a.lane[k]);
        r.lane[8 + k] = vector_ops_detail::saturate_u8(b.lane[k]);
    }
    return r;
}
