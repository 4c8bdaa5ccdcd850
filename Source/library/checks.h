// Whether a call is accepted, and what its rejection says: the same rules
// for the C++ functions, which throw, and the C ones, which return a code.
#pragma once

#include <rgb2ycbcr/rgb2ycbcr.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace rgb2ycbcr::internal {

// The planes that rgb_to_planes may write.
struct plane_spans {
    std::span<std::uint8_t> y, cb, cr;
};

struct verdict {
    int code = YCBCR_OK;
    const char* what = "";                        // the output that is too small, or the plane that overlaps
    std::size_t held = 0, needed = 0, pixels = 0; // what the message says of sizes
};

verdict check_planes(std::span<const std::uint8_t> rgb, const plane_spans& out);
verdict check_blocks(std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> blocks);

// Throws the rejection as std::invalid_argument, its message naming the
// sizes.  Without exceptions (the WebAssembly build) the C interface alone
// reports rejections.
#if __cpp_exceptions
[[noreturn]] void reject(const verdict& v);
#endif

} // namespace rgb2ycbcr::internal
