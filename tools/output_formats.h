// The formats written: y4m, bare planes, the routine's blocks.
#pragma once

#include "byte_buffer.h"
#include "images.h"
#include "options.h"

#include <cstdint>
#include <span>
#include <string>

// A frame's converted bytes, the buffer kept from frame to frame.
struct converted {
    std::string prefix; // written before the pieces: frame_prefix
    byte_buffer bytes;
    std::span<const std::uint8_t> pieces[3];
};

// What goes before a frame's bytes: for y4m, the stream's header before
// the first frame and a FRAME line before each.  `rate` is N:D.
std::string frame_prefix(format to, bool first, const rgb_image& image, const std::string& rate);

// Converts a frame into `out`, whose buffer is reused where it has the size.
void convert_frame(const rgb_image& image, format to, unsigned threads, converted& out);
