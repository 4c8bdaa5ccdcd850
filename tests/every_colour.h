// Every one of the 2^24 colours through a conversion with the routine's
// block contract, against the per-pixel oracle.
#pragma once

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

// The colours that `convert(RGB_ptr, RGB_size, YCC_ptr)` gets wrong, the
// first ten of them reported as failures.
template <class Convert>
int every_colour_mismatches(Convert convert)
{
    // One red level per call: 65536 pixels, G major, 4096 blocks.
    constexpr std::size_t pixels = 65536, bytes = 3 * pixels;
    aligned_bytes in(bytes), out(bytes);
    for (std::size_t p = 0; p < pixels; ++p) {
        in.data()[3 * p + 1] = static_cast<std::uint8_t>(p >> 8);
        in.data()[3 * p + 2] = static_cast<std::uint8_t>(p);
    }
    channel_rows channels[3] = {channel_rows(y_weights), channel_rows(cb_weights), channel_rows(cr_weights)};
    int mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        for (std::size_t p = 0; p < pixels; ++p)
            in.data()[3 * p] = static_cast<std::uint8_t>(r);
        convert(in.at(0), static_cast<int>(bytes), out.at(0));
        for (int c = 0; c < 3; ++c) {
            const std::int32_t sum_r = weigh(r, channels[c].w.r, 0);
            for (int g = 0; g < 256; ++g) {
                const auto& want = channels[c].row(weigh(g, channels[c].w.g, sum_r));
                // B levels 16k to 16k + 15 are block k of this G level.
                const std::uint8_t* block = out.data() + g * 16 * block_bytes;
                for (int k = 0; k < 16; ++k, block += block_bytes) {
                    if (std::memcmp(block + 16 * c, &want[16 * k], 16) == 0)
                        continue;
                    for (int b = 16 * k; b < 16 * k + 16; ++b)
                        if (block[16 * c + b % 16] != want[b] && ++mismatches <= 10)
                            ADD_FAILURE() << "(" << r << ", " << g << ", " << b << ") channel " << c << " gives "
                                          << int(block[16 * c + b % 16]) << ", not " << int(want[b]);
                }
            }
        }
    }
    return mismatches;
}
