/*
 * Makes input pixels by repeating a payload, and judges a conversion's output byte by byte. The
 * judge repacks the image as tight RGB, has subsampled_model work out the expected planes from it,
 * then walks the output buffer, so a changed byte in a row's padding fails just as a wrong sample
 * does. The two functions share no state.
 */
#include "image_model.h"

#include "../tests/support.h"

#include <vector>

void fill_image(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> payload, bool mixed, std::uint64_t seed)
{
    // A xorshift state of zero would stay zero and mix nothing in, so the lowest bit is forced on;
    // seeds 4 and 5 therefore give the same stream.
    std::uint64_t state = seed | 1;
    for (std::size_t k = 0, p = 0; k < bytes.size(); ++k, p = p + 1 == payload.size() ? 0 : p + 1) {
        std::uint8_t mix = 0;
        if (mixed) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            mix = static_cast<std::uint8_t>(state >> 24);
        }
        bytes[k] = (payload.empty() ? 0 : payload[p]) ^ mix;
    }
}

bool holds_model(const image_pixels& image, std::span<const std::uint8_t> buffer, const plane_area (&areas)[3],
                 bool written, std::uint8_t untouched)
{
    const std::size_t width = image.width, height = image.height;
    std::vector<std::uint8_t> rgb(3 * width * height);
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[3 * (r * width + x) + c] = image.pixels[r * image.stride + image.bytes * x + image.places[c]];
    const subsampled_planes want = subsampled_model(rgb.data(), width, height, 3 * width, image.across, image.down);
    const std::size_t cw = want.chroma_width, ch = want.chroma_height;
    // An empty image has no samples, so its whole buffer must stay untouched.
    written = written && width != 0 && height != 0;
    const auto check = [&](const plane_area& area, std::size_t rows, std::size_t row_bytes, auto expected) {
        for (std::size_t k = area.from; k < area.to; ++k) {
            const std::uint8_t* const byte = buffer.data() + k;
            const bool before = byte < area.plane || area.stride == 0; // 0 for an empty image's
            const std::size_t offset = before ? 0 : byte - area.plane;
            // With a stride of 10 and 8 sample bytes a row, offset 27 is row 2, byte 7, a sample;
            // offset 28 is padding. Bytes before the plane get r = rows, which counts as outside.
            const std::size_t r = before ? rows : offset / area.stride, x = before ? 0 : offset % area.stride;
            if (written && r < rows && x < row_bytes ? *byte != expected(r, x) : *byte != untouched)
                return false;
        }
        return true;
    };
    const auto outside = [](std::size_t, std::size_t) { return 0; };
    // NV12 has two planes, so the third area is not read.
    const std::size_t first = areas[0].from, last = image.nv12 ? areas[1].to : areas[2].to;
    bool same = check({0, first, buffer.data(), 1}, 0, 0, outside) &&
        check({last, buffer.size(), buffer.data(), 1}, 0, 0, outside) &&
        check(areas[0], height, width, [&](std::size_t r, std::size_t x) { return want.y[r * width + x]; });
    if (image.nv12)
        return same && check(areas[1], ch, 2 * cw, [&](std::size_t r, std::size_t x) {
                   // Even bytes are Cb and odd ones Cr: byte 5 of a row is Cr sample 2.
                   return (x % 2 ? want.cr : want.cb)[r * cw + x / 2];
               });
    return same && check(areas[1], ch, cw, [&](std::size_t r, std::size_t x) { return want.cb[r * cw + x]; }) &&
        check(areas[2], ch, cw, [&](std::size_t r, std::size_t x) { return want.cr[r * cw + x]; });
}
