// The one seam between the routine and the machine.  A backend is one
// header, backends/vector_ops_NAME.h, that gives what `backend_ops` below
// names; backends/vector_ops_portable.h, each operation written as its lane
// rule, is the skeleton a new one copies.  Rules that several backends
// share are written once in rules/, re-included into each backend's
// namespace.  This is the only place that chooses.
//
// The global u8x16 (vector_types.h) is a vector in memory and the type of
// the routine's areas.
#pragma once

#define VECTOR_OPS_STRING(x) #x
#define VECTOR_OPS_NAME_OF(name) VECTOR_OPS_STRING(name)
// A path, not a division, for clang-format.
// clang-format off
#define VECTOR_OPS_HEADER_OF(name) VECTOR_OPS_STRING(backends/vector_ops_##name.h)
// clang-format on
#define VECTOR_OPS_HEADER(name) VECTOR_OPS_HEADER_OF(name)

// Before any backend: the shared rule headers, included into a backend's
// namespace, check what their includer defines with std::same_as.
#include <concepts>
#include <cstdint>

// A build with several paths (backend_list.h, made from backends.txt)
// compiles the routine once per backend, each time into the backend's own
// namespace, vector_ops::NAME, from its header backends/vector_ops_NAME.h.  Code built
// for the baseline, and a build with one path, take VECTOR_OPS_ONLY, the
// table's choice by the compiler's macros, in the global namespace.  The x86
// backends see the vector types but not the portable operations, so that no
// call can reach those by argument-dependent lookup.
#if defined(VECTOR_OPS_TARGET)
#include VECTOR_OPS_HEADER(VECTOR_OPS_TARGET)
#define VECTOR_OPS_NAME VECTOR_OPS_NAME_OF(VECTOR_OPS_TARGET)
#define VECTOR_OPS_BEGIN namespace vector_ops::VECTOR_OPS_TARGET {
#define VECTOR_OPS_END }
#else
#include "backend_list.h"
#include VECTOR_OPS_HEADER(VECTOR_OPS_ONLY)
#define VECTOR_OPS_NAME VECTOR_OPS_NAME_OF(VECTOR_OPS_ONLY)
#define VECTOR_OPS_BEGIN
#define VECTOR_OPS_END
#endif

VECTOR_OPS_BEGIN

// What a backend gives, as the routine uses it: the value types u8x16 and
// s16x8 (a vector of each block it carries at once), their
// reinterpretations, the AltiVec operations under their AltiVec names,
// vector_blocks (the blocks carried at once), and store_plane, which stores
// one vector of each of those blocks side by side, as a plane holds them.
// A load, a gather, a merge or a pack may give a value of its own that
// becomes a u8x16 at its first use (a pack's may go to the backend's own
// stores as it is); vec_perm also takes any u8x16, as subsampled chroma
// gathers its halfwords.  A backend may also give store_block, stream_block,
// stream_plane and stream_fence, which rbg2ycbcr.cpp otherwise makes of the
// plain stores, and store_halves and pair_means (below).
template <class U8, class S16>
concept backend_ops = requires(U8 u, S16 s, const ::u8x16* in, ::u8x16* out)
{
    requires std::convertible_to<decltype(vector_blocks), int>;
    U8{0, 3, 6, 9, 12, 15, 18, 21, 1, 4, 7, 10, 13, 16, 19, 22};
    S16{8432, 16425, 3176, -4818, -9527, 14345, 0, 0};
    requires std::same_as<decltype(as_s16x8(u)), S16>;
    requires std::same_as<decltype(as_u8x16(s)), U8>;
    requires std::convertible_to<decltype(vec_ld(0, in)), U8>;
    vec_st(u, 0, out);
    store_plane(u, out);
    requires std::convertible_to<decltype(vec_perm(vec_ld(0, in), vec_ld(16, in), u)), U8>;
    requires std::convertible_to<decltype(vec_perm(u, u, u)), U8>;
    requires std::convertible_to<decltype(vec_mergeh(u, u)), U8>;
    requires std::convertible_to<decltype(vec_mergel(u, u)), U8>;
    requires std::same_as<decltype(as_s16x8(vec_mergeh(u, u))), S16>;
    requires std::same_as<decltype(as_s16x8(vec_mergel(u, u))), S16>;
    requires std::convertible_to<decltype(vec_splat(s, 0)), S16>;
    requires std::convertible_to<decltype(vec_splat_u8(0)), U8>;
    requires std::convertible_to<decltype(vec_mradds(s, s, s)), S16>;
    requires std::convertible_to<decltype(vec_adds(s, s)), S16>;
    requires std::convertible_to<decltype(vec_packsu(s, s)), U8>;
};

