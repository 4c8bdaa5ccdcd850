#include "rbg2ycbcr.h"

#include "block_geometry.h"
#include "pixel_layout.h"
#include "vector_ops.h"

#include <cstdint>
#include <type_traits>
#include <utility>

#if __STDC_HOSTED__
#include "dispatch/conversion_path.h"
#endif

VECTOR_OPS_BEGIN

// The hooks a backend may give (see backend_ops), made here of the plain
// stores where it does not.  Each default is a template, so that a
// backend's own function of the same name, a non-template, wins overload
// resolution rather than clashing with it; stream_fence takes no argument
// to deduce, so its template parameter is an unused int.
//
// A block's three output vectors, Y, Cb and Cr, one after another.  A
// backend may store them its own way, as one that carries several blocks
// stores their twelve vectors as three whole registers.
template <class Vector>
inline void store_block(Vector y, Vector cb, Vector cr, ::u8x16* p)
{
    vec_st(y, 0, p);
    vec_st(cb, 0, p + 1);
    vec_st(cr, 0, p + 2);
}

// Streaming stores for output larger than the last-level cache, and the
// fence that orders them before the call returns; a backend without them
// stores as usual.
template <class Vector>
inline void stream_block(Vector y, Vector cb, Vector cr, ::u8x16* p)
{
    store_block(y, cb, cr, p);
}

template <class Vector>
inline void stream_plane(Vector v, ::u8x16* p)
{
    store_plane(v, p);
}

template <int = 0>
inline void stream_fence()
{
}

// A block's vector `offset` bytes in, from the block at p; a backend that
// carries several blocks at once gives its own, which takes the same vector
// of each further block, block_stride bytes on (a std::integral_constant,
// which a backend may take as an int).
template <int unused = 0>
inline auto load_vector(int offset, const ::u8x16* p, int /*block_stride*/)
{
    static_assert(vector_blocks + unused == 1, "a backend that carries several blocks gives load_vector");
    return vec_ld(offset, p);
}

