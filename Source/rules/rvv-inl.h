// The AltiVec lane rules on RISC-V's vector extension (RVV 1.0), written
// once over the blocks carried at once.  A backend includes this inside its
// own namespace after it has defined vector_blocks and `registers`, the RVV
// types of its width and the few intrinsics whose names carry a type.
//
// Block k's vector lies in bytes 16k to 16k + 15 of a register group.  Every
// operation sets its own vl, at most 16 bytes a block, so the same code runs
// at any VLEN from the shortest its path runs at: a group that is a register
// pair at VLEN 128 is one register at VLEN 256, with the same lanes.  The
// objects are built for that shortest VLEN (-mrvv-vector-bits), which gives
// register types of a fixed size: they meet the compiler's generic vectors,
// so that constants stay known through the operations.  That flag also lets
// the compiler assume that VLEN, so a test reads the objects for any length
// taken from the register's (tests/check-rvv-any-vlen).
//
// Byte lane k is element k of its block.  Halfword lanes hold their values
// little-endian, so the big-endian pairing of bytes into halfwords is a byte
// swap within each pair: done in the reinterpretations, and folded into the
// widening where a merge with zero is read as halfwords.
//
// No #pragma once: each backend includes it into its namespace.

inline constexpr int lane_bytes = vector_bytes * vector_blocks;

typedef std::uint8_t byte_lanes __attribute__((vector_size(lane_bytes)));
typedef std::int16_t half_lanes __attribute__((vector_size(lane_bytes)));
typedef std::uint64_t dword_lanes __attribute__((vector_size(lane_bytes)));

// A vector whose lane k is lane(k), written as one vector literal.
template <class Lanes, class Lane, std::size_t... k>
inline Lanes from_lanes(Lane lane, std::index_sequence<k...>)
{
    return Lanes{lane(k)...};
}

// The two vector types, u8x16 and s16x8.  A constant is written as the
// lanes of one vector and stands in every block.
template <class Lanes, class Lane>
struct vector_of {
    Lanes v;
    vector_of(Lanes bits) : v(bits) {}
    template <class... Values>
        requires(sizeof...(Values) == vector_bytes / sizeof(Lane))
    vector_of(Values... values)
    {
        const Lane lane[] = {static_cast<Lane>(values)...};
        v = from_lanes<Lanes>([&](std::size_t k) { return lane[k % sizeof...(Values)]; },
                              std::make_index_sequence<lane_bytes / sizeof(Lane)>());
    }
};
using u8x16 = vector_of<byte_lanes, std::uint8_t>;
using s16x8 = vector_of<half_lanes, std::int16_t>;

// True when the compiler knows every lane of v (asked of its doublewords,
// which the compiler answers before it would unroll a loop over the bytes).
template <std::size_t... k>
__attribute__((always_inline)) inline bool known(dword_lanes v, std::index_sequence<k...>)
{
    return (__builtin_constant_p(v[k]) && ...);
}
__attribute__((always_inline)) inline bool known(u8x16 v)
{
    return known((dword_lanes)v.v, std::make_index_sequence<lane_bytes / 8>());
}
inline bool known_zero(u8x16 v) { return known(v) && !__builtin_reduce_or(v.v); }

// True when the compiler knows v to be one value in every lane, as the
// routine's weights and offsets are: the operations then take it from a
// scalar register (the .vx forms), which leaves the vector registers to the
// data.
template <class Vector>
inline bool known_splat(Vector v)
{
    return known((byte_lanes)v.v) && !__builtin_reduce_or(v.v - v.v[0]);
}

// The register groups of the vectors, for the intrinsics.  A constant of
// one value is set with the length of the blocks (vmv.v.x), where the
// compiler would set the group's whole length.
inline registers::bytes bits(u8x16 a)
{
    if (known_splat(a))
        return registers::splat(a.v[0], lane_bytes);
    return (registers::bytes)a.v;
}
inline registers::halves bits(s16x8 a)
{
    if (known_splat(a))
        return registers::splat(a.v[0], lane_bytes / 2);
    return (registers::halves)a.v;
}
inline u8x16 bytes_of(registers::bytes r) { return (byte_lanes)r; }
inline s16x8 halves_of(registers::halves r) { return (half_lanes)r; }

// Folded for a constant, so that it stays known; else byte k ^ 1.
template <std::size_t... k>
inline byte_lanes swap_byte_pairs(byte_lanes v, std::index_sequence<k...>)
{
    if (known(v))
        return __builtin_shufflevector(v, v, (k ^ 1)...);
    const auto index = __riscv_vxor(registers::byte_numbers(lane_bytes), 1, lane_bytes);
    return bytes_of(__riscv_vrgather(bits(u8x16(v)), index, lane_bytes)).v;
}
inline s16x8 as_s16x8(u8x16 a) { return (half_lanes)swap_byte_pairs(a.v, std::make_index_sequence<lane_bytes>()); }
inline u8x16 as_u8x16(s16x8 a) { return swap_byte_pairs((byte_lanes)a.v, std::make_index_sequence<lane_bytes>()); }

