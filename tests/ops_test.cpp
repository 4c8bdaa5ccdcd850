// Every vector operation of every backend against a scalar model of its lane
// rule, over edge lanes and seeded random lanes.  On the platform build this
// checks the AltiVec unit itself against the rules the other backends follow.
#include "dispatch/rbg2ycbcr_paths.h"
#include "op_adapters.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using halves8 = std::array<std::int16_t, 8>;

// Halfword vectors in their memory form: byte 2k is the high byte of lane k.
bytes16 bytes_from_halves(const halves8& lanes)
{
    bytes16 bytes;
    for (int k = 0; k < 8; ++k) {
        // Going through the unsigned type makes the shift independent of the sign: -2 becomes
        // 0xFFFE and is stored as 0xFF, 0xFE on any host.
        const auto bits = static_cast<std::uint16_t>(lanes[k]);
        bytes[2 * k] = static_cast<std::uint8_t>(bits >> 8);
        bytes[2 * k + 1] = static_cast<std::uint8_t>(bits & 0xFF);
    }
    return bytes;
}

halves8 halves_from_bytes(const bytes16& bytes)
{
    halves8 lanes;
    // The sum lies in 0 to 65535 and the cast wraps it to the signed value: 0xFF, 0xFE gives
    // 65534, hence -2.
    for (int k = 0; k < 8; ++k)
        lanes[k] = static_cast<std::int16_t>(bytes[2 * k] * 256 + bytes[2 * k + 1]);
    return lanes;
}

halves8 every_lane(std::int16_t x) { return {x, x, x, x, x, x, x, x}; }

// Arrays of vectors, padded with zero vectors to whole groups of the adapters.
using vectors = std::vector<u8x16>;

vectors in_memory(const std::vector<bytes16>& values)
{
    // The adapters work in whole groups, so the array is longer than the list whenever the list
    // does not fill its last group. Tests index results by the list's size and mostly leave the
    // padding unchecked.
    vectors memory(whole_groups(values.size()));
    std::memset(memory.data(), 0, memory.size() * 16);
    for (std::size_t i = 0; i < values.size(); ++i)
        std::memcpy(&memory[i], values[i].data(), 16);
    return memory;
}

vectors in_memory(const std::vector<halves8>& values)
{
    // Converting lane by lane and then copying bytes keeps the host's byte order out of the
    // operands.
    std::vector<bytes16> bytes;
    for (const halves8& v : values)
        bytes.push_back(bytes_from_halves(v));
    return in_memory(bytes);
}

// The values sit beside the points where a rule changes: 255 and 256 around the byte clamp, both
// ends of the halfword, and 16383 and 16384 around the rounding step, where 1 * 16383 rounds to 0
// and 1 * 16384 to 1.
const std::vector<std::int16_t> edge_halves = {-32768, -32767, -16385, -16384, -16383, -9527, -2,    -1,    0,    1,
                                               2,      255,    256,    8432,   16383,  16384, 16385, 32766, 32767};

// Each edge value in every lane position, then random lanes.
std::vector<halves8> half_values(std::uint64_t seed, int random_count = 3000)
{
    std::vector<halves8> values;
    const auto count = edge_halves.size();
    for (std::size_t phase = 0; phase < count; ++phase) {
        halves8 v;
        // The step 5 has no common factor with the 19 edge values, so the eight lanes of a vector
        // hold different ones: phase 0 takes entries 0, 5, 10, 15, 1, 6, 11 and 16. Adding or
        // removing values must keep that true, and a list length divisible by 5 would break it.
        for (std::size_t k = 0; k < 8; ++k)
            v[k] = edge_halves[(phase + k * 5) % count];
        values.push_back(v);
    }
    // A fixed seed gives the same lanes on every run, so a failure can be reproduced.
    random_bits rng{seed};
    for (int i = 0; i < random_count; ++i) {
        halves8 v;
        for (auto& lane : v)
            lane = rng.half();
        values.push_back(v);
    }
    return values;
}

std::vector<bytes16> byte_values(std::uint64_t seed)
{
    std::vector<bytes16> values;
    bytes16 ramp, top;
    // As permute controls these two are telling: ramp selects the first operand unchanged, while
    // top, being 31 - k modulo 32, selects the second operand backwards.
    for (int k = 0; k < 16; ++k) {
        ramp[k] = static_cast<std::uint8_t>(k);
        top[k] = static_cast<std::uint8_t>(255 - k);
    }
    values.push_back(ramp);
    values.push_back(top);
    random_bits rng{seed};
    for (int i = 0; i < 3000; ++i) {
        bytes16 v;
        for (auto& lane : v)
            lane = rng.byte();
        values.push_back(v);
    }
    return values;
}

// The same list shifted by one, so that each value meets another.
template <class T>
std::vector<T> rotated(std::vector<T> values, std::size_t by = 1)
{
    // The remainder lets `by` exceed the length, but the list must not be empty. Rotating by 1 and
    // by 2 gives second and third operands that still contain every value of the first.
    std::rotate(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(by % values.size()), values.end());
    return values;
}

// The 64-bit parameter lets callers pass an exact sum, which is clamped only here.
std::int16_t saturate(std::int64_t x) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(x, -32768, 32767)); }

std::int16_t mradds_model(std::int16_t a, std::int16_t b, std::int16_t c)
{
    // Adding 16384, half of 32768, before the division rounds halves up.
    const std::int64_t p = std::int64_t{a} * b + 16384;
    // Integer division truncates toward zero, so negative values need the second form. For 255 *
    // -9527 + 16384 = -2413001, it computes (2413001 + 32767) / 32768 = 74 and returns -74, where
    // plain division would give -73.
    const std::int64_t q = p >= 0 ? p / 32768 : -((-p + 32767) / 32768); // floor
    // Only the final sum is clamped. For -32768 * -32768, q is 32768, which no halfword holds, yet
    // with c = -1 the result is 32767.
    return saturate(q + c);
}

