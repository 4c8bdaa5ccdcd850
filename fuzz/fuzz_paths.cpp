// Every conversion path against the portable one on the same bytes, with a
// size and an overlap of the areas taken from the input: the paths must
// leave the same bytes everywhere in the shared memory.
#include "rbg2ycbcr_paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const auto paths = conversion_paths();
    const int shift = 16 * (data[0] % 13) - 96;  // output at input - 96 ... + 96
    const int rgb_size = static_cast<int>((size - 2) * 7 % 1200) + data[1] % 16;
    // Room for every block the size reaches, on both sides of the input.
    const std::size_t blocks = ((static_cast<std::uint32_t>(rgb_size) >> 4) + 2) / 3;
    const std::size_t span = 96 + 48 * blocks + 96 + 16;
    std::vector<std::vector<std::uint8_t>> results;
    for (const conversion_path& path : paths) {
        std::vector<u8x16> memory(span / 16 + 1);
        auto* bytes = reinterpret_cast<std::uint8_t*>(memory.data());
        for (std::size_t i = 0; i < span; ++i)
            bytes[i] = data[2 + i % (size - 2)] ^ static_cast<std::uint8_t>(i * 31);
        path.convert(memory.data() + 6, rgb_size, memory.data() + 6 + shift / 16);
        results.emplace_back(bytes, bytes + span);
    }
    for (const auto& r : results)
        if (r != results.back()) // the last path is the portable one
            std::abort();
    return 0;
}