// vsplth: lane n of each block; vsplth reads the low three bits of n.  A
// constant's lanes are the same in every block, so its splat is one value.
template <std::size_t... k>
inline half_lanes first_block_everywhere(half_lanes v, std::index_sequence<k...>)
{
    return __builtin_shufflevector(v, v, (k % 8)...);
}
inline s16x8 vec_splat(s16x8 a, int n)
{
    const std::size_t lanes = lane_bytes / 2;
    if (known((byte_lanes)a.v) &&
        !__builtin_reduce_or(a.v ^ first_block_everywhere(a.v, std::make_index_sequence<lane_bytes / 2>())))
        return half_lanes{} + a.v[n & 7];
    const auto k = registers::half_numbers(lanes);
    const auto index = __riscv_vor(__riscv_vand(k, 0xFFF8, lanes), n & 7, lanes);
    return halves_of(__riscv_vrgather(bits(a), index, lanes));
}

// vspltisb: a signed 5-bit immediate, sign-extended to a byte.
inline u8x16 vec_splat_u8(int value) { return byte_lanes{} + static_cast<std::uint8_t>(value); }

// lvx: the load waits for its first use, so that the routine's widenings
// can read their bytes straight from memory.  The vectors of a block are
// loaded from its first one with offsets 16 apart, so base is where the
// block begins; the blocks carried lie block_stride bytes apart, a constant
// of the type, so that the widenings below know the pixel's bytes.
template <int block_stride>
struct loaded {
    const std::uint8_t* base;
    int offset;
    operator u8x16() const
    {
        const std::uint8_t* at = base + offset;
        registers::bytes r = registers::load(at, vector_bytes);
        for (int k = 1; k < vector_blocks; ++k)
            r = __riscv_vslideup(r, registers::load(at + k * block_stride, vector_bytes), vector_bytes * k,
                                 vector_bytes * (k + 1));
        return bytes_of(r);
    }
};
template <int block_stride>
inline loaded<block_stride> load_vector(int offset, const ::u8x16* p, std::integral_constant<int, block_stride>)
{
    return {reinterpret_cast<const std::uint8_t*>(p), offset};
}
inline loaded<block_bytes> vec_ld(int offset, const ::u8x16* p)
{
    return load_vector(offset, p, std::integral_constant<int, block_bytes>());
}

// stvx
inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    std::uint8_t* at = reinterpret_cast<std::uint8_t*>(p) + offset;
    __riscv_vse8(at, bits(a), vector_bytes);
    for (int k = 1; k < vector_blocks; ++k)
        __riscv_vse8(at + k * block_bytes, __riscv_vslidedown(bits(a), vector_bytes * k, vector_bytes), vector_bytes);
}

// A plane holds one vector per block, so the blocks' vectors lie side by
// side there, as in the register.
inline void store_plane(u8x16 a, ::u8x16* p) { __riscv_vse8(reinterpret_cast<std::uint8_t*>(p), bits(a), lane_bytes); }

// Element `index` of each block of a, or of b where from_b is set.
template <class Mask>
inline u8x16 from_a_or_b(u8x16 a, u8x16 b, registers::bytes index, Mask from_b)
{
    return bytes_of(
        __riscv_vrgather_mu(from_b, __riscv_vrgather(bits(a), index, lane_bytes), bits(b), index, lane_bytes));
}

// Element k's block's first element, k & ~15 (for up to sixteen blocks).
inline auto block_starts() { return __riscv_vand(registers::byte_numbers(lane_bytes), 0xF0, lane_bytes); }

// vperm: vrgather.vv takes lane c mod 16 of a's block, or of b's where
// bit 4 of the control is set.
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c)
{
    const auto control = bits(c);
    const auto index = __riscv_vadd(__riscv_vand(control, 15, lane_bytes), block_starts(), lane_bytes);
    return from_a_or_b(a, b, index, __riscv_vmsne(__riscv_vand(control, 16, lane_bytes), 0, lane_bytes));
}

// vmrghb / vmrglb, AltiVec's high half being lanes 0-7: lane 2m of each
// block is lane first + m of a, lane 2m + 1 that of b.
inline u8x16 interleave(u8x16 a, u8x16 b, int first)
{
    const auto k = registers::byte_numbers(lane_bytes);
    const auto m = __riscv_vand(__riscv_vsrl(k, 1, lane_bytes), 7, lane_bytes);
    const auto index = __riscv_vadd(__riscv_vadd(m, block_starts(), lane_bytes), first, lane_bytes);
    return from_a_or_b(a, b, index, __riscv_vmsne(__riscv_vand(k, 1, lane_bytes), 0, lane_bytes));
}

