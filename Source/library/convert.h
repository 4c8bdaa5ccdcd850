// The conversions of accepted arguments, the work shared among threads:
// what the C++ and the C entry points do once the checks pass.
#pragma once

#include "library/checks.h"

namespace rgb2ycbcr::internal {

void planes_on_threads(std::span<const std::uint8_t> rgb, const plane_spans& out, unsigned threads);
void blocks_on_threads(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks, unsigned threads);

} // namespace rgb2ycbcr::internal
