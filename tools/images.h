// Reading the images the command converts, as 8-bit interleaved RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "byte_buffer.h"

struct rgb_image {
    std::size_t width = 0, height = 0;
    byte_buffer rgb; // 3 * width * height bytes, R, G, B
};

// The largest images read: each side at most 2^24 pixels, and at most 2^30
// pixels (3 GiB of RGB) in all, or 2^28 where sizes are 32 bits wide.
inline constexpr std::uint64_t max_side = std::uint64_t{1} << 24;
inline constexpr std::uint64_t max_pixels = sizeof(std::size_t) >= 8 ? std::uint64_t{1} << 30 : std::uint64_t{1} << 28;

// What is wrong with an input, in words for the user.
struct image_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A binary PPM (P6, any maxval from 1 to 65535, scaled to 8 bits as netpbm
// does) or, in builds with libpng, a PNG, told apart by their first bytes.
rgb_image read_image(std::FILE* in);

// Bare interleaved RGB of exactly width x height pixels.
rgb_image read_raw(std::FILE* in, std::size_t width, std::size_t height);
