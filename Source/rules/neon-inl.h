// The AltiVec lane rules on AArch64 NEON, shared by its two paths, which
// differ only in vmhraddshs.  A path's header includes this inside its own
// namespace, after <arm_neon.h>.  One vector per 128-bit register; byte
// lane k is register byte k.  Halfword lanes hold their values in the
// host's (little-endian) order, so the big-endian pairing of bytes into
// halfwords is a byte swap within each pair (REV16): done in the
// reinterpretations, and folded into the widening where a merge is read as
// halfwords.
//
// No #pragma once: each path includes it into its namespace.

static_assert(std::endian::native == std::endian::little, "the pairing below is that of a little-endian host");

inline constexpr int vector_blocks = 1;

using u8x16 = uint8x16_t;
using s16x8 = int16x8_t;

inline s16x8 as_s16x8(u8x16 a) { return vreinterpretq_s16_u8(vrev16q_u8(a)); }
inline u8x16 as_u8x16(s16x8 a) { return vrev16q_u8(vreinterpretq_u8_s16(a)); }

// lvx: the load waits for its first use, so that vperm can load two
// adjacent vectors at once as the pair of registers that TBL reads its
// table from (otherwise the compiler copies each pair into place).
struct loaded {
    const std::uint8_t* at;
    operator u8x16() const { return vld1q_u8(at); }
};
inline loaded vec_ld(int offset, const ::u8x16* p) { return {reinterpret_cast<const std::uint8_t*>(p) + offset}; }

// stvx
inline void vec_st(u8x16 a, int offset, ::u8x16* p) { vst1q_u8(reinterpret_cast<std::uint8_t*>(p) + offset, a); }

// A plane holds one vector per block.
inline void store_plane(u8x16 a, ::u8x16* p) { vec_st(a, 0, p); }

// vperm: TBL over the 32 bytes of a and b; it gives 0 for an index of 32 or
// more, so the control is taken modulo 32 first (with a constant control,
// at compile time).
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c) { return vqtbl2q_u8(uint8x16x2_t{{a, b}}, c & 31); }
inline u8x16 vec_perm(loaded a, loaded b, u8x16 c)
{
    if (b.at == a.at + 16) // the routine's case, known at compile time there
        return vqtbl2q_u8(vld1q_u8_x2(a.at), c & 31);
    return vec_perm(u8x16(a), u8x16(b), c);
}

// vmrghb / vmrglb are ZIP1 and ZIP2: AltiVec's high half is elements 0-7.
inline u8x16 interleave_high(u8x16 a, u8x16 b) { return vzip1q_u8(a, b); }
inline u8x16 interleave_low(u8x16 a, u8x16 b) { return vzip2q_u8(a, b); }
inline s16x8 bits_as_s16x8(u8x16 a) { return vreinterpretq_s16_u8(a); }
#include "pairing-inl.h"

// vsplth reads the low three bits of the lane number.
inline s16x8 vec_splat(s16x8 a, int n) { return vdupq_n_s16(a[n & 7]); }

// vspltisb: a signed 5-bit immediate, sign-extended to a byte.
inline u8x16 vec_splat_u8(int value) { return vdupq_n_u8(static_cast<std::uint8_t>(value)); }

// True when the compiler knows every lane of v to be zero.
inline bool known_zero(s16x8 v)
{
    const int64x2_t halves = vreinterpretq_s64_s16(v);
    return __builtin_constant_p(halves[0]) && __builtin_constant_p(halves[1]) && halves[0] == 0 && halves[1] == 0;
}

// vaddshs is SQADD.
inline s16x8 vec_adds(s16x8 a, s16x8 b) { return vqaddq_s16(a, b); }

// vpkshus is SQXTUN of a into the low half, then SQXTUN2 of b.
inline u8x16 vec_packsu(s16x8 a, s16x8 b) { return vqmovun_high_s16(vqmovun_s16(a), b); }
