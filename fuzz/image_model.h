// The image fuzzer's pixels and its judge, in a file of their own built
// without the fuzzer's coverage hooks: they are not what it explores, and
// with a hook on every compare a frame of a million pixels takes seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The payload repeated over `bytes`; where `mixed`, each byte xor-ed with
// a stream from `seed`, so that no two parts of a large image are alike.
void fill_image(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> payload, bool mixed, std::uint64_t seed);

struct image_pixels {
    const std::uint8_t* pixels;
    std::size_t width, height, stride;
    int bytes;         // a pixel's
    const int* places; // of R, G and B in a pixel
    int across, down;  // the chroma cell
    bool nv12;         // Cb and Cr interleaved in one plane
};

// Bytes [from, to) of the output buffer, where a plane's rows lie.
struct plane_area {
    std::size_t from, to;
    const std::uint8_t* plane;
    std::size_t stride;
};

// Whether the buffer holds the model's Y, Cb and Cr (or CbCr) where the
// three areas' planes lie (`written`), and `untouched` everywhere else.
bool holds_model(const image_pixels& image, std::span<const std::uint8_t> buffer, const plane_area (&areas)[3],
                 bool written, std::uint8_t untouched);
