// Every path's subsampled forms against the definition over the oracle
// (support.h's subsampled_model): 4:2:2 over a row, 4:2:0 and NV12 over two,
// for runs of blocks that leave a wide path blocks to pass on, and nothing
// written beyond the outputs; each layout's against RGB's on the same pixels.
#include "dispatch/rbg2ycbcr_paths.h"
#include "pixel_layout.h"
#include "support.h"

#include <rgb2ycbcr/rgb2ycbcr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Tests the converters at two levels. The Chroma suite takes one conversion path at a time and
// calls its function tables directly on whole blocks, while the Image suite goes through
// ycbcr_convert_image with odd sizes, padded strides, several layouts and thread counts. Both fill
// the outputs with a marker byte, convert seeded random pixels, and compare the result with a
// model or with another form's output, so a stray write shows up as a lost marker. The printer
// here stays outside the unnamed namespace, next to the type it prints, so that GoogleTest can
// show a path by its name.
void PrintTo(const conversion_path& path, std::ostream* out) { *out << path.name; }

namespace {

// The test parameter is the path under test. Its tables are indexed by layout, and index 0 is RGB,
// which the other layouts are measured against.
class Chroma : public ::testing::TestWithParam<conversion_path> {
protected:
    void SetUp() override
    {
        // The suite is instantiated for the built paths, which may include some that this
        // processor cannot execute. A path is looked up by its convert pointer among those
        // reported for the processor, and a skip in SetUp keeps the test body from running, where
        // an unsupported instruction would end the whole program.
        if (!among(conversion_paths(), GetParam(), &conversion_path::convert))
            GTEST_SKIP() << "this processor does not run the " << GetParam().name << " path";
    }
};

// Two rows of `blocks` blocks each, and outputs with a guard after them.
struct rows_case {
    // Must stay declared before rgb: members are initialised in declaration order, and rgb's size
    // is computed from this one.
    std::size_t blocks;
    // Both rows lie in one area with no gap, so the model can read them as an image of height 2
    // with a stride of row_bytes().
    aligned_bytes rgb{2 * block_bytes * blocks};
    std::size_t row_bytes() const { return block_bytes * blocks; }
    // r is 0 or 1. A row is a whole number of 48-byte blocks, so row 1 keeps the 16-byte alignment
    // of row 0, which the vector pointer needs.
    const u8x16* row(int r) { return reinterpret_cast<const u8x16*>(rgb.data() + r * row_bytes()); }
    explicit rows_case(std::size_t n, std::uint64_t seed) : blocks(n)
    {
        const auto bytes = random_bytes(2 * row_bytes(), seed);
        std::copy(bytes.begin(), bytes.end(), rgb.data());
    }
};

// Chosen as a marker, not a forbidden value: a converted sample may also be 0xA5, and a stray
// write of exactly this byte goes unnoticed.
constexpr std::uint8_t untouched = 0xA5;
// An overrun is seen up to this distance past an output. Areas checked by expect_guard must be
// allocated with this much extra.
constexpr std::size_t guard = 2 * vector_bytes;

// Copies the bytes out so that EXPECT_EQ can compare and print whole vectors. The const_cast gives
// access to data() on a const area, and nothing is written through it.
std::vector<std::uint8_t> first(const aligned_bytes& area, std::size_t n)
{
    const auto* p = const_cast<aligned_bytes&>(area).data();
    return {p, p + n};
}

// n counts the guard too, so callers pass the output's size plus guard where they mean to check
// it.
aligned_bytes filled(std::size_t n)
{
    aligned_bytes area(n);
    std::fill(area.data(), area.data() + n, untouched);
    return area;
}

// Whatever follows `used` bytes of an area is untouched.
void expect_guard(aligned_bytes& area, std::size_t used)
{
    // Reads guard bytes starting at used, so the area must hold at least used + guard bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(area.data() + used, area.data() + used + guard),
              std::vector<std::uint8_t>(guard, untouched));
}

