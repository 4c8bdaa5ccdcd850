// Every vector operation against a scalar model of its lane rule, over edge
// lanes and seeded random lanes.  On the platform build these check the
// AltiVec unit itself, so the host's rules are tested against the real thing.
#include "support.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

const std::vector<std::int16_t> edge_halves = {-32768, -32767, -16385, -16384, -16383, -9527, -2,    -1,
                                               0,      1,      2,      255,    256,    8432,  16383, 16384,
                                               16385,  32766,  32767};

// The edge values, cycled through the lanes in several phases, then random.
std::vector<halves8> half_vectors(std::uint64_t seed)
{
    std::vector<halves8> vectors;
    const auto count = edge_halves.size();
    for (std::size_t phase = 0; phase < count; ++phase) {
        halves8 v;
        for (std::size_t k = 0; k < 8; ++k)
            v[k] = edge_halves[(phase + k * 5) % count];
        vectors.push_back(v);
    }
    random_bits rng{seed};
    for (int i = 0; i < 2000; ++i) {
        halves8 v;
        for (auto& lane : v)
            lane = rng.half();
        vectors.push_back(v);
    }
    return vectors;
}

std::vector<bytes16> byte_vectors(std::uint64_t seed)
{
    std::vector<bytes16> vectors;
    bytes16 ramp, top;
    for (int k = 0; k < 16; ++k) {
        ramp[k] = static_cast<std::uint8_t>(k);
        top[k] = static_cast<std::uint8_t>(255 - k);
    }
    vectors.push_back(ramp);
    vectors.push_back(top);
    random_bits rng{seed};
    for (int i = 0; i < 2000; ++i) {
        bytes16 v;
        for (auto& lane : v)
            lane = rng.byte();
        vectors.push_back(v);
    }
    return vectors;
}

std::int16_t saturate(std::int64_t x) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(x, -32768, 32767)); }

std::int16_t mradds_model(std::int16_t a, std::int16_t b, std::int16_t c)
{
    const std::int64_t p = std::int64_t{a} * b + 16384;
    const std::int64_t q = p >= 0 ? p / 32768 : -((-p + 32767) / 32768);
    return saturate(q + c);
}

TEST(Reinterpret, PairsBytesBigEndianIntoHalfwords)
{
    const bytes16 bytes = {0x12, 0x34, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFE};
    const halves8 expected = {0x1234, 0x00FF, -256, -32768, 32767, -1, 0, -2};
    EXPECT_EQ(halves_of(as_s16x8(from_bytes(bytes))), expected);
    EXPECT_EQ(bytes_of(as_u8x16(as_s16x8(from_bytes(bytes)))), bytes);
}

TEST(LoadStore, MovesSixteenBytesAtAByteOffset)
{
    alignas(16) std::uint8_t memory[48];
    for (int i = 0; i < 48; ++i)
        memory[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto* vectors = reinterpret_cast<const u8x16*>(memory);
    const bytes16 second = bytes_of(vec_ld(16, vectors));
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(second[k], memory[16 + k]);

    alignas(16) std::uint8_t out[48] = {};
    vec_st(vec_ld(32, vectors), 16, reinterpret_cast<u8x16*>(out));
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(out[i], i >= 16 && i < 32 ? memory[i + 16] : 0) << "byte " << i;
}

TEST(Perm, TakesControlModulo32FromBothOperands)
{
    const auto vectors = byte_vectors(1);
    for (std::size_t i = 0; i + 2 < vectors.size(); i += 3) {
        const bytes16 &a = vectors[i], &b = vectors[i + 1], &c = vectors[i + 2];
        const bytes16 got = bytes_of(vec_perm(from_bytes(a), from_bytes(b), from_bytes(c)));
        for (int k = 0; k < 16; ++k) {
            const int index = c[k] % 32;
            ASSERT_EQ(got[k], index < 16 ? a[index] : b[index - 16]) << "lane " << k << " control " << int(c[k]);
        }
    }
}

TEST(Perm, EdgeControls)
{
    bytes16 a, b, c{};
    for (int k = 0; k < 16; ++k) {
        a[k] = static_cast<std::uint8_t>(100 + k);
        b[k] = static_cast<std::uint8_t>(200 + k);
    }
    c[0] = 0;   // lane 0 of a, not zero
    c[1] = 37;  // 37 mod 32 = 5
    c[2] = 16;  // lane 0 of b
    c[3] = 255; // lane 15 of b
    c[4] = 224; // upper bits ignored: lane 0 of a
    const bytes16 got = bytes_of(vec_perm(from_bytes(a), from_bytes(b), from_bytes(c)));
    EXPECT_EQ(got[0], 100);
    EXPECT_EQ(got[1], 105);
    EXPECT_EQ(got[2], 200);
    EXPECT_EQ(got[3], 215);
    EXPECT_EQ(got[4], 100);
}

TEST(Merge, InterleavesHighAndLowHalves)
{
    const auto vectors = byte_vectors(2);
    for (std::size_t i = 0; i + 1 < vectors.size(); i += 2) {
        const bytes16 &a = vectors[i], &b = vectors[i + 1];
        const bytes16 high = bytes_of(vec_mergeh(from_bytes(a), from_bytes(b)));
        const bytes16 low = bytes_of(vec_mergel(from_bytes(a), from_bytes(b)));
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(high[2 * k], a[k]);
            ASSERT_EQ(high[2 * k + 1], b[k]);
            ASSERT_EQ(low[2 * k], a[8 + k]);
            ASSERT_EQ(low[2 * k + 1], b[8 + k]);
        }
    }
}

