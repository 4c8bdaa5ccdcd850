// The conversions of accepted arguments on the caller's thread: whole
// aligned blocks straight through the routine, the rest through aligned
// scratch areas, chunk by chunk.
#pragma once

#include "library/checks.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace rgb2ycbcr::internal {

// `streaming` takes the routine's streaming forms (streaming_choice.h).
void convert_planes(std::span<const std::uint8_t> rgb, const plane_spans& out, bool streaming);
void convert_blocks(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks, bool streaming);

} // namespace rgb2ycbcr::internal
