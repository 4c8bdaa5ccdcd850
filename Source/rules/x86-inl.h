// The AltiVec lane rules on x86, written once over the register width.  A
// width's header includes this inside its own namespace, after it has
// defined `reg` (the register type, one vector per 128-bit part),
// load_blocks and store_blocks, gather_bytes_once (below, at the merges),
// and X86_INTRINSIC(op), the intrinsic of that width (and perhaps
// X86_OFFSETS_AFTER_PACKS, below at the packs).  Every instruction
// used here works within each 128-bit part, so each part is a vector of its
// own, from a block of its own.
//
// Byte lane k of a part is its byte k.  Halfword lanes hold their values in
// the host's order, so the big-endian pairing of bytes into halfwords is a
// byte swap within each pair: done in the reinterpretations, and folded into
// the unpack where a merge is read as halfwords.
//
// No #pragma once: each width includes it into its namespace.

#if !defined(X86_INTRINSIC)
#error "a width defines X86_INTRINSIC(op) before it includes the x86 rules"
#endif
// The register types carry attributes that a template argument would drop
// (with a warning), so the check names reg only inside.
template <class>
concept width_moves = requires(const char* from, char* to)
{
    requires sizeof(reg) % 16 == 0;
    requires sizeof(load_blocks(from, block_bytes)) == sizeof(reg);
    store_blocks(load_blocks(from, block_bytes), to);
};
static_assert(width_moves<void>, "a width defines reg, load_blocks and store_blocks before it includes the x86 rules");

// Blocks carried at once, one per 128-bit part.
inline constexpr std::size_t register_bytes = sizeof(reg);
inline constexpr int vector_blocks = register_bytes / 16;

// The register as lanes, for the rules that need no particular instruction.
typedef std::uint8_t byte_lanes __attribute__((vector_size(register_bytes)));
typedef std::int16_t half_lanes __attribute__((vector_size(register_bytes)));

// A register whose lane k is lane(k), written as one vector literal, so
// that the compiler keeps constants known.
template <class Lane, std::size_t... k>
inline reg from_lanes(Lane lane, std::index_sequence<k...>)
{
    typedef decltype(lane(0)) one_lane;
    typedef one_lane lanes __attribute__((vector_size(register_bytes)));
    return (reg)lanes{lane(k)...};
}

// The two vector types, u8x16 and s16x8.  A constant is written as the
// lanes of one vector and stands in every part.
template <class Lane>
struct vector_of {
    reg v;
    vector_of(reg bits) : v(bits) {}
    template <class... Lanes>
        requires(sizeof...(Lanes) == 16 / sizeof(Lane))
    vector_of(Lanes... lanes)
    {
        const Lane lane[] = {static_cast<Lane>(lanes)...};
        v = from_lanes([&](std::size_t k) { return lane[k % sizeof...(Lanes)]; },
                       std::make_index_sequence<register_bytes / sizeof(Lane)>());
    }
};
using u8x16 = vector_of<std::uint8_t>;

// Halfwords also carry the largest magnitude that a lane may hold: the
// compiler's constant where it knows one (a widened byte, a product of one,
// a sum of those, a literal), else 32768.  Where it shows that no lane can
// saturate, a sum takes the plain add, which runs on every vector pipe, where
// the saturating one shares the multipliers' pipes with the products.
//
// A width that adds the offsets after the packs also carries the lanes'
// least and greatest values, lo and hi, which bound a sum of a widened
// byte's products far closer than its magnitude does, and `addend`, a
// constant that the add which made the value put in every lane (0 where
// none did).
struct s16x8 : vector_of<std::int16_t> {
    int bound = 32768;
#if defined(X86_OFFSETS_AFTER_PACKS)
    int lo = -32768, hi = 32767, addend = 0;
#endif
    s16x8(reg bits, int most = 32768) : vector_of(bits), bound(most) {}
#if defined(X86_OFFSETS_AFTER_PACKS)
    s16x8(reg bits, int most, int least, int greatest, int added = 0)
        : vector_of(bits)
        , bound(most)
        , lo(least)
        , hi(greatest)
        , addend(added)
    {
    }
#endif
    template <class... Lanes>
        requires(sizeof...(Lanes) == 8)
    s16x8(Lanes... lanes) : vector_of(lanes...), bound(0)
    {
        const auto widest = [this](int lane) { bound = lane < -bound ? -lane : lane > bound ? lane : bound; };
        (widest(static_cast<std::int16_t>(lanes)), ...);
    }
};