// A gather of two loaded vectors waits for its use, so that a widening of
// it can read its bytes from memory.
template <int block_stride>
struct gathered {
    loaded<block_stride> a, b;
    u8x16 c;
    operator u8x16() const { return vec_perm(u8x16(a), u8x16(b), c); }
};
template <int block_stride>
inline gathered<block_stride> vec_perm(loaded<block_stride> a, loaded<block_stride> b, u8x16 c)
{
    return {a, b, c};
}

// A merge waits for its use too, so that a widening of gathered bytes can
// read them from memory.
template <bool high, class B>
struct merged {
    u8x16 a;
    B b;
    operator u8x16() const { return interleave(a, u8x16(b), high ? 0 : 8); }
};
template <class B>
inline merged<true, B> vec_mergeh(u8x16 a, B b)
{
    return {a, b};
}
template <class B>
inline merged<false, B> vec_mergel(u8x16 a, B b)
{
    return {a, b};
}

// The routine's widenings: a merge of zero with the gather of eight bytes
// a pixel apart (3 or 4 bytes, a sixteenth of the block) from a block's two
// adjacent vectors, read as halfwords, is one colour of eight pixels,
// zero-extended.  A segment load of those eight pixels reads their 24 or 32
// bytes and nothing else, and gives their colours at once (one load, shared
// by the three widenings of those pixels); each block's eight are widened
// and slid in beside the last's, all at one element width.  Any other merge
// is the gather above.
template <int block_stride>
inline bool one_colour_of_eight_pixels(gathered<block_stride> g, int first, int& start, int& colour)
{
    constexpr int pixel = block_stride / block_pixels;
    if (g.a.base != g.b.base || g.b.offset != g.a.offset + vector_bytes || (pixel != 3 && pixel != 4) || !known(g.c))
        return false;
    // As whole vectors, which the compiler folds for a constant control.
    const byte_lanes lane = from_lanes<byte_lanes>(
        [=](std::size_t k) { return std::uint8_t(k % vector_bytes - first); }, std::make_index_sequence<lane_bytes>());
    const byte_lanes run = static_cast<std::uint8_t>(g.c.v[first] & 31) + std::uint8_t(pixel) * lane;
    if (__builtin_reduce_or(((g.c.v & 31) ^ run) & (byte_lanes)(lane < 8)))
        return false;
    const int at = g.a.offset + (g.c.v[first] & 31);
    colour = at % pixel;
    start = at - colour;
    return start >= g.a.offset && start + 8 * pixel <= g.a.offset + 2 * vector_bytes;
}

template <class>
inline constexpr int gathered_stride = 0;
template <int block_stride>
inline constexpr int gathered_stride<gathered<block_stride>> = block_stride;

template <bool high, class B>
inline s16x8 as_s16x8(merged<high, B> m)
{
    if constexpr (constexpr int stride = gathered_stride<B>; stride == 3 * block_pixels || stride == 4 * block_pixels) {
        int start, colour;
        if (known_zero(m.a) && one_colour_of_eight_pixels(m.b, high ? 0 : 8, start, colour)) {
            const std::size_t lanes = lane_bytes / 2;
            const auto block = [&](int k) {
                const std::uint8_t* at = m.b.a.base + start + k * stride;
                if constexpr (stride == 3 * block_pixels)
                    return registers::zero_extended(registers::colour(at, colour), lanes);
                else
                    return registers::zero_extended(registers::colour_of_four(at, colour), lanes);
            };
            auto widened = block(0);
            for (int k = 1; k < vector_blocks; ++k)
                widened = __riscv_vslideup(widened, block(k), 8 * k, lanes);
            return halves_of(widened);
        }
    }
    return as_s16x8(u8x16(m));
}

// vmhraddshs: vsmul with round-to-nearest-up is (a * b + 2^14) >> 15,
// saturated, then vsadd adds c.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const s16x8 product = halves_of(known_splat(b) ? __riscv_vsmul(bits(a), b.v[0], __RISCV_VXRM_RNU, lane_bytes / 2)
                                                   : __riscv_vsmul(bits(a), bits(b), __RISCV_VXRM_RNU, lane_bytes / 2));
    if (known_zero((byte_lanes)c.v)) // the routine's first term of each sum
        return product;
    const s16x8 sum = halves_of(__riscv_vsadd(bits(product), bits(c), lane_bytes / 2));
    return with_saturated_product_corrected(sum.v, a.v, b.v, c.v);
}

