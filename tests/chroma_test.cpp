// Every path's subsampled forms against the definition over the oracle
// (support.h's subsampled_model): 4:2:2 over a row, 4:2:0 and NV12 over two,
// for runs of blocks that leave a wide path blocks to pass on, and nothing
// written beyond the outputs.
#include "rbg2ycbcr_paths.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

void PrintTo(const conversion_path& path, std::ostream* out) { *out << path.name; }

namespace {

class Chroma : public ::testing::TestWithParam<conversion_path> {
protected:
    void SetUp() override
    {
        if (!among(conversion_paths(), GetParam(), &conversion_path::convert))
            GTEST_SKIP() << "this processor does not run the " << GetParam().name << " path";
    }
};

// Two rows of `blocks` blocks each, and outputs with a guard after them.
struct rows_case {
    std::size_t blocks;
    aligned_bytes rgb{2 * block_bytes * blocks};
    std::size_t row_bytes() const { return block_bytes * blocks; }
    const u8x16* row(int r) { return reinterpret_cast<const u8x16*>(rgb.data() + r * row_bytes()); }
    explicit rows_case(std::size_t n, std::uint64_t seed) : blocks(n)
    {
        const auto bytes = random_bytes(2 * row_bytes(), seed);
        std::copy(bytes.begin(), bytes.end(), rgb.data());
    }
};

constexpr std::uint8_t untouched = 0xA5;
constexpr std::size_t guard = 2 * vector_bytes;

std::vector<std::uint8_t> first(const aligned_bytes& area, std::size_t n)
{
    const auto* p = const_cast<aligned_bytes&>(area).data();
    return {p, p + n};
}

aligned_bytes filled(std::size_t n)
{
    aligned_bytes area(n);
    std::fill(area.data(), area.data() + n, untouched);
    return area;
}

// Whatever follows `used` bytes of an area is untouched.
void expect_guard(aligned_bytes& area, std::size_t used)
{
    EXPECT_EQ(std::vector<std::uint8_t>(area.data() + used, area.data() + used + guard),
              std::vector<std::uint8_t>(guard, untouched));
}

TEST_P(Chroma, FourTwoTwoIsTheMeanOfEachPair)
{
    for (std::size_t blocks = 1; blocks <= 9; ++blocks) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        rows_case in(blocks, 40 + blocks);
        const std::size_t pixels = block_pixels * blocks;
        aligned_bytes y = filled(pixels + guard), cb = filled(pixels / 2 + guard), cr = filled(pixels / 2 + guard);
        GetParam().convert_422(in.row(0), static_cast<int>(in.row_bytes()), y.at(0), cb.data(), cr.data());
        const subsampled_planes model = subsampled_model(in.rgb.data(), pixels, 1, in.row_bytes(), 2, 1);
        EXPECT_EQ(first(y, pixels), model.y);
        EXPECT_EQ(first(cb, pixels / 2), model.cb);
        EXPECT_EQ(first(cr, pixels / 2), model.cr);
        expect_guard(y, pixels), expect_guard(cb, pixels / 2), expect_guard(cr, pixels / 2);
    }
}

TEST_P(Chroma, FourTwoZeroIsTheMeanOfEachSquare)
{
    for (std::size_t blocks = 1; blocks <= 9; ++blocks) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        rows_case in(blocks, 60 + blocks);
        const std::size_t pixels = block_pixels * blocks;
        aligned_bytes y = filled(2 * pixels + guard), cb = filled(pixels / 2 + guard), cr = filled(pixels / 2 + guard);
        aligned_bytes cbcr = filled(pixels + guard), nv12_y = filled(2 * pixels + guard);
        const int size = static_cast<int>(in.row_bytes());
        GetParam().convert_420(in.row(0), in.row(1), size, y.at(0), y.at(pixels), cb.data(), cr.data());
        GetParam().convert_nv12(in.row(0), in.row(1), size, nv12_y.at(0), nv12_y.at(pixels), cbcr.at(0));
        const subsampled_planes model = subsampled_model(in.rgb.data(), pixels, 2, in.row_bytes(), 2, 2);
        EXPECT_EQ(first(y, 2 * pixels), model.y);
        EXPECT_EQ(first(cb, pixels / 2), model.cb);
        EXPECT_EQ(first(cr, pixels / 2), model.cr);
        std::vector<std::uint8_t> interleaved;
        for (std::size_t k = 0; k < pixels / 2; ++k)
            interleaved.insert(interleaved.end(), {model.cb[k], model.cr[k]});
        EXPECT_EQ(first(nv12_y, 2 * pixels), model.y);
        EXPECT_EQ(first(cbcr, pixels), interleaved);
        expect_guard(y, 2 * pixels), expect_guard(cb, pixels / 2), expect_guard(cr, pixels / 2);
        expect_guard(cbcr, pixels), expect_guard(nv12_y, 2 * pixels);
    }
}

// The last odd row repeats the row above: the mean of two pixels, not four.
TEST_P(Chroma, ARowGivenTwiceIsFourTwoTwo)
{
    rows_case in(5, 80);
    const std::size_t pixels = block_pixels * 5;
    aligned_bytes y = filled(2 * pixels), cb = filled(pixels / 2), cr = filled(pixels / 2);
    aligned_bytes y2 = filled(pixels), cb2 = filled(pixels / 2), cr2 = filled(pixels / 2);
    const int size = static_cast<int>(in.row_bytes());
    GetParam().convert_420(in.row(0), in.row(0), size, y.at(0), y.at(pixels), cb.data(), cr.data());
    GetParam().convert_422(in.row(0), size, y2.at(0), cb2.data(), cr2.data());
    EXPECT_EQ(first(cb, pixels / 2), first(cb2, pixels / 2));
    EXPECT_EQ(first(cr, pixels / 2), first(cr2, pixels / 2));
}

INSTANTIATE_TEST_SUITE_P(Paths, Chroma, ::testing::ValuesIn(built_paths().begin(), built_paths().end()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
