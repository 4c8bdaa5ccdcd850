// The checked entry point with lengths, offsets and output sizes taken from
// the input: it either rejects the arguments, writing nothing, or converts
// every pixel as the per-pixel formula says and writes nothing else.
#include "../tests/support.h"

#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::size_t in_offset = data[0] % 16, out_offset = data[1] % 16;
    const int shortfall = data[2] % 4 == 0 ? data[2] / 4 % 3 : 0; // sometimes too small an output
    const bool to_blocks = data[3] & 1;
    const std::span<const std::uint8_t> payload(data + 4, size - 4);
    std::vector<std::uint8_t> in(in_offset + payload.size());
    if (!payload.empty())
        std::memcpy(in.data() + in_offset, payload.data(), payload.size());
    const std::span<const std::uint8_t> rgb(in.data() + in_offset, payload.size());
    const std::size_t pixels = rgb.size() / 3;

    const std::size_t needed = to_blocks ? rgb2ycbcr::block_layout_size(pixels) : 3 * pixels;
    const std::size_t given = needed >= static_cast<std::size_t>(shortfall) ? needed - shortfall : 0;
    std::vector<std::uint8_t> out(out_offset + given + 16, 0xEE);
    std::uint8_t* o = out.data() + out_offset;
    bool rejected = false;
    try {
        if (to_blocks) {
            rgb2ycbcr::rgb_to_blocks(rgb, {o, given});
        } else {
            const std::size_t plane = given / 3;
            rgb2ycbcr::rgb_to_planes(rgb, {o, plane}, {o + plane, plane}, {o + 2 * plane, given - 2 * plane});
        }
    } catch (const std::invalid_argument&) {
        rejected = true;
    }
    const bool valid = rgb.size() % 3 == 0 && (shortfall == 0 || (to_blocks ? given >= needed : given / 3 >= pixels));
    if (rejected == valid)
        std::abort();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool inside = i >= out_offset && i < out_offset + (rejected ? 0 : needed);
        if (!inside && out[i] != 0xEE)
            std::abort(); // written outside the output, or written although rejected
    }
    if (rejected)
        return 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        const ycc_pixel want = oracle(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]);
        const ycc_pixel got = to_blocks ? block_layout_pixel(o, p) : ycc_pixel{o[p], o[pixels + p], o[2 * pixels + p]};
        if (got != want)
            std::abort();
    }
    return 0;
}
