// The lane rules on x86 AVX2, two vectors per 256-bit register: each 128-bit
// half is a vector of its own, the low half from one block and the high half
// from the next, so one pass of the routine converts two blocks.  Every
// instruction used here works within each half.  Byte lane k of a half is
// its byte k; halfword lanes hold their values natively, so the big-endian
// pairing is a byte swap within each pair, done in the reinterpretations and
// folded into the unpack where a merge is read as halfwords.
#pragma once

#include "vector_types.h"

#include <immintrin.h>

#include <cstdint>

namespace vector_ops::avx2 {

// A constant is written as the sixteen or eight lanes of one vector and
// stands in both halves.
struct u8x16 {
    __m256i v;
    u8x16(__m256i bits) : v(bits) {}
    template <class... Lanes>
        requires(sizeof...(Lanes) == 16)
    u8x16(Lanes... lanes) : v(_mm256_setr_epi8(static_cast<char>(lanes)..., static_cast<char>(lanes)...)) {}
};

struct s16x8 {
    __m256i v;
    s16x8(__m256i bits) : v(bits) {}
    template <class... Lanes>
        requires(sizeof...(Lanes) == 8)
    s16x8(Lanes... lanes) : v(_mm256_setr_epi16(static_cast<short>(lanes)..., static_cast<short>(lanes)...)) {}
};

inline constexpr int vector_blocks = 2;
inline constexpr int block_bytes = 48;
inline constexpr int prefetch_distance = 2048;

// As in the SSSE3 backend: a generic shuffle that keeps constants known.
inline __m256i swap_byte_pairs(__m256i v)
{
    typedef char bytes __attribute__((vector_size(32)));
    return (__m256i)__builtin_shufflevector((bytes)v, (bytes)v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, //
                                            17, 16, 19, 18, 21, 20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30);
}

inline bool known_zero(__m256i v)
{
    return __builtin_constant_p(v[0]) && __builtin_constant_p(v[1]) && __builtin_constant_p(v[2]) &&
           __builtin_constant_p(v[3]) && v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0;
}

inline s16x8 as_s16x8(u8x16 a) { return swap_byte_pairs(a.v); }
inline u8x16 as_u8x16(s16x8 a) { return swap_byte_pairs(a.v); }

// lvx: the vector at the address goes to the low half, the same vector of
// the next block, 48 bytes on, to the high half.  As in the SSSE3 backend,
// each load and each store also asks for the line 2 KB ahead.
inline u8x16 vec_ld(int offset, const ::u8x16* p)
{
    const char* at = reinterpret_cast<const char*>(p) + offset;
    _mm_prefetch(at + prefetch_distance, _MM_HINT_T0);
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(at + block_bytes));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p) + offset;
    __builtin_prefetch(at + prefetch_distance, 1);
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(a.v));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + block_bytes), _mm256_extracti128_si256(a.v, 1));
}

// A plane holds one vector per block, so the two blocks' vectors lie side by
// side there.
inline void store_plane(u8x16 a, ::u8x16* p)
{
    __builtin_prefetch(reinterpret_cast<char*>(p) + prefetch_distance, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v);
}

// vperm, as in the SSSE3 backend: vpshufb indexes within each half.
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c)
{
    const __m256i index = _mm256_and_si256(c.v, _mm256_set1_epi8(31));
    const __m256i from_a = _mm256_add_epi8(index, _mm256_set1_epi8(0x70));
    const __m256i from_b = _mm256_add_epi8(_mm256_xor_si256(index, _mm256_set1_epi8(16)), _mm256_set1_epi8(0x70));
    return _mm256_or_si256(_mm256_shuffle_epi8(a.v, from_a), _mm256_shuffle_epi8(b.v, from_b));
}

// vmrghb / vmrglb, with the pairing folded into the unpack where a merge is
// read as halfwords, as in the SSSE3 backend.
struct merged_high {
    __m256i a, b;
    operator u8x16() const { return _mm256_unpacklo_epi8(a, b); }
};
struct merged_low {
    __m256i a, b;
    operator u8x16() const { return _mm256_unpackhi_epi8(a, b); }
};
inline merged_high vec_mergeh(u8x16 a, u8x16 b) { return {a.v, b.v}; }
inline merged_low vec_mergel(u8x16 a, u8x16 b) { return {a.v, b.v}; }
inline s16x8 as_s16x8(merged_high m) { return _mm256_unpacklo_epi8(m.b, m.a); }
inline s16x8 as_s16x8(merged_low m) { return _mm256_unpackhi_epi8(m.b, m.a); }

// vsplth, in each half.  Reading the lanes as values lets a constant splat
// fold into a constant.
inline s16x8 vec_splat(s16x8 a, int n)
{
    alignas(32) std::int16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a.v);
    const short low = lanes[n & 7], high = lanes[8 + (n & 7)];
    return _mm256_setr_epi16(low, low, low, low, low, low, low, low, high, high, high, high, high, high, high, high);
}

// vspltisb
inline u8x16 vec_splat_u8(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }

// vmhraddshs, with the same correction of -32768 * -32768 as in the SSSE3
// backend.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const __m256i min = _mm256_set1_epi16(-32768);
    const __m256i wrapped = _mm256_and_si256(_mm256_cmpeq_epi16(a.v, min), _mm256_cmpeq_epi16(b.v, min));
    const __m256i product = _mm256_xor_si256(_mm256_mulhrs_epi16(a.v, b.v), wrapped);
    if (known_zero(c.v))
        return product;
    const __m256i sum = _mm256_adds_epi16(product, c.v);
    return _mm256_sub_epi16(sum, _mm256_and_si256(wrapped, _mm256_srai_epi16(c.v, 15)));
}

// vaddshs
inline s16x8 vec_adds(s16x8 a, s16x8 b) { return _mm256_adds_epi16(a.v, b.v); }

// vpkshus: vpackuswb packs within each half, a's lanes first.
inline u8x16 vec_packsu(s16x8 a, s16x8 b) { return _mm256_packus_epi16(a.v, b.v); }

} // namespace vector_ops::avx2
