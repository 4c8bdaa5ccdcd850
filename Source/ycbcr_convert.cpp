#include "ycbcr_convert.h"

#include "rbg2ycbcr.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Pixels converted per call of the routine: 64 blocks, 3 KiB each way, so
// that the scratch areas stay in the first-level cache.
constexpr std::size_t chunk_blocks = 64;
constexpr std::size_t chunk_pixels = 16 * chunk_blocks;

// The planes are written faster than the hardware prefetcher alone brings
// their lines in, so each store asks for the line this far ahead.
constexpr std::size_t prefetch_distance = 2048;

// Blocks per call where the routine works on the caller's buffers directly:
// 48 MiB of input, well within its int size.
constexpr std::size_t direct_blocks = std::size_t{1} << 20;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

bool overlap(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    const auto a0 = reinterpret_cast<std::uintptr_t>(a.data()), b0 = reinterpret_cast<std::uintptr_t>(b.data());
    return !a.empty() && !b.empty() && a0 < b0 + b.size() && b0 < a0 + a.size();
}

std::size_t pixel_count(std::span<const std::uint8_t> rgb)
{
    if (rgb.size() % 3 != 0)
        throw std::invalid_argument("RGB input of " + std::to_string(rgb.size()) +
                                    " bytes is not a whole number of 3-byte pixels");
    return rgb.size() / 3;
}

void require_size(const char* what, std::span<const std::uint8_t> out, std::size_t needed, std::size_t pixels)
{
    if (out.size() < needed)
        throw std::invalid_argument(std::string(what) + " holds " + std::to_string(out.size()) + " bytes; " +
                                    std::to_string(pixels) + " pixels need " + std::to_string(needed));
}

// Converts the pixels chunk by chunk and hands each chunk's blocks to
// `take(first pixel, pixel count, blocks)`.  Whole aligned chunks go to the
// routine as they are; others are copied to an aligned area first, the
// last partial block padded with black (zero) pixels.
template <class Take>
void convert_chunks(std::span<const std::uint8_t> rgb, u8x16* out, Take take)
{
    alignas(16) u8x16 in[3 * chunk_blocks];
    const std::size_t pixels = rgb.size() / 3;
    for (std::size_t first = 0; first < pixels; first += chunk_pixels) {
        const std::size_t count = std::min(chunk_pixels, pixels - first);
        const std::size_t bytes = 3 * count, blocks = (count + 15) / 16;
        const std::uint8_t* source = rgb.data() + 3 * first;
        const u8x16* blocks_in = reinterpret_cast<const u8x16*>(source);
        if (!aligned(source) || count % 16 != 0) {
            auto* scratch = reinterpret_cast<std::uint8_t*>(in);
            std::memcpy(scratch, source, bytes);
            std::memset(scratch + bytes, 0, 48 * blocks - bytes);
            blocks_in = in;
        }
        RGB2YCbCr(blocks_in, static_cast<int>(48 * blocks), out);
        take(first, count, reinterpret_cast<const std::uint8_t*>(out));
    }
}

} // namespace

void rgb_to_planes(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> y, std::span<std::uint8_t> cb,
                   std::span<std::uint8_t> cr)
{
    const std::size_t pixels = pixel_count(rgb);
    require_size("the Y plane", y, pixels, pixels);
    require_size("the Cb plane", cb, pixels, pixels);
    require_size("the Cr plane", cr, pixels, pixels);
    y = y.first(pixels), cb = cb.first(pixels), cr = cr.first(pixels);
    for (auto [plane, name] : {std::pair{y, "Y"}, std::pair{cb, "Cb"}, std::pair{cr, "Cr"}})
        if (overlap(plane, rgb))
            throw std::invalid_argument(std::string("the ") + name + " plane overlaps the RGB input");
    // Overlapping planes would hold whichever store came last, and the paths
    // store in different orders.
    if (overlap(y, cb) || overlap(y, cr) || overlap(cb, cr))
        throw std::invalid_argument("the Y, Cb and Cr planes overlap");

    // Where the input and the planes are aligned, the whole blocks go to the
    // planes directly, and only the last partial block needs the scratch areas.
    std::size_t direct = 0;
    if (aligned(rgb.data()) && aligned(y.data()) && aligned(cb.data()) && aligned(cr.data()))
        for (const std::size_t whole = pixels / 16; direct < whole;) {
            const std::size_t blocks = std::min(direct_blocks, whole - direct);
            const auto at = [direct](std::span<std::uint8_t> plane) {
                return reinterpret_cast<u8x16*>(plane.data() + 16 * direct);
            };
            RGB2YCbCr_planes(reinterpret_cast<const u8x16*>(rgb.data() + 48 * direct), static_cast<int>(48 * blocks),
                             at(y), at(cb), at(cr));
            direct += blocks;
        }
    rgb = rgb.subspan(48 * direct), y = y.subspan(16 * direct), cb = cb.subspan(16 * direct), cr = cr.subspan(16 * direct);

    alignas(16) u8x16 out[3 * chunk_blocks];
    convert_chunks(rgb, out, [&](std::size_t first, std::size_t count, const std::uint8_t* blocks) {
        std::size_t done = 0;
        for (; done + 16 <= count; done += 16, blocks += 48) { // fixed-size copies inline
            if ((first + done) % 64 == 0) { // a line of each plane; a prefetch never faults
                __builtin_prefetch(y.data() + first + done + prefetch_distance, 1);
                __builtin_prefetch(cb.data() + first + done + prefetch_distance, 1);
                __builtin_prefetch(cr.data() + first + done + prefetch_distance, 1);
            }
            std::memcpy(&y[first + done], blocks, 16);
            std::memcpy(&cb[first + done], blocks + 16, 16);
            std::memcpy(&cr[first + done], blocks + 32, 16);
        }
        if (done < count) {
            std::memcpy(&y[first + done], blocks, count - done);
            std::memcpy(&cb[first + done], blocks + 16, count - done);
            std::memcpy(&cr[first + done], blocks + 32, count - done);
        }
    });
}

void rgb_to_blocks(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks)
{
    const std::size_t pixels = pixel_count(rgb);
    const std::size_t needed = block_layout_size(pixels);
    require_size("the block output", blocks, needed, pixels);
    blocks = blocks.first(needed);
    if (overlap(blocks, rgb) && blocks.data() != rgb.data())
        throw std::invalid_argument("the block output overlaps the RGB input without beginning where it does");

    // Each chunk is read whole before its blocks are written, so converting
    // in place is safe chunk by chunk.
    alignas(16) u8x16 out[3 * chunk_blocks];
    convert_chunks(rgb, out, [&](std::size_t first, std::size_t count, const std::uint8_t* converted) {
        std::memcpy(&blocks[first / 16 * 48], converted, (count + 15) / 16 * 48);
    });
}
