#include "ycbcr_convert.h"

#include "block_geometry.h"
#include "rbg2ycbcr.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Pixels converted per call of the routine: 64 blocks, 3 KiB each way, so
// that the scratch areas stay in the first-level cache.
constexpr std::size_t chunk_blocks = 64;
constexpr std::size_t chunk_pixels = block_pixels * chunk_blocks;

// Blocks per call where the routine works on the caller's buffers directly:
// 48 MiB of input, well within its int size.
constexpr std::size_t direct_blocks = std::size_t{1} << 20;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % vector_bytes == 0; }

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

// The three planes, each cut to the pixels' length, that rgb_to_planes may
// write; throws for any argument it rejects.
struct planes {
    std::span<std::uint8_t> y, cb, cr;
};

planes checked_planes(std::span<const std::uint8_t> rgb, planes out)
{
    const std::size_t pixels = pixel_count(rgb);
    require_size("the Y plane", out.y, pixels, pixels);
    require_size("the Cb plane", out.cb, pixels, pixels);
    require_size("the Cr plane", out.cr, pixels, pixels);
    out = {out.y.first(pixels), out.cb.first(pixels), out.cr.first(pixels)};
    for (auto [plane, name] : {std::pair{out.y, "Y"}, std::pair{out.cb, "Cb"}, std::pair{out.cr, "Cr"}})
        if (overlap(plane, rgb))
            throw std::invalid_argument(std::string("the ") + name + " plane overlaps the RGB input");
    // Overlapping planes would hold whichever store came last, and the paths
    // store in different orders.
    if (overlap(out.y, out.cb) || overlap(out.y, out.cr) || overlap(out.cb, out.cr))
        throw std::invalid_argument("the Y, Cb and Cr planes overlap");
    return out;
}

// Where the input and the planes are aligned, the routine's planar form
// writes the whole blocks to the planes directly.  Returns the blocks done.
std::size_t convert_aligned_blocks(std::span<const std::uint8_t> rgb, const planes& out)
{
    if (!aligned(rgb.data()) || !aligned(out.y.data()) || !aligned(out.cb.data()) || !aligned(out.cr.data()))
        return 0;
    const std::size_t whole = rgb.size() / block_bytes;
    for (std::size_t done = 0; done < whole;) {
        const std::size_t blocks = std::min(direct_blocks, whole - done);
        const auto at = [done](std::span<std::uint8_t> plane) {
            return reinterpret_cast<u8x16*>(plane.data() + vector_bytes * done);
        };
        RGB2YCbCr_planes(reinterpret_cast<const u8x16*>(rgb.data() + block_bytes * done),
                         static_cast<int>(block_bytes * blocks), at(out.y), at(out.cb), at(out.cr));
        done += blocks;
    }
    return whole;
}

// Converts the pixels chunk by chunk and hands each chunk's blocks to
// `take(first pixel, pixel count, blocks)`.  Whole aligned chunks go to the
// routine as they are; others are copied to an aligned area first, the
// last partial block padded with black (zero) pixels.
template <class Take>
void convert_chunks(std::span<const std::uint8_t> rgb, u8x16* out, Take take)
{
    alignas(vector_bytes) u8x16 in[block_vectors * chunk_blocks];
    const std::size_t pixels = rgb.size() / 3;
    for (std::size_t first = 0; first < pixels; first += chunk_pixels) {
        const std::size_t count = std::min(chunk_pixels, pixels - first);
        const std::size_t bytes = 3 * count, blocks = blocks_for_pixels(count);
        const std::uint8_t* source = rgb.data() + 3 * first;
        const u8x16* blocks_in = reinterpret_cast<const u8x16*>(source);
        if (!aligned(source) || count % block_pixels != 0) {
            auto* scratch = reinterpret_cast<std::uint8_t*>(in);
            std::memcpy(scratch, source, bytes);
            std::memset(scratch + bytes, 0, block_bytes * blocks - bytes);
            blocks_in = in;
        }
        RGB2YCbCr(blocks_in, static_cast<int>(block_bytes * blocks), out);
        take(first, count, reinterpret_cast<const std::uint8_t*>(out));
    }
}

// The pixels that no whole aligned block covers, through the scratch areas,
// each block's three vectors copied to the planes.
void convert_through_scratch(std::span<const std::uint8_t> rgb, const planes& out)
{
    alignas(vector_bytes) u8x16 scratch[block_vectors * chunk_blocks];
    convert_chunks(rgb, scratch, [&](std::size_t first, std::size_t count, const std::uint8_t* blocks) {
        const auto copy = [&](std::size_t pixel, std::size_t n) {
            std::memcpy(&out.y[pixel], blocks, n);
            std::memcpy(&out.cb[pixel], blocks + vector_bytes, n);
            std::memcpy(&out.cr[pixel], blocks + 2 * vector_bytes, n);
        };
        std::size_t done = 0;
        for (; done + block_pixels <= count; done += block_pixels, blocks += block_bytes) {
            if ((first + done) % 64 == 0) { // a line of each plane; a prefetch never faults
                __builtin_prefetch(out.y.data() + first + done + prefetch_distance, 1);
                __builtin_prefetch(out.cb.data() + first + done + prefetch_distance, 1);
                __builtin_prefetch(out.cr.data() + first + done + prefetch_distance, 1);
            }
            copy(first + done, block_pixels); // fixed-size copies inline
        }
        if (done < count)
            copy(first + done, count - done);
    });
}

} // namespace

void rgb_to_planes(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> y, std::span<std::uint8_t> cb,
                   std::span<std::uint8_t> cr)
{
    const planes out = checked_planes(rgb, {y, cb, cr});
    const std::size_t direct = convert_aligned_blocks(rgb, out);
    const std::size_t pixels = block_pixels * direct;
    convert_through_scratch(rgb.subspan(3 * pixels),
                            {out.y.subspan(pixels), out.cb.subspan(pixels), out.cr.subspan(pixels)});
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
    alignas(vector_bytes) u8x16 out[block_vectors * chunk_blocks];
    convert_chunks(rgb, out, [&](std::size_t first, std::size_t count, const std::uint8_t* converted) {
        std::memcpy(&blocks[first / block_pixels * block_bytes], converted, block_bytes * blocks_for_pixels(count));
    });
}
