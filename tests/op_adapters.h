// Each backend's operations, applied to arrays of vectors in memory, so that
// tests built for the baseline processor can run every backend the machine
// has.  Halfword operands and results are in their memory form (big-endian
// pairs), so the adapters also exercise as_s16x8 and as_u8x16.
#pragma once

#include "pixel_layout.h"
#include "vector_types.h"

#include <array>

#include <cstddef>
#include <cstdint>
#include <span>

// Every array holds `count` vectors, a whole number of op_group()s.
struct op_adapters {
    const char* name;
    void (*load_store)(const u8x16* a, u8x16* r, std::size_t count);
    // Vector j of each block of a (a[3k + j]) to r[k], as the planar form
    // stores its results: r holds count / 3 vectors.
    void (*plane_store)(const u8x16* a, int j, u8x16* r, std::size_t count);
    void (*perm)(const u8x16* a, const u8x16* b, const u8x16* c, u8x16* r, std::size_t count);
    void (*mergeh)(const u8x16* a, const u8x16* b, u8x16* r, std::size_t count);
    void (*mergel)(const u8x16* a, const u8x16* b, u8x16* r, std::size_t count);
    // r holds eight arrays: the splat of lane n in r[n * count ...].
    void (*splat)(const u8x16* a, u8x16* r, std::size_t count);
    // r holds four arrays: vec_splat_u8 of 0, -1, 15 and -16.
    void (*splat_u8)(u8x16* r, std::size_t count);
    void (*mradds)(const u8x16* a, const u8x16* b, const u8x16* c, u8x16* r, std::size_t count);
    void (*adds)(const u8x16* a, const u8x16* b, u8x16* r, std::size_t count);
    void (*packsu)(const u8x16* a, const u8x16* b, u8x16* r, std::size_t count);
    // vec_perm of operands that are values already, as subsampled chroma
    // gathers them, rather than loads.
    void (*perm_values)(const u8x16* a, const u8x16* b, const u8x16* c, u8x16* r, std::size_t count);
    // Vector j of each block of a, its bytes 0-7 to low + 8k and 8-15 to
    // high + 8k: low and high hold count / 3 halves each.
    void (*half_store)(const u8x16* a, int j, std::uint8_t* low, std::uint8_t* high, std::size_t count);
    // The saturated sums of adjacent halfwords, a's four pairs then b's.
    void (*pair_add)(const u8x16* a, const u8x16* b, u8x16* r, std::size_t count);
    // r holds two arrays: the rounded quotients of a by 2, then by 4.
    void (*quotient)(const u8x16* a, u8x16* r, std::size_t count);
    // The rounded means of pairs, a's four then b's, c's and d's, as bytes:
    // r holds four arrays, the means by 2, by 4, and then the interleaved
    // means by 2 and by 4; low and high hold 8 * count bytes each,
    // store_halves of the means by 4, vector j of block k at
    // 8 * (j * count / 3 + k).
    void (*pair_mean)(const u8x16* a, const u8x16* b, const u8x16* c, const u8x16* d, u8x16* r, std::uint8_t* low,
                      std::uint8_t* high, std::size_t count);
    // Bytes 0-7 of each vector of a widened as the routine widens them and
    // weighed by constants, as the routine's sums are, where a backend may
    // know that no lane saturates: for each pair k of widened_terms, r holds
    // vec_mradds(widened, weight, addend) at r[2k * count ...] and vec_adds
    // of that and the addend at r[(2k + 1) * count ...].
    void (*widened_sums)(const u8x16* a, u8x16* r, std::size_t count);
    // Each of block_gathers_tested on each block of a, loaded as the routine
    // loads a block, widened with zeros first: r[(g * 2 + h) * blocks + b]
    // is gather g of block b, its high half (h 0) or its low half (h 1, where
    // the gather has `both`).  a holds blocks of 4 vectors, read as blocks
    // of 3 too; `blocks` is a whole number of op_group() / 3.
    void (*block_gathers)(const u8x16* a, u8x16* r, std::size_t blocks);
};

// The weights and addends of widened_sums: the largest weights of each sign,
// one of the routine's, and addends on either side of where a sum of a
// widened byte's product first could saturate.
struct widened_term {
    std::int16_t weight, addend;
};
inline constexpr widened_term widened_terms[] = {
    {-32768, 0}, {-32768, -32513}, {-32768, -32512}, {32767, 32512}, {32767, 32513},  {32767, 1},
    {16425, 16}, {16425, 32767},   {-9527, -32768},  {-9527, 128},   {32767, -32768}, {-32768, 32767},
};

// A gather of block_gathers: a control, a constant as the routine's are, on
// vectors `first` and `first + 1` of blocks of `pixel_bytes` vectors,
// widened from its high half, and from its low half too where `both` (the
// routine widens only the high half of its gathers of B).
struct block_gather {
    gather_control control;
    int pixel_bytes, first;
    bool both;
};

// Every layout's gathers as the routine makes them, which a backend may
// take from a load that parts the block's channels, and some that differ
// from one of them in the upper bits of the control, in the pixel they
// start at, or in the vectors they take.
inline constexpr auto block_gathers_tested = [] {
    std::array<block_gather, 4 * pixel_layouts + 3> gathers{};
    for (int layout = 0; layout < pixel_layouts; ++layout) {
        const auto controls = gather_controls(pixel_layout(layout));
        const int bytes = layout_block_vectors(pixel_layout(layout)),
                  second = second_gather_vector(pixel_layout(layout));
        for (int c = 0; c < 4; ++c)
            gathers[4 * layout + c] = {controls[c], bytes, c < 2 ? 0 : second, c % 2 == 0};
    }
    auto near = gathers.begin() + 4 * pixel_layouts;
    near[0] = near[1] = gathers[0]; // R and G of RGB's pixels 0-7
    for (int k = 0; k < 16; ++k) {
        near[0].control[k] = std::uint8_t(near[0].control[k] + 32 * (k % 8)); // the same modulo 32
        near[1].control[k] = std::uint8_t(near[1].control[k] + 6);            // pixels 2 to 9
    }
    near[2] = gathers[4 * int(pixel_layout::rgba)];
    near[2].first = 1; // RGBA's pixels 4 to 11
    return gathers;
}();

// Every backend of this build, widest first, and the ones this processor
// runs: the last ones, as for the conversion paths.
std::span<const op_adapters> built_op_backends();
std::span<const op_adapters> op_backends();

// Three vectors a block for the blocks that the widest backend carries.
std::size_t op_group();
// n vectors rounded up to whole groups.
std::size_t whole_groups(std::size_t n);