// Every backend of the build; those the processor lacks are skipped, so
// that each build has the same tests whatever runs them.
class Ops : public ::testing::TestWithParam<op_adapters> {
protected:
    void SetUp() override
    {
        // The parameter is a copy of the adapter table, so its address says nothing; the
        // comparison names a member instead. Skipping in SetUp keeps the test body from running,
        // and with it instructions that the processor lacks.
        if (!among(op_backends(), GetParam(), &op_adapters::mradds))
            GTEST_SKIP() << "this processor does not run the " << GetParam().name << " backend";
    }
};

} // namespace

// Stands outside the anonymous namespace because googletest finds it by argument-dependent lookup,
// which searches the namespace of op_adapters, the global one. Otherwise a failing test would
// print the table in a generic form.
void PrintTo(const op_adapters& ops, std::ostream* out) { *out << ops.name; }

namespace {

TEST_P(Ops, LoadAndStoreMoveEveryVectorWhole)
{
    const vectors a = in_memory(byte_values(1));
    vectors r(a.size());
    GetParam().load_store(a.data(), r.data(), a.size());
    // Compares the padding too, since the adapter copies the whole array.
    EXPECT_EQ(std::memcmp(a.data(), r.data(), a.size() * 16), 0);
}

TEST_P(Ops, PlaneStoreKeepsOneVectorPerBlock)
{
    const vectors a = in_memory(byte_values(2));
    for (int j = 0; j < 3; ++j) {
        // The size of a is a multiple of 3 because op_group() is, so there is exactly one result
        // for each block.
        vectors r(a.size() / 3);
        GetParam().plane_store(a.data(), j, r.data(), a.size());
        for (std::size_t k = 0; k < r.size(); ++k)
            ASSERT_EQ(std::memcmp(&r[k], &a[3 * k + j], 16), 0) << "vector " << j << " of block " << k;
    }
}

TEST_P(Ops, HalfStoreKeepsHalfAVectorPerBlock)
{
    const vectors a = in_memory(byte_values(3));
    const std::size_t blocks = a.size() / 3;
    for (int j = 0; j < 3; ++j) {
        // A byte of slack before and after each area: the halves go to any
        // address, and nothing beside them is written.
        std::vector<std::uint8_t> low(8 * blocks + 2, 0xA5), high(8 * blocks + 2, 0x5A);
        // Starting one byte into the vectors leaves a guard byte in front of each area and also
        // makes the addresses odd.
        GetParam().half_store(a.data(), j, low.data() + 1, high.data() + 1, a.size());
        for (std::size_t k = 0; k < blocks; ++k) {
            const bytes16 v = bytes_of(a[3 * k + j]);
            // Block k owns 8 bytes, after the one guard byte.
            ASSERT_TRUE(std::equal(v.begin(), v.begin() + 8, low.begin() + 1 + 8 * k)) << "block " << k;
            ASSERT_TRUE(std::equal(v.begin() + 8, v.end(), high.begin() + 1 + 8 * k)) << "block " << k;
        }
        // The guards of the two areas differ from each other, and a store that strays by one byte
        // at either end would most likely change one.
        EXPECT_EQ(low.front(), 0xA5);
        EXPECT_EQ(low.back(), 0xA5);
        EXPECT_EQ(high.front(), 0x5A);
        EXPECT_EQ(high.back(), 0x5A);
    }
}

// Of loads, as the gathers take them, and of values, as subsampled chroma
// takes them.
TEST_P(Ops, PermTakesControlModulo32FromBothOperands)
{
    const auto values = byte_values(2);
    // Because the controls are themselves random bytes, their upper three bits are set in most
    // lanes, which tests that they are ignored.
    const auto b_values = rotated(values), c_values = rotated(values, 2);
    const vectors a = in_memory(values), b = in_memory(b_values), c = in_memory(c_values);
    // The two adapters have the same signature and must give the same results, so one loop checks
    // both.
    for (const auto perm : {GetParam().perm, GetParam().perm_values}) {
        vectors r(a.size());
        perm(a.data(), b.data(), c.data(), r.data(), a.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const bytes16 got = bytes_of(r[i]);
            for (int k = 0; k < 16; ++k) {
                // Five bits index the 32 bytes of both operands in a row: control 53 becomes 21,
                // which is byte 5 of b.
                const int index = c_values[i][k] % 32;
                ASSERT_EQ(got[k], index < 16 ? values[i][index] : b_values[i][index - 16])
                    << "vector " << i << " lane " << k << " control " << int(c_values[i][k]);
            }
        }
    }
}

TEST_P(Ops, PermEdgeControls)
{
    // The bytes of a are 100 to 115 and those of b 200 to 215, so a result shows which operand and
    // lane it came from.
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
    // One vector is padded to a whole group, and only the first result is examined.
    const vectors va = in_memory({a}), vb = in_memory({b}), vc = in_memory({c});
    vectors r(va.size());
    GetParam().perm(va.data(), vb.data(), vc.data(), r.data(), va.size());
    const bytes16 got = bytes_of(r[0]);
    EXPECT_EQ(got[0], 100);
    EXPECT_EQ(got[1], 105);
    EXPECT_EQ(got[2], 200);
    EXPECT_EQ(got[3], 215);
    EXPECT_EQ(got[4], 100);
}

// The routine's gathers, of a block's loads with constant controls and
// widened next, which a backend may take from a load that parts the
// block's channels: every layout's, and ones that differ from them in a
// way that such a load must not take, against the rules of vperm and the
// merge.
TEST_P(Ops, WidenedGathersOfBlocksFollowTheRules)
{
    // Four times the blocks that the widest backend carries, which satisfies the adapter's demand
    // for whole multiples and makes even that backend go round its loop more than once.
    const std::size_t blocks = 4 * op_group() / 3;
    random_bits rng{10};
    // Sized for the largest block, 4 vectors. Gathers of 3-vector blocks read the same data from
    // the start, with their blocks closer together.
    std::vector<bytes16> values(4 * blocks);
    for (auto& v : values)
        for (auto& lane : v)
            lane = rng.byte();
    const vectors a = in_memory(values);
    vectors r(2 * block_gathers_tested.size() * blocks);
    GetParam().block_gathers(a.data(), r.data(), blocks);
    for (std::size_t g = 0; g < block_gathers_tested.size(); ++g) {
        const block_gather& tested = block_gathers_tested[g];
        // The low half is looked at only where the adapter writes it.
        for (int h = 0; h < (tested.both ? 2 : 1); ++h)
            for (std::size_t b = 0; b < blocks; ++b) {
                const halves8 got = halves_from_bytes(bytes_of(r[(2 * g + h) * blocks + b]));
                for (int k = 0; k < 8; ++k) {
                    // Half h takes entries 8h to 8h + 7 of the control.
                    const int index = tested.control[8 * h + k] % 32;
                    // An index of 16 or more moves to the next vector. For block 2 with
                    // pixel_bytes 3 and first 1, index 20 is byte 4 of vector 2 * 3 + 1 + 1 = 8.
                    const std::size_t vector = b * tested.pixel_bytes + tested.first + index / 16;
                    // The whole halfword is compared with an unsigned byte, so the high byte is
                    // shown to be zero as well.
                    ASSERT_EQ(got[k], values[vector][index % 16])
                        << "gather " << g << ", half " << h << ", block " << b << ", lane " << k;
                }
            }
    }
}

TEST_P(Ops, MergesInterleaveHighAndLowHalves)
{
    const auto values = byte_values(3);
    const auto b_values = rotated(values);
    const vectors a = in_memory(values), b = in_memory(b_values);
    vectors high(a.size()), low(a.size());
    GetParam().mergeh(a.data(), b.data(), high.data(), a.size());
    GetParam().mergel(a.data(), b.data(), low.data(), a.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Even result bytes come from the first operand and odd ones from the second; the low
        // merge starts at byte 8 of each.
        const bytes16 h = bytes_of(high[i]), l = bytes_of(low[i]);
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(h[2 * k], values[i][k]);
            ASSERT_EQ(h[2 * k + 1], b_values[i][k]);
            ASSERT_EQ(l[2 * k], values[i][8 + k]);
            ASSERT_EQ(l[2 * k + 1], b_values[i][8 + k]);
        }
    }
}

