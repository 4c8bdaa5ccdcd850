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
// table from (otherwise the compiler copies each pair into place), and so
// that a widening of a gather can read the block's channels from memory.
// The routine's loads (load_vector) also know their block, of block_bytes
// bytes from `block`; vec_ld's know none (0).
template <int block_bytes>
struct loaded {
    const std::uint8_t *at, *block;
    operator u8x16() const { return vld1q_u8(at); }
};
inline loaded<0> vec_ld(int offset, const ::u8x16* p)
{
    return {reinterpret_cast<const std::uint8_t*>(p) + offset, nullptr};
}
template <int block_bytes>
inline loaded<block_bytes> load_vector(int offset, const ::u8x16* p, std::integral_constant<int, block_bytes>)
{
    const auto* block = reinterpret_cast<const std::uint8_t*>(p);
    return {block + offset, block};
}

// stvx
inline void vec_st(u8x16 a, int offset, ::u8x16* p) { vst1q_u8(reinterpret_cast<std::uint8_t*>(p) + offset, a); }

// A plane holds one vector per block.
inline void store_plane(u8x16 a, ::u8x16* p) { vec_st(a, 0, p); }

// True when the compiler knows every lane of v, or knows them all zero.
// These and the choices made of them are always inlined, as they fold only
// where the values are known.
inline __attribute__((always_inline)) bool known(u8x16 v)
{
    const uint64x2_t halves = vreinterpretq_u64_u8(v);
    return __builtin_constant_p(halves[0]) && __builtin_constant_p(halves[1]);
}
inline __attribute__((always_inline)) bool known_zero(u8x16 v)
{
    const uint64x2_t halves = vreinterpretq_u64_u8(v);
    return known(v) && halves[0] == 0 && halves[1] == 0;
}
inline __attribute__((always_inline)) bool known_zero(s16x8 v) { return known_zero(vreinterpretq_u8_s16(v)); }

// vperm: TBL over the 32 bytes of a and b; it gives 0 for an index of 32 or
// more, so the control is taken modulo 32 first (with a constant control,
// at compile time).
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c) { return vqtbl2q_u8(uint8x16x2_t{{a, b}}, c & 31); }
template <int block_bytes>
inline u8x16 vec_perm_now(loaded<block_bytes> a, loaded<block_bytes> b, u8x16 c)
{
    if (b.at == a.at + 16) // the routine's case, known at compile time there
        return vqtbl2q_u8(vld1q_u8_x2(a.at), c & 31);
    return vec_perm(u8x16(a), u8x16(b), c);
}

// A gather of two loaded vectors waits for its use too, so that a widening
// of it can take the channel from LD3 (LD4) of the block.
template <int block_bytes>
struct gathered {
    loaded<block_bytes> a, b;
    u8x16 c;
    operator u8x16() const { return vec_perm_now(a, b, c); }
};
template <int block_bytes>
inline gathered<block_bytes> vec_perm(loaded<block_bytes> a, loaded<block_bytes> b, u8x16 c)
{
    return {a, b, c};
}

