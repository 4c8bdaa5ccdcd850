/* The library's C interface: the routine itself, and the checked entry
   points, which take any length and alignment, read and write nothing
   outside the buffers given, and return 0 or an error code before writing
   anything.  C11 and C++ alike; the C++ interface is rgb2ycbcr.hpp. */
#ifndef RGB2YCBCR_H
#define RGB2YCBCR_H

#include <stddef.h>
#include <stdint.h>

#include "rbg2ycbcr.h"

#ifdef __cplusplus
extern "C" {
#define YCBCR_NOTHROW noexcept /* no exception ever crosses into C */
#else
#define YCBCR_NOTHROW
#endif

enum ycbcr_error {
    YCBCR_OK = 0,
    YCBCR_ERROR_NULL_POINTER = 1,     /* a null buffer with a length other than 0 */
    YCBCR_ERROR_NOT_WHOLE_PIXELS = 2, /* rgb_len is not a multiple of 3 */
    YCBCR_ERROR_PLANE_TOO_SMALL = 3,  /* plane_len is less than the pixels */
    YCBCR_ERROR_BLOCKS_TOO_SMALL = 4, /* blocks_len is less than ycbcr_block_layout_size */
    YCBCR_ERROR_PLANE_OVERLAPS_INPUT = 5,
    YCBCR_ERROR_PLANES_OVERLAP = 6,
    YCBCR_ERROR_BLOCKS_OVERLAP_INPUT = 7, /* overlapping, without beginning where the input does */
    YCBCR_ERROR_UNKNOWN_LAYOUT = 8,
    YCBCR_ERROR_UNKNOWN_FORMAT = 9,
    YCBCR_ERROR_STRIDE_TOO_SMALL = 10, /* a row stride is less than its row's bytes */
    YCBCR_ERROR_IMAGE_TOO_LARGE = 11   /* an image or plane spans more than a size_t holds */
};

/* Planar 4:4:4 (yuv444p): one byte per pixel in each of y, cb and cr, each
   of plane_len bytes at least.  The planes may not overlap the input or
   each other. */
int ycbcr_rgb_to_planes(const uint8_t* rgb, size_t rgb_len, uint8_t* y, uint8_t* cb, uint8_t* cr,
                        size_t plane_len) YCBCR_NOTHROW;

/* The routine's block layout, the last block padded with black pixels.  The
   blocks may begin where the input does (in place) but not overlap it
   otherwise. */
int ycbcr_rgb_to_blocks(const uint8_t* rgb, size_t rgb_len, uint8_t* blocks, size_t blocks_len) YCBCR_NOTHROW;

/* The same with `threads` threads sharing the work: 1 is the caller's alone,
   0 as many as help.  The bytes are the same for every count, and an input
   too small to pay for a thread never starts one. */
int ycbcr_rgb_to_planes_threads(const uint8_t* rgb, size_t rgb_len, uint8_t* y, uint8_t* cb, uint8_t* cr,
                                size_t plane_len, unsigned threads) YCBCR_NOTHROW;
int ycbcr_rgb_to_blocks_threads(const uint8_t* rgb, size_t rgb_len, uint8_t* blocks, size_t blocks_len,
                                unsigned threads) YCBCR_NOTHROW;

/* Images: rows of pixels `stride` bytes apart, in one of the layouts (the
   fourth byte of a 4-byte pixel is ignored), to planes with row strides of
   their own.  No stride needs any alignment. */
enum ycbcr_layout {
    YCBCR_LAYOUT_RGB,
    YCBCR_LAYOUT_BGR,
    YCBCR_LAYOUT_RGBA,
    YCBCR_LAYOUT_BGRA,
    YCBCR_LAYOUT_ARGB,
    YCBCR_LAYOUT_ABGR
};

/* Y is the routine's, one byte a pixel, whatever the format.  I444 has a Cb
   and a Cr a pixel.  Otherwise each Cb (Cr) is the rounded mean of the
   routine's own Cb (Cr) over the pixels it covers, so it sits at their
   centre (y4m C420jpeg and C422, GStreamer chroma-site=jpeg): I422 over two
   pixels side by side, (a + b + 1) >> 1; I420 over two by two,
   (a + b + c + d + 2) >> 2, with Cb and Cr in planes of their own, NV12 the
   same with each Cb followed by its Cr in one plane.  In a last odd column
   or row the mean is over the pixels that are there.  The chroma planes
   are ycbcr_chroma_width x ycbcr_chroma_height samples. */
enum ycbcr_format { YCBCR_FORMAT_I444, YCBCR_FORMAT_I422, YCBCR_FORMAT_I420, YCBCR_FORMAT_NV12 };

struct ycbcr_image {
    const uint8_t* pixels;
    size_t width, height, stride;
    enum ycbcr_layout layout;
};

/* NV12: cb is the interleaved CbCr plane (cb_stride its row stride), cr
   unused (may be null). */
struct ycbcr_planes {
    enum ycbcr_format format;
    uint8_t* y;
    size_t y_stride;
    uint8_t* cb;
    size_t cb_stride;
    uint8_t* cr;
    size_t cr_stride;
};

/* Checks everything before it writes anything: the layout and format, null
   pointers, strides at least a row's bytes, no plane overlapping the input
   or another plane.  `threads` as for the _threads forms.  The bytes are
   the same for every layout, stride and thread count. */
int ycbcr_convert_image(const struct ycbcr_image* source, const struct ycbcr_planes* out,
                        unsigned threads) YCBCR_NOTHROW;

/* The samples a chroma row (column) of `format` has for `width` (`height`)
   pixels; an NV12 row holds twice as many bytes. */
size_t ycbcr_chroma_width(enum ycbcr_format format, size_t width) YCBCR_NOTHROW;
size_t ycbcr_chroma_height(enum ycbcr_format format, size_t height) YCBCR_NOTHROW;

/* The bytes that the block layout needs for `pixels` pixels; SIZE_MAX where
   that is more than a size_t holds (never a real layout: no buffer is
   accepted for it). */
size_t ycbcr_block_layout_size(size_t pixels) YCBCR_NOTHROW;

/* The room that any YUV4MPEG2 stream header takes, its NUL included. */
#define YCBCR_Y4M_HEADER_MAX 96

/* The header of a YUV4MPEG2 stream of these frames, "YUV4MPEG2 W1920 H1080
   F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\n" (C422 for I422, C420jpeg for
   I420); each frame then begins with "FRAME\n".  Written into buf, with a
   NUL after it, where len has room for both; returns its length without
   the NUL whatever len is, as snprintf does, or 0 where no stream has these
   values: a side or a rate term of 0 or above INT_MAX, which readers take
   as int, or NV12, which y4m has no tag for. */
size_t ycbcr_y4m_header(char* buf, size_t len, size_t width, size_t height, unsigned rate_num, unsigned rate_den,
                        enum ycbcr_format chroma) YCBCR_NOTHROW;

/* A sentence for each code, and one for a code that is none of them. */
const char* ycbcr_strerror(int code) YCBCR_NOTHROW;

/* The name of the path that converts on this processor ("avx2", "neon",
   "portable", ...): the widest of this build's that the processor runs. */
const char* ycbcr_path_name(void) YCBCR_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif
