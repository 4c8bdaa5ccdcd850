// The command line of rgb2ycbcr.
#pragma once

#include "images.h"
#include "output_formats.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

struct options {
    enum class action { convert, help, version } act = action::convert;
    const output_format* to = nullptr;                       // --to FORMAT, or OUTPUT's extension
    std::optional<std::pair<std::size_t, std::size_t>> size; // --size WxH: bare RGB input
    frame_rate rate;                                         // --rate N[:D]: y4m's frames a second
    unsigned threads = 0;                                    // --threads N: 0 for as many as help
    ycbcr_format chroma = YCBCR_FORMAT_I444;                 // --chroma 444|422|420, or the format's own
    std::uint64_t max_pixels = default_pixel_limit;          // --max-pixels N: 0 for no limit
    bool force = false;                                      // --force: binary output to a terminal too
    std::string input, output;
};

// A command line that cannot be carried out, and why.
struct usage_error {
    std::string why;
};

// The usage that --help prints, with the formats this build reads and those
// it writes.
std::string usage_text();

// The arguments after the program's name; throws usage_error.
options parse_options(std::span<const char* const> args);
