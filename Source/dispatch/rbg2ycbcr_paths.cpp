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
#include <type_traits>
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

// The forms of each pixel layout (planar and subsampled) likewise, a block
// being 16 pixels of the layout's bytes: the next narrower path takes the
// blocks left after the last whole step, each argument moved past those
// done, or the whole call where a path leaves a form to it (the forms over
// two rows, on a path whose two rows outgrow its registers).
template <int layout>
struct past_blocks {
    std::uint32_t done;
    const u8x16* operator()(const u8x16* RGB_ptr) const
    {
        return RGB_ptr + layout_block_vectors(pixel_layout(layout)) * done;
    }
    int operator()(int RGB_size) const
    {
        return RGB_size - static_cast<int>(vector_bytes * layout_block_vectors(pixel_layout(layout)) * done);
    }
    u8x16* operator()(u8x16* plane) const { return plane + done; }
    std::uint8_t* operator()(std::uint8_t* chroma_half_plane) const
    {
        return chroma_half_plane + chroma_block_bytes * done;
    }
};

template <auto form, std::size_t path, int layout, class... Args>
void convert_layout(Args... args)
{
    const auto own = (backends[path]->*form)[layout];
    int RGB_size = 0;
    (
        [&] {
            if constexpr (std::is_same_v<Args, int>)
                RGB_size = args;
        }(),
        ...);
    if constexpr (path + 1 < backend_count) {
        if (!own)
            return convert_layout<form, path + 1, layout>(args...);
    }
    own(args...);
    if constexpr (path + 1 < backend_count) {
        const std::uint32_t vectors = layout_block_vectors(pixel_layout(layout));
        const std::uint32_t blocks = (static_cast<std::uint32_t>(RGB_size) / vector_bytes + vectors - 1) / vectors;
        const std::uint32_t wide = static_cast<std::uint32_t>(backends[path]->blocks);
        const past_blocks<layout> past{blocks / wide * wide};
        if (past.done < blocks)
            convert_layout<form, path + 1, layout>(past(args)...);
    }
}

// A form's table of one function a layout.
template <auto form, std::size_t path, std::size_t... layout>
constexpr auto layout_table(std::index_sequence<layout...>)
{
    using function = std::remove_reference_t<decltype(conversion_path{}.*form)>;
    return std::array<std::remove_extent_t<function>, pixel_layouts>{convert_layout<form, path, int(layout)>...};
}

template <std::size_t path>
conversion_path make_path()
{
    constexpr auto layouts = std::make_index_sequence<pixel_layouts>();
    conversion_path p{backends[path]->name,
                      backends[path]->blocks,
                      convert<path, false>,
                      convert<path, true>,
                      convert_planes<path, false>,
                      convert_planes<path, true>,
                      {},
                      {},
                      {},
                      {},
                      {},
                      {},
                      {},
                      {}};
    std::ranges::copy(layout_table<&conversion_path::convert_422, path>(layouts), p.convert_422);
    std::ranges::copy(layout_table<&conversion_path::convert_420, path>(layouts), p.convert_420);
    std::ranges::copy(layout_table<&conversion_path::convert_nv12, path>(layouts), p.convert_nv12);
    std::ranges::copy(layout_table<&conversion_path::convert_layout_planes, path>(layouts), p.convert_layout_planes);
    std::ranges::copy(layout_table<&conversion_path::convert_layout_planes_streaming, path>(layouts),
                      p.convert_layout_planes_streaming);
    std::ranges::copy(layout_table<&conversion_path::convert_422_streaming, path>(layouts), p.convert_422_streaming);
    std::ranges::copy(layout_table<&conversion_path::convert_420_streaming, path>(layouts), p.convert_420_streaming);
    std::ranges::copy(layout_table<&conversion_path::convert_nv12_streaming, path>(layouts), p.convert_nv12_streaming);
    return p;
}

template <std::size_t... path>
auto make_paths(std::index_sequence<path...>)
{
    return std::array{make_path<path>()...};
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
