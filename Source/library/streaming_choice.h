// Whether a conversion whose input and output take `bytes` between them
// takes the streaming forms: where they do not fit the last-level cache,
// the output would only push out what else is there on its way to memory,
// and streaming stores also spare the memory the reads that plain stores
// make of each line.  The checked entry points decide by it, and the
// benchmark's path rows do too.
#pragma once

#include <cstddef>

namespace rgb2ycbcr::internal {

bool streams_past_cache(std::size_t bytes);

} // namespace rgb2ycbcr::internal
