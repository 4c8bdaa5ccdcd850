// The conversion paths of this build, each callable on its own, for tests
// and benchmarks.  Every path is the whole routine, with RGB2YCbCr's
// contract and results, and its planar form RGB2YCbCr_planes's.
#pragma once

#include "rbg2ycbcr.h"

#include <cstddef>
#include <span>

struct conversion_path {
    const char* name;
    int blocks; // converted at once
    void (*convert)(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
    void (*convert_streaming)(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
    void (*convert_planes)(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);
    void (*convert_planes_streaming)(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);
};

// Every path this build has, widest first.
std::span<const conversion_path> built_paths();

// The paths this processor can run, best first: the last ones of
// built_paths().  RGB2YCbCr takes the first.
std::span<const conversion_path> conversion_paths();

// Whether a conversion whose input and output take `bytes` between them
// takes the streaming forms: where they do not fit the last-level cache,
// the output would only push out what else is there on its way to memory,
// and streaming stores also spare the memory the reads that plain stores
// make of each line.
bool streams_past_cache(std::size_t bytes);
