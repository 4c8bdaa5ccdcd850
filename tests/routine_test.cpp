// Every conversion path against the per-pixel oracle: named colours, every
// colour, the block counts that sizes give, reads and writes at the edges of
// the areas, overlapping areas, and a pixel's independence from its
// neighbours.
#include "backend_list.h"
#include "dispatch/rbg2ycbcr_paths.h"
#include "every_colour.h"
#include "support.h"

#include <rgb2ycbcr/rgb2ycbcr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <fstream>
#elif defined(__aarch64__) || defined(__riscv)
#include <csetjmp>
#include <csignal>
#endif

void PrintTo(const conversion_path& path, std::ostream* out) { *out << path.name; }

namespace {

// Every path of the build; those the processor lacks are skipped, so that
// each build has the same tests whatever runs them.
class Routine : public ::testing::TestWithParam<conversion_path> {
protected:
    void SetUp() override
    {
        if (!among(conversion_paths(), GetParam(), &conversion_path::convert))
            GTEST_SKIP() << "this processor does not run the " << GetParam().name << " path";
    }

    // The block form, with plain stores or with the streaming ones it takes
    // for output beyond the last-level cache.
    static void convert(const u8x16* in, int size, u8x16* out, bool streaming = false)
    {
        (streaming ? GetParam().convert_streaming : GetParam().convert)(in, size, out);
    }
    // The planar form, with plain stores or with the streaming ones it takes
    // for planes beyond the last-level cache.
    static void convert_planes(const std::uint8_t* in, int size, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                               bool streaming = false)
    {
        const auto vectors = [](std::uint8_t* p) { return reinterpret_cast<u8x16*>(p); };
        (streaming ? GetParam().convert_planes_streaming : GetParam().convert_planes)(
            reinterpret_cast<const u8x16*>(in), size, vectors(y), vectors(cb), vectors(cr));
    }
};

// One block as the routine's order gives it, computed with the oracle.
void model_block(const std::uint8_t* in, std::uint8_t* out)
{
    ycc_pixel pixels[block_pixels];
    for (int p = 0; p < block_pixels; ++p)
        pixels[p] = oracle(in[3 * p], in[3 * p + 1], in[3 * p + 2]);
    for (int p = 0; p < block_pixels; ++p) {
        out[p] = pixels[p].y;
        out[vector_bytes + p] = pixels[p].cb;
        out[2 * vector_bytes + p] = pixels[p].cr;
    }
}

TEST_P(Routine, NamedColours)
{
    struct Case {
        int r, g, b, y, cb, cr;
    };
    const Case cases[] = {
        {0, 0, 0, 16, 128, 128},        {255, 255, 255, 235, 129, 128}, {255, 0, 0, 82, 91, 240},
        {0, 255, 0, 144, 54, 34},       {0, 0, 255, 41, 240, 110},      {255, 255, 0, 210, 17, 146},
        {0, 255, 255, 169, 166, 16},    {255, 0, 255, 107, 203, 222},   {1, 1, 1, 17, 128, 128},
        {2, 2, 2, 18, 128, 128},        {3, 3, 3, 19, 128, 128},        {4, 4, 4, 19, 128, 129},
        {5, 5, 5, 20, 128, 128},        {6, 6, 6, 22, 128, 129},        {7, 7, 7, 23, 128, 128},
        {128, 128, 128, 125, 128, 128}, {254, 254, 254, 233, 128, 128},
    };
    aligned_bytes in(block_bytes), out(block_bytes);
    for (const Case& t : cases) {
        for (int p = 0; p < block_pixels; ++p) {
            in.data()[3 * p] = static_cast<std::uint8_t>(t.r);
            in.data()[3 * p + 1] = static_cast<std::uint8_t>(t.g);
            in.data()[3 * p + 2] = static_cast<std::uint8_t>(t.b);
        }
        convert(in.at(0), block_bytes, out.at(0));
        const ycc_pixel expected{std::uint8_t(t.y), std::uint8_t(t.cb), std::uint8_t(t.cr)};
        for (int p = 0; p < block_pixels; ++p)
            EXPECT_EQ(block_layout_pixel(out.data(), p), expected)
                << "(" << t.r << ", " << t.g << ", " << t.b << ") pixel " << p;
        EXPECT_EQ(oracle(t.r, t.g, t.b), expected) << "oracle for (" << t.r << ", " << t.g << ", " << t.b << ")";
    }
}

TEST(Oracle, FullScaleTermsSumWithTheOffset)
{
    // One channel at 255: Y 66 / 128 / 25, Cb -37 / -74 / 112, Cr 112 / -94 / -18.
    EXPECT_EQ(oracle(255, 0, 0), (ycc_pixel{16 + 66, 128 - 37, 128 + 112}));
    EXPECT_EQ(oracle(0, 255, 0), (ycc_pixel{16 + 128, 128 - 74, 128 - 94}));
    EXPECT_EQ(oracle(0, 0, 255), (ycc_pixel{16 + 25, 128 + 112, 128 - 18}));
}

TEST_P(Routine, EveryColourMatchesTheOracle)
{
    EXPECT_EQ(every_colour_mismatches([](const u8x16* in, int size, u8x16* out) { convert(in, size, out); }), 0);
}

struct size_case {
    int size, blocks;
};
const size_case sizes[] = {{0, 0},   {1, 0},   {15, 0},  {16, 1},  {24, 1},  {47, 1},  {48, 1},  {49, 1},
                           {63, 1},  {64, 2},  {100, 2}, {111, 2}, {112, 3}, {144, 3}, {159, 3}, {160, 4},
                           {192, 4}, {208, 5}, {288, 6}, {336, 7}, {384, 8}, {400, 9}, {592, 13}};

TEST_P(Routine, SizesGiveWholeBlocksAndTouchNothingElse)
{
    random_bits rng{6};
    for (const size_case& t : sizes) {
        SCOPED_TRACE("RGB_size " + std::to_string(t.size));
        const std::size_t used = std::size_t(t.blocks) * block_bytes;
        // The input ends at the last byte of the last block it reads, and the
        // output area at the last byte it may write: a fault means a read or
        // write beyond them.
        const std::size_t spare = vector_bytes; // after the blocks
        guarded_area input_area(used + spare), output_area(used + spare);
        std::uint8_t* in = input_area.ending(used);
        std::uint8_t* out = output_area.ending(used + spare);
        for (std::size_t i = 0; i < used; ++i)
            in[i] = rng.byte();
        for (std::size_t i = 0; i < used + spare; ++i)
            out[i] = 0xA5;
        convert(reinterpret_cast<const u8x16*>(in), t.size, reinterpret_cast<u8x16*>(out), t.blocks % 2 == 1);
        std::vector<std::uint8_t> expected(used + spare, 0xA5);
        for (int k = 0; k < t.blocks; ++k)
            model_block(in + block_bytes * k, expected.data() + block_bytes * k);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + used + spare), expected);
    }
}

