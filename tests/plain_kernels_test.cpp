// The benchmark's plain kernels, contenders for the SSSE3 and AVX2 paths,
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

// An odd block after the pairs, and the bytes beyond the blocks untouched.
TEST_P(PlainKernel, ALastOddBlockMatchesTheOracle)
{
    if (!GetParam().runs())
        GTEST_SKIP() << "this processor does not run the " << GetParam().name;
    constexpr int blocks = 5;
    const std::vector<std::uint8_t> rgb = random_bytes(blocks * block_bytes, 25);
    aligned_bytes in(rgb.size()), out(rgb.size() + 16);
    std::memcpy(in.data(), rgb.data(), rgb.size());
    std::memset(out.data(), 0xA5, rgb.size() + 16);
    GetParam().convert(in.at(0), static_cast<int>(rgb.size()), out.at(0));
    for (std::size_t p = 0; p < blocks * block_pixels; ++p)
        ASSERT_EQ(block_layout_pixel(out.data(), p), oracle(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2])) << p;
    for (std::size_t k = rgb.size(); k < rgb.size() + 16; ++k)
        ASSERT_EQ(out.data()[k], 0xA5) << k;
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