// The plain add, for the sums that the bounds show cannot saturate, at 512
// bits.  As the masked instruction the compiler keeps the routine's order of
// the sums; as a plain `+` it reassociates them and computes the products
// long before their sums, which spilled them.  With 16 registers SSSE3
// keeps the saturating add, as it spilled even so (AVX2 adds plainly where
// it adds the offsets after the packs, below).
#if defined(__AVX512BW__)
inline constexpr bool plain_sums = true;
inline reg plain_add(reg a, reg b) { return _mm512_mask_add_epi16(a, ~0u, a, b); }
#else
inline constexpr bool plain_sums = false;
inline reg plain_add(reg a, reg b) { return X86_INTRINSIC(adds_epi16)(a, b); }
#endif

// True when the compiler knows the bound and it is at most `most`.
__attribute__((always_inline)) inline bool known_within(int bound, int most)
{
    return __builtin_constant_p(bound) && bound <= most;
}

// A generic shuffle (pshufb once compiled) that the compiler can also apply
// to a constant, so that constants stay known through a reinterpretation.
template <std::size_t... k>
inline reg swap_byte_pairs(reg v, std::index_sequence<k...>)
{
    return (reg)__builtin_shufflevector((byte_lanes)v, (byte_lanes)v, (k ^ 1)...);
}

inline s16x8 as_s16x8(u8x16 a) { return swap_byte_pairs(a.v, std::make_index_sequence<register_bytes>()); }
inline u8x16 as_u8x16(s16x8 a) { return swap_byte_pairs(a.v, std::make_index_sequence<register_bytes>()); }

// True when the compiler knows every lane of v to be zero.  (The lanes are
// joined first: GCC tells no constant in a loop over them.)
template <std::size_t... k>
__attribute__((always_inline)) inline bool known_zero(reg v, std::index_sequence<k...>)
{
    const long long any = (v[k] | ...);
    return __builtin_constant_p(any) && any == 0;
}
__attribute__((always_inline)) inline bool known_zero(reg v)
{
    return known_zero(v, std::make_index_sequence<register_bytes / 8>());
}

// lvx and stvx, through the width's load_blocks and store_blocks, which
// move the vector at an address and the same vector of each further block
// carried.  Each also asks for the lines prefetch_distance ahead: those of
// every other block, which between them reach every line of the blocks.
// load_vector takes blocks block_stride bytes apart, vec_ld the routine's
// blocks of 48 bytes.  Blocks of a whole line (4-byte pixels) are asked for
// once each, by the load of their first vector.
inline void ask_for_lines(const char* at, int offset, int block_stride)
{
    for (int k = 0; k < vector_blocks; ++k)
        if (block_stride % cache_line_bytes == 0 ? offset == 0 : k % 2 == 0)
            _mm_prefetch(at + prefetch_distance + k * block_stride, _MM_HINT_T0);
}

inline u8x16 load_vector(int offset, const ::u8x16* p, int block_stride)
{
    const char* at = reinterpret_cast<const char*>(p) + offset;
    ask_for_lines(at, offset, block_stride);
    return load_blocks(at, block_stride);
}

inline u8x16 vec_ld(int offset, const ::u8x16* p) { return load_vector(offset, p, block_bytes); }

inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p) + offset;
    for (int k = 0; k < vector_blocks; k += 2)
        __builtin_prefetch(at + prefetch_distance + k * block_bytes, 1);
    store_blocks(a.v, at);
}

// A plane holds one vector per block, so the blocks' vectors lie side by
// side there, and the register is stored whole, asking for one line ahead.
inline void store_plane(u8x16 a, ::u8x16* p)
{
    __builtin_prefetch(reinterpret_cast<char*>(p) + prefetch_distance, 1);
    typedef reg plane_reg __attribute__((aligned(16)));
    *reinterpret_cast<plane_reg*>(p) = a.v;
}

