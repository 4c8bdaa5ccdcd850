// The byte orders of a pixel that the routine reads: where R, G and B lie
// in a pixel of 3 or 4 bytes (a fourth byte is ignored, so RGBx is RGBA).
// Numbered as the C interface's enum ycbcr_layout.
#pragma once

#include <array>
#include <cstdint>

enum class pixel_layout { rgb, bgr, rgba, bgra, argb, abgr };
inline constexpr int pixel_layouts = 6;

struct channel_places {
    int pixel_bytes, r, g, b;
};

constexpr channel_places places_of(pixel_layout layout)
{
    switch (layout) {
    case pixel_layout::rgb:
        return {3, 0, 1, 2};
    case pixel_layout::bgr:
        return {3, 2, 1, 0};
    case pixel_layout::rgba:
        return {4, 0, 1, 2};
    case pixel_layout::bgra:
        return {4, 2, 1, 0};
    case pixel_layout::argb:
        return {4, 1, 2, 3};
    case pixel_layout::abgr:
        return {4, 3, 2, 1};
    }
    return {3, 0, 1, 2};
}

// A block is sixteen pixels, so one vector for each byte of a pixel: 48
// bytes for the 3-byte layouts, 64 for the 4-byte ones.
constexpr int layout_block_vectors(pixel_layout layout) { return places_of(layout).pixel_bytes; }

// The vector of a block where the gather of its pixels 8 to 15 begins: the
// second of three (pixel 8 is byte 24), the third of four (byte 32).
constexpr int second_gather_vector(pixel_layout layout) { return layout_block_vectors(layout) / 2; }

// The four gather controls of a layout, as the routine's vPerm1 to vPerm4:
// lanes 0-7 take R (first, third) or B (second, fourth) of eight pixels,
// lanes 8-15 of the first and third their G; the first two act on the
// block's vectors 0 and 1, the other two on the second gather vector and
// the one after it.  The B controls' lanes 8-15 pick byte 0, never used.
using gather_control = std::array<std::uint8_t, 16>;

constexpr std::array<gather_control, 4> gather_controls(pixel_layout layout)
{
    const channel_places at = places_of(layout);
    const int second = 8 * at.pixel_bytes - 16 * second_gather_vector(layout); // pixel 8 in its two vectors
    std::array<gather_control, 4> controls{};
    for (int k = 0; k < 8; ++k) {
        const int first = at.pixel_bytes * k, later = second + at.pixel_bytes * k;
        controls[0][k] = std::uint8_t(first + at.r);
        controls[0][8 + k] = std::uint8_t(first + at.g);
        controls[1][k] = std::uint8_t(first + at.b);
        controls[2][k] = std::uint8_t(later + at.r);
        controls[2][8 + k] = std::uint8_t(later + at.g);
        controls[3][k] = std::uint8_t(later + at.b);
    }
    return controls;
}