TEST_P(Chroma, FourTwoTwoIsTheMeanOfEachPair)
{
    // Counts from 1 to 9 cover runs shorter than a wide path's step, whole steps, and steps with
    // blocks left over.
    for (std::size_t blocks = 1; blocks <= 9; ++blocks) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        rows_case in(blocks, 40 + blocks);
        const std::size_t pixels = block_pixels * blocks;
        // Each chroma plane has half as many samples as there are pixels: 3 blocks are 48 pixels,
        // giving 48 Y, 24 Cb and 24 Cr. With an odd block count the chroma ends in the middle of a
        // 16-byte vector, where a full-width store would run into the guard.
        aligned_bytes y = filled(pixels + guard), cb = filled(pixels / 2 + guard), cr = filled(pixels / 2 + guard);
        // The size argument is the row's length in bytes, not pixels. Chroma goes in as byte
        // pointers, Y as vector pointers.
        GetParam().convert_422[0](in.row(0), static_cast<int>(in.row_bytes()), y.at(0), cb.data(), cr.data());
        // The arguments after the pixels are width, height, stride, and the pixels that a chroma
        // sample covers across and down; here one row and pairs side by side.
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
        // Y holds both rows one after the other, while the two rows share a single row of chroma.
        // For 2 blocks that is 64 Y bytes, 16 Cb and 16 Cr.
        aligned_bytes y = filled(2 * pixels + guard), cb = filled(pixels / 2 + guard), cr = filled(pixels / 2 + guard);
        // NV12 writes into areas of its own, so that its Y is checked separately instead of being
        // hidden by what the I420 form wrote. Its CbCr row is as long as both I420 chroma rows
        // together.
        aligned_bytes cbcr = filled(pixels + guard), nv12_y = filled(2 * pixels + guard);
        const int size = static_cast<int>(in.row_bytes());
        // The second row's Y goes to offset pixels, directly behind the first, which matches the
        // model's unpadded Y plane.
        GetParam().convert_420[0](in.row(0), in.row(1), size, y.at(0), y.at(pixels), cb.data(), cr.data());
        GetParam().convert_nv12[0](in.row(0), in.row(1), size, nv12_y.at(0), nv12_y.at(pixels), cbcr.at(0));
        const subsampled_planes model = subsampled_model(in.rgb.data(), pixels, 2, in.row_bytes(), 2, 2);
        EXPECT_EQ(first(y, 2 * pixels), model.y);
        EXPECT_EQ(first(cb, pixels / 2), model.cb);
        EXPECT_EQ(first(cr, pixels / 2), model.cr);
        std::vector<std::uint8_t> interleaved;
        // Builds the expected NV12 row from the planar model: sample k puts Cb at byte 2k and Cr
        // at byte 2k + 1.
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
    // Five blocks is an odd count, so a path that takes several blocks at a step has some left
    // over here too.
    rows_case in(5, 80);
    const std::size_t pixels = block_pixels * 5;
    // No guard is allocated, because this test compares chroma values alone and must not call
    // expect_guard on these areas.
    aligned_bytes y = filled(2 * pixels), cb = filled(pixels / 2), cr = filled(pixels / 2);
    aligned_bytes y2 = filled(pixels), cb2 = filled(pixels / 2), cr2 = filled(pixels / 2);
    const int size = static_cast<int>(in.row_bytes());
    // Passing one row as both rows makes (a + b + a + b + 2) >> 2 equal to (a + b + 1) >> 1. With
    // a = 3 and b = 4 both give 4: 16 >> 2 and 8 >> 1. The image test below with an odd height
    // relies on the same identity.
    GetParam().convert_420[0](in.row(0), in.row(0), size, y.at(0), y.at(pixels), cb.data(), cr.data());
    GetParam().convert_422[0](in.row(0), size, y2.at(0), cb2.data(), cr2.data());
    EXPECT_EQ(first(cb, pixels / 2), first(cb2, pixels / 2));
    EXPECT_EQ(first(cr, pixels / 2), first(cr2, pixels / 2));
}

