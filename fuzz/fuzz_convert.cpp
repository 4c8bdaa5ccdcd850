// The checked entry points with lengths, offsets and output sizes taken
// from the input: each either rejects the arguments, writing nothing, or
// converts every pixel as the per-pixel formula says and writes nothing
// else.  Half the inputs go to the image entry point, with the layout,
// chroma, width, height, every stride, the alignment and the threads drawn
// from them too.
#include "../tests/support.h"
#include "image_model.h"

#include "library/streaming_choice.h"
#include "library/thread_pool.h"

#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Where each layout keeps R, G and B, and its bytes a pixel.
constexpr int places[6][4] = {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3}, {4, 3, 2, 1}};

// The smallest frame of `bytes` a pixel (input and planes) that the entry
// point converts with streaming stores, 0 where that is too large to fuzz.
std::size_t streaming_pixels(std::size_t bytes)
{
    static const std::size_t threshold = [] {
        std::size_t low = 0, high = std::size_t{1} << 28; // the last-level cache's size lies between
        if (!rgb2ycbcr::internal::streams_past_cache(high))
            return std::size_t{0};
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            (rgb2ycbcr::internal::streams_past_cache(middle) ? high : low) = middle;
        }
        return high;
    }();
    const std::size_t pixels = threshold / bytes + 1;
    return pixels <= (std::size_t{6} << 20) ? pixels : 0;
}

// The size of image an input draws.  Most are small; now and then (by a
// hash of the whole input, which a mutation keeps only by chance, so that
// the costly inputs stay rare however often the fuzzer returns to one)
// rows wider than a chunk, a frame of several pieces for the threads, or
// one past the last-level cache.
enum class scale { small, wide_rows, frame, past_cache };

scale scale_of(const std::uint8_t* data, std::size_t size)
{
    if (size < 16)
        return scale::small;
    std::uint32_t hash = 2166136261u;
    for (std::size_t k = 0; k < size; ++k)
        hash = (hash ^ data[k]) * 16777619u;
    const std::uint32_t draw = hash % 262144;
    return draw == 0 ? scale::past_cache : draw < 32 ? scale::frame : draw % 64 == 0 ? scale::wide_rows : scale::small;
}

// An image of the drawn layout, size and strides, its pixels from the
// input, to planes of the drawn chroma and strides, each row's padding and
// each area's slack checked untouched, the bytes against the model.
int fuzz_image(const std::uint8_t* data, std::size_t size)
{
    if (size < 12)
        return 0;
    const scale drawn = scale_of(data, size);
    const bool large = drawn != scale::small;
    const int layout = data[4] % 6, bytes = places[layout][0];
    // The subsampled forms never stream.
    const int chroma = drawn == scale::past_cache ? YCBCR_FORMAT_I444 : data[5] % 4;
    std::size_t width = data[6] % 41, height = data[7] % 9;
    if (large) {
        const std::size_t past_cache = drawn == scale::past_cache ? streaming_pixels(bytes + 3) : 0;
        width = (past_cache ? 256 : 1) + (data[6] | data[12] << 8) % 4096;
        if (data[13] & 0x80) // whole blocks a row
            width = std::max<std::size_t>(16, width & ~std::size_t{15});
        const std::size_t pixels =
            past_cache ? past_cache + 16 * data[7] : piece_pixels * (2 + data[13] % 5) + 16 * data[7];
        height = drawn == scale::wide_rows ? 1 + data[7] % 8 : (pixels + width - 1) / width;
    }
    // Strides of at least a row's bytes, now and then one short of it; a
    // large image's often exactly a row's, so that it is one run.
    const bool packed = large && data[14] < 128;
    const auto stride = [packed](std::size_t row, std::uint8_t draw) {
        return packed ? row : draw == 255 ? row - (row > 0) : row + draw % 23;
    };
    const bool nv12 = chroma == YCBCR_FORMAT_NV12, halved = chroma != YCBCR_FORMAT_I444;
    const bool two_rows = chroma == YCBCR_FORMAT_I420 || nv12;
    const std::size_t cw = halved ? (width + 1) / 2 : width, ch = two_rows ? (height + 1) / 2 : height;
    const std::size_t in_stride = stride(bytes * width, data[8]), y_stride = stride(width, data[9]);
    const std::size_t c_stride = stride((nv12 ? 2 : 1) * cw, data[10]);
    // Offsets from 64-byte boundaries: the input's (a large image's often
    // none), and the planes' all none or each its own.
    const std::size_t in_offset = large && data[15] < 128 ? 0 : data[11] % 16;
    const bool planes_aligned = data[11] & 0x10;
    const std::size_t leads[3] = {planes_aligned ? 0u : 1u + (data[11] >> 5), planes_aligned ? 0u : data[11] >> 5 & 6,
                                  planes_aligned ? 0u : (data[11] >> 5) % 3 * 5};
    const std::span<const std::uint8_t> payload(data + 12, size - 12);
    std::vector<std::uint8_t> in_buffer(64 + in_offset + in_stride * height + 1);
    const std::size_t in_begin = (64 - reinterpret_cast<std::uintptr_t>(in_buffer.data()) % 64) % 64 + in_offset;
    std::uint8_t* const in = in_buffer.data() + in_begin;
    fill_image(std::span(in_buffer).subspan(in_begin), payload, large, size);
    // The areas of the planes, one after another from a 64-byte boundary.
    const std::size_t y_bytes = y_stride * height + 16, c_bytes = c_stride * ch + 16;
    const auto round_up = [](std::size_t n) { return (n + 63) / 64 * 64; };
    const std::size_t base_y = 0, base_cb = round_up(leads[0] + y_bytes),
                      base_cr = base_cb + round_up(leads[1] + c_bytes);
    const std::size_t total = base_cr + round_up(leads[2] + c_bytes);
    std::vector<std::uint8_t> out_buffer(total + 64, 0xEE);
    const std::size_t base = (64 - reinterpret_cast<std::uintptr_t>(out_buffer.data()) % 64) % 64;
    std::uint8_t* const y = out_buffer.data() + base + base_y + leads[0];
    std::uint8_t* const cb = out_buffer.data() + base + base_cb + leads[1];
    std::uint8_t* const cr = out_buffer.data() + base + base_cr + leads[2];
    const unsigned thread_counts[8] = {0, 1, 2, 3, 4, 6, 8, 15};
    const unsigned threads = large ? thread_counts[data[3] >> 5] : data[3] >> 4;
    bool rejected = false;
    try {
        rgb2ycbcr::convert({in, width, height, in_stride, rgb2ycbcr::layout(layout)},
                           {rgb2ycbcr::chroma(chroma), y, y_stride, cb, c_stride, nv12 ? nullptr : cr, c_stride},
                           threads);
    } catch (const std::invalid_argument&) {
        rejected = true;
    }
    const bool empty = width == 0 || height == 0;
    const bool valid = empty || (in_stride >= bytes * width && y_stride >= width && c_stride >= (nv12 ? 2 : 1) * cw);
    if (rejected == valid)
        std::abort();
    const image_pixels image{in,  width, height, in_stride, bytes, places[layout] + 1, halved ? 2 : 1, two_rows ? 2 : 1,
                             nv12};
    const plane_area areas[3] = {{base + base_y, base + base_cb, y, y_stride},
                                 {base + base_cb, base + (nv12 ? total : base_cr), cb, c_stride},
                                 {base + base_cr, base + total, cr, c_stride}};
    if (!holds_model(image, out_buffer, areas, !rejected, 0xEE))
        std::abort();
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