// Each part's low eight bytes side by side at `low`, its high eight at
// `high`: one shuffle of quadwords and a store each.
template <std::size_t... k>
inline void store_halves(u8x16 a, unsigned char* low, unsigned char* high, std::index_sequence<k...>)
{
    typedef long long quad_lanes __attribute__((vector_size(register_bytes)));
    typedef long long half_register __attribute__((vector_size(register_bytes / 2)));
    const quad_lanes q = (quad_lanes)a.v;
    const half_register even = __builtin_shufflevector(q, q, (2 * k)...),
                        odd = __builtin_shufflevector(q, q, (2 * k + 1)...);
    __builtin_memcpy(low, &even, sizeof even);
    __builtin_memcpy(high, &odd, sizeof odd);
}

inline void store_halves(u8x16 a, unsigned char* low, unsigned char* high)
{
    store_halves(a, low, high, std::make_index_sequence<vector_blocks>());
}

// Bytes 2k + 1 of each pair: where a widening gather leaves zeros.
inline byte_lanes odd_bytes()
{
    return (byte_lanes)from_lanes([](std::size_t k) { return static_cast<std::uint8_t>(k & 1 ? 0x80 : 0); },
                                  std::make_index_sequence<register_bytes>());
}

#if defined(__AVX512VBMI__)
// vperm: vpermt2b picks from 128 bytes, a's 64 and then b's, so index i
// (c mod 32) becomes the index of byte i of this part of a, or of byte
// i - 16 of this part of b.  With a constant control it is a constant.
// `widen` zeroes the odd bytes, through the instruction's zeroing mask.
inline u8x16 permute(u8x16 a, u8x16 b, byte_lanes index, bool widen)
{
    const byte_lanes part = (byte_lanes)from_lanes([](std::size_t k) { return static_cast<std::uint8_t>(k & ~15); },
                                                   std::make_index_sequence<register_bytes>());
    const reg from = (reg)((index & 15) + part + ((index & 16) << 2));
    return X86_INTRINSIC(maskz_permutex2var_epi8)(widen ? 0x5555555555555555 : ~0ull, a.v, from, b.v);
}
#else
// vperm: pshufb takes the low four bits of each control byte and gives 0
// where bit 7 is set.  Adding 0x70 to the index i (c mod 32) sets bit 7 just
// where it is 16 or more, so each operand fills the lanes that are its own,
// and the two halves are or-ed.  With a constant control the index
// arithmetic folds away.  `widen` sets bit 7 in the odd bytes for both.
inline u8x16 permute(u8x16 a, u8x16 b, byte_lanes index, bool widen)
{
    const byte_lanes zero = widen ? odd_bytes() : byte_lanes{};
    const reg from_a = (reg)((index + 0x70) | zero), from_b = (reg)(((index ^ 16) + 0x70) | zero);
    return (reg)((byte_lanes)X86_INTRINSIC(shuffle_epi8)(a.v, from_a) |
                 (byte_lanes)X86_INTRINSIC(shuffle_epi8)(b.v, from_b));
}
#endif

// A vperm whose result is widened next is gathered straight into the
// halfwords (below), one step in place of a gather and a merge; any other
// use takes the gather as it stands.
struct gathered {
    u8x16 a, b, c;
    operator u8x16() const { return permute(a, b, (byte_lanes)c.v & 31, false); }
};

inline gathered vec_perm(u8x16 a, u8x16 b, u8x16 c) { return {a, b, c}; }

// vmrghb / vmrglb
inline u8x16 interleave_high(u8x16 a, u8x16 b) { return X86_INTRINSIC(unpacklo_epi8)(a.v, b.v); }
inline u8x16 interleave_low(u8x16 a, u8x16 b) { return X86_INTRINSIC(unpackhi_epi8)(a.v, b.v); }
inline s16x8 bits_as_s16x8(u8x16 a) { return a.v; }
#include "pairing-inl.h"

template <bool high>
struct merged_gather {
    u8x16 a;
    gathered b;
    bool direct; // a is zeros and the gather's other half picks nothing but byte 0
    operator u8x16() const { return merged<high>{a, b}; }
};

