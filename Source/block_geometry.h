// The routine's unit of work, named once for the routine, the paths, the
// checked entry point, the command and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

// A block is three vectors: sixteen pixels of R, G, B in, sixteen Y, Cb
// and Cr out.
inline constexpr int vector_bytes = 16;
inline constexpr int block_vectors = 3;
inline constexpr int block_pixels = 16;
inline constexpr int block_bytes = block_vectors * vector_bytes;

// Chroma subsampled across a row takes half a vector a block: eight Cb and
// eight Cr, each the mean of a pair of pixels.
inline constexpr int chroma_block_bytes = block_pixels / 2;

// The blocks that RGB2YCbCr converts for RGB_size bytes: the whole vectors
// counted, rounded up to blocks.
constexpr std::uint32_t blocks_for_size(int RGB_size)
{
    return (static_cast<std::uint32_t>(RGB_size) / vector_bytes + block_vectors - 1) / block_vectors;
}

// The blocks that hold `pixels` pixels, the last one padded.
// Rounded up without adding first, which would wrap near SIZE_MAX.
constexpr std::size_t blocks_for_pixels(std::size_t pixels)
{
    return pixels / block_pixels + (pixels % block_pixels != 0);
}

// Bytes that the block layout needs for `pixels` pixels; SIZE_MAX where
// that is more than a size_t holds, never a multiple of 48.
constexpr std::size_t block_layout_bytes(std::size_t pixels)
{
    const std::size_t blocks = blocks_for_pixels(pixels);
    return blocks > SIZE_MAX / block_bytes ? SIZE_MAX : blocks * block_bytes;
}

// A plane of the planar form holds one vector per block, so each plane
// begins at a multiple of 16 bytes where the routine can write it directly.
constexpr std::size_t plane_stride(std::size_t pixels) { return blocks_for_pixels(pixels) * vector_bytes; }

// Memory moves in lines of 64 bytes on the processors built for, and the
// widest streaming stores take a whole line.
inline constexpr std::size_t cache_line_bytes = 64;

// The lines that `bytes` bytes take, the last one in part.
constexpr std::size_t cache_lines(std::size_t bytes)
{
    return bytes / cache_line_bytes + (bytes % cache_line_bytes != 0);
}

// Frames convert faster than the hardware prefetcher alone brings their
// lines in, so loads and stores ask for the line this far ahead.  A
// prefetch has no effect on results and never faults.
inline constexpr int prefetch_distance = 2048;
