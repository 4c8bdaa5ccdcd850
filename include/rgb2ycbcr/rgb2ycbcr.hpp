// The C++ interface: converts interleaved 8-bit RGB of any length and
// alignment, reading and writing nothing outside the spans it is given, with
// the routine's results pixel for pixel.  Invalid arguments are rejected,
// before anything is written, with std::invalid_argument, for the reasons
// that the C interface (rgb2ycbcr.h) gives as codes.
#pragma once

#include "rgb2ycbcr.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace rgb2ycbcr {

// Bytes that the block layout needs for `pixels` pixels: whole blocks of 16
// Y, 16 Cb and 16 Cr values.  SIZE_MAX where that is more than a size_t
// holds: never a multiple of 48, so never a real layout, and no buffer is
// accepted for it.
inline std::size_t block_layout_size(std::size_t pixels) noexcept { return ycbcr_block_layout_size(pixels); }

// Planar 4:4:4 (yuv444p): one byte per pixel in each of Y, Cb and Cr.  The
// planes must not overlap the input or each other.
//
// `threads` is how many threads share the work: 1, the default, converts on
// the caller's thread alone; 0 takes as many as help, up to the machine's.
// Whatever the count, the bytes are the same, and an input too small to
// pay for a thread never starts one.  The calls keep no state: calls from
// threads of their own each get their own work done.
void rgb_to_planes(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> y, std::span<std::uint8_t> cb,
                   std::span<std::uint8_t> cr, unsigned threads = 1);

// The routine's block layout, the last block padded with black pixels.  The
// output may begin where the input does (in place) but not overlap it
// otherwise.  `threads` as for rgb_to_planes.
void rgb_to_blocks(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks, unsigned threads = 1);

// The image entry point (ycbcr_convert_image in rgb2ycbcr.h), rejecting
// what the C form rejects with std::invalid_argument.
void convert_image(const ycbcr_image& source, const ycbcr_planes& out, unsigned threads = 1);

// The same in C++ terms.  Where R, G and B lie in a pixel: 3 bytes, or 4
// whose fourth (alpha or padding) is never read, so RGBx is rgba.
enum class layout { rgb = YCBCR_LAYOUT_RGB, bgr, rgba, bgra, argb, abgr };

// The planes' chroma, as ycbcr_format (rgb2ycbcr.h) defines each.
enum class chroma { i444 = YCBCR_FORMAT_I444, i422, i420, nv12 };

static_assert(int(layout::abgr) == YCBCR_LAYOUT_ABGR && int(chroma::nv12) == YCBCR_FORMAT_NV12);

// Rows of `width` pixels, `stride` bytes apart: any stride of at least a
// row's bytes, with no alignment asked of it.
struct image {
    const std::uint8_t* pixels;
    std::size_t width, height, stride;
    rgb2ycbcr::layout layout = rgb2ycbcr::layout::rgb;
};

// Each plane with its own row stride; for nv12, cb is the plane of Cb, Cr
// pairs and cr is unused.
struct planes {
    rgb2ycbcr::chroma chroma;
    std::uint8_t* y;
    std::size_t y_stride;
    std::uint8_t* cb;
    std::size_t cb_stride;
    std::uint8_t* cr = nullptr;
    std::size_t cr_stride = 0;
};

// Converts `source` to `out`, rejecting with std::invalid_argument what
// convert_image rejects, before anything is written.  `threads` as for
// rgb_to_planes.
inline void convert(const image& source, const planes& out, unsigned threads = 1)
{
    convert_image({source.pixels, source.width, source.height, source.stride, ycbcr_layout(source.layout)},
                  {ycbcr_format(out.chroma), out.y, out.y_stride, out.cb, out.cb_stride, out.cr, out.cr_stride},
                  threads);
}

// The name of the path that converts on this processor.
inline const char* path_name() noexcept { return ycbcr_path_name(); }

} // namespace rgb2ycbcr
