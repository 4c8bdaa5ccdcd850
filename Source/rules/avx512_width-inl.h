// The AVX-512 width: four vectors per 512-bit register, one per 128-bit
// quarter, from four consecutive blocks, so one pass of the routine converts
// four blocks.  Included into the namespace of each AVX-512 backend, which
// differ only in the instructions that the x86 rules may take.
//
// No #pragma once: each AVX-512 backend includes it into its namespace.

using reg = __m512i;

// The vector at the address goes to the lowest quarter, the same vector of
// the next three blocks, block_stride bytes apart, to the quarters above.  The masked
// inserts and extracts select every lane, so they are the plain
// instructions (GCC 12's unmasked forms warn of an undefined operand).
inline reg load_blocks(const char* at, int block_stride)
{
    const auto q = [=](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(at + k * block_stride)); };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(q(0)), q(1), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(q(2)), q(3), 1);
    return _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(low), high, 1);
}

inline void store_blocks(reg v, char* at)
{
    const auto q = [at](int k) { return reinterpret_cast<__m128i*>(at + k * block_bytes); };
    _mm_store_si128(q(0), _mm512_maskz_extracti32x4_epi32(0xF, v, 0));
    _mm_store_si128(q(1), _mm512_maskz_extracti32x4_epi32(0xF, v, 1));
    _mm_store_si128(q(2), _mm512_maskz_extracti32x4_epi32(0xF, v, 2));
    _mm_store_si128(q(3), _mm512_maskz_extracti32x4_epi32(0xF, v, 3));
}

// Its loops ran faster with every widening gathered straight into halfwords
// (see the x86 rules' merges).
inline constexpr bool gather_bytes_once = false;

#define X86_INTRINSIC(op) _mm512_##op
#include "x86-inl.h"
#undef X86_INTRINSIC

#if defined(__AVX512VBMI__)
// vpermt2b picks from any of 128 bytes, so a gather's two vectors need not
// lie one block to a quarter.  The routine's vectors stay in memory until a
// gather reads them (block_vector), and two consecutive ones are loaded as
// 32 bytes a block, blocks 0 and 1 in one register and 2 and 3 in the other:
// four loads and two inserts for the two vectors, in place of eight loads
// and six inserts, which take a shuffle pipe as the gathers do.
struct block_vector {
    const char* at;
    int block_stride;
    operator u8x16() const { return load_blocks(at, block_stride); }
};

template <int block_stride>
inline block_vector load_vector(int offset, const ::u8x16* p, std::integral_constant<int, block_stride>)
{
    const char* at = reinterpret_cast<const char*>(p) + offset;
    ask_for_lines(at, offset, block_stride);
    return {at, block_stride};
}

// The 32 bytes at `at` of two blocks, block_stride bytes apart.
inline reg load_pair(const char* at, int block_stride)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + block_stride));
    return _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(low), high, 1);
}

// vperm of the 32 bytes at `at` of each block: index i (c mod 32) of quarter
// q is byte 32q + i of the two pairs' 128.  `widen` zeroes the odd bytes.
inline u8x16 permute_pairs(const char* at, int block_stride, byte_lanes index, bool widen)
{
    const byte_lanes pair_part =
        (byte_lanes)from_lanes([](std::size_t k) { return static_cast<std::uint8_t>(k / 16 * 32); },
                               std::make_index_sequence<register_bytes>());
    return _mm512_maskz_permutex2var_epi8(widen ? 0x5555555555555555 : ~0ull, load_pair(at, block_stride),
                                          (reg)((index & 31) + pair_part),
                                          load_pair(at + 2 * block_stride, block_stride));
}

// A gather of two vectors still in memory; where the second does not follow
// the first, they are loaded as usual.
struct pair_gathered {
    block_vector a, b;
    u8x16 c;
    bool consecutive() const
    {
        const bool next = b.at == a.at + vector_bytes && b.block_stride == a.block_stride;
        return __builtin_constant_p(next) && next;
    }
    gathered loaded() const { return {a, b, c}; }
    operator u8x16() const
    {
        return consecutive() ? permute_pairs(a.at, a.block_stride, (byte_lanes)c.v, false) : u8x16(loaded());
    }
};

inline pair_gathered vec_perm(block_vector a, block_vector b, u8x16 c) { return {a, b, c}; }