TEST_P(Ops, MergeWithZeroFirstWidensBytesToHalfwords)
{
    bytes16 ramp;
    // The last byte is 255 so that sign extension would show as -1.
    for (int k = 0; k < 16; ++k)
        ramp[k] = static_cast<std::uint8_t>(k == 15 ? 255 : k);
    const vectors zero = in_memory({bytes16{}}), data = in_memory({ramp});
    vectors high(zero.size()), low(zero.size());
    // The zero operand must come first: it supplies the high bytes. In the other order the lanes
    // would be multiplied by 256.
    GetParam().mergeh(zero.data(), data.data(), high.data(), zero.size());
    GetParam().mergel(zero.data(), data.data(), low.data(), zero.size());
    EXPECT_EQ(halves_from_bytes(bytes_of(high[0])), (halves8{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(halves_from_bytes(bytes_of(low[0])), (halves8{8, 9, 10, 11, 12, 13, 14, 255}));
}

TEST_P(Ops, SplatCopiesOneLaneToAll)
{
    const auto values = half_values(4, 600);
    const vectors a = in_memory(values);
    vectors r(8 * a.size());
    GetParam().splat(a.data(), r.data(), a.size());
    // The splats of lane n begin at n * a.size(), counted with the padding, not at n *
    // values.size().
    for (int n = 0; n < 8; ++n)
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(halves_from_bytes(bytes_of(r[n * a.size() + i])), every_lane(values[i][n]))
                << "splat of lane " << n << ", vector " << i;
}

TEST_P(Ops, SplatImmediatesSignExtendToBytes)
{
    // There is no operand, so the length is free; it only has to be a whole number of groups.
    const std::size_t n = whole_groups(12);
    vectors r(4 * n);
    GetParam().splat_u8(r.data(), n);
    // The expected values are the immediates as unsigned bytes: -1 is 255 and -16 is 240.
    const int expected[] = {0, 255, 15, 240};
    for (int immediate = 0; immediate < 4; ++immediate)
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint8_t lane : bytes_of(r[immediate * n + i]))
                ASSERT_EQ(lane, expected[immediate]);
}

void expect_mradds(const op_adapters& ops, const std::vector<halves8>& a_values, const std::vector<halves8>& b_values,
                   const std::vector<halves8>& c_values)
{
    // The three lists must be equally long, since the loop below indexes all of them by the length
    // of the first.
    const vectors a = in_memory(a_values), b = in_memory(b_values), c = in_memory(c_values);
    vectors r(a.size());
    ops.mradds(a.data(), b.data(), c.data(), r.data(), a.size());
    for (std::size_t i = 0; i < a_values.size(); ++i) {
        const halves8 got = halves_from_bytes(bytes_of(r[i]));
        // A failed ASSERT returns from this helper only; the calling test goes on to its next set
        // of operands.
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(got[k], mradds_model(a_values[i][k], b_values[i][k], c_values[i][k]))
                << a_values[i][k] << " * " << b_values[i][k] << " + " << c_values[i][k];
    }
}

TEST_P(Ops, MraddsMatchesModelOnEdgeAndRandomLanes)
{
    // Every edge value against every other, with every edge value as c.
    std::vector<halves8> a, b, c;
    // For each pair of addend and x, three vectors carry all 19 values as b. The last starts at
    // entry 16 and wraps round to entries 0 to 4, so no lane is left empty.
    for (std::int16_t addend : edge_halves)
        for (std::int16_t x : edge_halves)
            for (std::size_t j = 0; j < edge_halves.size(); j += 8) {
                halves8 bv;
                for (std::size_t k = 0; k < 8; ++k)
                    bv[k] = edge_halves[(j + k) % edge_halves.size()];
                a.push_back(every_lane(x));
                b.push_back(bv);
                c.push_back(every_lane(addend));
            }
    expect_mradds(GetParam(), a, b, c);
    const auto values = half_values(5);
    // Lane by lane, a, b and c are three successive entries of one list, which mixes edge and
    // random values where the two parts meet.
    expect_mradds(GetParam(), values, rotated(values), rotated(values, 2));
}

TEST_P(Ops, MraddsRoundsHalfUpAndSaturatesOnlyTheSum)
{
    struct Case {
        std::int16_t a, b, c, expected;
    };
    // Each expected value can be checked by hand: 4 * -12045 + 16384 = -31796, whose floor over
    // 32768 is -1, and 255 * 16425 + 16384 = 4204759, which gives 128.
    const Case cases[] = {
        {-32768, -32768, 0, 32767},  // 32768 is clamped
        {-32768, -32768, -1, 32767}, // 32768 - 1, not 32766: no clamp before the sum
        {-32768, -32768, -32768, 0},
        {1, 16384, 0, 1},  // a half goes up
        {-1, 16384, 0, 0}, // and so does a negative half
        {255, 16425, 0, 128},
        {1, 16425, 0, 1},
        {1, 8432, 0, 0},
        {4, -12045, 0, -1},
        {255, -9527, 0, -74}, // floor, not truncation (-73)
        {32767, 32767, 32767, 32767},
        {-32768, 32767, -32768, -32768},
    };
    // Each case fills a whole vector, so every lane must give the same answer.
    std::vector<halves8> a, b, c;
    for (const Case& t : cases) {
        a.push_back(every_lane(t.a));
        b.push_back(every_lane(t.b));
        c.push_back(every_lane(t.c));
    }
    const vectors va = in_memory(a), vb = in_memory(b), vc = in_memory(c);
    vectors r(va.size());
    GetParam().mradds(va.data(), vb.data(), vc.data(), r.data(), va.size());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(halves_from_bytes(bytes_of(r[i])), every_lane(cases[i].expected))
            << cases[i].a << " * " << cases[i].b << " + " << cases[i].c;
}

TEST_P(Ops, AddsSaturatesBothEnds)
{
    const auto values = half_values(6);
    auto b_values = rotated(values);
    std::vector<halves8> a_values = values;
    // The crafted pair is appended after the rotation, so that both halves of it have the same
    // index; appended before, they would be parted.
    a_values.push_back({32767, -32768, 100, -5, 0, 0, 0, 0});
    b_values.push_back({1, -1, -200, 5, 0, 0, 0, 0});
    const vectors a = in_memory(a_values), b = in_memory(b_values);
    vectors r(a.size());
    GetParam().adds(a.data(), b.data(), r.data(), a.size());
    for (std::size_t i = 0; i < a_values.size(); ++i) {
        const halves8 got = halves_from_bytes(bytes_of(r[i]));
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(got[k], saturate(std::int64_t{a_values[i][k]} + b_values[i][k]));
    }
    // Checks the last vector against literal results, independently of saturate: 32767 + 1 and
    // -32768 - 1 stay at the ends, and 100 - 200 is -100.
    EXPECT_EQ(halves_from_bytes(bytes_of(r[a_values.size() - 1])), (halves8{32767, -32768, -100, 0, 0, 0, 0, 0}));
}

TEST_P(Ops, PairAddsSumAdjacentLanesFirstOperandFirst)
{
    std::vector<halves8> a_values = half_values(8);
    // Shifting by 5 keeps the two operands different, so taking a pair from the wrong one shows.
    auto b_values = rotated(a_values, 5);
    a_values.push_back({32767, 1, -32768, -1, -32768, -32768, 100, -300});
    b_values.push_back({32767, 32767, 5, -5, 0, 0, -1, 2});
    const vectors a = in_memory(a_values), b = in_memory(b_values);
    vectors r(a.size());
    GetParam().pair_add(a.data(), b.data(), r.data(), a.size());
    for (std::size_t i = 0; i < a_values.size(); ++i) {
        const halves8 got = halves_from_bytes(bytes_of(r[i]));
        for (int k = 0; k < 8; ++k) {
            // Result lane 6, for example, is pair 2 of b: the sum of its lanes 4 and 5.
            const halves8& from = k < 4 ? a_values[i] : b_values[i];
            const int pair = 2 * (k % 4);
            ASSERT_EQ(got[k], saturate(std::int64_t{from[pair]} + from[pair + 1])) << "vector " << i << " lane " << k;
        }
    }
    // Two of the sums, 65534 and -65536, do not fit a halfword even before clamping and must not
    // wrap to -2 and 0.
    EXPECT_EQ(halves_from_bytes(bytes_of(r[a_values.size() - 1])),
              (halves8{32767, -32768, -32768, -200, 32767, 0, 0, 1}));
}

// Every halfword, by 2 and by 4.
TEST_P(Ops, RoundedQuotientsRoundHalfUpForEveryHalfword)
{
    std::vector<halves8> values;
    // x is an int so that it can pass 32767 and end the loop. The last vector starts at 32760 and
    // ends exactly at 32767, which makes 8192 vectors in all.
    for (int x = -32768; x <= 32767; x += 8)
        values.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(x + 1),
                          static_cast<std::int16_t>(x + 2), static_cast<std::int16_t>(x + 3),
                          static_cast<std::int16_t>(x + 4), static_cast<std::int16_t>(x + 5),
                          static_cast<std::int16_t>(x + 6), static_cast<std::int16_t>(x + 7)});
    const vectors a = in_memory(values);
    vectors r(2 * a.size());
    GetParam().quotient(a.data(), r.data(), a.size());
    // Floor division for either sign: -3 by 2 rounds as floor_div(-2, 2) = -1, so the half in -1.5
    // goes up.
    const auto floor_div = [](int x, int d) { return x >= 0 ? x / d : -((-x + d - 1) / d); };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const halves8 by2 = halves_from_bytes(bytes_of(r[i])), by4 = halves_from_bytes(bytes_of(r[a.size() + i]));
        for (int k = 0; k < 8; ++k) {
            // Adding half the divisor first turns the floor into rounding. The int arithmetic
            // leaves room for 32767 + 2, which a halfword would wrap.
            ASSERT_EQ(by2[k], floor_div(values[i][k] + 1, 2)) << values[i][k] << " / 2";
            ASSERT_EQ(by4[k], floor_div(values[i][k] + 2, 4)) << values[i][k] << " / 4";
        }
    }
}

