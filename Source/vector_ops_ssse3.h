// The lane rules on x86 SSSE3, one 128-bit register per vector.  Byte lane k
// is byte k of the register; halfword lanes hold their values natively, so
// the big-endian pairing of bytes into halfwords is a byte swap within each
// pair, done in the reinterpretations and folded into the unpack where a
// merge is read as halfwords.
#pragma once

#include "vector_types.h"

#include <immintrin.h>

#include <cstdint>

namespace vector_ops::ssse3 {

struct u8x16 {
    __m128i v;
    u8x16(__m128i bits) : v(bits) {}
    template <class... Lanes>
        requires(sizeof...(Lanes) == 16)
    u8x16(Lanes... lanes) : v(_mm_setr_epi8(static_cast<char>(lanes)...)) {}
};

struct s16x8 {
    __m128i v;
    s16x8(__m128i bits) : v(bits) {}
    template <class... Lanes>
        requires(sizeof...(Lanes) == 8)
    s16x8(Lanes... lanes) : v(_mm_setr_epi16(static_cast<short>(lanes)...)) {}
};

inline constexpr int vector_blocks = 1;

// A generic shuffle (pshufb once compiled) that the compiler can also apply
// to a constant, so that constants stay known through a reinterpretation.
inline __m128i swap_byte_pairs(__m128i v)
{
    typedef char bytes __attribute__((vector_size(16)));
    return (__m128i)__builtin_shufflevector((bytes)v, (bytes)v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}

// True when the compiler knows every lane of v to be zero.
inline bool known_zero(__m128i v)
{
    return __builtin_constant_p(v[0]) && __builtin_constant_p(v[1]) && v[0] == 0 && v[1] == 0;
}

inline s16x8 as_s16x8(u8x16 a) { return swap_byte_pairs(a.v); }
inline u8x16 as_u8x16(s16x8 a) { return swap_byte_pairs(a.v); }

// lvx and stvx.  Each load and each store also asks for the line 2 KB
// ahead: a frame converts faster than the hardware prefetcher alone brings
// it in.  A prefetch has no effect on results and never faults.
inline constexpr int prefetch_distance = 2048;

inline u8x16 vec_ld(int offset, const ::u8x16* p)
{
    const char* at = reinterpret_cast<const char*>(p) + offset;
    _mm_prefetch(at + prefetch_distance, _MM_HINT_T0);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(at));
}

inline void vec_st(u8x16 a, int offset, ::u8x16* p)
{
    char* at = reinterpret_cast<char*>(p) + offset;
    __builtin_prefetch(at + prefetch_distance, 1);
    _mm_store_si128(reinterpret_cast<__m128i*>(at), a.v);
}

// A plane holds one vector per block.
inline void store_plane(u8x16 a, ::u8x16* p) { vec_st(a, 0, p); }

// vperm: pshufb takes the low four bits of each control byte and gives 0
// where bit 7 is set.  Adding 0x70 to the index (c mod 32) sets bit 7 just
// where the index is 16 or more, so each operand fills the lanes that are
// its own, and the two halves are or-ed.  With a constant control the index
// arithmetic folds away.
inline u8x16 vec_perm(u8x16 a, u8x16 b, u8x16 c)
{
    const __m128i index = _mm_and_si128(c.v, _mm_set1_epi8(31));
    const __m128i from_a = _mm_add_epi8(index, _mm_set1_epi8(0x70));
    const __m128i from_b = _mm_add_epi8(_mm_xor_si128(index, _mm_set1_epi8(16)), _mm_set1_epi8(0x70));
    return _mm_or_si128(_mm_shuffle_epi8(a.v, from_a), _mm_shuffle_epi8(b.v, from_b));
}

// vmrghb / vmrglb.  A merge keeps its operands until it is read: as bytes it
// is the unpack of a and b; as halfwords, where byte a[k] is the high byte of
// lane k, it is the unpack of b and a, so the pairing costs nothing there.
struct merged_high {
    __m128i a, b;
    operator u8x16() const { return _mm_unpacklo_epi8(a, b); }
};
struct merged_low {
    __m128i a, b;
    operator u8x16() const { return _mm_unpackhi_epi8(a, b); }
};
inline merged_high vec_mergeh(u8x16 a, u8x16 b) { return {a.v, b.v}; }
inline merged_low vec_mergel(u8x16 a, u8x16 b) { return {a.v, b.v}; }
inline s16x8 as_s16x8(merged_high m) { return _mm_unpacklo_epi8(m.b, m.a); }
inline s16x8 as_s16x8(merged_low m) { return _mm_unpackhi_epi8(m.b, m.a); }

// vsplth reads the low three bits of the lane number.  Reading the lane as a
// value lets a constant splat fold into a constant.
inline s16x8 vec_splat(s16x8 a, int n)
{
    alignas(16) std::int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), a.v);
    return _mm_set1_epi16(lanes[n & 7]);
}

// vspltisb: a signed 5-bit immediate, sign-extended to a byte.
inline u8x16 vec_splat_u8(int value) { return _mm_set1_epi8(static_cast<char>(value)); }

// vmhraddshs.  pmulhrsw is (a * b + 16384) >> 15 with the floor the rule
// wants, but at -32768 * -32768 its 32768 wraps to -32768.  There the product
// is taken as 32767 and the missing 1 added where c is negative (for c >= 0
// the sum saturates at 32767 either way).  When b is a constant without
// -32768, as the routine's weights are, the correction folds away.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const __m128i min = _mm_set1_epi16(-32768);
    const __m128i wrapped = _mm_and_si128(_mm_cmpeq_epi16(a.v, min), _mm_cmpeq_epi16(b.v, min));
    const __m128i product = _mm_xor_si128(_mm_mulhrs_epi16(a.v, b.v), wrapped);
    if (known_zero(c.v)) // the routine's first term of each sum
        return product;
    const __m128i sum = _mm_adds_epi16(product, c.v);
    return _mm_sub_epi16(sum, _mm_and_si128(wrapped, _mm_srai_epi16(c.v, 15)));
}

// vaddshs
inline s16x8 vec_adds(s16x8 a, s16x8 b) { return _mm_adds_epi16(a.v, b.v); }

// vpkshus: packuswb clamps signed halfwords to 0..255, a's lanes first.
inline u8x16 vec_packsu(s16x8 a, s16x8 b) { return _mm_packus_epi16(a.v, b.v); }

} // namespace vector_ops::ssse3