// vaddshs is vsadd.
inline s16x8 vec_adds(s16x8 a, s16x8 b)
{
    if (known_splat(b)) // the routine's offsets
        return halves_of(__riscv_vsadd(bits(a), b.v[0], lane_bytes / 2));
    return halves_of(__riscv_vsadd(bits(a), bits(b), lane_bytes / 2));
}

// The sums of adjacent halfwords (vector_ops.h's pair_adds): lane j of a
// block adds lanes 2(j & 3) and 2(j & 3) + 1 of lo's block, or of hi's for
// j of 4 or more, gathered by indices made from vid, so that no control
// vector is read from memory.
inline s16x8 pair_adds(s16x8 lo, s16x8 hi)
{
    const std::size_t lanes = lane_bytes / 2;
    const auto k = registers::half_numbers(lanes);
    const auto even =
        __riscv_vadd(__riscv_vand(k, 0xFFF8, lanes), __riscv_vsll(__riscv_vand(k, 3, lanes), 1, lanes), lanes);
    const auto from_hi = __riscv_vmsne(__riscv_vand(k, 4, lanes), 0, lanes);
    const auto gathered = [&](auto index) {
        return __riscv_vrgather_mu(from_hi, __riscv_vrgather(bits(lo), index, lanes), bits(hi), index, lanes);
    };
    return halves_of(__riscv_vsadd(gathered(even), gathered(__riscv_vadd(even, 1, lanes)), lanes));
}

// vpkshus: each operand's lanes clamped below at 0, then vnclipu narrows
// them to bytes, clamping above at 255.  The pack waits for its use: a
// segment store writes the two halves, each block's eight bytes of a and
// of b, to the blocks' places as they are; anything else joins them into
// a vector first.  The stores clamp all their halves before they narrow
// any, which spares a change of element width between each two.
typedef std::uint8_t half_byte_lanes __attribute__((vector_size(lane_bytes / 2)));

inline s16x8 clamped_below(s16x8 v) { return halves_of(__riscv_vmax(bits(v), 0, lane_bytes / 2)); }
inline half_byte_lanes narrowed(s16x8 v)
{
    return (half_byte_lanes)(registers::fixed_half_bytes)__riscv_vnclipu(registers::as_unsigned(bits(v)), 0,
                                                                         __RISCV_VXRM_RDN, lane_bytes / 2);
}

struct packed {
    s16x8 a, b;
    // a's doublewords and then b's; a block's vector is its doubleword of
    // each, so with several blocks a gather puts them in place.
    operator u8x16() const
    {
        const u8x16 both =
            bytes_of(registers::joined((registers::fixed_half_bytes)narrowed(clamped_below(a)),
                                       (registers::fixed_half_bytes)narrowed(clamped_below(b)), lane_bytes / 2));
        if (vector_blocks == 1)
            return both;
        const std::size_t n = 2 * vector_blocks;
        const auto k = registers::dword_numbers(n);
        const auto from = __riscv_vadd(__riscv_vmul(__riscv_vand(k, 1, n), vector_blocks, n), __riscv_vsrl(k, 1, n), n);
        return (byte_lanes)(registers::dwords)__riscv_vrgather((registers::dwords)both.v, from, n);
    }
};
inline packed vec_packsu(s16x8 a, s16x8 b) { return {a, b}; }

// The halves of packs, clamped and narrowed, in order.
template <std::size_t... k>
inline std::array<half_byte_lanes, sizeof...(k)> narrowed(std::array<s16x8, sizeof...(k)> halves,
                                                          std::index_sequence<k...>)
{
    ((halves[k] = clamped_below(halves[k])), ...);
    return {narrowed(halves[k])...};
}
inline vuint64m1_t doublewords(half_byte_lanes h) { return rvv_dwords((registers::fixed_half_bytes)h); }

inline void store_plane(packed v, ::u8x16* p)
{
    const auto d = narrowed(std::array{v.a, v.b}, std::make_index_sequence<2>());
    __riscv_vsseg2e64_v_u64m1x2(reinterpret_cast<std::uint64_t*>(p),
                                __riscv_vcreate_v_u64m1x2(doublewords(d[0]), doublewords(d[1])), vector_blocks);
}

// A block's output, Y, Cb and Cr, is six doublewords, a segment of a
// six-field segment store.
inline void store_block(packed y, packed cb, packed cr, ::u8x16* p)
{
    const auto d = narrowed(std::array{y.a, y.b, cb.a, cb.b, cr.a, cr.b}, std::make_index_sequence<6>());
    __riscv_vsseg6e64_v_u64m1x6(reinterpret_cast<std::uint64_t*>(p),
                                __riscv_vcreate_v_u64m1x6(doublewords(d[0]), doublewords(d[1]), doublewords(d[2]),
                                                          doublewords(d[3]), doublewords(d[4]), doublewords(d[5])),
                                vector_blocks);
}