TEST(Merge, ZeroFirstWidensBytesToHalfwords)
{
    bytes16 ramp;
    for (int k = 0; k < 16; ++k)
        ramp[k] = static_cast<std::uint8_t>(k == 15 ? 255 : k);
    const u8x16 zero = vec_splat_u8(0);
    EXPECT_EQ(halves_of(as_s16x8(vec_mergeh(zero, from_bytes(ramp)))), (halves8{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(halves_of(as_s16x8(vec_mergel(zero, from_bytes(ramp)))), (halves8{8, 9, 10, 11, 12, 13, 14, 255}));
}

// The lane number of vsplth is an immediate, so each one is its own call.
template <int... N>
void expect_splat_of_each_lane(const halves8& lanes, std::integer_sequence<int, N...>)
{
    const s16x8 v = from_halves(lanes);
    const halves8 got[] = {halves_of(vec_splat(v, N))...};
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(got[n][k], lanes[n]) << "splat of lane " << n;
}

TEST(Splat, CopiesOneLaneToAll)
{
    expect_splat_of_each_lane({8432, 16425, 3176, -4818, -9527, 14345, -32768, 32767},
                              std::make_integer_sequence<int, 8>{});
}

TEST(Splat, ImmediateBytes)
{
    EXPECT_EQ(bytes_of(vec_splat_u8(0)), bytes16{});
    const bytes16 all255 = bytes_of(vec_splat_u8(-1));
    const bytes16 all15 = bytes_of(vec_splat_u8(15));
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(all255[k], 255);
        EXPECT_EQ(all15[k], 15);
    }
    EXPECT_EQ(halves_of(as_s16x8(vec_splat_u8(0))), halves8{});
}

TEST(Mradds, MatchesModelOnEdgeAndRandomLanes)
{
    const auto vectors = half_vectors(3);
    // Every edge value against every other, with every edge as the addend.
    for (std::int16_t c : edge_halves)
        for (std::int16_t a : edge_halves)
            for (std::size_t j = 0; j < edge_halves.size(); j += 8) {
                halves8 av, bv, cv;
                for (int k = 0; k < 8; ++k) {
                    av[k] = a;
                    bv[k] = edge_halves[(j + k) % edge_halves.size()];
                    cv[k] = c;
                }
                const halves8 got = halves_of(vec_mradds(from_halves(av), from_halves(bv), from_halves(cv)));
                for (int k = 0; k < 8; ++k)
                    ASSERT_EQ(got[k], mradds_model(av[k], bv[k], cv[k])) << av[k] << " * " << bv[k] << " + " << cv[k];
            }
    for (std::size_t i = 0; i + 2 < vectors.size(); ++i) {
        const halves8 got = halves_of(vec_mradds(from_halves(vectors[i]), from_halves(vectors[i + 1]), from_halves(vectors[i + 2])));
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(got[k], mradds_model(vectors[i][k], vectors[i + 1][k], vectors[i + 2][k]));
    }
}

TEST(Mradds, RoundsHalfUpAndSaturatesOnlyTheSum)
{
    struct Case {
        std::int16_t a, b, c, expected;
    };
    const Case cases[] = {
        {-32768, -32768, 0, 32767},  // 32768 is clamped
        {-32768, -32768, -1, 32767}, // 32768 - 1, not 32766: no clamp before the sum
        {-32768, -32768, -32768, 0},
        {1, 16384, 0, 1},            // a half goes up
        {-1, 16384, 0, 0},           // and so does a negative half
        {255, 16425, 0, 128},
        {1, 16425, 0, 1},
        {1, 8432, 0, 0},
        {4, -12045, 0, -1},
        {255, -9527, 0, -74},        // floor, not truncation (-73)
        {32767, 32767, 32767, 32767},
        {-32768, 32767, -32768, -32768},
    };
    for (const Case& t : cases) {
        const halves8 got = halves_of(vec_mradds(from_halves({t.a, t.a, t.a, t.a, t.a, t.a, t.a, t.a}),
                                                 from_halves({t.b, t.b, t.b, t.b, t.b, t.b, t.b, t.b}),
                                                 from_halves({t.c, t.c, t.c, t.c, t.c, t.c, t.c, t.c})));
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(got[k], t.expected) << t.a << " * " << t.b << " + " << t.c;
    }
}

TEST(Adds, SaturatesBothEnds)
{
    const auto vectors = half_vectors(4);
    for (std::size_t i = 0; i + 1 < vectors.size(); ++i) {
        const halves8 got = halves_of(vec_adds(from_halves(vectors[i]), from_halves(vectors[i + 1])));
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(got[k], saturate(std::int64_t{vectors[i][k]} + vectors[i + 1][k]));
    }
    EXPECT_EQ(halves_of(vec_adds(from_halves({32767, -32768, 100, -5, 0, 0, 0, 0}), from_halves({1, -1, -200, 5, 0, 0, 0, 0}))),
              (halves8{32767, -32768, -100, 0, 0, 0, 0, 0}));
}

TEST(Packsu, ClampsToBytesFirstOperandFirst)
{
    const auto vectors = half_vectors(5);
    for (std::size_t i = 0; i + 1 < vectors.size(); ++i) {
        const bytes16 got = bytes_of(vec_packsu(from_halves(vectors[i]), from_halves(vectors[i + 1])));
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(got[k], std::clamp<int>(vectors[i][k], 0, 255));
            ASSERT_EQ(got[8 + k], std::clamp<int>(vectors[i + 1][k], 0, 255));
        }
    }
    EXPECT_EQ(bytes_of(vec_packsu(from_halves({-1, 256, 240, 0, 255, -32768, 32767, 1}), from_halves({7, 0, 0, 0, 0, 0, 0, 0}))),
              (bytes16{0, 255, 240, 0, 255, 0, 255, 1, 7, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