// Each layout's forms read its own bytes: the same pixels in any layout
// (a 4-byte layout's fourth byte random) give the bytes of RGB, also past a
// wide path's whole steps.
TEST_P(Chroma, EveryLayoutGivesTheBytesOfItsPixelsAsRgb)
{
    // Starts at 1 because layout 0 is RGB, the reference itself.
    for (int layout = 1; layout < pixel_layouts; ++layout)
        for (std::size_t blocks : {1, 4, 5, 9}) {
            SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(blocks) + " blocks");
            const channel_places at = places_of(pixel_layout(layout));
            const std::size_t pixels = block_pixels * blocks, step = at.pixel_bytes;
            rows_case in(blocks, 100 + blocks);
            const auto extra = random_bytes(2 * pixels, 200 + blocks);
            aligned_bytes bytes(2 * step * pixels);
            for (std::size_t p = 0; p < 2 * pixels; ++p) {
                std::uint8_t* pixel = bytes.data() + step * p;
                pixel[step - 1] = extra[p]; // where a 4-byte layout has no channel, and overwritten in a 3-byte one
                // Moves each channel to its place in the layout. For BGR, pixel 5 has its R, G and
                // B read from bytes 15, 16 and 17 and written to bytes 17, 16 and 15.
                pixel[at.r] = in.rgb.data()[3 * p];
                pixel[at.g] = in.rgb.data()[3 * p + 1];
                pixel[at.b] = in.rgb.data()[3 * p + 2];
            }
            const auto* row0 = reinterpret_cast<const u8x16*>(bytes.data());
            const auto* row1 = reinterpret_cast<const u8x16*>(bytes.data() + step * pixels);
            // The two sizes describe the same pixels in different byte counts: 4 blocks are 64
            // pixels, so 256 bytes in a 4-byte layout and 192 in RGB. Passing one for the other
            // would convert a different number of pixels.
            const int size = static_cast<int>(step * pixels), rgb_size = static_cast<int>(in.row_bytes());
            // Runs one form on freshly marked areas and returns them whole, guards and unused
            // parts included, so that comparing two results also compares where each form wrote.
            // The chroma areas have room for a full NV12 row; the planar forms fill half of it and
            // the rest keeps its marker.
            const auto outputs = [&](auto convert) {
                aligned_bytes y = filled(2 * pixels + guard), cb = filled(pixels + guard), cr = filled(pixels + guard);
                convert(y, cb, cr);
                return std::vector{first(y, 2 * pixels + guard), first(cb, pixels + guard), first(cr, pixels + guard)};
            };
            const conversion_path& path = GetParam();
            EXPECT_EQ(outputs([&](auto& y, auto& cb, auto& cr) {
                          path.convert_422[layout](row0, size, y.at(0), cb.data(), cr.data());
                      }),
                      outputs([&](auto& y, auto& cb, auto& cr) {
                          path.convert_422[0](in.row(0), rgb_size, y.at(0), cb.data(), cr.data());
                      }));
            EXPECT_EQ(outputs([&](auto& y, auto& cb, auto& cr) {
                          path.convert_420[layout](row0, row1, size, y.at(0), y.at(pixels), cb.data(), cr.data());
                      }),
                      outputs([&](auto& y, auto& cb, auto& cr) {
                          path.convert_420[0](in.row(0), in.row(1), rgb_size, y.at(0), y.at(pixels), cb.data(),
                                              cr.data());
                      }));
            // The cb area serves as the CbCr row here, and the third area stays at its marker on
            // both sides of the comparison.
            EXPECT_EQ(outputs([&](auto& y, auto& cbcr, auto&) {
                          path.convert_nv12[layout](row0, row1, size, y.at(0), y.at(pixels), cbcr.at(0));
                      }),
                      outputs([&](auto& y, auto& cbcr, auto&) {
                          path.convert_nv12[0](in.row(0), in.row(1), rgb_size, y.at(0), y.at(pixels), cbcr.at(0));
                      }));
        }
}

