// The conversion paths of this build, each callable on its own, for tests
// and benchmarks.  Every path is the whole routine, with RGB2YCbCr's
// contract and results, and its planar form RGB2YCbCr_planes's.
#pragma once

#include "rbg2ycbcr.h"

#include <span>

struct conversion_path {
    const char* name;
    int blocks; // converted at once
    void (*convert)(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
    void (*convert_planes)(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);
    void (*convert_planes_streaming)(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);
};

// Every path this build has, widest first.
std::span<const conversion_path> built_paths();

// The paths this processor can run, best first: the last ones of
// built_paths().  RGB2YCbCr takes the first.
std::span<const conversion_path> conversion_paths();