namespace {

// A block's vectors, loaded (or their loads deferred) one by one.
template <class Vector, int count>
struct block_vectors_of {
    Vector v[count];
};

template <int count, class Stride, std::size_t... k>
inline __attribute__((always_inline)) auto load_block(const ::u8x16* p, Stride block_stride, std::index_sequence<k...>)
{
    return block_vectors_of<decltype(load_vector(0, p, block_stride)), count>{
        {load_vector(int(vector_bytes * k), p, block_stride)...}};
}

// A control as a vector literal, so that the backend sees its lanes.
template <gather_control lanes, std::size_t... k>
inline __attribute__((always_inline)) u8x16 control_vector(std::index_sequence<k...>)
{
    return u8x16{lanes[k]...};
}

// The gather controls of RGB, as the device has them; the other layouts
// differ only in where their bytes lie (pixel_layout.h).
static_assert(gather_controls(pixel_layout::rgb) ==
              std::array<gather_control, 4>{{{0, 3, 6, 9, 12, 15, 18, 21, 1, 4, 7, 10, 13, 16, 19, 22},
                                             {2, 5, 8, 11, 14, 17, 20, 23, 0, 0, 0, 0, 0, 0, 0, 0},
                                             {8, 11, 14, 17, 20, 23, 26, 29, 9, 12, 15, 18, 21, 24, 27, 30},
                                             {10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0, 0, 0, 0}}});

// Each form below is flattened: every operation inlined into its loop.  With
// a form for each layout and chroma in this file, the compiler's limit on
// the file's growth would otherwise leave some of them calls, and the
// loop's values spilled around each.
//
// A block's sums before the packs: Y, Cb and Cr of its pixels 0-7 (t0, t1,
// t2) and of its pixels 8-15 (t3, t4, t5).
template <class Lanes>
struct block_sums {
    Lanes t0, t1, t2, t3, t4, t5;
};

// The areas are vectors in memory (the global u8x16); the values inside are
// the backend's own u8x16 and s16x8.  A block of `layout` is one vector per
// byte of a pixel.  `take(k, sums...)` puts away the results of block k of
// each row: one row for the routine, two side by side for chroma over two
// rows.
template <pixel_layout layout = pixel_layout::rgb, class Take, class... Rows>
inline __attribute__((always_inline)) void convert_blocks(int RGB_size, Take take, Rows... RGB_rows)
{
    // Gather controls: lanes 0-7 take R (vPerm1, vPerm3) or B (vPerm2,
    // vPerm4) of eight pixels, lanes 8-15 of vPerm1 and vPerm3 their G.
    // vPerm1/2 act on the block's vectors 0 and 1, vPerm3/4 on the two from
    // its second gather vector on (for RGB: bytes 0-31 and 16-47).  The zero
    // lanes of vPerm2 and vPerm4 pick bytes that are never used.
    constexpr auto controls = gather_controls(layout);
    const u8x16 vPerm1 = control_vector<controls[0]>(std::make_index_sequence<16>());
    const u8x16 vPerm2 = control_vector<controls[1]>(std::make_index_sequence<16>());
    const u8x16 vPerm3 = control_vector<controls[2]>(std::make_index_sequence<16>());
    const u8x16 vPerm4 = control_vector<controls[3]>(std::make_index_sequence<16>());
    constexpr int block_vectors_here = layout_block_vectors(layout), second = second_gather_vector(layout);
    constexpr std::integral_constant<int, vector_bytes * block_vectors_here> block_stride;

    // Q15 weights (32768 is 1.0) and the offsets 16 and 128: BT.601 limited
    // range as the device computes it.  Every result depends on these exact
    // values, so they stay as they are, not the textbook 0.257, 0.504, ...
    const s16x8 vConst1 = {8432, 16425, 3176, -4818, -9527, 14345, 0, 0};
    const s16x8 vConst2 = {14345, -12045, -2300, 16, 128, 0, 0, 0};

    const s16x8 r0 = vec_splat(vConst1, 0);
    const s16x8 g0 = vec_splat(vConst1, 1);
    const s16x8 b0 = vec_splat(vConst1, 2);
    const s16x8 r1 = vec_splat(vConst1, 3);
    const s16x8 g1 = vec_splat(vConst1, 4);
    const s16x8 b1 = vec_splat(vConst1, 5);
    const s16x8 r2 = vec_splat(vConst2, 0);
    const s16x8 g2 = vec_splat(vConst2, 1);
    const s16x8 b2 = vec_splat(vConst2, 2);
    const s16x8 c16 = vec_splat(vConst2, 3);
    const s16x8 c128 = vec_splat(vConst2, 4);

    const u8x16 z0 = vec_splat_u8(0);
    const s16x8 c0 = as_s16x8(z0);

    const auto weigh_block = [&](const ::u8x16* RGB_ptr) __attribute__((always_inline))
    {
        // A backend may defer a load to the value's first use.
        const auto in =
            load_block<block_vectors_here>(RGB_ptr, block_stride, std::make_index_sequence<block_vectors_here>());

        // A backend may defer a gather to its widening, and gather straight
        // into halfwords.
        const auto tc0 = vec_perm(in.v[0], in.v[1], vPerm1);
        const auto tc1 = vec_perm(in.v[0], in.v[1], vPerm2);
        const auto tc2 = vec_perm(in.v[second], in.v[second + 1], vPerm3);
        const auto tc3 = vec_perm(in.v[second], in.v[second + 1], vPerm4);

        // A zero byte above each data byte widens it to a halfword 0..255.
        const s16x8 tr0 = as_s16x8(vec_mergeh(z0, tc0));
        const s16x8 tg0 = as_s16x8(vec_mergel(z0, tc0));
        const s16x8 tb0 = as_s16x8(vec_mergeh(z0, tc1));
        const s16x8 tr1 = as_s16x8(vec_mergeh(z0, tc2));
        const s16x8 tg1 = as_s16x8(vec_mergel(z0, tc2));
        const s16x8 tb1 = as_s16x8(vec_mergeh(z0, tc3));

        // Each product is rounded on its own before it joins the sum:
        // R first, then G, then B.
        s16x8 t0 = vec_mradds(tr0, r0, c0);
        s16x8 t1 = vec_mradds(tr0, r1, c0);
        s16x8 t2 = vec_mradds(tr0, r2, c0);
        t0 = vec_mradds(tg0, g0, t0);
        t1 = vec_mradds(tg0, g1, t1);
        t2 = vec_mradds(tg0, g2, t2);
        t0 = vec_mradds(tb0, b0, t0);
        t1 = vec_mradds(tb0, b1, t1);
        t2 = vec_mradds(tb0, b2, t2);

        s16x8 t3 = vec_mradds(tr1, r0, c0);
        s16x8 t4 = vec_mradds(tr1, r1, c0);
        s16x8 t5 = vec_mradds(tr1, r2, c0);
        t3 = vec_mradds(tg1, g0, t3);
        t4 = vec_mradds(tg1, g1, t4);
        t5 = vec_mradds(tg1, g2, t5);
        t3 = vec_mradds(tb1, b0, t3);
        t4 = vec_mradds(tb1, b1, t4);
        t5 = vec_mradds(tb1, b2, t5);

        t0 = vec_adds(t0, c16);
        t3 = vec_adds(t3, c16);
        t1 = vec_adds(t1, c128);
        t4 = vec_adds(t4, c128);
        t2 = vec_adds(t2, c128);
        t5 = vec_adds(t5, c128);

        return block_sums<s16x8>{t0, t1, t2, t3, t4, t5};
    };

    // Block k begins at vector i; the blocks are counted beside the vectors,
    // so that the stores need no division by a block's vectors.  A backend
    // whose vectors carry several blocks converts that many per step and
    // leaves a last block that has no partner to its caller.
    const std::uint32_t n = static_cast<std::uint32_t>(RGB_size) >> 4;
    for (std::uint32_t i = 0, k = 0; i + block_vectors_here * (vector_blocks - 1) < n;
         i += block_vectors_here * vector_blocks, k += vector_blocks)
        take(k, weigh_block(RGB_rows + i)...);
}

// The packs go to the stores as the backend gives them.
template <pixel_layout layout = pixel_layout::rgb, class Store>
inline __attribute__((always_inline)) void convert_blocks(const ::u8x16* RGB_ptr, int RGB_size, Store store)
{
    convert_blocks<layout>(
        RGB_size,
        [&](std::uint32_t k, const block_sums<s16x8>& s) __attribute__((always_inline)) {
            store(k, vec_packsu(s.t0, s.t3), vec_packsu(s.t1, s.t4), vec_packsu(s.t2, s.t5));
        },
        RGB_ptr);
}

// The planar form of any layout: block k's Y, Cb and Cr vectors at Y_ptr[k],
// Cb_ptr[k] and Cr_ptr[k], each put there by `put(vector, address)`;
// RGB_size counts the input's bytes, 16 times the pixel's bytes a block.
template <pixel_layout layout, class Put>
inline __attribute__((always_inline)) void put_layout_planes(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* Y_ptr,
                                                             ::u8x16* Cb_ptr, ::u8x16* Cr_ptr, Put put)
{
    convert_blocks<layout>(RGB_ptr, RGB_size, [=](std::uint32_t k, auto y, auto cb, auto cr) {
        put(y, Y_ptr + k);
        put(cb, Cb_ptr + k);
        put(cr, Cr_ptr + k);
    });
}

// With the plain stores, for planes that stay in the cache.
template <pixel_layout layout>
__attribute__((flatten)) void convert_layout_planes(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* Y_ptr,
                                                    ::u8x16* Cb_ptr, ::u8x16* Cr_ptr)
{
    put_layout_planes<layout>(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr, [](auto v, ::u8x16* p) { store_plane(v, p); });
}

// The same for planes that do not fit the last-level cache: its stores go
// past the cache, where the backend has such stores.
#ifdef VECTOR_OPS_STREAMING_STORES
template <pixel_layout layout>
__attribute__((flatten)) void convert_layout_planes_streaming(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* Y_ptr,
                                                              ::u8x16* Cb_ptr, ::u8x16* Cr_ptr)
{
    put_layout_planes<layout>(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr, [](auto v, ::u8x16* p) { stream_plane(v, p); });
    stream_fence();
}
#else
// Without streaming stores the twin would be the plain form compiled
// again.
template <pixel_layout layout>
constexpr auto convert_layout_planes_streaming = &convert_layout_planes<layout>;
#endif

} // namespace

