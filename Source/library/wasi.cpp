// WebAssembly's stand-ins for threads.cpp, thread_pool.cpp and
// cache_size.cpp, which CMake takes in their place: WASI has no threads,
// shows nothing of the caches, and WebAssembly has no streaming stores.
#include "library/streaming_choice.h"
#include "library/thread_pool.h"
#include "library/threads.h"

// The caller runs every piece.
void run_pieces(std::size_t pieces, unsigned, void (*piece)(void*, std::size_t), void* context)
{
    for (std::size_t k = 0; k < pieces; ++k)
        piece(context, k);
}

void run_pieces_where_they_pay(std::size_t pieces, unsigned helpers, void (*piece)(void*, std::size_t), void* context)
{
    run_pieces(pieces, helpers, piece, context);
}

unsigned pool_workers() { return 0; }

namespace rgb2ycbcr::internal {

unsigned threads_for(std::size_t, unsigned) { return 1; }

bool streams_past_cache(std::size_t) { return false; }

} // namespace rgb2ycbcr::internal
