// The formats written, one row of the table a format, from which --to, the
// extensions, the usage, the manual page's list and the writers come.
#pragma once

#include "byte_buffer.h"
#include "images.h"

#include <rgb2ycbcr/rgb2ycbcr.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A frame's converted bytes, the buffer kept from frame to frame.
struct converted {
    std::string prefix; // written before the pieces: the format's prefix
    byte_buffer bytes;
    std::span<const std::uint8_t> pieces[3];
};

// y4m's frame rate: `frames` frames in `seconds` seconds.
struct frame_rate {
    unsigned frames = 25, seconds = 1;
};

// One output format: its name, which --to takes and which an extension
// tells in either case; what it holds, in the words of the usage and the
// manual page; what goes before a frame's bytes (`first` for the stream's
// first frame); and the conversion of a frame into `out`,
// whose buffer is reused where it has the size.  `chroma` is --chroma's
// (I444, I422 or I420), or the one chroma a format takes (`only`).
struct output_format {
    const char* name;
    const char* holds;
    std::string (*prefix)(bool first, const rgb_image& image, const frame_rate& rate, ycbcr_format chroma);
    void (*convert)(const rgb_image& image, unsigned threads, ycbcr_format chroma, converted& out);
    bool subsamples = true; // takes --chroma 422 and 420
    std::optional<ycbcr_format> only = {};
};

extern const std::span<const output_format> output_formats;

// The row named `name`, in either case; null where there is none.
const output_format* output_format_named(std::string_view name);