// The lanes of the half of each part that a merge leaves out.
template <bool high>
inline reg other_half()
{
    return from_lanes([](std::size_t k) { return static_cast<std::uint8_t>((k % 16 < 8) == high ? 0 : 0xFF); },
                      std::make_index_sequence<register_bytes>());
}

// Widened straight into halfwords, a gather takes two pshufb and an or for
// each half it widens, where the bytes' gather and an unpack take as many
// for both.  A width that gathers the bytes once where it can
// (gather_bytes_once) widens straight only a gather whose other half holds
// the filler of vPerm2 and vPerm4 (byte 0 throughout, which the routine
// never reads); on the wider widths, and with vpermt2b (one instruction a
// widening), every widening was faster straight.
template <bool high>
__attribute__((always_inline)) inline merged_gather<high> merge_gather(u8x16 a, gathered b)
{
#if !defined(__AVX512VBMI__)
    if (gather_bytes_once)
        return {a, b, known_zero(a.v) && known_zero((reg)((byte_lanes)b.c.v & (byte_lanes)other_half<high>()))};
#endif
    return {a, b, known_zero(a.v)};
}
__attribute__((always_inline)) inline merged_gather<true> vec_mergeh(u8x16 a, gathered b)
{
    return merge_gather<true>(a, b);
}
__attribute__((always_inline)) inline merged_gather<false> vec_mergel(u8x16 a, gathered b)
{
    return merge_gather<false>(a, b);
}

// Halfword k of a part is byte k (high) or 8 + k (low) of the gather, with
// a zero byte above it: the gather's control spread over the even bytes,
// the odd ones zeroed.
template <bool high, std::size_t... k>
inline s16x8 as_s16x8(merged_gather<high> m, std::index_sequence<k...>)
{
    if (!m.direct)
        return {as_s16x8(merged<high>{m.a, m.b}).v, known_zero(m.a.v) ? 255 : 32768};
    const byte_lanes control = (byte_lanes)m.b.c.v;
    const byte_lanes spread = __builtin_shufflevector(control, control, (k / 16 * 16 + (high ? 0 : 8) + k % 16 / 2)...);
#if defined(X86_OFFSETS_AFTER_PACKS)
    return {permute(m.b.a, m.b.b, spread & 31, true).v, 255, 0, 255};
#else
    return {permute(m.b.a, m.b.b, spread & 31, true).v, 255};
#endif
}

template <bool high>
inline s16x8 as_s16x8(merged_gather<high> m)
{
    return as_s16x8(m, std::make_index_sequence<register_bytes>());
}

// vsplth, in each part; the instruction reads the low three bits of the
// lane number.  Reading the lanes as values lets a constant splat fold into
// a constant.
inline s16x8 vec_splat(s16x8 a, int n)
{
    const half_lanes lanes = (half_lanes)a.v;
    return {from_lanes([&](std::size_t k) { return lanes[k / 8 * 8 + (n & 7)]; },
                       std::make_index_sequence<register_bytes / 2>()),
            a.bound};
}

// vspltisb: a signed 5-bit immediate, sign-extended to a byte.
inline u8x16 vec_splat_u8(int value) { return (reg)(byte_lanes{} + static_cast<std::uint8_t>(value)); }

// The ranges are the compiler's constants only where every op that
// carries them is inlined.
#if defined(X86_OFFSETS_AFTER_PACKS)
#define X86_BOUNDED_INLINE __attribute__((always_inline)) inline
#else
#define X86_BOUNDED_INLINE inline
#endif

#if defined(X86_OFFSETS_AFTER_PACKS)
// a's least and greatest values: its lanes' own where the compiler knows
// every lane (a splat's lane, which its lo and hi do not tell), else its
// lo and hi.
template <std::size_t... k>
__attribute__((always_inline)) inline s16x8 with_known_lanes(s16x8 a, std::index_sequence<k...>)
{
    const half_lanes lanes = (half_lanes)a.v;
    int lo = 32767, hi = -32768;
    ((lo = lanes[k] < lo ? lanes[k] : lo, hi = lanes[k] > hi ? lanes[k] : hi), ...);
    if (__builtin_constant_p(lo) && __builtin_constant_p(hi))
        a.lo = lo, a.hi = hi;
    return a;
}
__attribute__((always_inline)) inline s16x8 with_known_lanes(s16x8 a)
{
    return with_known_lanes(a, std::make_index_sequence<register_bytes / 2>());
}
#endif

