#include "plain_kernels.h"

#include "block_geometry.h"

// The three outputs of a step written out, as one would by hand, so that the
// weights stay in registers across the steps.
#define UNROLLED _Pragma("GCC unroll 3")

#include <cstdint>

namespace {

// The Q15 weights of R, G and B and the offset, for Y, Cb and Cr.
struct weights {
    std::int16_t r, g, b, offset;
};
[[maybe_unused]] constexpr weights formula[3] = {
    {8432, 16425, 3176, 16}, {-4818, -9527, 14345, 128}, {14345, -12045, -2300, 128}};

} // namespace

#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <cstdint>

namespace {

// pshufb controls that take channel c (0 R, 1 G, 2 B) of the block's sixteen
// pixels from its input vector v: byte 3p + c where that lies in v, zero
// elsewhere, so that or-ing the three gathers gives the channel.
constexpr std::array<std::uint8_t, 16> gather(int c, int v)
{
    std::array<std::uint8_t, 16> control{};
    for (int p = 0; p < 16; ++p) {
        const int at = 3 * p + c - 16 * v;
        control[p] = at >= 0 && at < 16 ? static_cast<std::uint8_t>(at) : 0x80;
    }
    return control;
}

template <int c, int v>
inline const std::array<std::uint8_t, 16> control = gather(c, v);

[[gnu::target("ssse3")]] inline __m128i control_128(const std::array<std::uint8_t, 16>& bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
}

[[gnu::target("avx2")]] inline __m256i control_256(const std::array<std::uint8_t, 16>& bytes)
{
    return _mm256_broadcastsi128_si256(control_128(bytes));
}

// The masked broadcast, insert and extract below select every lane: GCC 12's
// unmasked forms warn of an undefined operand.
[[gnu::target("avx512bw")]] inline __m512i control_512(const std::array<std::uint8_t, 16>& bytes)
{
    return _mm512_maskz_broadcast_i32x4(0xFFFF, control_128(bytes));
}

// One output vector of eight pixels: the three rounded products summed with
// saturation, R first, then the offset.
[[gnu::target("ssse3")]] inline __m128i weigh_128(__m128i r, __m128i g, __m128i b, const weights& w)
{
    __m128i sum = _mm_mulhrs_epi16(r, _mm_set1_epi16(w.r));
    sum = _mm_adds_epi16(sum, _mm_mulhrs_epi16(g, _mm_set1_epi16(w.g)));
    sum = _mm_adds_epi16(sum, _mm_mulhrs_epi16(b, _mm_set1_epi16(w.b)));
    return _mm_adds_epi16(sum, _mm_set1_epi16(w.offset));
}

[[gnu::target("avx2")]] inline __m256i weigh_256(__m256i r, __m256i g, __m256i b, const weights& w)
{
    __m256i sum = _mm256_mulhrs_epi16(r, _mm256_set1_epi16(w.r));
    sum = _mm256_adds_epi16(sum, _mm256_mulhrs_epi16(g, _mm256_set1_epi16(w.g)));
    sum = _mm256_adds_epi16(sum, _mm256_mulhrs_epi16(b, _mm256_set1_epi16(w.b)));
    return _mm256_adds_epi16(sum, _mm256_set1_epi16(w.offset));
}

[[gnu::target("avx512bw")]] inline __m512i weigh_512(__m512i r, __m512i g, __m512i b, const weights& w)
{
    __m512i sum = _mm512_mulhrs_epi16(r, _mm512_set1_epi16(w.r));
    sum = _mm512_adds_epi16(sum, _mm512_mulhrs_epi16(g, _mm512_set1_epi16(w.g)));
    sum = _mm512_adds_epi16(sum, _mm512_mulhrs_epi16(b, _mm512_set1_epi16(w.b)));
    return _mm512_adds_epi16(sum, _mm512_set1_epi16(w.offset));
}

// Channel c of sixteen pixels from their three input vectors.
template <int c>
[[gnu::target("ssse3")]] inline __m128i channel_128(__m128i v0, __m128i v1, __m128i v2)
{
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, control_128(control<c, 0>)),
                                     _mm_shuffle_epi8(v1, control_128(control<c, 1>))),
                        _mm_shuffle_epi8(v2, control_128(control<c, 2>)));
}

template <int c>
[[gnu::target("avx2")]] inline __m256i channel_256(__m256i v0, __m256i v1, __m256i v2)
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, control_256(control<c, 0>)),
                                           _mm256_shuffle_epi8(v1, control_256(control<c, 1>))),
                           _mm256_shuffle_epi8(v2, control_256(control<c, 2>)));
}

