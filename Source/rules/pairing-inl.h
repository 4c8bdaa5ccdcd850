// vmrghb / vmrglb on a host whose halfword lanes hold their values in
// little-endian order, shared by the backends that compute there.  Read as
// bytes, a merge is the interleave of a and b.  Read as halfwords, where the
// platform pairs byte a[k] as the high byte of lane k, it is the interleave
// of b and a: the pairing then costs nothing, as it would cost a byte swap
// if the merge were reinterpreted.  So a merge keeps its operands until it
// is read.
//
// The including backend has defined u8x16, s16x8, interleave_high(a, b) and
// interleave_low(a, b) (a[0], b[0], a[1], b[1], ... from the first or the
// second half) and bits_as_s16x8, a reinterpretation that moves no byte.
// No #pragma once: a backend may include it into its own namespace.

template <class U8>
concept pairing_parts = requires(U8 a)
{
    requires std::same_as<decltype(interleave_high(a, a)), U8>;
    requires std::same_as<decltype(interleave_low(a, a)), U8>;
    requires std::same_as<decltype(bits_as_s16x8(a)), s16x8>;
};
static_assert(pairing_parts<u8x16>,
              "a backend defines interleave_high, interleave_low and bits_as_s16x8 before it includes the pairing");

template <bool high>
struct merged {
    u8x16 a, b;
    operator u8x16() const { return high ? interleave_high(a, b) : interleave_low(a, b); }
};

inline merged<true> vec_mergeh(u8x16 a, u8x16 b) { return {a, b}; }
inline merged<false> vec_mergel(u8x16 a, u8x16 b) { return {a, b}; }

template <bool high>
inline s16x8 as_s16x8(merged<high> m)
{
    return bits_as_s16x8(high ? interleave_high(m.b, m.a) : interleave_low(m.b, m.a));
}