__attribute__((flatten)) void RGB2YCbCr(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* YCC_ptr)
{
    convert_blocks(RGB_ptr, RGB_size, [YCC_ptr](std::uint32_t k, auto y, auto cb, auto cr) {
        store_block(y, cb, cr, YCC_ptr + block_vectors * k);
    });
}

// Only the hosted library's checked entry point writes planes or streams;
// the freestanding image has no use for them.
#if __STDC_HOSTED__
// The block form for output that does not fit the last-level cache: its
// stores go past the cache, where the backend has such stores.
__attribute__((flatten)) void RGB2YCbCr_streaming(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* YCC_ptr)
{
    convert_blocks(RGB_ptr, RGB_size, [YCC_ptr](std::uint32_t k, auto y, auto cb, auto cr) {
        stream_block(y, cb, cr, YCC_ptr + block_vectors * k);
    });
    stream_fence();
}

__attribute__((flatten)) void RGB2YCbCr_planes(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* Y_ptr, ::u8x16* Cb_ptr,
                                               ::u8x16* Cr_ptr)
{
    convert_blocks(RGB_ptr, RGB_size, [=](std::uint32_t k, auto y, auto cb, auto cr) {
        store_plane(y, Y_ptr + k);
        store_plane(cb, Cb_ptr + k);
        store_plane(cr, Cr_ptr + k);
    });
}

