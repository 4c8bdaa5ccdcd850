/*
 * Splits a conversion with accepted arguments into pieces through share, and holds the C++ entry
 * points that throw. Those check, reject and only then convert; the C functions reach the same two
 * threaded functions after checks of their own.
 */
#include "library/convert.h"

#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include "block_geometry.h"
#include "library/chunks.h"
#include "library/streaming_choice.h"
#include "library/threads.h"

void rgb2ycbcr::internal::planes_on_threads(std::span<const std::uint8_t> rgb, const plane_spans& out, unsigned threads)
{
    const std::size_t pixels = rgb.size() / 3;
    // Three bytes in and three out for each pixel. The choice is made on the whole input before
    // the split, as a single piece could seem to fit the cache.
    const bool streaming = streams_past_cache(6 * pixels);
    share(pixels, threads, [&](std::size_t first, std::size_t count) {
        convert_planes(rgb.subspan(3 * first, 3 * count),
                       {out.y.subspan(first), out.cb.subspan(first), out.cr.subspan(first)}, streaming);
    });
}

void rgb2ycbcr::internal::blocks_on_threads(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks,
                                            unsigned threads)
{
    const bool streaming = streams_past_cache(2 * rgb.size());
    share(rgb.size() / 3, threads, [&](std::size_t first, std::size_t count) {
        // The offset relies on first being a multiple of block_pixels. With 16 pixels and 48 bytes
        // a block, pixel 32 begins block 2 at byte 96; a piece starting at 40 would round down to
        // that same block and overwrite it.
        convert_blocks(rgb.subspan(3 * first, 3 * count), blocks.subspan(first / block_pixels * block_bytes),
                       streaming);
    });
}

// Without exceptions (the WebAssembly build) the C interface alone serves.
#if __cpp_exceptions
namespace rgb2ycbcr {

void rgb_to_planes(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> y, std::span<std::uint8_t> cb,
                   std::span<std::uint8_t> cr, unsigned threads)
{
    if (const internal::verdict v = internal::check_planes(rgb, {y, cb, cr}); v.code != YCBCR_OK)
        internal::reject(v);
    // Reached only with accepted arguments, as reject does not return.
    internal::planes_on_threads(rgb, {y, cb, cr}, threads);
}

void rgb_to_blocks(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks, unsigned threads)
{
    if (const internal::verdict v = internal::check_blocks(rgb, blocks); v.code != YCBCR_OK)
        internal::reject(v);
    internal::blocks_on_threads(rgb, blocks, threads);
}

} // namespace rgb2ycbcr
#endif
