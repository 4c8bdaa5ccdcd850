// How many threads share a conversion, and the sharing: pieces of whole
// blocks (so that every piece keeps the alignment of the whole), which the
// caller and the pool's workers (thread_pool.h) take as they come free.
#pragma once

#include "block_geometry.h"
#include "library/thread_pool.h"

#include <algorithm>
#include <cstddef>

namespace rgb2ycbcr::internal {

// The threads that a conversion of `pixels` pixels takes for `threads` (0
// for as many as help).
unsigned threads_for(std::size_t pixels, unsigned threads);

// Calls convert(first pixel, pixel count) over `pixels` pixels, on the
// threads that threads_for gives.
template <class Convert>
void share(std::size_t pixels, unsigned threads, Convert convert)
{
    static_assert(piece_pixels % block_pixels == 0);
    const std::size_t count = threads_for(pixels, threads);
    if (count <= 1)
        return convert(0, pixels);
    auto piece = [&](std::size_t k) {
        const std::size_t first = k * piece_pixels;
        convert(first, std::min(pixels - first, piece_pixels));
    };
    run_pieces((pixels + piece_pixels - 1) / piece_pixels, count - 1, piece);
}

} // namespace rgb2ycbcr::internal
