// Helpers shared by the tests: the bytes of a vector in memory, a seeded
// generator, and a per-pixel oracle.
#pragma once

#include "block_geometry.h"
#include "vector_types.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#if !defined(__wasi__)
#include <sys/mman.h>
#include <unistd.h>
#endif

using bytes16 = std::array<std::uint8_t, 16>;

inline bytes16 bytes_of(const u8x16& v)
{
    bytes16 bytes;
    std::memcpy(bytes.data(), &v, 16);
    return bytes;
}

// Bytes at a cache line's boundary, where the widest streaming stores take
// whole lines; zeroed, unlike the command's buffers.
struct aligned_bytes {
    struct alignas(cache_line_bytes) line {
        std::uint8_t bytes[cache_line_bytes];
    };
    std::vector<line> lines;
    explicit aligned_bytes(std::size_t size) : lines(cache_lines(size)) {}
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(lines.data()); }
    u8x16* at(std::size_t offset) { return reinterpret_cast<u8x16*>(data() + offset); }
};

// Memory between two inaccessible pages: any access before beginning() or
// past the end of ending(size) faults.  WebAssembly's memory has no pages
// to protect: there it is a page of slack on either side, and only a stray
// write shows, in the bytes that a test checks after an area.
#if defined(__wasi__)
struct guarded_area {
    static constexpr std::size_t page = 65536;
    std::vector<std::uint8_t> memory;
    explicit guarded_area(std::size_t size) : memory((size + page - 1) / page * page + 2 * page) {}
    std::uint8_t* beginning() { return memory.data() + page; }
    std::uint8_t* ending(std::size_t size) { return memory.data() + memory.size() - page - size; }
};
#else
struct guarded_area {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t length;
    std::uint8_t* base;
    explicit guarded_area(std::size_t size) : length((size + page - 1) / page * page + 2 * page)
    {
        void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            std::abort();
        base = static_cast<std::uint8_t*>(map);
        mprotect(base, page, PROT_NONE);
        mprotect(base + length - page, page, PROT_NONE);
    }
    guarded_area(const guarded_area&) = delete;
    guarded_area& operator=(const guarded_area&) = delete;
    ~guarded_area() { munmap(base, length); }
    std::uint8_t* beginning() { return base + page; }
    std::uint8_t* ending(std::size_t size) { return base + length - page - size; }
};
#endif

// The bytes of the file at `path`, through C's stdio (WebAssembly's C++
// library has no file streams); empty where it cannot be read.
inline std::string file_contents(const char* path)
{
    std::string bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, n);
        std::fclose(file);
    }
    return bytes;
}

// The names of a list of paths or of backends, in its order.
template <class List>
std::vector<std::string> names_of(const List& list)
{
    std::vector<std::string> names;
    for (const auto& item : list)
        names.push_back(item.name);
    return names;
}

// Whether `item`, one of a build's paths or backends, is among those the
// processor runs, told apart by a function each has of its own.
template <class T, class Function>
bool among(std::span<const T> runnable, const T& item, Function T::*own)
{
    return std::any_of(runnable.begin(), runnable.end(), [&](const T& other) { return other.*own == item.*own; });
}

// splitmix64: small, fast, and the same sequence on every build.
struct random_bits {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }
    std::int16_t half() { return static_cast<std::int16_t>(next() >> 48); }
};

// `size` seeded pseudo-random bytes.
inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed)
{
    random_bits rng{seed};
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = rng.byte();
    return bytes;
}

// FNV-1a over the output of `convert` (a path's RGB2YCbCr) for a
// pseudo-random megabyte: the digest that every path of every build must
// reproduce (tests/data/digest.txt, made by record_digest on the platform).
template <class Convert>
std::uint64_t digest_of_pseudo_random_blocks(Convert convert)
{
    constexpr std::size_t size = block_bytes * 21846; // about 1 MiB
    std::vector<u8x16> in(size / 16), out(size / 16);
    const std::vector<std::uint8_t> bytes = random_bytes(size, 2026);
    std::memcpy(in.data(), bytes.data(), size);
    convert(in.data(), static_cast<int>(size), out.data());
    std::uint64_t digest = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; ++i)
        digest = (digest ^ reinterpret_cast<const std::uint8_t*>(out.data())[i]) * 0x100000001B3ull;
    return digest;
}

