// The lane rules on RISC-V's vector extension (RVV 1.0): one vector in the
// low 16 bytes of a register, every operation on vl = 16 bytes or 8
// halfwords, so that the same code runs whatever the register's length
// (VLEN 128 or more).  Byte lane k is element k; halfword lanes hold their
// values little-endian, so the big-endian pairing of bytes into halfwords is
// a byte swap within each pair: done in the reinterpretations, and folded
// into the widening where a merge is read as halfwords.  The vectors are the
// compiler's generic ones (-mrvv-vector-bits=128 lets them meet the
// intrinsics' types), so that constants stay known through the operations.
// That flag also lets the compiler assume VLEN 128, so a test reads the
// objects for any length taken from the register's (VLMAX, vlenb) and any
// whole-register store.
#pragma once

#include "vector_ops_saturated_product.h"
#include "vector_types.h"

#include <riscv_vector.h>

#include <concepts>
#include <cstdint>

namespace vector_ops::rvv {

#include "vector_ops_generic_lanes.h"

typedef vuint8m1_t u8m1 __attribute__((riscv_rvv_vector_bits(128)));
typedef vint16m1_t s16m1 __attribute__((riscv_rvv_vector_bits(128)));

// lvx: the load waits for its first use, so that vperm can load two
// adjacent vectors at once into the register group it gathers from.
struct loaded {
    const std::uint8_t* at;
    operator u8x16() const { return (u8m1)__riscv_vle8_v_u8m1(at, 16); }
};
inline loaded vec_ld(int offset, const ::u8x16* p) { return {reinterpret_cast<const std::uint8_t*>(p) + offset}; }

// stvx
inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    __riscv_vse8_v_u8m1(reinterpret_cast<std::uint8_t*>(p) + offset, (u8m1)a, 16);
}

// A plane holds one vector per block.
inline void store_plane(u8x16 a, ::u8x16* p) { vec_st(a, 0, p); }

// vperm: vrgather.vv takes element c mod 32 of a and b side by side, as
// one load puts them into a register group (its elements 0-31, whatever the
// register's length).  Two vectors from elsewhere are gathered one after
// the other by the control's low four bits, the lanes whose control has
// bit 4 from b.
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c)
{
    const u8m1 index = (u8m1)(c & 15);
    const vbool8_t from_b = __riscv_vmsne_vx_u8m1_b8((u8m1)(c & 16), 0, 16);
    const vuint8m1_t from_a = __riscv_vrgather_vv_u8m1((u8m1)a, index, 16);
    return (u8m1)__riscv_vrgather_vv_u8m1_mu(from_b, from_a, (u8m1)b, index, 16);
}
inline u8x16 vec_perm(loaded a, loaded b, u8x16 c)
{
    if (b.at != a.at + 16) // the routine's pairs are adjacent, known at compile time there
        return vec_perm(u8x16(a), u8x16(b), c);
    // 32 bytes as 4 doublewords, so that vl fits vsetivli's immediate.
    const vuint8m2_t both =
        __riscv_vreinterpret_v_u64m2_u8m2(__riscv_vle64_v_u64m2(reinterpret_cast<const std::uint64_t*>(a.at), 4));
    const vuint8m2_t index = __riscv_vlmul_ext_v_u8m1_u8m2((u8m1)(c & 31));
    return (u8m1)__riscv_vlmul_trunc_v_u8m2_u8m1(__riscv_vrgather_vv_u8m2(both, index, 16));
}

