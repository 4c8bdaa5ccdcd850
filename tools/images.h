// Reading the images the command converts, as 8-bit interleaved RGB (or
// RGBA where the file has alpha and the reader gives such rows), one frame
// of a stream after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "byte_source.h"

#include <rgb2ycbcr/rgb2ycbcr.h>

struct rgb_image {
    std::size_t width = 0, height = 0;
    byte_buffer rgb;                        // pixel_bytes * width * height bytes: R, G, B (and A)
    ycbcr_layout layout = YCBCR_LAYOUT_RGB; // RGB, or RGBA whose alpha the conversion never reads
};

constexpr std::size_t pixel_bytes(ycbcr_layout layout) { return layout == YCBCR_LAYOUT_RGB ? 3 : 4; }

// The largest images read: each side at most 2^24 pixels, and at most 2^30
// pixels (3 GiB of RGB) in all, or 2^28 where sizes are 32 bits wide.
inline constexpr std::uint64_t max_side = std::uint64_t{1} << 24;
inline constexpr std::uint64_t max_pixels = sizeof(std::size_t) >= 8 ? std::uint64_t{1} << 30 : std::uint64_t{1} << 28;

// The most pixels a frame may have unless the user says otherwise, as
// Pillow has it: twice 89,478,485, above which it only warns.  A small file
// may declare a huge frame that its data fills cheaply (arithmetic-coded
// JPEG has no floor of bits a block), so this is what bounds its memory.
inline constexpr std::uint64_t default_pixel_limit = 2 * std::uint64_t{89478485};

// Whether width x height passes those limits.
constexpr bool within_limits(std::uint64_t width, std::uint64_t height)
{
    return width <= max_side && height <= max_side && width * height <= max_pixels;
}

// Those limits in words: "the limit of ... pixels in all".
std::string size_limit();

// A frame's size as messages show it: "WxH".
std::string dimensions(std::uint64_t width, std::uint64_t height);

// Names as a sentence lists them: "a, b or c".
std::string listed(const std::vector<std::string>& names);

// A number of digits alone, no sign or space, at most `most`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t most);

// What is wrong with an input, in words for the user.
struct image_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the next image of a stream into `image`, whose buffer is reused
// where it has the size: a Netpbm image (P5 grey, P6 RGB, P7 PAM of RGB or
// grey, with or without alpha, which the conversion drops; any maxval from
// 1 to 65535, scaled to 8 bits as Netpbm does) or, in builds with the
// libraries, a PNG or a JPEG, told apart by their first bytes.  An 8-bit
// PAM of RGB_ALPHA, and a PNG with alpha that is not interlaced, come as
// the RGBA rows the reader gives, with no repack.  Returns
// false where the input has no byte left; throws image_error for anything
// that is not a whole image, and std::bad_alloc where memory runs out.
// A frame of more than `pixel_limit` pixels (0 for no limit) is refused
// before anything is allocated for it.
bool read_next_image(byte_source& in, rgb_image& image, std::uint64_t pixel_limit = default_pixel_limit);

// The next frame of bare interleaved RGB of width x height pixels; false
// where the input has no byte left.
bool read_next_raw(byte_source& in, std::size_t width, std::size_t height, rgb_image& image,
                   std::uint64_t pixel_limit = default_pixel_limit);

// The formats read_next_image tells apart, "PPM, PGM, ... or JPEG": those
// this build reads, or all that a build with the libraries reads.
std::string image_format_names(bool built_only);
