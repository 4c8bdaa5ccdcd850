// The C interface: the same rules as the C++ one, a code for each
// rejection, and nothing that throws.
#include "block_geometry.h"
#include "dispatch/rbg2ycbcr_paths.h"
#include "library/convert.h"

#include <rgb2ycbcr/rgb2ycbcr.h>

using namespace rgb2ycbcr::internal;

extern "C" int ycbcr_rgb_to_planes_threads(const std::uint8_t* rgb, std::size_t rgb_len, std::uint8_t* y,
                                           std::uint8_t* cb, std::uint8_t* cr, std::size_t plane_len,
                                           unsigned threads) noexcept
{
    // A null pointer passes only with a length of 0. With rgb_len 3, null planes and plane_len 0
    // get past this test, but check_planes then finds 0 bytes for 1 pixel and the call returns
    // YCBCR_ERROR_PLANE_TOO_SMALL.
    if ((!rgb && rgb_len) || ((!y || !cb || !cr) && plane_len))
        return YCBCR_ERROR_NULL_POINTER;
    const std::span<const std::uint8_t> input(rgb, rgb_len);
    const plane_spans out{{y, plane_len}, {cb, plane_len}, {cr, plane_len}};
    if (const verdict v = check_planes(input, out); v.code != YCBCR_OK)
        return v.code;
    // The conversion checks nothing itself, so it must stay behind the verdict. Of each plane only
    // the first rgb_len / 3 bytes are written, however long plane_len is.
    planes_on_threads(input, out, threads);
    return YCBCR_OK;
}

extern "C" int ycbcr_rgb_to_planes(const std::uint8_t* rgb, std::size_t rgb_len, std::uint8_t* y, std::uint8_t* cb,
                                   std::uint8_t* cr, std::size_t plane_len) noexcept
{
    return ycbcr_rgb_to_planes_threads(rgb, rgb_len, y, cb, cr, plane_len, 1);
}

extern "C" int ycbcr_rgb_to_blocks_threads(const std::uint8_t* rgb, std::size_t rgb_len, std::uint8_t* blocks,
                                           std::size_t blocks_len, unsigned threads) noexcept
{
    if ((!rgb && rgb_len) || (!blocks && blocks_len))
        return YCBCR_ERROR_NULL_POINTER;
    const std::span<const std::uint8_t> input(rgb, rgb_len);
    const std::span<std::uint8_t> output(blocks, blocks_len);
    if (const verdict v = check_blocks(input, output); v.code != YCBCR_OK)
        return v.code;
    // The output may begin exactly where the input does, for a conversion in place; check_blocks
    // accepts that one overlap.
    blocks_on_threads(input, output, threads);
    return YCBCR_OK;
}

extern "C" int ycbcr_rgb_to_blocks(const std::uint8_t* rgb, std::size_t rgb_len, std::uint8_t* blocks,
                                   std::size_t blocks_len) noexcept
{
    return ycbcr_rgb_to_blocks_threads(rgb, rgb_len, blocks, blocks_len, 1);
}

// A result of SIZE_MAX stands for a layout larger than a size holds; check_blocks turns such an
// input away whatever length the output claims.
extern "C" std::size_t ycbcr_block_layout_size(std::size_t pixels) noexcept { return block_layout_bytes(pixels); }

extern "C" const char* ycbcr_path_name(void) noexcept { return conversion_paths().front().name; }