// vmhraddshs.  pmulhrsw is (a * b + 16384) >> 15 with the floor the rule
// wants, but at -32768 * -32768 its 32768 wraps to -32768.  There the product
// is taken as 32767 and the missing 1 added where c is negative (for c >= 0
// the sum saturates at 32767 either way).  When b is a constant without
// -32768, as the routine's weights are, the correction folds away.
//
// With |a| <= A and |b| <= B known and A * B below 2^30, no product wraps
// and |(a * b + 16384) >> 15| <= ceil(A * B / 32768), so where that and c's
// bound stay within 32767 the plain add gives the same sum.
X86_BOUNDED_INLINE s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const long long products = static_cast<long long>(a.bound) * b.bound;
    if (__builtin_constant_p(products) && products < 1ll << 30) {
        const int most = static_cast<int>((products + 32767) >> 15);
        const reg product = X86_INTRINSIC(mulhrs_epi16)(a.v, b.v);
#if defined(X86_OFFSETS_AFTER_PACKS)
        // The rounded product's extremes lie at the corners of a's and b's
        // ranges, as rounding keeps the order.
        b = with_known_lanes(b);
        const auto round = [](long long p) { return int((p + 16384) >> 15); };
        const int p0 = round(1ll * a.lo * b.lo), p1 = round(1ll * a.lo * b.hi), p2 = round(1ll * a.hi * b.lo),
                  p3 = round(1ll * a.hi * b.hi);
        const auto least = [](int x, int y) { return x < y ? x : y; };
        const auto greatest = [](int x, int y) { return x > y ? x : y; };
        const int lo = least(least(p0, p1), least(p2, p3)), hi = greatest(greatest(p0, p1), greatest(p2, p3));
        if (known_zero(c.v))
            return {product, most, lo, hi};
        // A plain add, which runs on every vector pipe: built as the AVX2
        // header says, that path spills no product with it either.
        if (known_within(most + c.bound, 32767))
            return {(reg)((half_lanes)product + (half_lanes)c.v), most + c.bound, lo + c.lo, hi + c.hi};
#endif
        if (known_zero(c.v))
            return {product, most};
        if (plain_sums && known_within(most + c.bound, 32767))
            return {plain_add(product, c.v), most + c.bound};
    }
    const half_lanes wrapped = ((half_lanes)a.v == -32768) & ((half_lanes)b.v == -32768);
    const reg product = (reg)((half_lanes)X86_INTRINSIC(mulhrs_epi16)(a.v, b.v) ^ wrapped);
    if (known_zero(c.v)) // the routine's first term of each sum
        return product;
    const half_lanes sum = (half_lanes)X86_INTRINSIC(adds_epi16)(product, c.v);
    return (reg)(sum - (wrapped & ((half_lanes)c.v >> 15)));
}

// vaddshs, the plain add where the bounds show that no lane saturates.
X86_BOUNDED_INLINE s16x8 vec_adds(s16x8 a, s16x8 b)
{
#if defined(X86_OFFSETS_AFTER_PACKS)
    // An offset, a constant in every lane, as a plain add that the pack
    // takes apart again.
    b = with_known_lanes(b);
    if (known_within(a.bound + b.bound, 32767) && __builtin_constant_p(b.lo) && b.lo == b.hi)
        return {(reg)((half_lanes)a.v + (half_lanes)b.v), a.bound + b.bound, a.lo + b.lo, a.hi + b.hi, b.lo};
#endif
    if (plain_sums && known_within(a.bound + b.bound, 32767))
        return {plain_add(a.v, b.v), a.bound + b.bound};
    return X86_INTRINSIC(adds_epi16)(a.v, b.v);
}

