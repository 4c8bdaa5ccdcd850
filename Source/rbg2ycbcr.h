// RGB2YCbCr converts interleaved 8-bit R, G, B pixels into 8-bit Y, Cb, Cr,
// sixteen pixels per 48-byte block.
//
// Block k of the input (vectors 3k..3k+2) holds pixels 16k..16k+15 as
// R, G, B, R, G, B, ...; block k of the output holds their sixteen Y, then
// sixteen Cb, then sixteen Cr values.
//
// The routine checks nothing.  Both pointers are multiples of 16 and
// RGB_size is not negative.  It converts ceil(floor(RGB_size / 16) / 3)
// whole blocks, so it may read and write up to 47 bytes beyond RGB_size
// (or leave up to 15 trailing bytes unread).  The areas may coincide or
// overlap at any multiple of 16 bytes: blocks go in ascending order, each
// block's three input vectors are read before its Y, Cb, Cr are written.
//
// C and C++ alike: the routine has C linkage, so that C calls it as the
// platform's own C callers do.
#ifndef RGB2YCBCR_ROUTINE_H
#define RGB2YCBCR_ROUTINE_H

#include "vector_types.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void RGB2YCbCr(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);

// The same for output larger than the last-level cache, with the same
// results, overlaps included: where the processor has streaming stores,
// they take the blocks past the cache, and are ordered before it returns.
void RGB2YCbCr_streaming(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);

// The same conversion with each block's Y, Cb and Cr vectors stored to three
// planes instead: those of block k at Y_ptr[k], Cb_ptr[k] and Cr_ptr[k].  The
// same contract, except that no plane may overlap the input or another plane.
void RGB2YCbCr_planes(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);

// The planar form for planes larger than the last-level cache, with the
// same results: where the processor has streaming stores, they take the
// planes past the cache, and are ordered before it returns.
void RGB2YCbCr_planes_streaming(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);

// Chroma subsampled in the same pass.  Y is the routine's; each Cb (Cr) is
// the rounded mean of the routine's own Cb (Cr) over the pixels it covers,
// so it sits at their centre.  Per block of sixteen pixels, Y_ptr takes one
// vector and Cb_ptr and Cr_ptr eight bytes each, at any address.  The same
// contract as the planar form otherwise; a caller that wants the mean over
// fewer pixels (a last odd column or row) repeats the last one.
//
// 4:2:2: pixels 2k and 2k + 1 of a row: (a + b + 1) >> 1.
void RGB2YCbCr_422(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, uint8_t* Cb_ptr, uint8_t* Cr_ptr);

// 4:2:0: the same pixels of two rows, RGB_size bytes each, their Y to a row
// each: (a + b + c + d + 2) >> 2.
void RGB2YCbCr_420(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Y_next_ptr,
                   uint8_t* Cb_ptr, uint8_t* Cr_ptr);

// NV12: 4:2:0 with each Cb and its Cr side by side, one vector a block.
void RGB2YCbCr_nv12(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Y_next_ptr,
                    u8x16* CbCr_ptr);

#ifdef __cplusplus
}
#endif

#endif