// Each plane ends where a fault would show a write beyond it, and begins
// after a vector's bytes that must stay as they were.
TEST_P(Routine, PlanesTakeEachBlocksVectorsAndTouchNothingElse)
{
    random_bits rng{11};
    for (const size_case& t : sizes) {
        SCOPED_TRACE("RGB_size " + std::to_string(t.size));
        const std::size_t used = std::size_t(t.blocks) * block_bytes, plane = std::size_t(t.blocks) * vector_bytes;
        const std::size_t before = vector_bytes;
        guarded_area input_area(used + before),
            plane_areas[3] = {guarded_area(plane + before), guarded_area(plane + before), guarded_area(plane + before)};
        std::uint8_t* in = input_area.ending(used);
        for (std::size_t i = 0; i < used; ++i)
            in[i] = rng.byte();
        std::uint8_t* planes[3];
        for (int c = 0; c < 3; ++c) {
            std::memset(plane_areas[c].ending(plane + before), 0xA5, plane + before);
            planes[c] = plane_areas[c].ending(plane);
        }
        convert_planes(in, t.size, planes[0], planes[1], planes[2], t.blocks % 2 == 1);
        std::vector<std::uint8_t> block(block_bytes), expected[3];
        for (int c = 0; c < 3; ++c)
            expected[c].assign(before, 0xA5);
        for (int k = 0; k < t.blocks; ++k) {
            model_block(in + block_bytes * k, block.data());
            for (int c = 0; c < 3; ++c)
                expected[c].insert(expected[c].end(), block.begin() + vector_bytes * c,
                                   block.begin() + vector_bytes * (c + 1));
        }
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(std::vector<std::uint8_t>(planes[c] - before, planes[c] + plane), expected[c]) << "plane " << c;
    }
}

