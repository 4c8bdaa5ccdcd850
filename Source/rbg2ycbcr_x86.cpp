// x86: the routine built for the portable, SSSE3, AVX2 and AVX-512 backends,
// and the choice among them, made once from what the processor reports.
// This file is built for the x86-64 baseline; only the paths' own files use
// the wider instruction sets.
#include "rbg2ycbcr_paths.h"

#include <cstdint>

#define BACKEND_ENTRY_POINTS                                                                                  \
    void RGB2YCbCr(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);                                     \
    void RGB2YCbCr_planes(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);

// The AVX2 backend converts only whole pairs of blocks, the AVX-512 backend
// only whole groups of four.
namespace vector_ops {
namespace portable { BACKEND_ENTRY_POINTS }
namespace ssse3 { BACKEND_ENTRY_POINTS }
namespace avx2 { BACKEND_ENTRY_POINTS }
namespace avx512 { BACKEND_ENTRY_POINTS }
} // namespace vector_ops

namespace {

using convert_fn = void (*)(const u8x16*, int, u8x16*);
using planes_fn = void (*)(const u8x16*, int, u8x16*, u8x16*, u8x16*);

std::uint32_t blocks_of(int RGB_size) { return (static_cast<std::uint32_t>(RGB_size) / 16 + 2) / 3; }

// A backend that carries `wide` blocks reads them all before it writes any.
// That changes a result only where one block's output overwrites the input
// of a later block in the same step: when the output area begins 16 to
// 48 * wide - 16 bytes above the input area.  There the next narrower path
// converts everything; elsewhere it takes the blocks left after the last
// whole step.
template <std::uint32_t wide, convert_fn wide_convert, convert_fn narrower>
void wide_path(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    const auto distance = reinterpret_cast<std::uintptr_t>(YCC_ptr) - reinterpret_cast<std::uintptr_t>(RGB_ptr);
    if (distance - 16 <= 48 * wide - 32) {
        narrower(RGB_ptr, RGB_size, YCC_ptr);
        return;
    }
    const std::uint32_t blocks = blocks_of(RGB_size), done = blocks / wide * wide;
    wide_convert(RGB_ptr, RGB_size, YCC_ptr);
    if (done < blocks)
        narrower(RGB_ptr + 3 * done, RGB_size - static_cast<int>(48 * done), YCC_ptr + 3 * done);
}

// Planes never overlap the input, so only the last blocks are left over.
template <std::uint32_t wide, planes_fn wide_convert, planes_fn narrower>
void wide_planes(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr)
{
    const std::uint32_t blocks = blocks_of(RGB_size), done = blocks / wide * wide;
    wide_convert(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
    if (done < blocks)
        narrower(RGB_ptr + 3 * done, RGB_size - static_cast<int>(48 * done), Y_ptr + done, Cb_ptr + done,
                 Cr_ptr + done);
}

namespace ops = vector_ops;
constexpr convert_fn avx2_path = wide_path<2, ops::avx2::RGB2YCbCr, ops::ssse3::RGB2YCbCr>;
constexpr convert_fn avx512_path = wide_path<4, ops::avx512::RGB2YCbCr, avx2_path>;
constexpr planes_fn avx2_planes = wide_planes<2, ops::avx2::RGB2YCbCr_planes, ops::ssse3::RGB2YCbCr_planes>;
constexpr planes_fn avx512_planes = wide_planes<4, ops::avx512::RGB2YCbCr_planes, avx2_planes>;

} // namespace

std::span<const conversion_path> conversion_paths()
{
    static const conversion_path paths[] = {
        {"avx512", avx512_path, avx512_planes},
        {"avx2", avx2_path, avx2_planes},
        {"ssse3", ops::ssse3::RGB2YCbCr, ops::ssse3::RGB2YCbCr_planes},
        {"portable", ops::portable::RGB2YCbCr, ops::portable::RGB2YCbCr_planes},
    };
    static const int best = __builtin_cpu_supports("avx512bw") ? 0
                            : __builtin_cpu_supports("avx2")   ? 1
                            : __builtin_cpu_supports("ssse3")  ? 2
                                                               : 3;
    return std::span(paths).subspan(best);
}

void RGB2YCbCr(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    static const auto convert = conversion_paths().front().convert;
    convert(RGB_ptr, RGB_size, YCC_ptr);
}

void RGB2YCbCr_planes(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr)
{
    static const auto convert = conversion_paths().front().convert_planes;
    convert(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
}
