// The benchmark's plain kernels, contenders for the x86 and NEON paths,
// convert every colour as the oracle does, so that the benchmark compares
// the same results.
#include "every_colour.h"
#include "plain_kernels.h"

#include <gtest/gtest.h>

void PrintTo(const plain_kernel& kernel, std::ostream* out) { *out << kernel.name; }

namespace {

class PlainKernel : public ::testing::TestWithParam<plain_kernel> {};

TEST_P(PlainKernel, EveryColourMatchesTheOracle)
{
    if (!GetParam().runs())
        GTEST_SKIP() << "this processor does not run the " << GetParam().name;
    EXPECT_EQ(every_colour_mismatches(GetParam().convert), 0);
}

// The blocks after the widest steps (an odd block after the pairs, and every
// other count up to eight, each handed down to a narrower kernel), and the
// bytes beyond the blocks untouched.
TEST_P(PlainKernel, ALastOddBlockMatchesTheOracle)
{
    if (!GetParam().runs())
        GTEST_SKIP() << "this processor does not run the " << GetParam().name;
    const std::vector<std::uint8_t> rgb = random_bytes(8 * block_bytes, 8);
    for (int blocks = 1; blocks <= 8; ++blocks) {
        const std::size_t bytes = std::size_t(blocks) * block_bytes;
        aligned_bytes in(bytes), out(bytes + 16);
        std::memcpy(in.data(), rgb.data(), bytes);
        std::memset(out.data(), 0xA5, bytes + 16);
        GetParam().convert(in.at(0), static_cast<int>(bytes), out.at(0));
        for (std::size_t p = 0; p < std::size_t(blocks) * block_pixels; ++p)
            ASSERT_EQ(block_layout_pixel(out.data(), p), oracle(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]))
                << blocks << " blocks, pixel " << p;
        for (std::size_t k = bytes; k < bytes + 16; ++k)
            ASSERT_EQ(out.data()[k], 0xA5) << blocks << " blocks, byte " << k;
    }
}

std::string name_of(const ::testing::TestParamInfo<plain_kernel>& info)
{
    std::string name = info.param.name;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kernels, PlainKernel, ::testing::ValuesIn(plain_kernels().begin(), plain_kernels().end()),
                         name_of);

} // namespace