// The streaming forms give the plain forms' bytes, their planes at a line's
// start and 16 bytes past it (where the widest streaming stores fall back
// to the plain ones), past a wide path's whole steps too.
TEST_P(Chroma, StreamingFormsGiveThePlainFormsBytes)
{
    const conversion_path& path = GetParam();
    // Layout 0 is included this time, since the reference is the plain form of the same layout and
    // not RGB.
    for (int layout = 0; layout < pixel_layouts; ++layout)
        for (std::size_t blocks : {1, 5, 9})
            for (std::size_t shift : {0, 16}) {
                SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(blocks) + " blocks, planes " +
                             std::to_string(shift) + " bytes in");
                const std::size_t pixels = block_pixels * blocks, step = places_of(pixel_layout(layout)).pixel_bytes;
                // Raw random bytes are enough here: both forms read the same input, so no RGB
                // counterpart has to be built.
                const std::vector<std::uint8_t> random = random_bytes(2 * step * pixels, 300 + blocks);
                aligned_bytes bytes(2 * step * pixels);
                std::copy(random.begin(), random.end(), bytes.data());
                const auto* row0 = reinterpret_cast<const u8x16*>(bytes.data());
                const auto* row1 = reinterpret_cast<const u8x16*>(bytes.data() + step * pixels);
                const int size = static_cast<int>(step * pixels);
                // The shift bytes in front of each plane are part of what is returned, so a form
                // that writes before its plane differs as well as one that writes behind it.
                const auto outputs = [&](auto convert) {
                    const std::size_t y_bytes = shift + 2 * pixels + guard, c_bytes = shift + pixels + guard;
                    aligned_bytes y = filled(y_bytes), cb = filled(c_bytes), cr = filled(c_bytes);
                    // The Cb address is passed twice, as a byte pointer for the planar forms and
                    // as a vector pointer for NV12; each caller below uses one of them. The second
                    // Y row begins at shift + pixels, so with one block and no shift it already
                    // lies 16 bytes in.
                    convert(y.at(shift), y.at(shift + pixels), cb.data() + shift, cr.data() + shift, cb.at(shift));
                    return std::vector{first(y, y_bytes), first(cb, c_bytes), first(cr, c_bytes)};
                };
                using planes = u8x16*;
                using half = std::uint8_t*;
                EXPECT_EQ(outputs([&](planes y, planes, half cb, half cr, planes) {
                              path.convert_422_streaming[layout](row0, size, y, cb, cr);
                          }),
                          outputs([&](planes y, planes, half cb, half cr, planes) {
                              path.convert_422[layout](row0, size, y, cb, cr);
                          }));
                EXPECT_EQ(outputs([&](planes y, planes y1, half cb, half cr, planes) {
                              path.convert_420_streaming[layout](row0, row1, size, y, y1, cb, cr);
                          }),
                          outputs([&](planes y, planes y1, half cb, half cr, planes) {
                              path.convert_420[layout](row0, row1, size, y, y1, cb, cr);
                          }));
                EXPECT_EQ(outputs([&](planes y, planes y1, half, half, planes cbcr) {
                              path.convert_nv12_streaming[layout](row0, row1, size, y, y1, cbcr);
                          }),
                          outputs([&](planes y, planes y1, half, half, planes cbcr) {
                              path.convert_nv12[layout](row0, row1, size, y, y1, cbcr);
                          }));
            }
}

// Instantiated over the built paths and not just the runnable ones, so a path this processor lacks
// is reported as skipped instead of vanishing. The path's name becomes the test's suffix, so names
// must be unique and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Paths, Chroma, ::testing::ValuesIn(built_paths().begin(), built_paths().end()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The image entry point against the model, for each format and layout.
const ycbcr_layout layouts[] = {YCBCR_LAYOUT_RGB,  YCBCR_LAYOUT_BGR,  YCBCR_LAYOUT_RGBA,
                                YCBCR_LAYOUT_BGRA, YCBCR_LAYOUT_ARGB, YCBCR_LAYOUT_ABGR};
// Parallel to layouts: entry k names layouts[k], and the tests index both with one counter.
const char* const layout_names[] = {"RGB", "BGR", "RGBA", "BGRA", "ARGB", "ABGR"};

// Ties a format to the shape of its chroma for the model.
struct format_case {
    ycbcr_format format;
    const char* name;
    // Pixels that one chroma sample covers horizontally and vertically. NV12 has the same 2 and 2
    // as I420, because the two differ in how the samples are stored, not in their values.
    int across, down;
};
const format_case formats[] = {{YCBCR_FORMAT_I444, "I444", 1, 1},
                               {YCBCR_FORMAT_I422, "I422", 2, 1},
                               {YCBCR_FORMAT_I420, "I420", 2, 2},
                               {YCBCR_FORMAT_NV12, "NV12", 2, 2}};

