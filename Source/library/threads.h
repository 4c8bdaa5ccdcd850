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

// Runs piece(k) for each k in [0, pieces) of a conversion of `pixels`
// pixels on the threads that threads_for gives; for as many as help, on
// the caller alone where that has been faster of late.
template <class Piece>
void run_on_threads(std::size_t pixels, unsigned threads, std::size_t pieces, Piece& piece)
{
    const unsigned helpers = threads_for(pixels, threads) - 1;
    if (threads == 0)
        run_pieces_where_they_pay(pieces, helpers, piece);
    else
        run_pieces(pieces, helpers, piece);
}

// Calls convert(first pixel, pixel count) over `pixels` pixels, on the
// threads that threads_for gives.
template <class Convert>
void share(std::size_t pixels, unsigned threads, Convert convert)
{
    static_assert(piece_pixels % block_pixels == 0);
    if (threads_for(pixels, threads) <= 1)
        return convert(0, pixels);
    auto piece = [&](std::size_t k) {
        const std::size_t first = k * piece_pixels;
        convert(first, std::min(pixels - first, piece_pixels));
    };
    run_on_threads(pixels, threads, (pixels + piece_pixels - 1) / piece_pixels, piece);
}

} // namespace rgb2ycbcr::internal