// Pairs whose means by `by` lie within 0..255, as subsampled chroma's do:
// every such sum, each split at random and at the ends of the halfwords;
// the means in order and interleaved, as NV12 holds them.
TEST_P(Ops, PairMeansRoundHalfUpWithinBytes)
{
    const auto floor_div = [](int x, int d) { return x >= 0 ? x / d : -((-x + d - 1) / d); };
    for (const int by : {2, 4}) {
        random_bits rng{std::uint64_t(by)};
        std::vector<int> sums;
        // These are exactly the sums whose rounded mean is a byte. By 2 they run from -1, which
        // gives 0, to 510, which gives 255; by 4 from -2 to 1021. There are 256 * by of them.
        for (int sum = -by / 2; sum < 256 * by - by / 2; ++sum)
            sums.push_back(sum);
        std::vector<std::pair<int, int>> pairs;
        for (int round = 0; round < 3; ++round)
            for (const int sum : sums) {
                // The range of first halves whose partner sum - p is a halfword too. For sum 510
                // it runs from -32257, paired with 32767, up to 32767, paired with -32257.
                const int low = std::max(-32768, sum - 32767), high = std::min(32767, sum + 32768);
                // The first round takes the lower end, the second the upper end and the third a
                // random split.
                const int p = round == 0 ? low : round == 1 ? high : low + int(rng.next() % (high - low + 1));
                pairs.push_back({p, sum - p});
            }
        // A seeded shuffle, so that sums of all sizes meet in one vector and land in varying lanes
        // rather than in ascending order.
        for (std::size_t n = pairs.size() - 1; n > 0; --n)
            std::swap(pairs[n], pairs[rng.next() % (n + 1)]);
        // Four operands of four pairs a vector.
        std::vector<halves8> values[4];
        // Each step fills one vector of all four operands, so 16 pairs. The totals, 1536 and 3072
        // pairs, divide evenly; the bound in the inner loop matters only if that changes, and then
        // leaves zero lanes.
        for (std::size_t n = 0; n < pairs.size(); n += 16)
            for (int op = 0; op < 4; ++op) {
                halves8 v{};
                for (int k = 0; k < 4 && n + 4 * op + k < pairs.size(); ++k) {
                    v[2 * k] = static_cast<std::int16_t>(pairs[n + 4 * op + k].first);
                    v[2 * k + 1] = static_cast<std::int16_t>(pairs[n + 4 * op + k].second);
                }
                values[op].push_back(v);
            }
        const vectors a = in_memory(values[0]), b = in_memory(values[1]), c = in_memory(values[2]),
                      d = in_memory(values[3]);
        const std::size_t count = a.size();
        vectors r(4 * count);
        std::vector<std::uint8_t> low(8 * count), high(8 * count);
        // The adapter computes the means by 2 and by 4 at once, but only those for the current
        // divisor are compared: sums up to 1021 halved would leave the byte range.
        GetParam().pair_mean(a.data(), b.data(), c.data(), d.data(), r.data(), low.data(), high.data(), count);
        const vectors* operands[] = {&a, &b, &c, &d};
        for (std::size_t i = 0; i < count; ++i) {
            const bytes16 got = bytes_of(r[(by == 2 ? 0 : count) + i]);
            bytes16 want;
            for (int k = 0; k < 16; ++k) {
                // Byte k of the result is pair k % 4 of operand k / 4: byte 9 is the mean of lanes
                // 2 and 3 of c.
                const halves8 x = halves_from_bytes(bytes_of((*operands[k / 4])[i]));
                want[k] = static_cast<std::uint8_t>(floor_div(x[2 * (k % 4)] + x[2 * (k % 4) + 1] + by / 2, by));
            }
            // Past the last real vector there is only padding, and the comparisons stop.
            if (i >= values[0].size())
                break;
            ASSERT_EQ(got, want) << "vector " << i << " by " << by;
            bytes16 interleaved;
            // The means of a and b alternate with those of c and d, starting with a's.
            for (int k = 0; k < 8; ++k) {
                interleaved[2 * k] = want[k];
                interleaved[2 * k + 1] = want[8 + k];
            }
            ASSERT_EQ(bytes_of(r[(by == 2 ? 2 : 3) * count + i]), interleaved) << "vector " << i << " by " << by;
            if (by == 4) {
                // Same layout as the adapter writes, computed from the vector index alone. With
                // count 192, vector 7 is vector 1 of block 2, at 8 * (64 + 2) = 528.
                const std::size_t half = 8 * (i % 3 * count / 3 + i / 3);
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + 8, low.begin() + half)) << "vector " << i;
                ASSERT_TRUE(std::equal(want.begin() + 8, want.end(), high.begin() + half)) << "vector " << i;
            }
        }
    }
}