// The planes of a pseudo-random megabyte hold what the block form gives.
TEST_P(Routine, PlanesMatchTheBlocks)
{
    constexpr std::size_t blocks = 21846, size = block_bytes * blocks;
    aligned_bytes in(size), out(size);
    const std::vector<std::uint8_t> bytes = random_bytes(size, 12);
    std::memcpy(in.data(), bytes.data(), size);
    convert(in.at(0), int(size), out.at(0));
    // Planes at cache lines' boundaries, and a vector past them, where the
    // widest streaming stores take whole registers and where they cannot.
    constexpr std::size_t stride = (cache_lines(vector_bytes * blocks) + 1) * cache_line_bytes; // a plane and some
    aligned_bytes memory(3 * stride + cache_line_bytes);
    for (const bool streaming : {false, true})
        for (const std::size_t skew : {std::size_t{0}, std::size_t{vector_bytes}}) {
            SCOPED_TRACE(std::string(streaming ? "streaming" : "plain") + " stores, planes " + std::to_string(skew) +
                         " bytes past a 64-byte boundary");
            std::uint8_t* planes[3];
            for (int c = 0; c < 3; ++c)
                planes[c] = memory.data() + skew + c * stride;
            convert_planes(in.data(), int(size), planes[0], planes[1], planes[2], streaming);
            for (std::size_t p = 0; p < block_pixels * blocks; ++p)
                ASSERT_EQ((ycc_pixel{planes[0][p], planes[1][p], planes[2][p]}), block_layout_pixel(out.data(), p))
                    << "pixel " << p;
        }
}

// Input and output in one buffer at a distance of `shift` bytes (a multiple
// of 16): the result is what converting block after block, reading each
// whole block before writing it, leaves there.  Block counts up to twice
// the most that a path of the build converts at once, and one more, and
// distances a block past those blocks' bytes; at least four blocks, so
// that a build of narrow paths still tries areas several blocks apart.
TEST_P(Routine, OverlappingAreasFollowTheBlockOrder)
{
    const int widest = std::max(widest_blocks(), 4), reach = static_cast<int>(block_bytes) * (widest + 1);
    random_bits rng{7};
    for (const bool streaming : {false, true})
        for (int blocks = 1; blocks <= 2 * widest + 1; ++blocks)
            for (int shift = -reach; shift <= reach; shift += vector_bytes) {
                SCOPED_TRACE(std::string(streaming ? "streaming" : "plain") + " stores, " + std::to_string(blocks) +
                             " blocks, output at input + " + std::to_string(shift));
                const std::size_t span = std::size_t(blocks) * block_bytes + reach * 2;
                const std::size_t in_offset = reach, out_offset = std::size_t(reach + shift);
                aligned_bytes memory(span);
                for (std::size_t i = 0; i < span; ++i)
                    memory.data()[i] = rng.byte();
                std::vector<std::uint8_t> expected(memory.data(), memory.data() + span);
                for (int k = 0; k < blocks; ++k) {
                    std::uint8_t block[block_bytes];
                    std::memcpy(block, expected.data() + in_offset + block_bytes * k, block_bytes);
                    model_block(block, expected.data() + out_offset + block_bytes * k);
                }
                convert(memory.at(in_offset), blocks * block_bytes, memory.at(out_offset), streaming);
                EXPECT_EQ(std::vector<std::uint8_t>(memory.data(), memory.data() + span), expected);
            }
}