// vmrghb / vmrglb, AltiVec's high half being elements 0-7: eight bytes of
// each operand, from element `first` on, widened to halfwords a + 256 b
// (vwaddu, then vwmaccu adds 255 b), which in memory is a[0], b[0], a[1],
// b[1], ...  A merge with a known zero, as the routine widens its bytes, is
// a vzext, or a vzext and a shift.
// Slid as halfwords, the element width of the widening and of everything
// after it, which spares a change of the vector type.
inline vuint8mf2_t eight(u8x16 v, int first)
{
    vuint16m1_t halves = __riscv_vreinterpret_v_u8m1_u16m1((u8m1)v);
    if (first)
        halves = __riscv_vslidedown_vx_u16m1(halves, first / 2, 8);
    return __riscv_vlmul_trunc_v_u8m1_u8mf2(__riscv_vreinterpret_v_u16m1_u8m1(halves));
}
inline u8x16 interleave_eight(u8x16 a, u8x16 b, int first)
{
    if (known_zero(b))
        return (u8m1)__riscv_vreinterpret_v_u16m1_u8m1(__riscv_vzext_vf2_u16m1(eight(a, first), 8));
    if (known_zero(a))
        return (u8m1)__riscv_vreinterpret_v_u16m1_u8m1(
            __riscv_vsll_vx_u16m1(__riscv_vzext_vf2_u16m1(eight(b, first), 8), 8, 8));
    const vuint8mf2_t b8 = eight(b, first);
    const vuint16m1_t sum = __riscv_vwaddu_vv_u16m1(eight(a, first), b8, 8);
    return (u8m1)__riscv_vreinterpret_v_u16m1_u8m1(__riscv_vwmaccu_vx_u16m1(sum, 255, b8, 8));
}
inline u8x16 interleave_high(u8x16 a, u8x16 b) { return interleave_eight(a, b, 0); }
inline u8x16 interleave_low(u8x16 a, u8x16 b) { return interleave_eight(a, b, 8); }
inline s16x8 bits_as_s16x8(u8x16 a) { return (s16x8)a; }
#include "vector_ops_pairing.h"

// True when the compiler knows v to be one value in every lane, as the
// routine's weights and offsets are: the operations then take it from a
// scalar register (the .vx forms), which leaves the vector registers to the
// data.
inline bool known_splat(s16x8 v) { return known((u8x16)v) && !__builtin_reduce_or(v - v[0]); }

// vmhraddshs: vsmul with round-to-nearest-up is (a * b + 2^14) >> 15,
// saturated, then vsadd adds c.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const s16x8 product = known_splat(b) ? (s16m1)__riscv_vsmul_vx_i16m1((s16m1)a, b[0], __RISCV_VXRM_RNU, 8)
                                         : (s16m1)__riscv_vsmul_vv_i16m1((s16m1)a, (s16m1)b, __RISCV_VXRM_RNU, 8);
    if (known_zero((u8x16)c)) // the routine's first term of each sum
        return product;
    const s16x8 sum = (s16m1)__riscv_vsadd_vv_i16m1((s16m1)product, (s16m1)c, 8);
    return with_saturated_product_corrected(sum, a, b, c);
}

// vaddshs is vsadd.
inline s16x8 vec_adds(s16x8 a, s16x8 b)
{
    if (known_splat(b)) // the routine's offsets
        return (s16m1)__riscv_vsadd_vx_i16m1((s16m1)a, b[0], 8);
    return (s16m1)__riscv_vsadd_vv_i16m1((s16m1)a, (s16m1)b, 8);
}

// vpkshus: b's lanes slid in after a's, the sixteen clamped below at 0,
// then vnclipu narrows them to bytes, clamping above at 255.
inline u8x16 vec_packsu(s16x8 a, s16x8 b)
{
    const vint16m2_t both = __riscv_vslideup_vx_i16m2(__riscv_vlmul_ext_v_i16m1_i16m2((s16m1)a),
                                                      __riscv_vlmul_ext_v_i16m1_i16m2((s16m1)b), 8, 16);
    const vuint16m2_t clamped = __riscv_vreinterpret_v_i16m2_u16m2(__riscv_vmax_vx_i16m2(both, 0, 16));
    return (u8m1)__riscv_vnclipu_wx_u8m1(clamped, 0, __RISCV_VXRM_RDN, 16);
}

} // namespace vector_ops::rvv