// The routine's gathers: the lanes of one half of a gather from a block's
// two adjacent vectors take one channel of eight pixels of the block,
// pixels 0-7 or 8-15 (a layout's gather controls).  Gives the channel, or
// -1.  Asked of whole vectors, which the compiler folds for a constant
// control.
template <bool high, int block_bytes>
inline __attribute__((always_inline)) int channel_of_eight_pixels(gathered<block_bytes> g, bool& upper)
{
    constexpr int pixel = block_bytes / 16, first = high ? 0 : 8;
    if (g.b.at != g.a.at + 16 || g.b.block != g.a.block || !known(g.c))
        return -1;
    const std::uint8_t index = g.c[first] & 31;
    const u8x16 steps = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    const u8x16 lower = {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
    const u8x16 half = high ? lower : ~lower;
    if (!known_zero(((g.c & 31) ^ (vdupq_n_u8(index) + steps * vdupq_n_u8(pixel))) & half))
        return -1;
    const int at = int(g.a.at - g.a.block) + index, start = at / pixel;
    if (start != 0 && start != 8)
        return -1;
    upper = start == 8;
    return at % pixel;
}

// vmrghb / vmrglb are ZIP1 and ZIP2: AltiVec's high half is elements 0-7.
inline u8x16 interleave_high(u8x16 a, u8x16 b) { return vzip1q_u8(a, b); }
inline u8x16 interleave_low(u8x16 a, u8x16 b) { return vzip2q_u8(a, b); }
inline s16x8 bits_as_s16x8(u8x16 a) { return vreinterpretq_s16_u8(a); }
#include "pairing-inl.h"

template <bool high, int block_bytes>
struct merged_gather {
    u8x16 a;
    gathered<block_bytes> b;
    operator u8x16() const { return merged<high>{a, b}; }
};
template <int block_bytes>
inline merged_gather<true, block_bytes> vec_mergeh(u8x16 a, gathered<block_bytes> b)
{
    return {a, b};
}
template <int block_bytes>
inline merged_gather<false, block_bytes> vec_mergel(u8x16 a, gathered<block_bytes> b)
{
    return {a, b};
}

// Channel `channel` of the block's sixteen pixels, from LD3 (LD4 for 4-byte
// pixels); the widenings of one block share the load.
template <int block_bytes>
inline u8x16 block_channel(const std::uint8_t* block, int channel)
{
    if constexpr (block_bytes == 48) {
        const uint8x16x3_t v = vld3q_u8(block);
        return channel == 0 ? v.val[0] : channel == 1 ? v.val[1] : v.val[2];
    } else {
        const uint8x16x4_t v = vld4q_u8(block);
        return channel == 0 ? v.val[0] : channel == 1 ? v.val[1] : channel == 2 ? v.val[2] : v.val[3];
    }
}

// A zero byte above each gathered byte: where the gather is one channel of
// eight of the block's pixels, that channel of the block zero-extended
// (UXTL, UXTL2), else the gather and the merge.
template <bool high, int block_bytes>
inline __attribute__((always_inline)) s16x8 as_s16x8(merged_gather<high, block_bytes> m)
{
    if constexpr (block_bytes == 48 || block_bytes == 64) {
        bool upper = false;
        const int channel = known_zero(m.a) ? channel_of_eight_pixels<high>(m.b, upper) : -1;
        if (channel >= 0) {
            const u8x16 v = block_channel<block_bytes>(m.b.a.block, channel);
            return vreinterpretq_s16_u16(upper ? vmovl_high_u8(v) : vmovl_u8(vget_low_u8(v)));
        }
    }
    return as_s16x8(merged<high>{m.a, m.b});
}

// vsplth reads the low three bits of the lane number.
inline s16x8 vec_splat(s16x8 a, int n) { return vdupq_n_s16(a[n & 7]); }

// vspltisb: a signed 5-bit immediate, sign-extended to a byte.
inline u8x16 vec_splat_u8(int value) { return vdupq_n_u8(static_cast<std::uint8_t>(value)); }

// True when the compiler knows every lane of b to hold one value, as the
// routine's weights do.
inline __attribute__((always_inline)) bool known_splat(s16x8 b) { return known_zero(b ^ vdupq_n_s16(b[0])); }

// The rounding Q15 product (a * b + 2^14) >> 15, saturated, as SQRDMULH.  A
// weight splat over its lanes is taken by element, which on Neoverse N1
// issues to either vector pipe where the form with a vector takes V0 alone
// (llvm-mca).
inline __attribute__((always_inline)) s16x8 rounding_product(s16x8 a, s16x8 b)
{
    return known_splat(b) ? vqrdmulhq_laneq_s16(a, b, 0) : vqrdmulhq_s16(a, b);
}

// vaddshs is SQADD.
inline s16x8 vec_adds(s16x8 a, s16x8 b) { return vqaddq_s16(a, b); }

// The saturated sums of adjacent halfwords (vector_ops.h): the even lanes
// of lo and hi (UZP1) plus their odd lanes (UZP2), on the lanes as they
// stand, with no byte swap of the pairing.
inline s16x8 pair_adds(s16x8 lo, s16x8 hi) { return vqaddq_s16(vuzp1q_s16(lo, hi), vuzp2q_s16(lo, hi)); }

// vpkshus is SQXTUN of a into the low half, then SQXTUN2 of b.
inline u8x16 vec_packsu(s16x8 a, s16x8 b) { return vqmovun_high_s16(vqmovun_s16(a), b); }
