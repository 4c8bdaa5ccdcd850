// Room for a whole image's bytes: left uninitialised, since every byte is
// written before it is read, and asked to be backed by huge pages, which
// spares most of the page faults of touching it the first time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

#include <sys/mman.h>

#include "block_geometry.h"

struct byte_buffer {
    struct free_bytes {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, free_bytes> bytes;
    std::size_t size = 0;

    byte_buffer() = default;
    explicit byte_buffer(std::size_t n) : size(n)
    {
        constexpr std::size_t huge_page = std::size_t{2} << 20;
        const std::size_t align = n >= huge_page ? huge_page : cache_line_bytes;
        void* p = std::aligned_alloc(align, (n + align - 1) / align * align + (n == 0 ? align : 0));
        if (!p)
            throw std::bad_alloc();
        if (align == huge_page)
            ::madvise(p, n, MADV_HUGEPAGE); // a hint; without it the buffer is the same
        bytes.reset(static_cast<std::uint8_t*>(p));
    }
    std::uint8_t* data() const { return bytes.get(); }
    std::span<std::uint8_t> span() const { return {bytes.get(), size}; }
    operator std::span<const std::uint8_t>() const { return {bytes.get(), size}; }
};
