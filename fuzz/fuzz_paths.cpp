// Every conversion path against the portable one on the same bytes, with a
// size and an overlap of the areas taken from the input: the paths must
// leave the same bytes everywhere in the shared memory, and write the same
// planes, each with plain stores and with streaming ones.
#include "block_geometry.h"
#include "dispatch/rbg2ycbcr_paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const auto paths = conversion_paths();
    // A vector past the blocks that the widest path converts at once.
    static const int reach = static_cast<int>(block_bytes) * widest_blocks() + static_cast<int>(vector_bytes);
    const int shift = 16 * (data[0] % (2 * reach / 16 + 1)) - reach;
    const int rgb_size = static_cast<int>((size - 2) * 7 % 1200) + data[1] % 16;
    // Room for every block the size reaches, on both sides of the input.
    const std::size_t blocks = blocks_for_size(rgb_size);
    const std::size_t span = reach + block_bytes * blocks + reach + vector_bytes;
    const auto fill = [&](std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = data[2 + i % (size - 2)] ^ static_cast<std::uint8_t>(i * 31);
    };
    std::vector<std::vector<std::uint8_t>> results;
    for (const conversion_path& path : paths) {
        std::vector<u8x16> memory(span / 16 + 1), planes(3 * blocks + 1);
        auto* bytes = reinterpret_cast<std::uint8_t*>(memory.data());
        fill(bytes, span);
        path.convert(memory.data() + reach / 16, rgb_size, memory.data() + (reach + shift) / 16);
        results.emplace_back(bytes, bytes + span);
        // The block form with streaming stores, over the same overlap.
        fill(bytes, span);
        path.convert_streaming(memory.data() + reach / 16, rgb_size, memory.data() + (reach + shift) / 16);
        results.back().insert(results.back().end(), bytes, bytes + span);

        fill(bytes, span);
        auto* plane_bytes = reinterpret_cast<std::uint8_t*>(planes.data());
        std::memset(plane_bytes, 0xA5, planes.size() * 16);
        path.convert_planes(memory.data(), rgb_size, planes.data(), planes.data() + blocks, planes.data() + 2 * blocks);
        results.back().insert(results.back().end(), plane_bytes, plane_bytes + planes.size() * 16);
        // And with the streaming stores of planes beyond the cache.
        std::memset(plane_bytes, 0xA5, planes.size() * 16);
        path.convert_planes_streaming(memory.data(), rgb_size, planes.data(), planes.data() + blocks,
                                      planes.data() + 2 * blocks);
        results.back().insert(results.back().end(), plane_bytes, plane_bytes + planes.size() * 16);
    }
    for (const auto& r : results)
        if (r != results.back()) // the last path is the portable one
            std::abort();
    return 0;
}