// The planar form for planes that do not fit the last-level cache: its
// stores go past the cache, where the backend has such stores.
__attribute__((flatten)) void RGB2YCbCr_planes_streaming(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* Y_ptr,
                                                         ::u8x16* Cb_ptr, ::u8x16* Cr_ptr)
{
    convert_blocks(RGB_ptr, RGB_size, [=](std::uint32_t k, auto y, auto cb, auto cr) {
        stream_plane(y, Y_ptr + k);
        stream_plane(cb, Cb_ptr + k);
        stream_plane(cr, Cr_ptr + k);
    });
    stream_fence();
}

// Subsampled chroma is the rounded mean of the routine's own Cb (or Cr) over
// the pixels a sample covers.  The sums before the packs are those values:
// for 8-bit input they lie within 16..240, where no pack clamps.  The means
// of pixels 2k and 2k + 1 of a block, from its pixels 0-7 and 8-15, are
// pair_means (vector_ops.h) of its lower and upper sums, over two rows
// their sums down the rows.

namespace {

// A whole vector of a subsampled form's planes (Y, and NV12's Cb and Cr),
// with streaming stores where asked for; the halves of the chroma planes
// take the plain stores either way.
template <bool streaming, class Vector>
inline __attribute__((always_inline)) void put_plane(Vector v, ::u8x16* p)
{
    if constexpr (streaming)
        stream_plane(v, p);
    else
        store_plane(v, p);
}

// The subsampled forms of any layout, as the planar form's: RGB_size
// counts the input's bytes, 16 times the pixel's bytes a block.  Each form
// puts block `block`'s results away with a take_ function, and has a twin
// with streaming stores, where the backend has them, for frames that do not
// fit the last-level cache.  (Each calls convert_blocks itself: a wrapper
// around it made GCC spill in the AVX-512 loops over two rows.)
template <bool streaming>
inline __attribute__((always_inline)) void take_422(std::uint32_t block, const block_sums<s16x8>& s, ::u8x16* Y_ptr,
                                                    std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    put_plane<streaming>(vec_packsu(s.t0, s.t3), Y_ptr + block);
    store_halves(pair_means<2>(s.t1, s.t4, s.t2, s.t5), Cb_ptr + chroma_block_bytes * block,
                 Cr_ptr + chroma_block_bytes * block);
}

template <pixel_layout layout>
__attribute__((flatten)) void convert_layout_422(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* Y_ptr,
                                                 std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    convert_blocks<layout>(
        RGB_size,
        [=](std::uint32_t block, const block_sums<s16x8>& s)
            __attribute__((always_inline)) { take_422<false>(block, s, Y_ptr, Cb_ptr, Cr_ptr); },
        RGB_ptr);
}

#ifdef VECTOR_OPS_STREAMING_STORES
template <pixel_layout layout>
__attribute__((flatten)) void convert_layout_422_streaming(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* Y_ptr,
                                                           std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    convert_blocks<layout>(
        RGB_size,
        [=](std::uint32_t block, const block_sums<s16x8>& s)
            __attribute__((always_inline)) { take_422<true>(block, s, Y_ptr, Cb_ptr, Cr_ptr); },
        RGB_ptr);
    stream_fence();
}
#else
template <pixel_layout layout>
constexpr auto convert_layout_422_streaming = &convert_layout_422<layout>;
#endif

} // namespace