// Every byte, widened and weighed by constants, then offset again: a sum
// that cannot saturate and one that may, on either side of the bound.
TEST_P(Ops, WidenedSumsMatchTheModelForEveryByte)
{
    std::vector<bytes16> values;
    // Thirty-two vectors cover all 256 bytes. Only bytes 0 to 7 are filled, because the adapter
    // widens only the high half.
    for (int first = 0; first < 256; first += 8) {
        bytes16 v{};
        for (int k = 0; k < 8; ++k)
            v[k] = static_cast<std::uint8_t>(first + k);
        values.push_back(v);
    }
    const vectors a = in_memory(values);
    vectors r(2 * std::size(widened_terms) * a.size());
    GetParam().widened_sums(a.data(), r.data(), a.size());
    for (std::size_t n = 0; n < std::size(widened_terms); ++n) {
        const auto [weight, addend] = widened_terms[n];
        for (std::size_t i = 0; i < values.size(); ++i) {
            const halves8 sum = halves_from_bytes(bytes_of(r[2 * n * a.size() + i])),
                          again = halves_from_bytes(bytes_of(r[(2 * n + 1) * a.size() + i]));
            for (int k = 0; k < 8; ++k) {
                // The bound shows with byte 255 and weight 32767: the product rounds to 255, so
                // addend 32512 gives exactly 32767 while 32513 is clamped.
                const std::int16_t expected = mradds_model(values[i][k], weight, addend);
                ASSERT_EQ(sum[k], expected) << int(values[i][k]) << " * " << weight << " + " << addend;
                // The model's first result is already clamped, and the addend is then added to
                // that. Summing everything before one clamp would differ where the first sum
                // saturates.
                ASSERT_EQ(again[k], saturate(std::int64_t{expected} + addend))
                    << int(values[i][k]) << " * " << weight << " + " << addend << " + " << addend;
            }
        }
    }
}

