// The input as the image readers take it: a file descriptor read through a
// buffer that a reader may look into before it takes the bytes, so that no
// reader takes a byte of the next image of a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct byte_source {
    int fd = -1;
    std::vector<std::uint8_t> buffer; // bytes read; those from `at` on are not yet taken
    std::size_t at = 0;
};

// The bytes ahead, up to `count`: fewer only where the input ends.
// Throws image_error where reading fails.
std::span<const std::uint8_t> peek(byte_source& in, std::size_t count);

// The bytes ahead that one read brings, at least one unless the input
// ends: what a pipe holds, without waiting for more.
std::span<const std::uint8_t> available(byte_source& in);

// Takes `count` bytes that a peek has shown.
void skip(byte_source& in, std::size_t count);

inline constexpr int end_of_input = -1;

// The next byte, or end_of_input.
int next_byte(byte_source& in);

// Takes up to `count` bytes into `to`: fewer only where the input ends.
std::size_t take(byte_source& in, std::uint8_t* to, std::size_t count);

// The bytes left in a regular file; none for a pipe, a device or a file
// that reports no size.
std::optional<std::uint64_t> bytes_left(const byte_source& in);
