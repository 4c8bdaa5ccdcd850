// The threads that share a conversion: workers started once, on first need,
// that take pieces of a call's work from a counter while its caller takes
// them too.  A worker busy elsewhere (or a core taken by another process)
// delays nothing: the caller converts whatever no worker has taken.
#pragma once

#include <cstddef>

// A piece of a frame: 65536 pixels, 192 KiB of RGB, small enough that the
// threads' last pieces end close together, large enough that taking one
// costs nothing beside converting it.
inline constexpr std::size_t piece_pixels = 65536;

// Runs piece(context, k) once for each k in [0, pieces), on the calling
// thread and on at most `helpers` of the pool's workers, and returns when
// every piece is done.  Pieces are handed out in order, one at a time, to
// whichever thread asks next, so their outputs must not depend on who runs
// them.  Safe to call from many threads at once and from a worker's piece;
// where no worker can be started, the caller runs every piece itself.
void run_pieces(std::size_t pieces, unsigned helpers, void (*piece)(void* context, std::size_t k), void* context);

// The same for any callable taking the piece's index.
template <class Piece>
void run_pieces(std::size_t pieces, unsigned helpers, Piece& piece)
{
    run_pieces(
        pieces, helpers, [](void* context, std::size_t k) { (*static_cast<Piece*>(context))(k); }, &piece);
}

// The same, shared with at most `helpers` workers, but with fewer (or
// none) where workers have held their callers up of late: where other
// processes keep the cores busy.
void run_pieces_where_they_pay(std::size_t pieces, unsigned helpers, void (*piece)(void* context, std::size_t k),
                               void* context);

template <class Piece>
void run_pieces_where_they_pay(std::size_t pieces, unsigned helpers, Piece& piece)
{
    run_pieces_where_they_pay(
        pieces, helpers, [](void* context, std::size_t k) { (*static_cast<Piece*>(context))(k); }, &piece);
}

// The workers the pool has started so far in this process (for the tests).
unsigned pool_workers();
