// x86: the routine built for the portable, SSSE3 and AVX2 backends, and the
// choice among them, made once from what the processor reports.  This file
// is built for the x86-64 baseline; only the paths' own files use SSSE3 or
// AVX2 instructions.
#include "rbg2ycbcr_paths.h"

#include <cstdint>

namespace vector_ops {
namespace portable {
void RGB2YCbCr(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
}
namespace ssse3 {
void RGB2YCbCr(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
}
namespace avx2 {
// Converts only whole pairs of blocks.
void RGB2YCbCr(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
}
} // namespace vector_ops

namespace {

// Two blocks at a time read the second block before the first block is
// written.  That changes the result only where the first block's output
// overwrites the second block's input: when the output area begins 16 to 80
// bytes above the input area.  There the blocks go one at a time.  Otherwise
// the pairs go wide and a last odd block goes through the SSSE3 path.
void avx2_path(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    const auto distance = reinterpret_cast<std::uintptr_t>(YCC_ptr) - reinterpret_cast<std::uintptr_t>(RGB_ptr);
    if (distance - 16 <= 64) {
        vector_ops::ssse3::RGB2YCbCr(RGB_ptr, RGB_size, YCC_ptr);
        return;
    }
    const std::uint32_t vectors = static_cast<std::uint32_t>(RGB_size) >> 4;
    const std::uint32_t blocks = (vectors + 2) / 3;
    const std::uint32_t paired = blocks / 2 * 2;
    vector_ops::avx2::RGB2YCbCr(RGB_ptr, RGB_size, YCC_ptr);
    if (paired < blocks)
        vector_ops::ssse3::RGB2YCbCr(RGB_ptr + 3 * paired, RGB_size - static_cast<int>(48 * paired),
                                     YCC_ptr + 3 * paired);
}

} // namespace

std::span<const conversion_path> conversion_paths()
{
    static const conversion_path paths[] = {
        {"avx2", avx2_path},
        {"ssse3", vector_ops::ssse3::RGB2YCbCr},
        {"portable", vector_ops::portable::RGB2YCbCr},
    };
    static const int best = __builtin_cpu_supports("avx2") ? 0 : __builtin_cpu_supports("ssse3") ? 1 : 2;
    return std::span(paths).subspan(best);
}

void RGB2YCbCr(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    static const auto convert = conversion_paths().front().convert;
    convert(RGB_ptr, RGB_size, YCC_ptr);
}
