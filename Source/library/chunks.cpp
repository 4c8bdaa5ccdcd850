#include "library/chunks.h"

#include "block_geometry.h"
#include "rbg2ycbcr.h"

#include <algorithm>
#include <cstring>

namespace {

using rgb2ycbcr::internal::plane_spans;

// Pixels converted per call of the routine: 64 blocks, 3 KiB each way, so
// that the scratch areas stay in the first-level cache.
constexpr std::size_t chunk_blocks = 64;
constexpr std::size_t chunk_pixels = block_pixels * chunk_blocks;

// Blocks per call where the routine works on the caller's buffers directly:
// 48 MiB of input, well within its int size.
constexpr std::size_t direct_blocks = std::size_t{1} << 20;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % vector_bytes == 0; }

// Where the input and the output are aligned, the routine writes the whole
// blocks directly: `convert(in, size, first block)` converts a run of them,
// as many at once as the routine's int size holds.  Returns the blocks done.
template <class Convert>
std::size_t convert_aligned_blocks(std::span<const std::uint8_t> rgb, bool output_aligned, Convert convert)
{
    if (!aligned(rgb.data()) || !output_aligned)
        return 0;
    const std::size_t whole = rgb.size() / block_bytes;
    for (std::size_t done = 0; done < whole;) {
        const std::size_t blocks = std::min(direct_blocks, whole - done);
        convert(reinterpret_cast<const u8x16*>(rgb.data() + block_bytes * done), static_cast<int>(block_bytes * blocks),
                done);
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
void convert_through_scratch(std::span<const std::uint8_t> rgb, const plane_spans& out)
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
            if ((first + done) % cache_line_bytes == 0) { // a line of each plane; a prefetch never faults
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

void rgb2ycbcr::internal::convert_planes(std::span<const std::uint8_t> rgb, const plane_spans& out, bool streaming)
{
    const std::size_t pixels = rgb.size() / 3;
    const plane_spans cut{out.y.first(pixels), out.cb.first(pixels), out.cr.first(pixels)};
    const auto routine = streaming ? RGB2YCbCr_planes_streaming : RGB2YCbCr_planes;
    const auto to_planes = [&](const u8x16* in, int size, std::size_t first) {
        const auto at = [first](std::span<std::uint8_t> plane) {
            return reinterpret_cast<u8x16*>(plane.data() + vector_bytes * first);
        };
        routine(in, size, at(cut.y), at(cut.cb), at(cut.cr));
    };
    const bool planes_aligned = aligned(cut.y.data()) && aligned(cut.cb.data()) && aligned(cut.cr.data());
    const std::size_t direct = block_pixels * convert_aligned_blocks(rgb, planes_aligned, to_planes);
    convert_through_scratch(rgb.subspan(3 * direct),
                            {cut.y.subspan(direct), cut.cb.subspan(direct), cut.cr.subspan(direct)});
}

// The routine converts in place as well as to another area, and so does a
// chunk, which is read whole before its blocks are written.
void rgb2ycbcr::internal::convert_blocks(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks,
                                         bool streaming)
{
    const auto routine = streaming ? RGB2YCbCr_streaming : RGB2YCbCr;
    const auto to_blocks = [&](const u8x16* in, int size, std::size_t first) {
        routine(in, size, reinterpret_cast<u8x16*>(blocks.data() + block_bytes * first));
    };
    const std::size_t direct = convert_aligned_blocks(rgb, aligned(blocks.data()), to_blocks);
    const auto rest = blocks.subspan(block_bytes * direct);
    alignas(vector_bytes) u8x16 out[block_vectors * chunk_blocks];
    convert_chunks(rgb.subspan(block_bytes * direct), out,
                   [&](std::size_t first, std::size_t count, const std::uint8_t* converted) {
                       std::memcpy(&rest[first / block_pixels * block_bytes], converted,
                                   block_bytes * blocks_for_pixels(count));
                   });
}
