// The checked entry points with lengths, offsets and output sizes taken
// from the input: each either rejects the arguments, writing nothing, or
// converts every pixel as the per-pixel formula says and writes nothing
// else.  Half the inputs go to the image entry point, with the layout,
// chroma, width, height and every stride drawn from them too.
#include "../tests/support.h"

#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Where each layout keeps R, G and B, and its bytes a pixel.
constexpr int places[6][4] = {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3}, {4, 3, 2, 1}};

// An image of the drawn layout, size and strides, its pixels from the
// input, to planes of the drawn chroma and strides, each row's padding and
// each area's slack checked untouched, the bytes against the model.
int fuzz_image(const std::uint8_t* data, std::size_t size)
{
    if (size < 12)
        return 0;
    const int layout = data[4] % 6, chroma = data[5] % 4, bytes = places[layout][0];
    const std::size_t width = data[6] % 41, height = data[7] % 9;
    // Strides of at least a row's bytes, now and then one short of it.
    const auto stride = [](std::size_t row, std::uint8_t draw) {
        return draw == 255 ? row - (row > 0) : row + draw % 23;
    };
    const bool nv12 = chroma == YCBCR_FORMAT_NV12, halved = chroma != YCBCR_FORMAT_I444;
    const bool two_rows = chroma == YCBCR_FORMAT_I420 || nv12;
    const std::size_t cw = halved ? (width + 1) / 2 : width, ch = two_rows ? (height + 1) / 2 : height;
    const std::size_t in_stride = stride(bytes * width, data[8]), y_stride = stride(width, data[9]);
    const std::size_t c_stride = stride((nv12 ? 2 : 1) * cw, data[10]);
    const std::size_t in_offset = data[11] % 16;
    const std::span<const std::uint8_t> payload(data + 12, size - 12);
    std::vector<std::uint8_t> in(in_offset + in_stride * height + 1);
    for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = payload.empty() ? 0 : payload[k % payload.size()];
    const std::size_t y_bytes = y_stride * height + 16, c_bytes = c_stride * ch + 16;
    std::vector<std::uint8_t> out(y_bytes + 2 * c_bytes, 0xEE);
    std::uint8_t *y = out.data() + 1, *cb = out.data() + y_bytes, *cr = cb + c_bytes;
    bool rejected = false;
    try {
        rgb2ycbcr::convert({in.data() + in_offset, width, height, in_stride, rgb2ycbcr::layout(layout)},
                           {rgb2ycbcr::chroma(chroma), y, y_stride, cb, c_stride, nv12 ? nullptr : cr, c_stride},
                           data[3] >> 4);
    } catch (const std::invalid_argument&) {
        rejected = true;
    }
    const bool empty = width == 0 || height == 0;
    const bool valid = empty || (in_stride >= bytes * width && y_stride >= width && c_stride >= (nv12 ? 2 : 1) * cw);
    if (rejected == valid)
        std::abort();
    // The same pixels as RGB, for the model.
    std::vector<std::uint8_t> rgb(3 * width * height);
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[3 * (r * width + x) + c] = in[in_offset + r * in_stride + bytes * x + places[layout][1 + c]];
    const subsampled_planes want =
        subsampled_model(rgb.data(), width, height, 3 * width, halved ? 2 : 1, two_rows ? 2 : 1);
    const auto check = [&](const std::uint8_t* area, std::size_t area_bytes, std::size_t rows, std::size_t row_bytes,
                           std::size_t row_stride, auto expected) {
        for (std::size_t k = 0; k < area_bytes; ++k) {
            const std::size_t r = row_stride ? k / row_stride : rows, x = row_stride ? k % row_stride : 0;
            const bool inside = !rejected && !empty && r < rows && x < row_bytes;
            if (inside ? area[k] != expected(r, x) : area[k] != 0xEE)
                std::abort();
        }
    };
    check(out.data(), 1, 0, 0, 1, [](std::size_t, std::size_t) { return 0; });
    check(y, y_bytes - 1, height, width, y_stride, [&](std::size_t r, std::size_t x) { return want.y[r * width + x]; });
    if (nv12) {
        check(cb, 2 * c_bytes, ch, 2 * cw, c_stride,
              [&](std::size_t r, std::size_t x) { return (x % 2 ? want.cr : want.cb)[r * cw + x / 2]; });
    } else {
        check(cb, c_bytes, ch, cw, c_stride, [&](std::size_t r, std::size_t x) { return want.cb[r * cw + x]; });
        check(cr, c_bytes, ch, cw, c_stride, [&](std::size_t r, std::size_t x) { return want.cr[r * cw + x]; });
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    if (data[3] & 2)
        return fuzz_image(data, size);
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
