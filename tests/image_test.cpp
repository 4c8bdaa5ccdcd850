// Every pixel layout on every path, and the image entry point at full
// chroma: every colour in every layout, pseudo-random blocks and images, all
// against the per-pixel oracle; odd widths and strides, and rows against an
// inaccessible page.
#include "dispatch/rbg2ycbcr_paths.h"
#include "every_colour.h"
#include "pixel_layout.h"
#include "support.h"

#include <rgb2ycbcr/rgb2ycbcr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

void PrintTo(const conversion_path& path, std::ostream* out) { *out << path.name; }

namespace {

constexpr const char* layout_names[pixel_layouts] = {"rgb", "bgr", "rgba", "bgra", "argb", "abgr"};

ycc_pixel oracle_of(const std::uint8_t* pixels, pixel_layout layout, std::size_t p)
{
    const channel_places at = places_of(layout);
    const std::uint8_t* pixel = pixels + at.pixel_bytes * p;
    return oracle(pixel[at.r], pixel[at.g], pixel[at.b]);
}

using path_and_layout = std::tuple<conversion_path, int>;

// A path's planar form of one layout; those the processor lacks are
// skipped, so that each build has the same tests whatever runs them.
class Layouts : public ::testing::TestWithParam<path_and_layout> {
protected:
    void SetUp() override
    {
        if (!among(conversion_paths(), path(), &conversion_path::convert))
            GTEST_SKIP() << "this processor does not run the " << path().name << " path";
    }
    static const conversion_path& path() { return std::get<0>(GetParam()); }
    static pixel_layout layout() { return pixel_layout(std::get<1>(GetParam())); }
    static int bytes() { return places_of(layout()).pixel_bytes; }

    using planar_forms = decltype(conversion_path::convert_layout_planes);