struct ycc_pixel {
    std::uint8_t y, cb, cr;
    bool operator==(const ycc_pixel&) const = default;
};

// Pixel p's Y, Cb and Cr in the routine's block layout.
inline ycc_pixel block_layout_pixel(const std::uint8_t* blocks, std::size_t p)
{
    const std::uint8_t* block = blocks + p / block_pixels * block_bytes + p % block_pixels;
    return {block[0], block[vector_bytes], block[2 * vector_bytes]};
}

// The conversion of one pixel, written from the formula: each Q15 product
// rounded half up on its own, R then G then B, each sum clamped to 16 bits,
// the offset added with a clamp, and the result clamped to a byte.
struct channel_weights {
    std::int32_t r, g, b, offset;
};
inline constexpr channel_weights y_weights{8432, 16425, 3176, 16};
inline constexpr channel_weights cb_weights{-4818, -9527, 14345, 128};
inline constexpr channel_weights cr_weights{14345, -12045, -2300, 128};

[[gnu::always_inline]] inline std::int32_t clamp16(std::int32_t x) { return std::clamp(x, -32768, 32767); }

[[gnu::always_inline]] inline std::int32_t weigh(std::int32_t x, std::int32_t w, std::int32_t s)
{
    const std::int32_t p = x * w + 16384;                                // |x * w| <= 2^30
    const std::int32_t q = p >= 0 ? p / 32768 : -((-p + 32767) / 32768); // floor
    return clamp16(q + s);
}

[[gnu::always_inline]] inline std::uint8_t offset_to_byte(std::int32_t sum, std::int32_t offset)
{
    return static_cast<std::uint8_t>(std::clamp(clamp16(sum + offset), 0, 255));
}

[[gnu::always_inline]] inline std::uint8_t channel(int r, int g, int b, const channel_weights& w)
{
    return offset_to_byte(weigh(b, w.b, weigh(g, w.g, weigh(r, w.r, 0))), w.offset);
}

[[gnu::always_inline]] inline ycc_pixel oracle(int r, int g, int b)
{
    return {channel(r, g, b, y_weights), channel(r, g, b, cb_weights), channel(r, g, b, cr_weights)};
}

// Subsampled chroma as defined, over the oracle alone: each sample the
// rounded mean, (sum + n / 2) / n, of the oracle's Cb (Cr) over the n
// pixels of its `across` x `down` cell that lie in the picture.
struct subsampled_planes {
    std::size_t chroma_width, chroma_height;
    std::vector<std::uint8_t> y, cb, cr; // rows without padding
};

inline subsampled_planes subsampled_model(const std::uint8_t* rgb, std::size_t width, std::size_t height,
                                          std::size_t stride, int across, int down)
{
    subsampled_planes out{(width + across - 1) / across, (height + down - 1) / down, {}, {}, {}};
    std::vector<ycc_pixel> full(width * height);
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = rgb + row * stride + 3 * x;
            full[row * width + x] = oracle(p[0], p[1], p[2]);
            out.y.push_back(full[row * width + x].y);
        }
    for (std::size_t cy = 0; cy < out.chroma_height; ++cy)
        for (std::size_t cx = 0; cx < out.chroma_width; ++cx) {
            unsigned n = 0, cb = 0, cr = 0;
            for (std::size_t row = cy * down; row < std::min(height, (cy + 1) * down); ++row)
                for (std::size_t x = cx * across; x < std::min(width, (cx + 1) * across); ++x, ++n)
                    cb += full[row * width + x].cb, cr += full[row * width + x].cr;
            out.cb.push_back(static_cast<std::uint8_t>((cb + n / 2) / n));
            out.cr.push_back(static_cast<std::uint8_t>((cr + n / 2) / n));
        }
    return out;
}