// An RGB picture and the same pixels in `layout`, rows `pad` bytes longer
// than they need, the fourth byte of a pixel random.
struct picture {
    // rgb_stride has no padding and belongs to the reference copy; stride belongs to the converted
    // copy and includes the pad.
    std::size_t width, height, rgb_stride, stride;
    // rgb feeds the model and pixels feeds the converter. Both hold the same picture.
    std::vector<std::uint8_t> rgb, pixels;
    picture(std::size_t w, std::size_t h, ycbcr_layout layout, std::size_t pad, std::uint64_t seed)
        : width(w)
        , height(h)
        , rgb_stride(3 * w)
        , stride((layout <= YCBCR_LAYOUT_BGR ? 3 : 4) * w + pad)
    {
        rgb = random_bytes(rgb_stride * h, seed);
        // The whole buffer is random before the channels are written over it, so row padding and
        // the unused fourth bytes hold noise. A converter that took one of them for a channel
        // would miss the model.
        pixels = random_bytes(stride * h, seed + 1);
        const int step = layout <= YCBCR_LAYOUT_BGR ? 3 : 4;
        // Byte offsets of R, G and B within a pixel, indexed by the enum's value, so the rows must
        // keep the order of ycbcr_layout. ARGB is {1, 2, 3}, as its unused byte comes first.
        const int place[6][3] = {{0, 1, 2}, {2, 1, 0}, {0, 1, 2}, {2, 1, 0}, {1, 2, 3}, {3, 2, 1}};
        for (std::size_t row = 0; row < h; ++row)
            for (std::size_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[row * stride + step * x + place[layout][c]] = rgb[row * rgb_stride + 3 * x + c];
    }
};

// Converts through ycbcr_convert_image to planes `pad` bytes wider than
// their rows (the chroma planes `chroma_pad`, where given), and checks every
// byte of each row and that the padding stays.
void expect_model(const picture& in, ycbcr_layout layout, const format_case& f, std::size_t pad, unsigned threads = 1,
                  std::size_t chroma_pad = SIZE_MAX)
{
    // The model reads the RGB copy whatever the layout, so the expected bytes are the same for all
    // six.
    const subsampled_planes model =
        subsampled_model(in.rgb.data(), in.width, in.height, in.rgb_stride, f.across, f.down);
    const bool nv12 = f.format == YCBCR_FORMAT_NV12;
    const std::size_t cw = model.chroma_width, ch = model.chroma_height;
    // SIZE_MAX as chroma_pad means that none was given, and pad applies to the chroma too. For
    // width 5 and pad 1, I420 has 3 samples a row and a stride of 4; NV12 has 6 bytes a row and a
    // stride of 7.
    const std::size_t y_stride = in.width + pad,
                      c_stride = (nv12 ? 2 * cw : cw) + (chroma_pad == SIZE_MAX ? pad : chroma_pad);
    std::vector<std::uint8_t> y(y_stride * in.height, untouched), cb(c_stride * ch, untouched),
        cr(c_stride * ch, untouched);
    const ycbcr_image image{in.pixels.data(), in.width, in.height, in.stride, layout};
    // For NV12 the cr pointer is null, and the cr vector remains as a marker area that must come
    // out unchanged.
    const ycbcr_planes out{f.format, y.data(), y_stride, cb.data(), c_stride, nv12 ? nullptr : cr.data(), c_stride};
    // A failed ASSERT leaves this function but not the calling test, which is why callers with
    // long loops look at HasFailure().
    ASSERT_EQ(ycbcr_convert_image(&image, &out, threads), YCBCR_OK);
    // The expected buffers start as all marker and receive the model's rows at the planes'
    // strides. One comparison per plane then checks both the samples and the padding between rows.
    std::vector<std::uint8_t> want_y(y.size(), untouched), want_cb(cb.size(), untouched), want_cr(cr.size(), untouched);
    for (std::size_t row = 0; row < in.height; ++row)
        std::copy_n(&model.y[row * in.width], in.width, &want_y[row * y_stride]);
    for (std::size_t row = 0; row < ch; ++row)
        for (std::size_t x = 0; x < cw; ++x) {
            // In NV12, sample x takes bytes 2x and 2x + 1 of its row, so x = 2 lands in bytes 4
            // and 5.
            if (nv12) {
                want_cb[row * c_stride + 2 * x] = model.cb[row * cw + x];
                want_cb[row * c_stride + 2 * x + 1] = model.cr[row * cw + x];
            } else {
                want_cb[row * c_stride + x] = model.cb[row * cw + x];
                want_cr[row * c_stride + x] = model.cr[row * cw + x];
            }
        }
    EXPECT_EQ(y, want_y);
    EXPECT_EQ(cb, want_cb);
    EXPECT_EQ(cr, want_cr);
}

TEST(Image, EverySizeToSeventeenSquaredInEveryLayoutAndFormat)
{
    // Sizes to 17 fall below, on and just above a 16-pixel block, and include odd last columns and
    // rows, down to a single pixel.
    for (const format_case& f : formats)
        for (std::size_t layout = 0; layout < std::size(layouts); ++layout)
            for (std::size_t h = 1; h <= 17; ++h)
                for (std::size_t w = 1; w <= 17; ++w) {
                    SCOPED_TRACE(std::string(f.name) + " from " + layout_names[layout] + " " + std::to_string(w) + "x" +
                                 std::to_string(h));
                    // The paddings vary with the size, so strides are often not multiples of 16
                    // and input and output paddings differ from each other.
                    const picture in(w, h, layouts[layout], (w + h) % 5, 100 * w + h);
                    expect_model(in, layouts[layout], f, h % 3);
                    // Stops at the first bad case; otherwise one defect could be reported for
                    // thousands of combinations.
                    if (HasFailure())
                        return;
                }
}

// Frame sizes even and odd, each dimension, chunks of the row and threads.
TEST(Image, FrameSizesOddAndEven)
{
    struct frame {
        std::size_t width, height, pad;
    };
    // The sizes are even in both dimensions, odd in both, odd in width with a single pair of rows,
    // and one pixel past 2048 with an odd height.
    for (const frame& size : {frame{640, 360, 0}, frame{641, 361, 7}, frame{1281, 2, 16}, frame{2049, 33, 1}})
        for (const format_case& f : formats) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            const picture in(size.width, size.height, YCBCR_LAYOUT_RGB, size.pad, size.width);
            expect_model(in, YCBCR_LAYOUT_RGB, f, size.pad);
            // The same picture again with 0 threads, meaning as many as help: the result must
            // still match the model byte for byte.
            expect_model(in, YCBCR_LAYOUT_RGB, f, size.pad, 0);
        }
}