TEST_P(Ops, PacksuClampsToBytesFirstOperandFirst)
{
    auto a_values = half_values(7);
    auto b_values = rotated(a_values);
    // Added after the rotation so that it meets its partner in b_values. The lanes stand on both
    // sides of 0 and of 255, and at the ends of the halfword.
    a_values.push_back({-1, 256, 240, 0, 255, -32768, 32767, 1});
    b_values.push_back({7, 0, 0, 0, 0, 0, 0, 0});
    const vectors a = in_memory(a_values), b = in_memory(b_values);
    vectors r(a.size());
    GetParam().packsu(a.data(), b.data(), r.data(), a.size());
    for (std::size_t i = 0; i < a_values.size(); ++i) {
        const bytes16 got = bytes_of(r[i]);
        for (int k = 0; k < 8; ++k) {
            // The inputs are signed, so negative lanes become 0 rather than large bytes.
            ASSERT_EQ(got[k], std::clamp<int>(a_values[i][k], 0, 255));
            ASSERT_EQ(got[8 + k], std::clamp<int>(b_values[i][k], 0, 255));
        }
    }
    EXPECT_EQ(bytes_of(r[a_values.size() - 1]), (bytes16{0, 255, 240, 0, 255, 0, 255, 1, 7, 0, 0, 0, 0, 0, 0, 0}));
}

#if !defined(EXHAUSTIVE_MRADDS)
// Halfword lane k of a vector in its memory form, and lane k set.
std::int16_t lane_of(const vectors& v, std::size_t k)
{
    // k counts lanes through the whole array, not within one vector: lane 10 is lane 2 of the
    // second vector.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.data()) + 2 * k;
    return static_cast<std::int16_t>(bytes[0] << 8 | bytes[1]);
}
void set_lane(vectors& v, std::size_t k, std::int16_t x)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(v.data()) + 2 * k;
    // The cast to unsigned keeps the shift from dragging the sign along; the next line keeps the
    // low byte by truncation.
    bytes[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(x) >> 8);
    bytes[1] = static_cast<std::uint8_t>(x);
}

// Where every operand pair would take too long (under an emulator), 2^26
// seeded random triples on each backend that builds the rule from another
// processor's instructions, with a = b = -32768 in one lane in sixteen,
// the one pair whose product those instructions saturate.
TEST_P(Ops, MraddsMatchesModelOnRandomTriples)
{
    // The match is on the exact names, so a backend that is renamed must be renamed here as well.
    if (std::strcmp(GetParam().name, "portable") == 0 || std::strcmp(GetParam().name, "altivec") == 0)
        GTEST_SKIP() << "the rule itself";
    // The count does not go through whole_groups, so it must itself be a multiple of op_group();
    // 24576 is 3 * 8192, which suits any power of two of blocks up to 8192. That makes 196608
    // lanes a round, and 342 rounds reach 2^26.
    constexpr std::size_t count = 12 * 2048, lanes = 8 * count, rounds = (std::size_t{1} << 26) / lanes + 1;
    vectors a(count), b(count), c(count), r(count);
    random_bits rng{26};
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < lanes; ++k) {
            const std::uint64_t bits = rng.next();
            // One draw supplies a whole lane from separate bits: 0 to 3 decide the forced pair,
            // and 16, 32 and 48 begin a, b and c. The addend is therefore random even where the
            // pair is forced.
            const bool forced = (bits & 15) == 0;
            set_lane(a, k, forced ? -32768 : static_cast<std::int16_t>(bits >> 16));
            set_lane(b, k, forced ? -32768 : static_cast<std::int16_t>(bits >> 32));
            set_lane(c, k, static_cast<std::int16_t>(bits >> 48));
        }
        GetParam().mradds(a.data(), b.data(), c.data(), r.data(), count);
        for (std::size_t k = 0; k < lanes; ++k) {
            // Read back from memory rather than kept aside, so the model sees the same bytes as
            // the backend.
            const std::int16_t x = lane_of(a, k), y = lane_of(b, k), z = lane_of(c, k);
            ASSERT_EQ(lane_of(r, k), mradds_model(x, y, z)) << x << " * " << y << " + " << z;
        }
    }
}
#endif

