// The lane rules on x86 AVX-512BW, four vectors per 512-bit register: each
// 128-bit quarter is a vector of its own, from four consecutive blocks, so
// one pass of the routine converts four blocks.  Every instruction used here
// works within each quarter.  Byte lane k of a quarter is its byte k;
// halfword lanes hold their values natively, so the big-endian pairing is a
// byte swap within each pair, folded into the unpack where a merge is read
// as halfwords, as in the SSSE3 backend.
#pragma once

#include "vector_types.h"

#include <immintrin.h>

#include <cstdint>

namespace vector_ops::avx512 {

typedef char bytes64 __attribute__((vector_size(64)));
typedef short halves64 __attribute__((vector_size(64)));

// A constant is written as the sixteen or eight lanes of one vector and
// stands in every quarter.
struct u8x16 {
    __m512i v;
    u8x16(__m512i bits) : v(bits) {}
    template <class... Lanes>
        requires(sizeof...(Lanes) == 16)
    u8x16(Lanes... lanes)
        : v((__m512i)bytes64{static_cast<char>(lanes)..., static_cast<char>(lanes)..., static_cast<char>(lanes)...,
                             static_cast<char>(lanes)...})
    {
    }
};

struct s16x8 {
    __m512i v;
    s16x8(__m512i bits) : v(bits) {}
    template <class... Lanes>
        requires(sizeof...(Lanes) == 8)
    s16x8(Lanes... lanes)
        : v((__m512i)halves64{static_cast<short>(lanes)..., static_cast<short>(lanes)..., static_cast<short>(lanes)...,
                              static_cast<short>(lanes)...})
    {
    }
};

inline constexpr int vector_blocks = 4;
inline constexpr int block_bytes = 48;
inline constexpr int prefetch_distance = 2048;

// As in the SSSE3 backend: a generic shuffle that keeps constants known.
inline __m512i swap_byte_pairs(__m512i v)
{
    const bytes64 b = (bytes64)v;
    return (__m512i)__builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, //
                                            17, 16, 19, 18, 21, 20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30, //
                                            33, 32, 35, 34, 37, 36, 39, 38, 41, 40, 43, 42, 45, 44, 47, 46, //
                                            49, 48, 51, 50, 53, 52, 55, 54, 57, 56, 59, 58, 61, 60, 63, 62);
}

inline bool known_zero(__m512i v)
{
    for (int k = 0; k < 8; ++k)
        if (!__builtin_constant_p(v[k]) || v[k] != 0)
            return false;
    return true;
}

inline s16x8 as_s16x8(u8x16 a) { return swap_byte_pairs(a.v); }
inline u8x16 as_u8x16(s16x8 a) { return swap_byte_pairs(a.v); }

// lvx: the vector at the address goes to the lowest quarter, the same vector
// of the next three blocks, 48 bytes apart, to the quarters above.  As in the
// SSSE3 backend, loads and stores ask for the lines 2 KB ahead; the first and
// the third block between them reach every line of the four.  The masked
// inserts and extracts select every lane, so they are the plain instructions
// (GCC 12's unmasked forms warn of an undefined operand).
inline u8x16 vec_ld(int offset, const ::u8x16* p)
{
    const char* at = reinterpret_cast<const char*>(p) + offset;
    _mm_prefetch(at + prefetch_distance, _MM_HINT_T0);
    _mm_prefetch(at + prefetch_distance + 2 * block_bytes, _MM_HINT_T0);
    const auto q = [at](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(at + k * block_bytes)); };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(q(0)), q(1), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(q(2)), q(3), 1);
    return _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(low), high, 1);
}

inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p) + offset;
    __builtin_prefetch(at + prefetch_distance, 1);
    __builtin_prefetch(at + prefetch_distance + 2 * block_bytes, 1);
    const auto q = [at](int k) { return reinterpret_cast<__m128i*>(at + k * block_bytes); };
    _mm_store_si128(q(0), _mm512_maskz_extracti32x4_epi32(0xF, a.v, 0));
    _mm_store_si128(q(1), _mm512_maskz_extracti32x4_epi32(0xF, a.v, 1));
    _mm_store_si128(q(2), _mm512_maskz_extracti32x4_epi32(0xF, a.v, 2));
    _mm_store_si128(q(3), _mm512_maskz_extracti32x4_epi32(0xF, a.v, 3));
}

// A plane holds one vector per block, so the four blocks' vectors lie side
// by side there.
inline void store_plane(u8x16 a, ::u8x16* p)
{
    __builtin_prefetch(reinterpret_cast<char*>(p) + prefetch_distance, 1);
    _mm512_storeu_si512(p, a.v);
}

// vperm, as in the SSSE3 backend: vpshufb indexes within each quarter.
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c)
{
    const __m512i index = _mm512_and_si512(c.v, _mm512_set1_epi8(31));
    const __m512i from_a = _mm512_add_epi8(index, _mm512_set1_epi8(0x70));
    const __m512i from_b = _mm512_add_epi8(_mm512_xor_si512(index, _mm512_set1_epi8(16)), _mm512_set1_epi8(0x70));
    return _mm512_or_si512(_mm512_shuffle_epi8(a.v, from_a), _mm512_shuffle_epi8(b.v, from_b));
}

// vmrghb / vmrglb, with the pairing folded into the unpack where a merge is
// read as halfwords, as in the SSSE3 backend.
struct merged_high {
    __m512i a, b;
    operator u8x16() const { return _mm512_unpacklo_epi8(a, b); }
};
struct merged_low {
    __m512i a, b;
    operator u8x16() const { return _mm512_unpackhi_epi8(a, b); }
};
inline merged_high vec_mergeh(u8x16 a, u8x16 b) { return {a.v, b.v}; }
inline merged_low vec_mergel(u8x16 a, u8x16 b) { return {a.v, b.v}; }
inline s16x8 as_s16x8(merged_high m) { return _mm512_unpacklo_epi8(m.b, m.a); }
inline s16x8 as_s16x8(merged_low m) { return _mm512_unpackhi_epi8(m.b, m.a); }

// vsplth, in each quarter.
inline s16x8 vec_splat(s16x8 a, int n)
{
    alignas(64) std::int16_t lanes[32];
    _mm512_store_si512(lanes, a.v);
    const short q0 = lanes[n & 7], q1 = lanes[8 + (n & 7)], q2 = lanes[16 + (n & 7)], q3 = lanes[24 + (n & 7)];
    return (__m512i)halves64{q0, q0, q0, q0, q0, q0, q0, q0, q1, q1, q1, q1, q1, q1, q1, q1,
                             q2, q2, q2, q2, q2, q2, q2, q2, q3, q3, q3, q3, q3, q3, q3, q3};
}

// vspltisb
inline u8x16 vec_splat_u8(int value) { return _mm512_set1_epi8(static_cast<char>(value)); }

// vmhraddshs, with the same correction of -32768 * -32768 as in the SSSE3
// backend.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const halves64 min = (halves64)_mm512_set1_epi16(-32768);
    const __m512i wrapped = (__m512i)(((halves64)a.v == min) & ((halves64)b.v == min));
    const __m512i product = _mm512_xor_si512(_mm512_mulhrs_epi16(a.v, b.v), wrapped);
    if (known_zero(c.v))
        return product;
    const __m512i sum = _mm512_adds_epi16(product, c.v);
    return _mm512_sub_epi16(sum, _mm512_and_si512(wrapped, _mm512_srai_epi16(c.v, 15)));
}

// vaddshs
inline s16x8 vec_adds(s16x8 a, s16x8 b) { return _mm512_adds_epi16(a.v, b.v); }

// vpkshus: vpackuswb packs within each quarter, a's lanes first.
inline u8x16 vec_packsu(s16x8 a, s16x8 b) { return _mm512_packus_epi16(a.v, b.v); }

} // namespace vector_ops::avx512