TEST_P(Routine, InPlaceAndBelowMatchSeparateAreasButAboveDoesNot)
{
    // Whole steps of the widest path, which converts them itself.
    const std::size_t blocks = std::size_t(std::max(widest_blocks(), 4)), size = blocks * block_bytes;
    random_bits rng{8};
    aligned_bytes source(size), separate(size);
    for (std::size_t i = 0; i < size; ++i)
        source.data()[i] = rng.byte();
    convert(source.at(0), int(size), separate.at(0));
    const std::vector<std::uint8_t> want(separate.data(), separate.data() + size);

    // The input at a 64-byte boundary, so that in place the streaming stores
    // take whole lines.
    for (const bool streaming : {false, true})
        for (int shift : {0, -16, -32, -48, -64, 16}) {
            constexpr int at = cache_line_bytes; // room for the output below the input
            aligned_bytes memory(at + size + vector_bytes);
            std::memcpy(memory.data() + at, source.data(), size);
            convert(memory.at(at), int(size), memory.at(std::size_t(at + shift)), streaming);
            const std::vector<std::uint8_t> got(memory.data() + at + shift, memory.data() + at + shift + size);
            if (shift <= 0)
                EXPECT_EQ(got, want) << (streaming ? "streaming" : "plain") << ", output at input + " << shift;
            else // each Cr vector overwrites the next block's first input vector
                EXPECT_NE(got, want) << (streaming ? "streaming" : "plain") << ", output at input + " << shift;
        }
}

TEST_P(Routine, APixelIgnoresItsNeighbours)
{
    random_bits rng{9};
    aligned_bytes in(block_bytes), out(block_bytes);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint8_t r = rng.byte(), g = rng.byte(), b = rng.byte();
        for (int position = 0; position < block_pixels; ++position) {
            for (int i = 0; i < block_bytes; ++i)
                in.data()[i] = rng.byte();
            in.data()[3 * position] = r;
            in.data()[3 * position + 1] = g;
            in.data()[3 * position + 2] = b;
            convert(in.at(0), block_bytes, out.at(0));
            ASSERT_EQ(block_layout_pixel(out.data(), position), oracle(r, g, b)) << "position " << position;
        }
    }
}

// Every path of every build converts the same pseudo-random megabyte; its
// digest is the one the PowerPC build computes under the emulator, so all
// agree with the platform.
TEST_P(Routine, DigestOfPseudoRandomBlocksMatchesThePlatform)
{
    std::istringstream file(file_contents(RECORDED_DIGEST));
    std::string recorded;
    ASSERT_TRUE(file >> recorded) << "cannot read " << RECORDED_DIGEST;
    const std::uint64_t digest = digest_of_pseudo_random_blocks(GetParam().convert);
    std::printf("digest %016llx\n", static_cast<unsigned long long>(digest));
    EXPECT_EQ(digest, std::stoull(recorded, nullptr, 16));
    EXPECT_EQ(digest_of_pseudo_random_blocks(GetParam().convert_streaming), digest) << "with streaming stores";
}

#if defined(__aarch64__) || defined(__riscv)
sigjmp_buf probe_failed;

// Whether the processor executes the instruction that `probe` runs.
template <class Probe>
bool executes(Probe probe)
{
    struct sigaction trap {
    }, before{};
    trap.sa_handler = [](int) { siglongjmp(probe_failed, 1); };
    sigaction(SIGILL, &trap, &before);
    bool executed = false;
    if (sigsetjmp(probe_failed, 1) == 0) {
        probe();
        executed = true;
    }
    sigaction(SIGILL, &before, nullptr);
    return executed;
}
#endif