#if defined(EXHAUSTIVE_MRADDS) || defined(EXHAUSTIVE_MRADDS_ON_REQUEST)
// mradds_model for a times 32768 consecutive b from `first` on, written in
// the halfwords' memory form.  The products are built by adding a once per
// step (exact, and cheap for the compiler to vectorise); an arithmetic
// shift is a floor.
void mradds_model_in_memory(std::int32_t a, std::int32_t first, std::int32_t c, std::uint16_t* out)
{
    // The largest magnitude is 2^30 + 16384, which fits 32 bits, so neither this product nor the
    // running sum overflows.
    std::int32_t product = a * first + 16384;
    for (std::int32_t i = 0; i < 32768; ++i, product += a) {
        std::int32_t sum = (product >> 15) + c;
        // The shifted product can be 32768, so it is clamped only together with c.
        sum = sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum;
        const auto bits = static_cast<std::uint16_t>(sum);
        // A little-endian host swaps the two bytes before storing: 0x1234 is written as 0x3412,
        // which lies in memory as 12 34.
        out[i] = std::endian::native == std::endian::big ? bits : static_cast<std::uint16_t>(bits >> 8 | bits << 8);
    }
}

// All 2^32 operand pairs, for the addends 0 and -1, on every backend that
// builds the rule from another processor's instructions (the portable one is
// the rule itself).  Native builds, AArch64, whose emulator takes about a
// minute for each half, and WebAssembly, whose engine compiles it to the
// host's instructions.  Each half of the range of a is a test of its
// own, so that the two can run side by side.
class MraddsExhaustive : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(MraddsExhaustive, EveryOperandPair)
{
    std::vector<op_adapters> backends;
    // Starts from the backends this processor runs, since this suite has no SetUp that would skip
    // the others.
    for (const op_adapters& ops : op_backends())
        if (std::strcmp(ops.name, "portable") != 0)
            backends.push_back(ops);
    if (backends.empty())
        GTEST_SKIP() << "no backend other than the portable one";

    // All 65536 values of b fill 8192 vectors, rounded up to whole groups: 8193 where the group is
    // 3. Lanes beyond the 65536 are computed but not compared.
    const std::size_t count = whole_groups(65536 / 8);
    constexpr std::int32_t addends[2] = {0, -1};
    vectors a(count), b(count), r(count), c[2] = {vectors(count), vectors(count)},
                                          want[2] = {vectors(count), vectors(count)};
    auto* b_memory = reinterpret_cast<std::uint8_t*>(b.data());
    // b is written once and serves every round; only a changes.
    for (int y = 0; y < 65536; ++y) {
        b_memory[2 * y] = static_cast<std::uint8_t>(y >> 8);
        b_memory[2 * y + 1] = static_cast<std::uint8_t>(y);
    }
    for (int k = 0; k < 2; ++k) {
        // Each addend has its own array, filled in advance, so that the long loop below does no
        // work for c.
        const bytes16 c_bytes = bytes_from_halves(every_lane(static_cast<std::int16_t>(addends[k])));
        for (auto& v : c[k])
            std::memcpy(&v, c_bytes.data(), 16);
    }
    const bool progress = std::getenv("MRADDS_PROGRESS") != nullptr;
    std::uint16_t* expected[2] = {reinterpret_cast<std::uint16_t*>(want[0].data()),
                                  reinterpret_cast<std::uint16_t*>(want[1].data())};
    // x is wider than a halfword, so the end of the positive half, 32768, can be reached and stops
    // the loop.
    for (std::int32_t x = GetParam(); x < GetParam() + 32768; ++x) {
        const bytes16 a_bytes = bytes_from_halves(every_lane(static_cast<std::int16_t>(x)));
        for (auto& v : a)
            std::memcpy(&v, a_bytes.data(), 16);
        for (int k = 0; k < 2; ++k) {
            // b's 16-bit patterns in order: 0 to 32767, then -32768 to -1.
            mradds_model_in_memory(x, 0, addends[k], expected[k]);
            // Patterns 0x8000 to 0xFFFF are the negative b, so their results belong 32768 lanes
            // into the array.
            mradds_model_in_memory(x, -32768, addends[k], expected[k] + 32768);
        }
        for (const op_adapters& ops : backends)
            for (int k = 0; k < 2; ++k) {
                // The expected results are computed once for each x and shared by all backends.
                ops.mradds(a.data(), b.data(), c[k].data(), r.data(), count);
                // Comparing whole blocks is quick; only after a mismatch does the lane loop run,
                // to find and name the first operands that differ. Both sides are still in memory
                // form there.
                if (std::memcmp(r.data(), want[k].data(), 65536 * 2) != 0) {
                    for (int y = 0; y < 65536; ++y)
                        ASSERT_EQ(reinterpret_cast<const std::uint16_t*>(r.data())[y], expected[k][y])
                            << ops.name << ": " << x << " * " << static_cast<std::int16_t>(y) << " + " << addends[k]
                            << " (in memory form)";
                }
            }
        // A line for each sixteenth of the half, where a long run asks for it.
        if (progress && (x - GetParam()) % 2048 == 2047)
            std::fprintf(stderr, "%s half of a: %d/16\n", GetParam() < 0 ? "negative" : "positive",
                         (x - GetParam() + 1) / 2048);
    }
}