__attribute__((flatten)) void RGB2YCbCr_422(const ::u8x16* RGB_ptr, int RGB_size, ::u8x16* Y_ptr, std::uint8_t* Cb_ptr,
                                            std::uint8_t* Cr_ptr)
{
    convert_layout_422<pixel_layout::rgb>(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
}

// A backend whose two rows of blocks outgrow its registers leaves the forms
// over two rows to the next narrower path.
#ifndef VECTOR_OPS_TWO_ROWS_TO_NARROWER

namespace {

// Stores both rows' Y of a block and gives its chroma means over them,
// `means` of the sums down the rows (pair_means or interleaved_pair_means).
template <bool streaming, class Means>
inline __attribute__((always_inline)) auto two_rows(const block_sums<s16x8>& a, const block_sums<s16x8>& b,
                                                    ::u8x16* Y_ptr, ::u8x16* Y_next_ptr, Means means)
{
    put_plane<streaming>(vec_packsu(a.t0, a.t3), Y_ptr);
    put_plane<streaming>(vec_packsu(b.t0, b.t3), Y_next_ptr);
    return means(vec_adds(a.t1, b.t1), vec_adds(a.t4, b.t4), vec_adds(a.t2, b.t2), vec_adds(a.t5, b.t5));
}

template <bool streaming>
inline __attribute__((always_inline)) void take_420(std::uint32_t block, const block_sums<s16x8>& a,
                                                    const block_sums<s16x8>& b, ::u8x16* Y_ptr, ::u8x16* Y_next_ptr,
                                                    std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    const auto means = two_rows<streaming>(a, b, Y_ptr + block, Y_next_ptr + block,
                                           [](auto... sums) { return pair_means<4>(sums...); });
    store_halves(means, Cb_ptr + chroma_block_bytes * block, Cr_ptr + chroma_block_bytes * block);
}

// Cb and Cr of each pair side by side.
template <bool streaming>
inline __attribute__((always_inline)) void take_nv12(std::uint32_t block, const block_sums<s16x8>& a,
                                                     const block_sums<s16x8>& b, ::u8x16* Y_ptr, ::u8x16* Y_next_ptr,
                                                     ::u8x16* CbCr_ptr)
{
    put_plane<streaming>(two_rows<streaming>(a, b, Y_ptr + block, Y_next_ptr + block,
                                             [](auto... sums) { return interleaved_pair_means<4>(sums...); }),
                         CbCr_ptr + block);
}

template <pixel_layout layout>
__attribute__((flatten)) void convert_layout_420(const ::u8x16* RGB_ptr, const ::u8x16* RGB_next_ptr, int RGB_size,
                                                 ::u8x16* Y_ptr, ::u8x16* Y_next_ptr, std::uint8_t* Cb_ptr,
                                                 std::uint8_t* Cr_ptr)
{
    convert_blocks<layout>(
        RGB_size,
        [=](std::uint32_t block, const block_sums<s16x8>& a, const block_sums<s16x8>& b)
            __attribute__((always_inline)) { take_420<false>(block, a, b, Y_ptr, Y_next_ptr, Cb_ptr, Cr_ptr); },
        RGB_ptr, RGB_next_ptr);
}

#ifdef VECTOR_OPS_STREAMING_STORES
template <pixel_layout layout>
__attribute__((flatten)) void convert_layout_420_streaming(const ::u8x16* RGB_ptr, const ::u8x16* RGB_next_ptr,
                                                           int RGB_size, ::u8x16* Y_ptr, ::u8x16* Y_next_ptr,
                                                           std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    convert_blocks<layout>(
        RGB_size,
        [=](std::uint32_t block, const block_sums<s16x8>& a, const block_sums<s16x8>& b)
            __attribute__((always_inline)) { take_420<true>(block, a, b, Y_ptr, Y_next_ptr, Cb_ptr, Cr_ptr); },
        RGB_ptr, RGB_next_ptr);
    stream_fence();
}
#else
template <pixel_layout layout>
constexpr auto convert_layout_420_streaming = &convert_layout_420<layout>;
#endif

template <pixel_layout layout>
__attribute__((flatten)) void convert_layout_nv12(const ::u8x16* RGB_ptr, const ::u8x16* RGB_next_ptr, int RGB_size,
                                                  ::u8x16* Y_ptr, ::u8x16* Y_next_ptr, ::u8x16* CbCr_ptr)
{
    convert_blocks<layout>(
        RGB_size,
        [=](std::uint32_t block, const block_sums<s16x8>& a, const block_sums<s16x8>& b)
            __attribute__((always_inline)) { take_nv12<false>(block, a, b, Y_ptr, Y_next_ptr, CbCr_ptr); },
        RGB_ptr, RGB_next_ptr);
}

#ifdef VECTOR_OPS_STREAMING_STORES
template <pixel_layout layout>
__attribute__((flatten)) void convert_layout_nv12_streaming(const ::u8x16* RGB_ptr, const ::u8x16* RGB_next_ptr,
                                                            int RGB_size, ::u8x16* Y_ptr, ::u8x16* Y_next_ptr,
                                                            ::u8x16* CbCr_ptr)
{
    convert_blocks<layout>(
        RGB_size,
        [=](std::uint32_t block, const block_sums<s16x8>& a, const block_sums<s16x8>& b)
            __attribute__((always_inline)) { take_nv12<true>(block, a, b, Y_ptr, Y_next_ptr, CbCr_ptr); },
        RGB_ptr, RGB_next_ptr);
    stream_fence();
}
#else
template <pixel_layout layout>
constexpr auto convert_layout_nv12_streaming = &convert_layout_nv12<layout>;
#endif

} // namespace

__attribute__((flatten)) void RGB2YCbCr_420(const ::u8x16* RGB_ptr, const ::u8x16* RGB_next_ptr, int RGB_size,
                                            ::u8x16* Y_ptr, ::u8x16* Y_next_ptr, std::uint8_t* Cb_ptr,
                                            std::uint8_t* Cr_ptr)
{
    convert_layout_420<pixel_layout::rgb>(RGB_ptr, RGB_next_ptr, RGB_size, Y_ptr, Y_next_ptr, Cb_ptr, Cr_ptr);
}

__attribute__((flatten)) void RGB2YCbCr_nv12(const ::u8x16* RGB_ptr, const ::u8x16* RGB_next_ptr, int RGB_size,
                                             ::u8x16* Y_ptr, ::u8x16* Y_next_ptr, ::u8x16* CbCr_ptr)
{
    convert_layout_nv12<pixel_layout::rgb>(RGB_ptr, RGB_next_ptr, RGB_size, Y_ptr, Y_next_ptr, CbCr_ptr);
}
#endif

// This path as the dispatch, the tests and the benchmark see it; each
// table holds a form for each layout.
static_assert(pixel_layouts == 6, "one planar and one subsampled form of each below for each layout");
extern const conversion_path backend = {
    VECTOR_OPS_NAME,
    vector_blocks,
    RGB2YCbCr,
    RGB2YCbCr_streaming,
    RGB2YCbCr_planes,
    RGB2YCbCr_planes_streaming,
    {convert_layout_422<pixel_layout::rgb>, convert_layout_422<pixel_layout::bgr>,
     convert_layout_422<pixel_layout::rgba>, convert_layout_422<pixel_layout::bgra>,
     convert_layout_422<pixel_layout::argb>, convert_layout_422<pixel_layout::abgr>},
#ifndef VECTOR_OPS_TWO_ROWS_TO_NARROWER
    {convert_layout_420<pixel_layout::rgb>, convert_layout_420<pixel_layout::bgr>,
     convert_layout_420<pixel_layout::rgba>, convert_layout_420<pixel_layout::bgra>,
     convert_layout_420<pixel_layout::argb>, convert_layout_420<pixel_layout::abgr>},
    {convert_layout_nv12<pixel_layout::rgb>, convert_layout_nv12<pixel_layout::bgr>,
     convert_layout_nv12<pixel_layout::rgba>, convert_layout_nv12<pixel_layout::bgra>,
     convert_layout_nv12<pixel_layout::argb>, convert_layout_nv12<pixel_layout::abgr>},
#else
    {},
    {},
#endif
    {convert_layout_planes<pixel_layout::rgb>, convert_layout_planes<pixel_layout::bgr>,
     convert_layout_planes<pixel_layout::rgba>, convert_layout_planes<pixel_layout::bgra>,
     convert_layout_planes<pixel_layout::argb>, convert_layout_planes<pixel_layout::abgr>},
    {convert_layout_planes_streaming<pixel_layout::rgb>, convert_layout_planes_streaming<pixel_layout::bgr>,
     convert_layout_planes_streaming<pixel_layout::rgba>, convert_layout_planes_streaming<pixel_layout::bgra>,
     convert_layout_planes_streaming<pixel_layout::argb>, convert_layout_planes_streaming<pixel_layout::abgr>},
    {convert_layout_422_streaming<pixel_layout::rgb>, convert_layout_422_streaming<pixel_layout::bgr>,
     convert_layout_422_streaming<pixel_layout::rgba>, convert_layout_422_streaming<pixel_layout::bgra>,
     convert_layout_422_streaming<pixel_layout::argb>, convert_layout_422_streaming<pixel_layout::abgr>},
#ifndef VECTOR_OPS_TWO_ROWS_TO_NARROWER
    {convert_layout_420_streaming<pixel_layout::rgb>, convert_layout_420_streaming<pixel_layout::bgr>,
     convert_layout_420_streaming<pixel_layout::rgba>, convert_layout_420_streaming<pixel_layout::bgra>,
     convert_layout_420_streaming<pixel_layout::argb>, convert_layout_420_streaming<pixel_layout::abgr>},
    {convert_layout_nv12_streaming<pixel_layout::rgb>, convert_layout_nv12_streaming<pixel_layout::bgr>,
     convert_layout_nv12_streaming<pixel_layout::rgba>, convert_layout_nv12_streaming<pixel_layout::bgra>,
     convert_layout_nv12_streaming<pixel_layout::argb>, convert_layout_nv12_streaming<pixel_layout::abgr>}};
#else
    {},
    {}};
#endif
#endif

VECTOR_OPS_END