// The sums of adjacent halfwords (vector_ops.h), a's pairs first in each
// part: phaddsw does it whole; at 512 bits, which lack it, pmaddwd by ones
// sums each pair exactly into a doubleword, and packssdw clamps them.
inline __m128i pairwise_adds(__m128i a, __m128i b) { return _mm_hadds_epi16(a, b); }
#if defined(__AVX2__)
inline __m256i pairwise_adds(__m256i a, __m256i b) { return _mm256_hadds_epi16(a, b); }
#endif
#if defined(__AVX512BW__)
inline __m512i pairwise_adds(__m512i a, __m512i b)
{
    const __m512i ones = _mm512_set1_epi16(1);
    return _mm512_packs_epi32(_mm512_madd_epi16(a, ones), _mm512_madd_epi16(b, ones));
}
#endif
inline s16x8 pair_adds(s16x8 lo, s16x8 hi) { return pairwise_adds(lo.v, hi.v); }

// The quotient by 2 or 4 rounded half up (vector_ops.h) with shifts, which
// leave the multipliers to the routine's products: x >> 1 plus bit 0, or
// x >> 2 plus bit 1, the bits shifted out reaching half of the count.
template <int count>
inline s16x8 rounded_quotient(s16x8 x)
{
    static_assert(count == 2 || count == 4);
    constexpr int shift = count == 2 ? 1 : 2;
    const half_lanes lanes = (half_lanes)x.v;
    return (reg)((lanes >> shift) + ((lanes >> (shift - 1)) & 1));
}

#if defined(__AVX512VBMI__)
// The rounded means of pairs (vector_ops.h): pmaddwd weighs each pair's
// sum by 256 / count into a doubleword, exactly, and 128 more (count / 2,
// weighed) makes its byte 1 the mean wherever that lies within 0..255.
// The value keeps the four registers of doublewords, and vpermt2b takes
// those bytes where they go: into each part's vector, interleaved, or for
// store_halves straight into a plane's run of halves, one permute a plane.
struct weighed_pairs {
    reg x_lo, x_hi, y_lo, y_hi;

    // Byte n of the result is byte 1 of doubleword d of part q of a, or of
    // b where `from(n)` gives {true, q, d}.
    template <class From>
    static reg bytes_of(reg a, reg b, From from)
    {
        const reg index = from_lanes(
            [from](std::size_t n) {
                const auto [from_b, part, d] = from(n);
                return static_cast<std::uint8_t>((from_b ? register_bytes : 0) + 16 * part + 4 * d + 1);
            },
            std::make_index_sequence<register_bytes>());
        return X86_INTRINSIC(permutex2var_epi8)(a, index, b);
    }
    struct source {
        bool from_b;
        std::size_t part, d;
    };
    // lo's means, then hi's, in the first eight bytes of each part.
    static reg in_parts(reg lo, reg hi)
    {
        return bytes_of(lo, hi, [](std::size_t n) { return source{n % 8 >= 4, n / 16, n % 4}; });
    }
    // (The masked unpack selects every lane: GCC 12's unmasked one warns of
    // an undefined operand.)
    static reg low_halves(reg a, reg b) { return X86_INTRINSIC(maskz_unpacklo_epi64)(0xFF, a, b); }
    operator u8x16() const { return low_halves(in_parts(x_lo, x_hi), in_parts(y_lo, y_hi)); }
};

template <int count>
inline weighed_pairs pair_means(s16x8 x_lo, s16x8 x_hi, s16x8 y_lo, s16x8 y_hi)
{
    static_assert(count == 2 || count == 4);
    const reg weight = X86_INTRINSIC(set1_epi16)(256 / count), half = X86_INTRINSIC(set1_epi32)(128);
    const auto weigh = [&](s16x8 x) { return X86_INTRINSIC(add_epi32)(X86_INTRINSIC(madd_epi16)(x.v, weight), half); };
    return {weigh(x_lo), weigh(x_hi), weigh(y_lo), weigh(y_hi)};
}