template <int c>
[[gnu::target("avx512bw")]] inline __m512i channel_512(__m512i v0, __m512i v1, __m512i v2)
{
    return _mm512_or_si512(_mm512_or_si512(_mm512_shuffle_epi8(v0, control_512(control<c, 0>)),
                                           _mm512_shuffle_epi8(v1, control_512(control<c, 1>))),
                           _mm512_shuffle_epi8(v2, control_512(control<c, 2>)));
}

// Vector v of two blocks, one per 128-bit half, and back.
[[gnu::target("avx2")]] inline __m256i load_two(const __m128i* in, int v)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(in + v)), _mm_load_si128(in + 3 + v), 1);
}

[[gnu::target("avx2")]] inline void store_two(__m128i* out, int v, __m256i two)
{
    _mm_store_si128(out + v, _mm256_castsi256_si128(two));
    _mm_store_si128(out + 3 + v, _mm256_extracti128_si256(two, 1));
}

// Vector v of four blocks, one per 128-bit quarter, and back.
[[gnu::target("avx512bw")]] inline __m512i load_four(const __m128i* in, int v)
{
    const __m512i low = _mm512_castsi256_si512(load_two(in, v));
    return _mm512_maskz_inserti64x4(0xFF, low, load_two(in + 6, v), 1);
}

[[gnu::target("avx512bw")]] inline void store_four(__m128i* out, int v, __m512i four)
{
    store_two(out, v, _mm512_maskz_extracti64x4_epi64(0xF, four, 0));
    store_two(out + 6, v, _mm512_maskz_extracti64x4_epi64(0xF, four, 1));
}

// Sixteen pixels a step: nine gathers, each channel widened with zero,
// weighed, packed.
[[gnu::target("ssse3")]] void convert_ssse3(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    const __m128i zero = _mm_setzero_si128();
    const auto* in = reinterpret_cast<const __m128i*>(RGB_ptr);
    auto* out = reinterpret_cast<__m128i*>(YCC_ptr);
    for (std::uint32_t k = 0, blocks = blocks_for_size(RGB_size); k < blocks; ++k, in += 3, out += 3) {
        const __m128i v0 = _mm_load_si128(in), v1 = _mm_load_si128(in + 1), v2 = _mm_load_si128(in + 2);
        const __m128i r = channel_128<0>(v0, v1, v2), g = channel_128<1>(v0, v1, v2), b = channel_128<2>(v0, v1, v2);
        const __m128i r0 = _mm_unpacklo_epi8(r, zero), r1 = _mm_unpackhi_epi8(r, zero);
        const __m128i g0 = _mm_unpacklo_epi8(g, zero), g1 = _mm_unpackhi_epi8(g, zero);
        const __m128i b0 = _mm_unpacklo_epi8(b, zero), b1 = _mm_unpackhi_epi8(b, zero);
        UNROLLED
        for (int c = 0; c < 3; ++c)
            _mm_store_si128(out + c,
                            _mm_packus_epi16(weigh_128(r0, g0, b0, formula[c]), weigh_128(r1, g1, b1, formula[c])));
    }
}

// The same on 32 pixels a step, two blocks, one per 128-bit half; a last
// odd block goes to the SSSE3 kernel.
[[gnu::target("avx2")]] void convert_avx2(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    const __m256i zero = _mm256_setzero_si256();
    const auto* in = reinterpret_cast<const __m128i*>(RGB_ptr);
    auto* out = reinterpret_cast<__m128i*>(YCC_ptr);
    const std::uint32_t blocks = blocks_for_size(RGB_size);
    for (std::uint32_t k = 0; k + 1 < blocks; k += 2, in += 6, out += 6) {
        const __m256i v0 = load_two(in, 0), v1 = load_two(in, 1), v2 = load_two(in, 2);
        const __m256i r = channel_256<0>(v0, v1, v2), g = channel_256<1>(v0, v1, v2), b = channel_256<2>(v0, v1, v2);
        const __m256i r0 = _mm256_unpacklo_epi8(r, zero), r1 = _mm256_unpackhi_epi8(r, zero);
        const __m256i g0 = _mm256_unpacklo_epi8(g, zero), g1 = _mm256_unpackhi_epi8(g, zero);
        const __m256i b0 = _mm256_unpacklo_epi8(b, zero), b1 = _mm256_unpackhi_epi8(b, zero);
        UNROLLED
        for (int c = 0; c < 3; ++c)
            store_two(out, c,
                      _mm256_packus_epi16(weigh_256(r0, g0, b0, formula[c]), weigh_256(r1, g1, b1, formula[c])));
    }
    if (blocks % 2)
        convert_ssse3(reinterpret_cast<const u8x16*>(in), block_bytes, reinterpret_cast<u8x16*>(out));
}

