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
// fewer where workers have held their callers up of late.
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
// threads that threads_for gives: in pieces of piece_pixels, but for the
// last few threads' worth, in quarters, so that the threads' last pieces
// end close together (the caller waits for the last).  Quarters keep a
// piece's start on a 64-byte line of every plane.
template <class Convert>
void share(std::size_t pixels, unsigned threads, Convert convert)
{
    constexpr std::size_t quarter = piece_pixels / 4;
    static_assert(quarter % block_pixels == 0 && quarter % 64 == 0);
    const unsigned count = threads_for(pixels, threads);
    if (count <= 1)
        return convert(0, pixels);
    // threads_for gives a thread for two pieces at most, so whole pieces remain
    const std::size_t whole_pieces = pixels / piece_pixels - count, tail = whole_pieces * piece_pixels;
    auto piece = [&](std::size_t k) {
        const std::size_t first = k < whole_pieces ? k * piece_pixels : tail + (k - whole_pieces) * quarter;
        convert(first, std::min(pixels - first, k < whole_pieces ? piece_pixels : quarter));
    };
    run_on_threads(pixels, threads, whole_pieces + (pixels - tail + quarter - 1) / quarter, piece);
}

} // namespace rgb2ycbcr::internal