    static void convert(const conversion_path& on, pixel_layout l, const std::uint8_t* in, std::size_t blocks,
                        std::uint8_t* planes,
                        planar_forms conversion_path::*forms = &conversion_path::convert_layout_planes)
    {
        const auto vectors = [](std::uint8_t* p) { return reinterpret_cast<u8x16*>(p); };
        const int size = static_cast<int>(blocks * block_pixels * places_of(l).pixel_bytes);
        (on.*forms)[int(l)](reinterpret_cast<const u8x16*>(in), size, vectors(planes),
                            vectors(planes + vector_bytes * blocks), vectors(planes + 2 * vector_bytes * blocks));
    }
};

// The 2^24 colours in this layout against the oracle.  The riscv64 suite
// runs at five register lengths, and a path's objects run alike at each
// (check-rvv-any-vlen): there each path takes its colours where it is the
// processor's choice, at its own length (the portable path where there is
// no vector unit), not at all five.
TEST_P(Layouts, EveryColourMatchesTheOracle)
{
#if defined(__riscv)
    if (conversion_paths().front().convert != path().convert)
        GTEST_SKIP() << "its colours run where it is the processor's choice";
#endif
    const auto convert_planes = [](const u8x16* in, int size, u8x16* out) {
        const std::size_t blocks = std::size_t(size) / (block_pixels * std::size_t(bytes()));
        convert(path(), layout(), reinterpret_cast<const std::uint8_t*>(in), blocks,
                reinterpret_cast<std::uint8_t*>(out));
    };
    EXPECT_EQ(every_colour_mismatches(convert_planes, layout(), output_form::planes), 0);
}

// Runs of 1 to 13 pseudo-random blocks, so that a wide path leaves each
// count of blocks to its narrower ones, against the oracle pixel by pixel,
// with plain stores and with streaming ones (whole lines where the count is
// a multiple of four); nothing past the run's planes is written.
TEST_P(Layouts, PseudoRandomBlocksMatchTheOracle)
{
    for (const auto forms :
         {&conversion_path::convert_layout_planes, &conversion_path::convert_layout_planes_streaming})
        for (std::size_t blocks = 1; blocks <= 13; ++blocks) {
            SCOPED_TRACE(forms == &conversion_path::convert_layout_planes ? "plain stores" : "streaming stores");
            const std::size_t pixels = block_pixels * blocks;
            const std::vector<std::uint8_t> bytes_in = random_bytes(bytes() * pixels, 30 + blocks);
            aligned_bytes in(bytes() * pixels), planes(3 * pixels + vector_bytes);
            std::memcpy(in.data(), bytes_in.data(), bytes_in.size());
            std::memset(planes.data(), 0xA5, 3 * pixels + vector_bytes);
            convert(path(), layout(), in.data(), blocks, planes.data(), forms);
            for (std::size_t p = 0; p < pixels; ++p) {
                const ycc_pixel got{planes.data()[p], planes.data()[pixels + p], planes.data()[2 * pixels + p]};
                ASSERT_EQ(got, oracle_of(in.data(), layout(), p)) << blocks << " blocks, pixel " << p;
            }
            for (std::size_t k = 3 * pixels; k < 3 * pixels + vector_bytes; ++k)
                ASSERT_EQ(planes.data()[k], 0xA5) << blocks << " blocks: a byte past the planes is written";
        }
}

INSTANTIATE_TEST_SUITE_P(PathsAndLayouts, Layouts,
                         ::testing::Combine(::testing::ValuesIn(built_paths().begin(), built_paths().end()),
                                            ::testing::Range(0, pixel_layouts)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                 layout_names[std::get<1>(info.param)];
                         });

// An image and its planes in memory of their own, each row followed by its
// stride's padding, every byte not a pixel's a known filler.
struct image_case {
    std::size_t width, height, stride_padding, plane_padding, image_offset, plane_offset;
};

struct image_areas {
    std::vector<std::uint8_t> image, planes;
    ycbcr_image source{};
    ycbcr_planes out{};
    image_areas(const image_case& c, pixel_layout layout, std::uint64_t seed)
    {
        const std::size_t bytes = places_of(layout).pixel_bytes;
        const std::size_t stride = bytes * c.width + c.stride_padding, plane_stride = c.width + c.plane_padding;
        image = random_bytes(c.image_offset + stride * c.height, seed);
        planes.assign(c.plane_offset + 3 * plane_stride * c.height, 0xA5);
        std::uint8_t* first = planes.data() + c.plane_offset;
        source = {image.data() + c.image_offset, c.width, c.height, stride, ycbcr_layout(layout)};
        out = {YCBCR_FORMAT_I444, first,
               plane_stride,      first + plane_stride * c.height,
               plane_stride,      first + 2 * plane_stride * c.height,
               plane_stride};
    }
    // Each pixel against the oracle, and every padding byte still the filler.
    void expect_converted(pixel_layout layout) const
    {
        for (std::size_t row = 0; row < source.height; ++row)
            for (std::size_t x = 0; x < out.y_stride; ++x) {
                const std::size_t at = row * out.y_stride + x;
                const ycc_pixel got{out.y[at], out.cb[at], out.cr[at]};
                if (x < source.width)
                    ASSERT_EQ(got, oracle_of(source.pixels + row * source.stride, layout, x))
                        << "row " << row << ", pixel " << x;
                else
                    ASSERT_EQ(got, (ycc_pixel{0xA5, 0xA5, 0xA5})) << "row " << row << ", padding byte " << x;
            }
    }
};

class Images : public ::testing::TestWithParam<int> {
protected:
    static pixel_layout layout() { return pixel_layout(GetParam()); }
};

// Odd widths, one-pixel rows and columns, strides that are no multiple of
// 16, rows and planes off any alignment, and widths of whole chunks and
// more (1024 pixels go through the scratch areas at once).  Rows with no
// padding are one run of pixels, whose blocks and chunks span rows: aligned
// (1000x4 ends a row mid-block), neither side aligned (33x5), or one side
// aligned and the other not (999x4, whose last chunk ends mid-block, and
// 1001x16).
TEST_P(Images, ShapesAndStridesMatchTheOracle)
{
    const image_case cases[] = {
        {1, 1, 0, 0, 0, 0},    {1, 7, 3, 1, 1, 3},     {7, 1, 0, 0, 5, 0},    {15, 3, 0, 0, 0, 0},
        {16, 2, 0, 0, 0, 0},   {16, 3, 16, 16, 0, 0},  {17, 3, 5, 7, 3, 1},   {31, 4, 1, 0, 0, 9},
        {33, 5, 0, 15, 7, 7},  {33, 5, 0, 0, 7, 7},    {100, 7, 13, 3, 0, 5}, {257, 3, 2, 1, 1, 1},
        {999, 4, 0, 0, 0, 3},  {1001, 16, 0, 0, 5, 0}, {1000, 4, 0, 0, 0, 0}, {1025, 2, 11, 5, 3, 2},
        {2100, 2, 0, 0, 0, 0}, {2100, 2, 4, 4, 12, 4},
    };
    for (const image_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", paddings " << c.stride_padding << " and "
                                        << c.plane_padding << ", offsets " << c.image_offset << " and "
                                        << c.plane_offset);
        image_areas areas(c, layout(), c.width * 31 + c.height);
        ASSERT_EQ(ycbcr_convert_image(&areas.source, &areas.out, 1), YCBCR_OK);
        areas.expect_converted(layout());
    }
}

