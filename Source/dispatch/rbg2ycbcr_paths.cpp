// The choice among the backends of a build with several paths, made once
// from what the processor reports, and the paths as tests and benchmarks
// see them.  This file is built for the processor's baseline; only the
// backends' own objects use wider instruction sets.
#include "dispatch/rbg2ycbcr_paths.h"

#include "backend_list.h"
#include "block_geometry.h"
#include "pixel_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#if defined(FOR_EACH_BACKEND)

// Each backend's own routine, as its object defines it.
#define DECLARE_BACKEND(name, runs_here, features)                                                                     \
    namespace vector_ops::name {                                                                                       \
    extern const conversion_path backend;                                                                              \
    }
FOR_EACH_BACKEND(DECLARE_BACKEND)

namespace {

#define BACKEND_ENTRY(name, runs_here, features) &vector_ops::name::backend,
constexpr const conversion_path* backends[] = {FOR_EACH_BACKEND(BACKEND_ENTRY)};
constexpr std::size_t backend_count = std::size(backends);

#define BACKEND_TEST(name, runs_here, features) +[] { return bool(runs_here); },
bool (*const backend_runs_here[])() = {FOR_EACH_BACKEND(BACKEND_TEST)};

// A backend that carries several blocks reads them all before it writes
// any.  That changes a result only where one block's output overwrites the
// input of a later block in the same step: when the output area begins 16
// to block_bytes * blocks - 16 bytes above the input area.  There the next
// narrower path converts everything; elsewhere it takes the blocks left
// after the last whole step.
template <std::size_t path, bool streaming>
void convert(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    const conversion_path& own = *backends[path];
    const auto own_convert = streaming ? own.convert_streaming : own.convert;
    if constexpr (path + 1 < backend_count) {
        if (own.blocks > 1) {
            const std::uint32_t wide = static_cast<std::uint32_t>(own.blocks);
            const auto distance = reinterpret_cast<std::uintptr_t>(YCC_ptr) - reinterpret_cast<std::uintptr_t>(RGB_ptr);
            if (distance - vector_bytes <= block_bytes * wide - 2 * vector_bytes) {
                convert<path + 1, streaming>(RGB_ptr, RGB_size, YCC_ptr);
                return;
            }
            const std::uint32_t blocks = blocks_for_size(RGB_size), done = blocks / wide * wide;
            own_convert(RGB_ptr, RGB_size, YCC_ptr);
            if (done < blocks)
                convert<path + 1, streaming>(RGB_ptr + block_vectors * done,
                                             RGB_size - static_cast<int>(block_bytes * done),
                                             YCC_ptr + block_vectors * done);
            return;
        }
    }
    own_convert(RGB_ptr, RGB_size, YCC_ptr);
}

// Planes never overlap the input, so only the last blocks are left over.
template <std::size_t path, bool streaming>
void convert_planes(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr)
{
    const conversion_path& own = *backends[path];
    (streaming ? own.convert_planes_streaming : own.convert_planes)(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
    if constexpr (path + 1 < backend_count) {
        const std::uint32_t wide = static_cast<std::uint32_t>(own.blocks);
        const std::uint32_t blocks = blocks_for_size(RGB_size), done = blocks / wide * wide;
        if (done < blocks)
            convert_planes<path + 1, streaming>(RGB_ptr + block_vectors * done,
                                                RGB_size - static_cast<int>(block_bytes * done), Y_ptr + done,
                                                Cb_ptr + done, Cr_ptr + done);
    }
}

// The subsampled forms of each layout likewise: the blocks that the next
// narrower path takes from, where any are left.
template <int layout>
std::uint32_t layout_blocks(int RGB_size)
{
    const std::uint32_t vectors = layout_block_vectors(pixel_layout(layout));
    return (static_cast<std::uint32_t>(RGB_size) / vector_bytes + vectors - 1) / vectors;
}

template <std::size_t path, int layout>
std::uint32_t whole_steps_end(int RGB_size)
{
    const std::uint32_t wide = static_cast<std::uint32_t>(backends[path]->blocks);
    return layout_blocks<layout>(RGB_size) / wide * wide;
}

template <int layout>
int bytes_after(int RGB_size, std::uint32_t blocks)
{
    return RGB_size - static_cast<int>(vector_bytes * layout_block_vectors(pixel_layout(layout)) * blocks);
}

template <std::size_t path, int layout>
void convert_422(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    backends[path]->convert_422[layout](RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
    if constexpr (path + 1 < backend_count) {
        const std::uint32_t done = whole_steps_end<path, layout>(RGB_size);
        const std::uint32_t vectors = layout_block_vectors(pixel_layout(layout));
        if (done < layout_blocks<layout>(RGB_size))
            convert_422<path + 1, layout>(RGB_ptr + vectors * done, bytes_after<layout>(RGB_size, done), Y_ptr + done,
                                          Cb_ptr + chroma_block_bytes * done, Cr_ptr + chroma_block_bytes * done);
    }
}

template <std::size_t path, int layout>
void convert_420(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Y_next_ptr,
                 std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    // A path may leave the forms over two rows to the next narrower one.
    if constexpr (path + 1 < backend_count)
        if (!backends[path]->convert_420[layout])
            return convert_420<path + 1, layout>(RGB_ptr, RGB_next_ptr, RGB_size, Y_ptr, Y_next_ptr, Cb_ptr, Cr_ptr);
    backends[path]->convert_420[layout](RGB_ptr, RGB_next_ptr, RGB_size, Y_ptr, Y_next_ptr, Cb_ptr, Cr_ptr);
    if constexpr (path + 1 < backend_count) {
        const std::uint32_t done = whole_steps_end<path, layout>(RGB_size);
        const std::uint32_t vectors = layout_block_vectors(pixel_layout(layout));
        if (done < layout_blocks<layout>(RGB_size))
            convert_420<path + 1, layout>(RGB_ptr + vectors * done, RGB_next_ptr + vectors * done,
                                          bytes_after<layout>(RGB_size, done), Y_ptr + done, Y_next_ptr + done,
                                          Cb_ptr + chroma_block_bytes * done, Cr_ptr + chroma_block_bytes * done);
    }
}

template <std::size_t path, int layout>
void convert_nv12(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Y_next_ptr,
                  u8x16* CbCr_ptr)
{
    // A path may leave the forms over two rows to the next narrower one.
    if constexpr (path + 1 < backend_count)
        if (!backends[path]->convert_nv12[layout])
            return convert_nv12<path + 1, layout>(RGB_ptr, RGB_next_ptr, RGB_size, Y_ptr, Y_next_ptr, CbCr_ptr);
    backends[path]->convert_nv12[layout](RGB_ptr, RGB_next_ptr, RGB_size, Y_ptr, Y_next_ptr, CbCr_ptr);
    if constexpr (path + 1 < backend_count) {
        const std::uint32_t done = whole_steps_end<path, layout>(RGB_size);
        const std::uint32_t vectors = layout_block_vectors(pixel_layout(layout));
        if (done < layout_blocks<layout>(RGB_size))
            convert_nv12<path + 1, layout>(RGB_ptr + vectors * done, RGB_next_ptr + vectors * done,
                                           bytes_after<layout>(RGB_size, done), Y_ptr + done, Y_next_ptr + done,
                                           CbCr_ptr + done);
    }
}

// The planar form of each pixel layout, whose blocks are 16 pixels of its
// bytes, likewise.
template <std::size_t path, int layout>
void convert_layout_planes(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr)
{
    const conversion_path& own = *backends[path];
    own.convert_layout_planes[layout](RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
    if constexpr (path + 1 < backend_count) {
        const std::uint32_t vectors = layout_block_vectors(pixel_layout(layout));
        const std::uint32_t wide = static_cast<std::uint32_t>(own.blocks);
        const std::uint32_t blocks = (static_cast<std::uint32_t>(RGB_size) / vector_bytes + vectors - 1) / vectors;
        const std::uint32_t done = blocks / wide * wide;
        if (done < blocks)
            convert_layout_planes<path + 1, layout>(RGB_ptr + vectors * done,
                                                    RGB_size - static_cast<int>(vector_bytes * vectors * done),
                                                    Y_ptr + done, Cb_ptr + done, Cr_ptr + done);
    }
}

static_assert(pixel_layouts == 6, "one planar form below for each layout");
template <std::size_t... path>
auto make_paths(std::index_sequence<path...>)
{
    return std::array{conversion_path{backends[path]->name,
                                      backends[path]->blocks,
                                      convert<path, false>,
                                      convert<path, true>,
                                      convert_planes<path, false>,
                                      convert_planes<path, true>,
                                      {convert_422<path, 0>, convert_422<path, 1>, convert_422<path, 2>,
                                       convert_422<path, 3>, convert_422<path, 4>, convert_422<path, 5>},
                                      {convert_420<path, 0>, convert_420<path, 1>, convert_420<path, 2>,
                                       convert_420<path, 3>, convert_420<path, 4>, convert_420<path, 5>},
                                      {convert_nv12<path, 0>, convert_nv12<path, 1>, convert_nv12<path, 2>,
                                       convert_nv12<path, 3>, convert_nv12<path, 4>, convert_nv12<path, 5>},
                                      {convert_layout_planes<path, 0>, convert_layout_planes<path, 1>,
                                       convert_layout_planes<path, 2>, convert_layout_planes<path, 3>,
                                       convert_layout_planes<path, 4>, convert_layout_planes<path, 5>}}...};
}

} // namespace

std::span<const conversion_path> built_paths()
{
    static const auto paths = make_paths(std::make_index_sequence<backend_count>());
    return paths;
}

std::span<const conversion_path> conversion_paths()
{
    static const std::size_t best = [] {
        std::size_t k = 0;
        while (k + 1 < backend_count && !backend_runs_here[k]())
            ++k;
        return k;
    }();
    return built_paths().subspan(best);
}

void RGB2YCbCr(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    static const auto convert = conversion_paths().front().convert;
    convert(RGB_ptr, RGB_size, YCC_ptr);
}

void RGB2YCbCr_streaming(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    static const auto convert = conversion_paths().front().convert_streaming;
    convert(RGB_ptr, RGB_size, YCC_ptr);
}

void RGB2YCbCr_planes(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr)
{
    static const auto convert = conversion_paths().front().convert_planes;
    convert(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
}

void RGB2YCbCr_planes_streaming(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr)
{
    static const auto convert = conversion_paths().front().convert_planes_streaming;
    convert(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
}

void RGB2YCbCr_422(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    static const auto convert = conversion_paths().front().convert_422[0];
    convert(RGB_ptr, RGB_size, Y_ptr, Cb_ptr, Cr_ptr);
}

void RGB2YCbCr_420(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Y_next_ptr,
                   std::uint8_t* Cb_ptr, std::uint8_t* Cr_ptr)
{
    static const auto convert = conversion_paths().front().convert_420[0];
    convert(RGB_ptr, RGB_next_ptr, RGB_size, Y_ptr, Y_next_ptr, Cb_ptr, Cr_ptr);
}

void RGB2YCbCr_nv12(const u8x16* RGB_ptr, const u8x16* RGB_next_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Y_next_ptr,
                    u8x16* CbCr_ptr)
{
    static const auto convert = conversion_paths().front().convert_nv12[0];
    convert(RGB_ptr, RGB_next_ptr, RGB_size, Y_ptr, Y_next_ptr, CbCr_ptr);
}

#else

// A build with one backend: RGB2YCbCr is its only path.
extern const conversion_path backend;

std::span<const conversion_path> built_paths() { return {&backend, 1}; }
std::span<const conversion_path> conversion_paths() { return built_paths(); }

#endif

int widest_blocks()
{
    int widest = 1;
    for (const conversion_path& path : built_paths())
        widest = std::max(widest, path.blocks);
    return widest;
}
