// What the image readers share: the room a frame's bytes take, and reads
// that say how the input fell short.
#pragma once

#include "byte_source.h"
#include "images.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Throws image_error if the dimensions pass the limits, or the frame has
// more than `pixel_limit` pixels (0 for no limit).
void check_dimensions(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_limit);

// For a regular file, says before anything is allocated that it holds
// fewer than `size` more bytes, with the same words as a read would.
// Returns whether the input's size was known, and so checked.
bool check_remaining(byte_source& in, std::uint64_t size);

// Reads exactly `size` bytes, or says how the input fell short; `before`
// and `total` place the read within a longer one, for the message.
void read_exactly(byte_source& in, std::uint8_t* data, std::size_t size, std::uint64_t before = 0,
                  std::uint64_t total = 0);

// What a failed read of the input says.
image_error read_failure();

// Room for width x height pixels of `layout`, the buffer of the frame
// before kept where it has the size; `sized` where the input is known to
// hold them all.
void make_room(rgb_image& image, std::size_t width, std::size_t height, bool sized = true,
               ycbcr_layout layout = YCBCR_LAYOUT_RGB);

// Room for `needed` bytes of the frame, its first `filled` bytes kept:
// twice the room it had, up to the whole frame.
void grow_room(rgb_image& image, std::size_t filled, std::size_t needed);

// Reads the frame's bytes as they are, into room that grows as they come.
void read_frame_bytes(byte_source& in, rgb_image& image);

// One input format: its name in messages, the bytes it begins with, and
// its reader, which takes the image from its first byte.  A format whose library
// the build lacks has no reader.
struct image_reader {
    const char* name;
    std::string_view magic;
    void (*read)(byte_source& in, rgb_image& image, std::uint64_t pixel_limit);
    const char* library;
};

void read_ppm(byte_source& in, rgb_image& image, std::uint64_t pixel_limit);
void read_pgm(byte_source& in, rgb_image& image, std::uint64_t pixel_limit);
void read_pam(byte_source& in, rgb_image& image, std::uint64_t pixel_limit);
void read_png(byte_source& in, rgb_image& image, std::uint64_t pixel_limit);
void read_jpeg(byte_source& in, rgb_image& image, std::uint64_t pixel_limit);
