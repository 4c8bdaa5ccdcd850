// Every one of the 2^24 colours through a conversion with the routine's
// block contract, in any pixel layout, against the per-pixel oracle.
#pragma once

#include "pixel_layout.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

// The oracle for one channel, arranged for speed under the emulator: the
// sum of the R and G terms is carried along the loops, and for each sum that
// occurs the last step (the B term, the offset, the clamps) is evaluated once
// for all 256 B levels.
struct channel_rows {
    const channel_weights& w;
    std::vector<int> row_of_sum;
    std::vector<std::array<std::uint8_t, 256>> rows;
    explicit channel_rows(const channel_weights& weights) : w(weights), row_of_sum(65536, -1) {}

    const std::array<std::uint8_t, 256>& row(std::int32_t sum)
    {
        int& index = row_of_sum[std::size_t(sum + 32768)];
        if (index < 0) {
            index = int(rows.size());
            auto& row = rows.emplace_back();
            for (int b = 0; b < 256; ++b)
                row[b] = offset_to_byte(weigh(b, w.b, sum), w.offset);
        }
        return rows[std::size_t(index)];
    }
};

// Where a conversion puts its 2^16 pixels' output: the routine's blocks (Y,
// Cb and Cr of each block one after another) or three planes.
enum class output_form { blocks, planes };

// The colours that `convert(RGB_ptr, RGB_size, YCC_ptr)` gets wrong, the
// first ten of them reported as failures.  The input is in `layout`, a
// fourth byte not a channel's set apart from the others, so that a gather
// that reads it is caught.
template <class Convert>
int every_colour_mismatches(Convert convert, pixel_layout layout = pixel_layout::rgb,
                            output_form form = output_form::blocks)
{
    // One red level per call: 65536 pixels, G major, 4096 blocks.
    constexpr std::size_t pixels = 65536;
    const channel_places at = places_of(layout);
    const std::size_t bytes = std::size_t(at.pixel_bytes) * pixels;
    aligned_bytes in(bytes), out(3 * pixels);
    for (std::size_t p = 0; p < pixels; ++p) {
        std::uint8_t* pixel = in.data() + at.pixel_bytes * p;
        if (at.pixel_bytes == 4)
            pixel[6 - at.r - at.g - at.b] = static_cast<std::uint8_t>(p * 7 + 1);
        pixel[at.g] = static_cast<std::uint8_t>(p >> 8);
        pixel[at.b] = static_cast<std::uint8_t>(p);
    }
    // Channel c of block j (B levels 16k to 16k + 15 of G level g are block
    // 16g + k).
    const auto output_of = [&](int c, int j) {
        return out.data() +
            (form == output_form::blocks ? std::size_t(j) * block_bytes + 16 * std::size_t(c)
                                         : std::size_t(c) * pixels + 16 * std::size_t(j));
    };
    channel_rows channels[3] = {channel_rows(y_weights), channel_rows(cb_weights), channel_rows(cr_weights)};
    int mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        for (std::size_t p = 0; p < pixels; ++p)
            in.data()[at.pixel_bytes * p + at.r] = static_cast<std::uint8_t>(r);
        convert(in.at(0), static_cast<int>(bytes), out.at(0));
        for (int c = 0; c < 3; ++c) {
            const std::int32_t sum_r = weigh(r, channels[c].w.r, 0);
            for (int g = 0; g < 256; ++g) {
                const auto& want = channels[c].row(weigh(g, channels[c].w.g, sum_r));
                for (int k = 0; k < 16; ++k) {
                    const std::uint8_t* got = output_of(c, 16 * g + k);
                    if (std::memcmp(got, &want[16 * k], 16) == 0)
                        continue;
                    for (int b = 16 * k; b < 16 * k + 16; ++b)
                        if (got[b % 16] != want[b] && ++mismatches <= 10)
                            ADD_FAILURE() << "(" << r << ", " << g << ", " << b << ") channel " << c << " gives "
                                          << int(got[b % 16]) << ", not " << int(want[b]);
                }
            }
        }
    }
    return mismatches;
}