std::string half_of_a(const ::testing::TestParamInfo<std::int32_t>& info)
{
    // Googletest allows only letters, digits and underscores in such a name, so -32768 itself
    // could not be used.
    return info.param < 0 ? "negative" : "positive";
}
#if defined(EXHAUSTIVE_MRADDS)
// The parameters are the first value of a in each half, from which the test runs through 32768
// values.
INSTANTIATE_TEST_SUITE_P(HalvesOfA, MraddsExhaustive, ::testing::Values(-32768, 0), half_of_a);
#else
// Where the emulator takes about 15 minutes on two cores: run only when
// asked for, by scripts/exhaustive-mradds.
INSTANTIATE_TEST_SUITE_P(DISABLED_HalvesOfA, MraddsExhaustive, ::testing::Values(-32768, 0), half_of_a);
#endif
#endif

// The results the platform computed (tests/data/altivec-ops.txt, made by
// record_ops on the PowerPC build under the emulator), reproduced by this
// backend from the same operands.
TEST_P(Ops, ReproducesThePlatformsRecordedResults)
{
    std::istringstream file(file_contents(RECORDED_OPS));
    ASSERT_FALSE(file.str().empty()) << "cannot read " << RECORDED_OPS;
    std::map<std::string, std::vector<std::vector<u8x16>>> cases; // operation -> its cases' vectors
    std::map<std::string, std::size_t> operand_count;
    for (std::string line; std::getline(file, line);) {
        // A line holds the operation's name, its operand vectors, an arrow, and the result
        // vectors.
        std::istringstream words(line);
        std::string op, word;
        words >> op;
        std::vector<u8x16> vectors;
        std::size_t operands = 0;
        while (words >> word) {
            if (word == "->") {
                // The vectors read so far are the operands; all later ones join the same list as
                // results. An operation without operands has its arrow straight after the name.
                operands = vectors.size();
                continue;
            }
            // Sixteen bytes of two hexadecimal digits each, in memory order, so they can be
            // written to the vector without regard to the host's byte order.
            ASSERT_EQ(word.size(), 32u) << line;
            u8x16 v;
            auto* bytes = reinterpret_cast<std::uint8_t*>(&v);
            for (int k = 0; k < 16; ++k)
                bytes[k] = static_cast<std::uint8_t>(std::stoi(word.substr(2 * k, 2), nullptr, 16));
            vectors.push_back(v);
        }
        cases[op].push_back(vectors);
        // Kept once per operation, so every line of an operation must have the same number of
        // operands and of results.
        operand_count[op] = operands;
    }
    // One for each branch in the chain below. Without this check, an operation that dropped out of
    // the recording would go untested in silence.
    ASSERT_EQ(cases.size(), 9u) << "operations in the recording";

    const op_adapters& ops = GetParam();
    for (const auto& [op, recorded] : cases) {
        const std::size_t n = whole_groups(recorded.size()), operands = operand_count[op];
        // Turns the recording round: a line holds all operands of one case, while the adapter
        // wants one array per operand with a vector for each case.
        std::vector<vectors> in(operands, vectors(n));
        for (std::size_t i = 0; i < recorded.size(); ++i)
            for (std::size_t j = 0; j < operands; ++j)
                in[j][i] = recorded[i][j];
        // Taken from the first case. It must equal the number of arrays that the adapter writes,
        // eight for splat and four for splat_u8, because out is sized from it.
        const std::size_t results = recorded[0].size() - operands;
        vectors out(std::max<std::size_t>(results, 1) * n);
        if (op == "load_store")
            ops.load_store(in[0].data(), out.data(), n);
        else if (op == "perm")
            ops.perm(in[0].data(), in[1].data(), in[2].data(), out.data(), n);
        else if (op == "mergeh")
            ops.mergeh(in[0].data(), in[1].data(), out.data(), n);
        else if (op == "mergel")
            ops.mergel(in[0].data(), in[1].data(), out.data(), n);
        else if (op == "mradds")
            ops.mradds(in[0].data(), in[1].data(), in[2].data(), out.data(), n);
        else if (op == "adds")
            ops.adds(in[0].data(), in[1].data(), out.data(), n);
        else if (op == "packsu")
            ops.packsu(in[0].data(), in[1].data(), out.data(), n);
        else if (op == "splat")
            ops.splat(in[0].data(), out.data(), n);
        else if (op == "splat_u8")
            ops.splat_u8(out.data(), n);
        else
            FAIL() << "unknown operation " << op << " in the recording";
        // Result k of case i is at k * n + i, with n the padded length; padding vectors have no
        // recorded result and are passed over.
        for (std::size_t i = 0; i < recorded.size(); ++i)
            for (std::size_t k = 0; k < results; ++k)
                ASSERT_EQ(bytes_of(out[k * n + i]), bytes_of(recorded[i][operands + k])) << op << " case " << i;
    }
}

// The adapters cover the build's paths, in the same order.
TEST(OpBackends, AreThoseOfThePaths) { EXPECT_EQ(names_of(built_op_backends()), names_of(built_paths())); }

// Lists the built backends, not just the runnable ones; SetUp skips the rest at run time. The
// backend's name becomes part of the test's name, so it must consist of characters that googletest
// accepts there.
INSTANTIATE_TEST_SUITE_P(Backends, Ops, ::testing::ValuesIn(built_op_backends().begin(), built_op_backends().end()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