template <bool high>
struct merged_pair {
    u8x16 a;
    pair_gathered b;
    operator u8x16() const { return merged<high>{a, b}; }
};

__attribute__((always_inline)) inline merged_pair<true> vec_mergeh(u8x16 a, pair_gathered b) { return {a, b}; }
__attribute__((always_inline)) inline merged_pair<false> vec_mergel(u8x16 a, pair_gathered b) { return {a, b}; }

// Widened straight into halfwords, as the x86 rules widen a gather.
template <bool high, std::size_t... k>
__attribute__((always_inline)) inline s16x8 as_s16x8(merged_pair<high> m, std::index_sequence<k...>)
{
    if (!known_zero(m.a.v) || !m.b.consecutive())
        return as_s16x8(merge_gather<high>(m.a, m.b.loaded()));
    const byte_lanes control = (byte_lanes)m.b.c.v;
    const byte_lanes spread = __builtin_shufflevector(control, control, (k / 16 * 16 + (high ? 0 : 8) + k % 16 / 2)...);
    return {permute_pairs(m.b.a.at, m.b.a.block_stride, spread, true).v, 255};
}

template <bool high>
__attribute__((always_inline)) inline s16x8 as_s16x8(merged_pair<high> m)
{
    return as_s16x8(m, std::make_index_sequence<register_bytes>());
}
#endif

// Streaming stores for planes beyond the last-level cache: a whole register
// at a 64-byte boundary goes straight to memory, and the fence orders it
// before the call returns.  (16-byte streaming stores were slower than
// plain ones, so the narrower widths and a plane off the boundary store as
// usual.)
inline void stream_plane(u8x16 a, ::u8x16* p)
{
    if (reinterpret_cast<std::uintptr_t>(p) % 64 == 0)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(p), a.v);
    else
        store_plane(a, p);
}

inline void stream_fence() { _mm_sfence(); }
#define VECTOR_OPS_STREAMING_STORES

// The twelve output vectors of four blocks, Y0 Cb0 Cr0 Y1 ... Cr3 in
// memory, as three whole registers put together from the three results
// (each of four blocks' Y, Cb or Cr), in place of twelve 16-byte stores;
// `put(at, register)` stores each.  Quarter q of a register is its
// quadwords 2q and 2q + 1.
template <class Put>
inline void put_blocks(u8x16 y, u8x16 cb, u8x16 cr, char* at, Put put)
{
    // Y0 Cb0 Cr0 Y1
    __m512i out = _mm512_permutex2var_epi64(y.v, _mm512_setr_epi64(0, 1, 8, 9, 0, 1, 2, 3), cb.v);
    put(at, _mm512_mask_inserti32x4(out, 0xFFFF, out, _mm512_maskz_extracti32x4_epi32(0xF, cr.v, 0), 2));
    // Cb1 Cr1 Y2 Cb2
    out = _mm512_permutex2var_epi64(cb.v, _mm512_setr_epi64(2, 3, 10, 11, 0, 0, 4, 5), cr.v);
    put(at + 64, _mm512_mask_permutexvar_epi64(out, 0x30, _mm512_setr_epi64(0, 0, 0, 0, 4, 5, 0, 0), y.v));
    // Cr2 Y3 Cb3 Cr3
    out = _mm512_permutex2var_epi64(cr.v, _mm512_setr_epi64(4, 5, 0, 0, 14, 15, 6, 7), cb.v);
    put(at + 128, _mm512_mask_permutexvar_epi64(out, 0x0C, _mm512_setr_epi64(0, 0, 6, 7, 0, 0, 0, 0), y.v));
}

inline void store_block(u8x16 y, u8x16 cb, u8x16 cr, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p);
    for (int line = 0; line < 3; ++line)
        __builtin_prefetch(at + prefetch_distance + 64 * line, 1);
    put_blocks(y, cb, cr, at, [](char* to, __m512i v) { _mm512_storeu_si512(to, v); });
}

// Streaming stores for output beyond the last-level cache, where the blocks
// lie at a 64-byte boundary, so that each register is a whole line.
inline void stream_block(u8x16 y, u8x16 cb, u8x16 cr, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p);
    if (reinterpret_cast<std::uintptr_t>(at) % 64 != 0)
        return store_block(y, cb, cr, p);
    put_blocks(y, cb, cr, at, [](char* to, __m512i v) { _mm512_stream_si512(reinterpret_cast<__m512i*>(to), v); });
}
