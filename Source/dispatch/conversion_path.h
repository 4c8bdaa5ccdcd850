// One conversion path: the whole routine built on one backend, with
// RGB2YCbCr's contract and results, and its planar form RGB2YCbCr_planes's.
// Each backend's object defines one; the dispatch, the tests and the
// benchmark list them (rbg2ycbcr_paths.h).
#pragma once

#include "pixel_layout.h"
#include "vector_types.h"

#include <cstdint>

struct conversion_path {
    const char* name;
    int blocks; // converted at once
    void (*convert)(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
    void (*convert_streaming)(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
    void (*convert_planes)(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);
    void (*convert_planes_streaming)(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);
    // The subsampled forms for each pixel_layout, in its order, as the
    // planar forms below.
    void (*convert_422[pixel_layouts])(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, std::uint8_t* Cb_ptr,
                                       std::uint8_t* Cr_ptr);
    void (*convert_420[pixel_layouts])(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size, u8x16* Y_ptr,
                                       u8x16* Y_next_ptr, std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr);
    void (*convert_nv12[pixel_layouts])(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size, u8x16* Y_ptr,
                                        u8x16* Y_next_ptr, u8x16* CbCr_ptr);
    // The planar form for each pixel_layout, in its order: a block is 16
    // pixels of that layout's bytes, RGB_size the input's bytes.
    void (*convert_layout_planes[pixel_layouts])(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr,
                                                 u8x16* Cr_ptr);
    // The same with streaming stores, for planes past the last-level cache.
    void (*convert_layout_planes_streaming[pixel_layouts])(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr,
                                                           u8x16* Cb_ptr, u8x16* Cr_ptr);
    // The subsampled forms with streaming stores for their whole vectors, as
    // those above.
    void (*convert_422_streaming[pixel_layouts])(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, std::uint8_t* Cb_ptr,
                                                 std::uint8_t* Cr_ptr);
    void (*convert_420_streaming[pixel_layouts])(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size,
                                                 u8x16* Y_ptr, u8x16* Y_next_ptr, std::uint8_t* Cb_ptr,
                                                 std::uint8_t* Cr_ptr);
    void (*convert_nv12_streaming[pixel_layouts])(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size,
                                                  u8x16* Y_ptr, u8x16* Y_next_ptr, u8x16* CbCr_ptr);
};