// The same on 64 pixels a step, four blocks, one per 128-bit quarter; the
// last blocks that make no four go to the AVX2 kernel.
[[gnu::target("avx512bw")]] void convert_avx512(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    const __m512i zero = _mm512_setzero_si512();
    const auto* in = reinterpret_cast<const __m128i*>(RGB_ptr);
    auto* out = reinterpret_cast<__m128i*>(YCC_ptr);
    const std::uint32_t blocks = blocks_for_size(RGB_size);
    for (std::uint32_t k = 0; k + 3 < blocks; k += 4, in += 12, out += 12) {
        const __m512i v0 = load_four(in, 0), v1 = load_four(in, 1), v2 = load_four(in, 2);
        const __m512i r = channel_512<0>(v0, v1, v2), g = channel_512<1>(v0, v1, v2), b = channel_512<2>(v0, v1, v2);
        const __m512i r0 = _mm512_unpacklo_epi8(r, zero), r1 = _mm512_unpackhi_epi8(r, zero);
        const __m512i g0 = _mm512_unpacklo_epi8(g, zero), g1 = _mm512_unpackhi_epi8(g, zero);
        const __m512i b0 = _mm512_unpacklo_epi8(b, zero), b1 = _mm512_unpackhi_epi8(b, zero);
        UNROLLED
        for (int c = 0; c < 3; ++c)
            store_four(out, c,
                       _mm512_packus_epi16(weigh_512(r0, g0, b0, formula[c]), weigh_512(r1, g1, b1, formula[c])));
    }
    if (blocks % 4)
        convert_avx2(reinterpret_cast<const u8x16*>(in), int(blocks % 4) * block_bytes, reinterpret_cast<u8x16*>(out));
}

const plain_kernel kernels[] = {
    {"plain avx512", [] { return __builtin_cpu_supports("avx512bw") != 0; }, convert_avx512},
    {"plain avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, convert_avx2},
    {"plain ssse3", [] { return __builtin_cpu_supports("ssse3") != 0; }, convert_ssse3},
};

} // namespace

std::span<const plain_kernel> plain_kernels() { return kernels; }
#elif defined(__aarch64__)
#include <arm_neon.h>

#include <cstdint>

namespace {

// One output vector of eight pixels: sqrdmulh is the rounded Q15 product,
// summed with saturation, R first, then the offset.
inline int16x8_t weigh(int16x8_t r, int16x8_t g, int16x8_t b, const weights& w)
{
    int16x8_t sum = vqrdmulhq_n_s16(r, w.r);
    sum = vqaddq_s16(sum, vqrdmulhq_n_s16(g, w.g));
    sum = vqaddq_s16(sum, vqrdmulhq_n_s16(b, w.b));
    return vqaddq_s16(sum, vdupq_n_s16(w.offset));
}

inline int16x8_t low_half(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(v))); }
inline int16x8_t high_half(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_high_u8(v)); }

// Sixteen pixels a step: ld3 parts the channels, each widened, weighed,
// narrowed with unsigned saturation, and the three vectors stored together.
void convert_neon(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr)
{
    const auto* in = reinterpret_cast<const std::uint8_t*>(RGB_ptr);
    auto* out = reinterpret_cast<std::uint8_t*>(YCC_ptr);
    for (std::uint32_t k = 0, blocks = blocks_for_size(RGB_size); k < blocks;
         ++k, in += block_bytes, out += block_bytes) {
        const uint8x16x3_t rgb = vld3q_u8(in);
        const int16x8_t r0 = low_half(rgb.val[0]), r1 = high_half(rgb.val[0]);
        const int16x8_t g0 = low_half(rgb.val[1]), g1 = high_half(rgb.val[1]);
        const int16x8_t b0 = low_half(rgb.val[2]), b1 = high_half(rgb.val[2]);
        uint8x16x3_t ycc;
        UNROLLED
        for (int c = 0; c < 3; ++c)
            ycc.val[c] = vqmovun_high_s16(vqmovun_s16(weigh(r0, g0, b0, formula[c])), weigh(r1, g1, b1, formula[c]));
        vst1q_u8_x3(out, ycc);
    }
}

const plain_kernel kernels[] = {
    {"plain neon", [] { return true; }, convert_neon},
};

} // namespace

std::span<const plain_kernel> plain_kernels() { return kernels; }
#else
std::span<const plain_kernel> plain_kernels() { return {}; }
#endif
