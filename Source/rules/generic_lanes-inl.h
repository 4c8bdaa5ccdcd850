// Rules of a backend that computes on the compiler's generic 16-byte
// vectors (vector_types.h) of a little-endian host, one vector per block:
// the reinterpretations, which swap each byte pair into the platform's
// pairing (byte 2k the high byte of lane k), vsplth and vspltisb read as
// lanes, so that a constant splat folds into a constant, and what the
// compiler knows of a vector's lanes.
//
// The including backend has included vector_types.h and <cstdint>.  No
// #pragma once: a backend may include it into its own namespace.

inline constexpr int vector_blocks = 1;

inline u8x16 swap_byte_pairs(u8x16 v)
{
    return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}
inline s16x8 as_s16x8(u8x16 a) { return (s16x8)swap_byte_pairs(a); }
inline u8x16 as_u8x16(s16x8 a) { return swap_byte_pairs((u8x16)a); }

// vsplth reads the low three bits of the lane number.
inline s16x8 vec_splat(s16x8 a, int n) { return s16x8{} + a[n & 7]; }

// vspltisb: a signed 5-bit immediate, sign-extended to a byte.
inline u8x16 vec_splat_u8(int value) { return u8x16{} + static_cast<std::uint8_t>(value); }

// True when the compiler knows every lane of v (asked of two halves, which
// the compiler answers before it would unroll a loop over sixteen lanes).
inline bool known(u8x16 v)
{
    typedef std::uint64_t halves __attribute__((vector_size(16)));
    const halves h = (halves)v;
    return __builtin_constant_p(h[0]) && __builtin_constant_p(h[1]);
}
inline bool known_zero(u8x16 v) { return known(v) && !__builtin_reduce_or(v); }