// Rows and planes whose rows all begin at a multiple of 16 bytes go
// straight to the routine, a row's whole blocks in one call, and the last 7
// pixels of each row (the last one repeated) through the scratch areas; the
// last row is repeated where the height is odd.  Where the allocator gives
// less alignment, the rows take the scratch areas alone.
TEST(Image, AlignedRowsWithAShortLastBlockInEveryLayoutAndFormat)
{
    // 1047 is 65 blocks of 16 pixels and 7 more, and 5 rows leave a last one without a partner for
    // 4:2:0.
    const std::size_t width = 1047, height = 5;
    for (const format_case& f : formats)
        for (std::size_t layout = 0; layout < std::size(layouts); ++layout) {
            SCOPED_TRACE(std::string(f.name) + " from " + layout_names[layout]);
            const std::size_t bytes = layouts[layout] <= YCBCR_LAYOUT_BGR ? 3 : 4;
            // The bytes that bring a row up to a multiple of 16. RGB rows are 3141 bytes, 5 over,
            // so pad is 11 and the stride 3152; 4-byte rows are 4188 bytes and get 4. The outer %
            // 16 turns a pad of 16 into 0 for a row that already fits.
            const std::size_t pad = (16 - bytes * width % 16) % 16;
            // A subsampled row has 524 samples, 1047 / 2 rounded up. NV12 stores 1048 bytes and so
            // needs 8 of padding, while I422 and I420 need 4.
            const std::size_t chroma_bytes = f.format == YCBCR_FORMAT_NV12 ? 2 * 524 : f.across == 2 ? 524 : width;
            const picture in(width, height, layouts[layout], pad, layout + 7);
            // Guards the test's own premise: with any other stride the rows would not share one
            // alignment, and the direct route would go untested.
            ASSERT_EQ(in.stride % 16, 0u);
            for (unsigned threads : {1u, 0u})
                expect_model(in, layouts[layout], f, (16 - width % 16) % 16, threads, (16 - chroma_bytes % 16) % 16);
            if (HasFailure())
                return;
        }
}