// Whether the processor has a feature, by the kernel's name, found without
// the dispatch: on x86 from the kernel's list of features, on AArch64 and
// RISC-V by trying one of the feature's instructions (under the emulator the
// kernel's list is the host's).
bool processor_reports(const std::string& feature)
{
#if defined(__x86_64__)
    static const std::set<std::string> flags = [] {
        std::ifstream cpuinfo("/proc/cpuinfo");
        std::set<std::string> found;
        for (std::string line; std::getline(cpuinfo, line) && found.empty();)
            if (line.rfind("flags", 0) == 0) {
                std::istringstream words(line.substr(line.find(':') + 1));
                for (std::string flag; words >> flag;)
                    found.insert(flag);
            }
        return found;
    }();
    return flags.count(feature) > 0;
#elif defined(__aarch64__)
    if (feature == "asimdrdm")
        return executes([] { asm volatile(".arch_extension rdm\n\tsqrdmlah v0.8h, v0.8h, v0.8h" ::: "v0"); });
#elif defined(__riscv)
    if (feature == "v")
        return executes([] {
            asm volatile(".option arch, +v\n\tvsetivli zero, 16, e8, m1, ta, ma" ::: "vl", "vtype");
        });
    // zvlNb: vector registers of N bits or more, from VLMAX of bytes in
    // one register.
    if (unsigned bits; std::sscanf(feature.c_str(), "zvl%ub", &bits) == 1) {
        unsigned long vlmax = 0;
        return processor_reports("v") && executes([&] {
                   asm volatile(".option arch, +v\n\tvsetvli %0, zero, e8, m1, ta, ma" : "=r"(vlmax)::"vl", "vtype");
               }) &&
            vlmax * 8 >= bits;
    }
#endif
    ADD_FAILURE() << "no way to ask this processor for " << feature;
    return false;
}

// The backends of the table (backends.txt) for this build, widest first,
// each with the features it needs.
std::vector<std::pair<std::string, std::string>> table_backends()
{
#if defined(FOR_EACH_BACKEND)
#define TABLE_ROW(name, runs_here, features) {#name, features},
    return {FOR_EACH_BACKEND(TABLE_ROW)};
#else
#define NAME_OF(name) #name
#define EXPANDED_NAME_OF(name) NAME_OF(name)
    return {{EXPANDED_NAME_OF(VECTOR_OPS_ONLY), ""}};
#endif
}

// The table's paths that the processor says it runs, widest first.
std::vector<std::string> paths_the_processor_reports()
{
    std::vector<std::string> paths;
    for (const auto& [name, features] : table_backends()) {
        std::istringstream words(features);
        bool all = true;
        for (std::string feature; words >> feature;)
            all = all && processor_reports(feature);
        if (all)
            paths.push_back(name);
    }
    return paths;
}

TEST(Dispatch, BuiltPathsAreTheTablesInItsOrder)
{
    std::vector<std::string> table;
    for (const auto& row : table_backends())
        table.push_back(row.first);
    EXPECT_EQ(names_of(built_paths()), table);
}

TEST(Dispatch, PathsAreThoseTheProcessorReportsWidestFirst)
{
    const std::vector<std::string> names = names_of(conversion_paths());
    std::printf("RGB2YCbCr takes the %s path\n", names.front().c_str());
    EXPECT_EQ(names, paths_the_processor_reports());
}

TEST(Dispatch, TheCInterfaceNamesThePathThatRuns)
{
    EXPECT_EQ(ycbcr_path_name(), paths_the_processor_reports().front());
}

INSTANTIATE_TEST_SUITE_P(Paths, Routine, ::testing::ValuesIn(built_paths().begin(), built_paths().end()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