// The image's last row ends where an inaccessible page begins, and so does
// each plane's: nothing past a row is read or written, at any width.
TEST_P(Images, RowsAgainstAnInaccessiblePage)
{
    const std::size_t bytes = places_of(layout()).pixel_bytes;
    for (std::size_t width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 65, 1023, 1025}) {
        for (std::size_t padding : {0, 3}) {
            const std::size_t height = 3, stride = bytes * width + padding,
                              size = stride * (height - 1) + bytes * width;
            guarded_area image(size), y(width * height), cb(width * height), cr(width * height);
            const std::vector<std::uint8_t> pixels = random_bytes(size, width + padding);
            std::memcpy(image.ending(size), pixels.data(), size);
            const ycbcr_image source{image.ending(size), width, height, stride, ycbcr_layout(layout())};
            const ycbcr_planes out{YCBCR_FORMAT_I444,
                                   y.ending(width * height),
                                   width,
                                   cb.ending(width * height),
                                   width,
                                   cr.ending(width * height),
                                   width};
            ASSERT_EQ(ycbcr_convert_image(&source, &out, 1), YCBCR_OK);
            for (std::size_t row = 0; row < height; ++row)
                for (std::size_t x = 0; x < width; ++x) {
                    const std::size_t at = row * width + x;
                    ASSERT_EQ((ycc_pixel{out.y[at], out.cb[at], out.cr[at]}),
                              oracle_of(source.pixels + row * stride, layout(), x))
                        << width << " wide, padding " << padding << ", row " << row << ", pixel " << x;
                }
        }
    }
}

// Threads share the rows, or the pixels of rows with no padding, in pieces
// that end within a row (six and a bit pieces take three threads); every
// count gives the same bytes.
TEST_P(Images, EveryThreadCountGivesTheSameBytes)
{
    for (const image_case& c : {image_case{1001, 1100, 7, 3, 1, 0}, image_case{1001, 400, 0, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "padding " << c.stride_padding);
        image_areas one(c, layout(), 5), many(c, layout(), 5);
        ASSERT_EQ(ycbcr_convert_image(&one.source, &one.out, 1), YCBCR_OK);
        for (unsigned threads : {0u, 2u, 3u, 64u}) {
            std::fill(many.planes.begin(), many.planes.end(), 0xA5);
            ASSERT_EQ(ycbcr_convert_image(&many.source, &many.out, threads), YCBCR_OK);
            EXPECT_EQ(many.planes, one.planes) << threads << " threads";
        }
        one.expect_converted(layout());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Images, ::testing::Range(0, pixel_layouts),
                         [](const auto& info) { return std::string(layout_names[info.param]); });

} // namespace