static_assert(backend_ops<u8x16, s16x8>, "the backend " VECTOR_OPS_NAME " lacks an operation of backend_ops");

// Bytes 0-7 of each block's vector side by side at `low`, bytes 8-15 at
// `high`, at any address: a subsampled chroma plane takes half a vector a
// block.  A template, so that a backend's own, a non-template, wins.
template <class Vector>
inline void store_halves(Vector v, unsigned char* low, unsigned char* high)
{
    ::u8x16 lanes[vector_blocks];
    store_plane(v, lanes);
    for (int k = 0; k < vector_blocks; ++k) {
        __builtin_memcpy(low + 8 * k, &lanes[k], 8);
        __builtin_memcpy(high + 8 * k, reinterpret_cast<const unsigned char*>(&lanes[k]) + 8, 8);
    }
}

// The quotient of each lane by `count`, 2 or 4, rounded half up,
// floor((x + count / 2) / count), as subsampled chroma takes the mean of
// the sums of two or four values.  Made here as a Q15 product by
// 1 / count, which rounds so for every lane and never saturates; a
// backend's own, a template on the count alone, wins.
template <int count, class S16>
inline __attribute__((always_inline)) S16 rounded_quotient(S16 x)
{
    static_assert(count == 2 || count == 4);
    constexpr std::int16_t w = 32768 / count;
    const S16 vQuotient = {w, w, w, w, w, w, w, w};
    return vec_mradds(x, vQuotient, as_s16x8(vec_splat_u8(0)));
}

// The saturated sums of adjacent halfwords: lanes 0-3 are lo[2k] + lo[2k + 1],
// lanes 4-7 hi[2k - 8] + hi[2k - 7], each clamped as vec_adds clamps, as
// subsampled chroma sums a block's pixel pairs.  Made here of the even and
// the odd halfwords gathered apart; a backend with a pairwise add gives its
// own, a non-template, which wins.
template <class S16>
inline __attribute__((always_inline)) S16 pair_adds(S16 lo, S16 hi)
{
    const u8x16 vEven = {0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29};
    const u8x16 vOdd = {2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31};
    const u8x16 a = as_u8x16(lo), b = as_u8x16(hi);
    return vec_adds(as_s16x8(u8x16(vec_perm(a, b, vEven))), as_s16x8(u8x16(vec_perm(a, b, vOdd))));
}

// The rounded means of adjacent halfwords as bytes, as subsampled chroma
// takes the mean of two sums (4:2:2) or of two sums over two rows (4:2:0):
// lanes 0-3 are floor((p + q + count / 2) / count) of x_lo's pairs, lanes
// 4-7 of x_hi's, lanes 8-11 of y_lo's and 12-15 of y_hi's, each pair's sum
// exact.  The rule holds wherever each mean lies within 0..255, as the
// routine's chroma gives (its sums lie within 16..240 a pixel); beyond that
// a backend's bytes are its own.  Made here of the pair sums, quotients and
// a pack, which clamp as vec_packsu; a backend may give its own, a template
// on the count alone, whose value may become a u8x16 at its first use or go
// to its own store_halves as it is.
template <int count, class S16>
inline __attribute__((always_inline)) auto pair_means(S16 x_lo, S16 x_hi, S16 y_lo, S16 y_hi)
{
    return vec_packsu(rounded_quotient<count>(pair_adds(x_lo, x_hi)), rounded_quotient<count>(pair_adds(y_lo, y_hi)));
}

// The same means with x's and y's interleaved, as NV12 holds Cb and Cr:
// lane 2k is x's mean of pair k (pairs 0-3 from x_lo, 4-7 from x_hi), lane
// 2k + 1 y's, under the same rule.  Made here as a merge of two packs; a
// backend may give its own, a template on the count alone.
template <int count, class S16>
inline __attribute__((always_inline)) u8x16 interleaved_pair_means(S16 x_lo, S16 x_hi, S16 y_lo, S16 y_hi)
{
    const S16 x = rounded_quotient<count>(pair_adds(x_lo, x_hi)), y = rounded_quotient<count>(pair_adds(y_lo, y_hi));
    const u8x16 x_bytes = vec_packsu(x, x), y_bytes = vec_packsu(y, y);
    return vec_mergeh(x_bytes, y_bytes);
}

VECTOR_OPS_END