// The means of each part side by side, lo's then hi's, in the register's
// first half.
inline void store_halves(const weighed_pairs& m, unsigned char* low, unsigned char* high)
{
    const auto runs = [](std::size_t n) { return weighed_pairs::source{n % 8 >= 4, n / 8, n % 4}; };
    const reg x = weighed_pairs::bytes_of(m.x_lo, m.x_hi, runs), y = weighed_pairs::bytes_of(m.y_lo, m.y_hi, runs);
    __builtin_memcpy(low, &x, register_bytes / 2);
    __builtin_memcpy(high, &y, register_bytes / 2);
}

// Pairs 0-3 of x and y interleaved from the lower sums, 4-7 from the upper.
template <int count>
inline u8x16 interleaved_pair_means(s16x8 x_lo, s16x8 x_hi, s16x8 y_lo, s16x8 y_hi)
{
    const weighed_pairs m = pair_means<count>(x_lo, x_hi, y_lo, y_hi);
    const auto interleaved = [](std::size_t n) { return weighed_pairs::source{n % 2 == 1, n / 16, n % 8 / 2}; };
    return weighed_pairs::low_halves(weighed_pairs::bytes_of(m.x_lo, m.y_lo, interleaved),
                                     weighed_pairs::bytes_of(m.x_hi, m.y_hi, interleaved));
}
#else
// The rounded means of pairs (vector_ops.h): the pair sums, each quotient a
// pmulhrsw by 1 / count, which rounds so for every sum, and the pack.
template <int count>
inline u8x16 pair_means(s16x8 x_lo, s16x8 x_hi, s16x8 y_lo, s16x8 y_hi)
{
    static_assert(count == 2 || count == 4);
    const reg inverse = X86_INTRINSIC(set1_epi16)(32768 / count);
    const auto mean = [&](s16x8 lo, s16x8 hi) {
        return X86_INTRINSIC(mulhrs_epi16)(pairwise_adds(lo.v, hi.v), inverse);
    };
    return X86_INTRINSIC(packus_epi16)(mean(x_lo, x_hi), mean(y_lo, y_hi));
}

// The pack's halves interleaved within each part by one pshufb.
template <int count>
inline u8x16 interleaved_pair_means(s16x8 x_lo, s16x8 x_hi, s16x8 y_lo, s16x8 y_hi)
{
    const reg interleave = from_lanes([](std::size_t n) { return static_cast<std::uint8_t>(n % 2 * 8 + n % 16 / 2); },
                                      std::make_index_sequence<register_bytes>());
    return X86_INTRINSIC(shuffle_epi8)(pair_means<count>(x_lo, x_hi, y_lo, y_hi).v, interleave);
}
#endif

// vpkshus: packuswb clamps signed halfwords to 0..255, a's lanes first.
//
// A width that defines X86_OFFSETS_AFTER_PACKS adds an offset to the
// packed bytes where it can: where a and b end in the same added constant
// c, and their ranges keep every lane within 0..255 with it and within a
// byte without it, the sums before the add are packed and c added to the
// bytes, one add for both where the halfwords took one each.  (The
// routine's Y sums lie within 0..219, its Cb and Cr sums within
// -112..112.)
X86_BOUNDED_INLINE u8x16 vec_packsu(s16x8 a, s16x8 b)
{
#if defined(X86_OFFSETS_AFTER_PACKS)
    const int c = a.addend;
    if (__builtin_constant_p(c) && c != 0 && b.addend == c && a.lo >= 0 && b.lo >= 0 && a.hi <= 255 && b.hi <= 255) {
        const reg low = (reg)((half_lanes)a.v - static_cast<std::int16_t>(c)),
                  high = (reg)((half_lanes)b.v - static_cast<std::int16_t>(c));
        const auto within = [&](int least, int most) {
            return a.lo - c >= least && b.lo - c >= least && a.hi - c <= most && b.hi - c <= most;
        };
        if (within(-128, 127))
            return (reg)((byte_lanes)X86_INTRINSIC(packs_epi16)(low, high) + static_cast<std::uint8_t>(c));
        if (within(0, 255))
            return (reg)((byte_lanes)X86_INTRINSIC(packus_epi16)(low, high) + static_cast<std::uint8_t>(c));
    }
#endif
    return X86_INTRINSIC(packus_epi16)(a.v, b.v);
}

#undef X86_BOUNDED_INLINE