TEST(Image, RejectionsWriteNothing)
{
    std::vector<std::uint8_t> rgb(3 * 8 * 4), y(8 * 4, untouched), cb(8 * 4, untouched), cr(8 * 4, untouched);
    // The stride of 24 is exactly 8 pixels of 3 bytes, and the plane strides below are as tight,
    // so taking one byte off any of them must be rejected.
    const ycbcr_image good{rgb.data(), 8, 4, 24, YCBCR_LAYOUT_RGB};
    const ycbcr_planes planes{YCBCR_FORMAT_I420, y.data(), 8, cb.data(), 4, cr.data(), 4};
    struct rejection {
        const char* what;
        ycbcr_image image;
        ycbcr_planes out;
        int code;
    };
    // Takes the value by copy, so good and planes stay valid for the following cases and each case
    // differs from them in what its lambda changes.
    auto with = [](auto value, auto change) {
        change(value);
        return value;
    };
    // Any int, as a C caller may store it in an enum field.
    auto store_int = [](auto& field, int value) { std::memcpy(&field, &value, sizeof field); };
    // The numbers sit right at the limits. RGBA needs 32 bytes a row against the stride of 24. The
    // Cb plane spans 8 bytes, so a Cr plane starting at cb + 7 shares one byte with it. The input
    // is 96 bytes, so a Y plane starting at byte 90 meets its last 6. Three strides of SIZE_MAX /
    // 2 exceed what a size_t holds.
    const rejection cases[] = {
        {"null pixels", with(good, [](auto& i) { i.pixels = nullptr; }), planes, YCBCR_ERROR_NULL_POINTER},
        {"null cr", good, with(planes, [](auto& p) { p.cr = nullptr; }), YCBCR_ERROR_NULL_POINTER},
        {"layout 6", with(good, [&](auto& i) { store_int(i.layout, 6); }), planes, YCBCR_ERROR_UNKNOWN_LAYOUT},
        {"layout -1", with(good, [&](auto& i) { store_int(i.layout, -1); }), planes, YCBCR_ERROR_UNKNOWN_LAYOUT},
        {"format 4", good, with(planes, [&](auto& p) { store_int(p.format, 4); }), YCBCR_ERROR_UNKNOWN_FORMAT},
        {"format 1000", good, with(planes, [&](auto& p) { store_int(p.format, 1000); }), YCBCR_ERROR_UNKNOWN_FORMAT},
        {"input stride", with(good, [](auto& i) { i.stride = 23; }), planes, YCBCR_ERROR_STRIDE_TOO_SMALL},
        {"4-byte stride", with(good, [](auto& i) { i.layout = YCBCR_LAYOUT_RGBA; }), planes,
         YCBCR_ERROR_STRIDE_TOO_SMALL},
        {"cb stride", good, with(planes, [](auto& p) { p.cb_stride = 3; }), YCBCR_ERROR_STRIDE_TOO_SMALL},
        {"nv12 stride", good, with(planes, [](auto& p) { p.format = YCBCR_FORMAT_NV12, p.cb_stride = 7; }),
         YCBCR_ERROR_STRIDE_TOO_SMALL},
        {"planes overlap", good, with(planes, [&](auto& p) { p.cr = cb.data() + 7; }), YCBCR_ERROR_PLANES_OVERLAP},
        {"plane on input", good, with(planes, [&](auto& p) { p.y = rgb.data() + 90; }),
         YCBCR_ERROR_PLANE_OVERLAPS_INPUT},
        {"too large", with(good, [](auto& i) { i.stride = SIZE_MAX / 2; }), planes, YCBCR_ERROR_IMAGE_TOO_LARGE},
    };
    for (const rejection& r : cases) {
        EXPECT_EQ(ycbcr_convert_image(&r.image, &r.out, 1), r.code) << r.what;
        // Also requires that each code used here has a sentence of its own instead of the fallback
        // text.
        EXPECT_STRNE(ycbcr_strerror(r.code), "unknown error code");
    }
    // Has to come before the successful NV12 call below, which writes to y and cb.
    for (const auto* plane : {&y, &cb, &cr})
        EXPECT_EQ(*plane, std::vector<std::uint8_t>(plane->size(), untouched));
    // NV12 needs no Cr plane, and an empty image no pointers.
    const ycbcr_planes nv12 =
        with(planes, [](auto& p) { p.format = YCBCR_FORMAT_NV12, p.cb_stride = 8, p.cr = nullptr; });
    // The CbCr rows are 8 bytes and there are 2 of them, so the 32 bytes of cb are ample.
    EXPECT_EQ(ycbcr_convert_image(&good, &nv12, 1), YCBCR_OK);
    // With a width of 0 a row has 0 bytes, so a stride of 0 is large enough and the null pointers
    // are accepted, even though the height is 5.
    const ycbcr_image empty{nullptr, 0, 5, 0, YCBCR_LAYOUT_RGB};
    const ycbcr_planes none{YCBCR_FORMAT_I420, nullptr, 0, nullptr, 0, nullptr, 0};
    EXPECT_EQ(ycbcr_convert_image(&empty, &none, 1), YCBCR_OK);
}

} // namespace
