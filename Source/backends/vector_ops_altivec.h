// On the platform the processor's own vector types and operations serve;
// only the two reinterpretations are spelled as functions, so that the
// routine reads the same on every backend.
//
// On little-endian POWER the compiler keeps the element order of every
// operation used here, but a halfword's two bytes pair the other way: byte
// 2k is the low byte of lane k.  There the pairing is a byte swap within
// each pair, done in the reinterpretations and folded into the merge where
// a merge is read as halfwords, so the loop has the instructions of the
// big-endian one.
#pragma once

#include "vector_types.h"

#include <concepts>

#include <altivec.h>

inline constexpr int vector_blocks = 1;

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__

inline s16x8 as_s16x8(u8x16 v) { return (s16x8)v; }
inline u8x16 as_u8x16(s16x8 v) { return (u8x16)v; }

#else

inline u8x16 swap_byte_pairs(u8x16 v)
{
    const u8x16 pairs = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
    return vec_perm(v, v, pairs);
}

inline s16x8 as_s16x8(u8x16 v) { return (s16x8)swap_byte_pairs(v); }
inline u8x16 as_u8x16(s16x8 v) { return swap_byte_pairs((u8x16)v); }

#undef vec_mergeh
#undef vec_mergel
inline u8x16 interleave_high(u8x16 a, u8x16 b) { return __builtin_vec_mergeh(a, b); }
inline u8x16 interleave_low(u8x16 a, u8x16 b) { return __builtin_vec_mergel(a, b); }
inline s16x8 bits_as_s16x8(u8x16 a) { return (s16x8)a; }
#include "rules/pairing-inl.h"

// The overloaded built-in applies no conversion operator, so a merge is
// stored through a plain function.
#undef vec_st
inline void vec_st(u8x16 v, int offset, u8x16* p) { __builtin_vec_st(v, offset, p); }

#endif

// A plane holds one vector per block.
inline void store_plane(u8x16 v, u8x16* p) { vec_st(v, 0, p); }
