// The checked entry point: every length and alignment against the per-pixel
// oracle, nothing read or written outside its spans, and each invalid
// argument rejected before anything is written.
#include "library/thread_pool.h"
#include "library/threads.h"
#include "support.h"

#include <rgb2ycbcr/rgb2ycbcr.h>
#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace rgb2ycbcr;
using rgb2ycbcr::internal::threads_for;

namespace {

// Three bytes for each pixel, so an input made here passes the whole-pixel check whatever the
// count.
std::vector<std::uint8_t> random_rgb(std::size_t pixels, std::uint64_t seed) { return random_bytes(3 * pixels, seed); }

// Pixel counts around block and chunk boundaries (a chunk is 1024 pixels).
const std::size_t pixel_counts[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 100, 1023, 1024, 1025, 2048 + 16 * 3 + 5};

// The planes one after another, or each at a multiple of 16 bytes: with the
// input aligned too, whole blocks go to the planes directly and the rest
// through the scratch areas.
TEST(Convert, PlanesMatchTheOracleAtEveryAlignment)
{
    // Counts up to 100 try each offset below vector_bytes. Larger ones step by 5 from 0, which
    // keeps the aligned start and a few misaligned ones.
    for (std::size_t pixels : pixel_counts)
        for (std::size_t offset = 0; offset < vector_bytes; offset += (pixels > 100 ? 5 : 1))
            for (std::size_t stride : {pixels, plane_stride(pixels)}) {
                SCOPED_TRACE(std::to_string(pixels) + " pixels, offset " + std::to_string(offset) + ", planes " +
                             std::to_string(stride) + " apart");
                // The seed mixes the count and the offset, so a result left over from another
                // round would not pass for this one.
                const auto rgb = random_rgb(pixels, pixels * 31 + offset);
                // The areas start aligned, so offset alone sets the misalignment of the input and
                // of the Y plane.
                aligned_bytes input(offset + rgb.size()), planes(offset + 3 * stride);
                std::copy(rgb.begin(), rgb.end(), input.data() + offset);
                // With planes one after another, only Y keeps that alignment: 17 pixels at offset
                // 0 put Cb at byte 17 and Cr at byte 34, one and two past a multiple of 16. With
                // plane_stride all three planes share the alignment of Y.
                std::uint8_t* y = planes.data() + offset;
                rgb_to_planes({input.data() + offset, rgb.size()}, {y, pixels}, {y + stride, pixels},
                              {y + 2 * stride, pixels});
                for (std::size_t p = 0; p < pixels; ++p)
                    ASSERT_EQ((ycc_pixel{y[p], y[stride + p], y[2 * stride + p]}),
                              oracle(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]))
                        << "pixel " << p;
            }
}

TEST(Convert, BlocksMatchTheOracleAndPadWithBlack)
{
    for (std::size_t pixels : pixel_counts)
        for (std::size_t offset : {0, 1, 8, 15}) {
            SCOPED_TRACE(std::to_string(pixels) + " pixels, offset " + std::to_string(offset));
            const auto rgb = random_rgb(pixels, pixels * 7 + offset);
            // The layout holds whole blocks of 16 pixels in 48 bytes: 17 pixels need (17 + 15) /
            // 16 = 2 blocks, 96 bytes, which is 32 pixel slots of which the last 15 are padding.
            const std::size_t size = block_layout_size(pixels);
            // The output gets vector_bytes more than the call is told of. Filled with 0xEE, they
            // show a store that runs past the end, as one whole register too many would.
            std::vector<std::uint8_t> input(offset + rgb.size()), output(offset + size + vector_bytes, 0xEE);
            std::copy(rgb.begin(), rgb.end(), input.begin() + static_cast<std::ptrdiff_t>(offset));
            rgb_to_blocks({input.data() + offset, rgb.size()}, {output.data() + offset, size});
            const std::uint8_t* blocks = output.data() + offset;
            // The loop runs over slots, not pixels, so the padding is checked too: past the last
            // pixel each slot must hold what black converts to, not zero bytes or the old fill.
            for (std::size_t p = 0; p < size / 3; ++p) {
                const ycc_pixel want =
                    p < pixels ? oracle(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]) : oracle(0, 0, 0);
                ASSERT_EQ(block_layout_pixel(blocks, p), want) << "pixel " << p;
            }
            for (std::size_t i = offset + size; i < output.size(); ++i)
                ASSERT_EQ(output[i], 0xEE) << "written past the output at " << i;
        }
}

TEST(Convert, BlocksInPlaceMatchSeparateAreas)
{
    // 16 pixels fill their block exactly, while 1000 and 3000 leave the last block partly filled,
    // so the output is longer than the input it replaces: 3024 bytes for 3000, and 9024 for 9000.
    for (std::size_t pixels : {16, 1000, 3000})
        for (std::size_t offset : {0, 3}) {
            const auto rgb = random_rgb(pixels, pixels);
            std::vector<std::uint8_t> separate(block_layout_size(pixels));
            rgb_to_blocks(rgb, separate);
            // Sized by the block layout and not by the input, because the converted form needs the
            // room for padding behind the last pixel.
            std::vector<std::uint8_t> memory(offset + block_layout_size(pixels));
            std::copy(rgb.begin(), rgb.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
            // Input and output begin at the same address. That is the one overlap the block form
            // accepts; an output that starts elsewhere within the input is rejected.
            rgb_to_blocks({memory.data() + offset, rgb.size()}, {memory.data() + offset, separate.size()});
            EXPECT_TRUE(
                std::equal(separate.begin(), separate.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset)))
                << pixels << " pixels at offset " << offset;
        }
}

// Input and outputs between inaccessible pages, flush against them on both
// sides: any access outside the spans faults.
TEST(Convert, TouchesNothingOutsideItsSpans)
{
    // Counts below one block, whole blocks, and whole blocks with a rest (21 is 16 + 5, 1031 is
    // 1024 + 7), since the rest is where a full-width load or store would reach past a span.
    for (std::size_t pixels : {1, 5, 16, 21, 1024, 1031}) {
        const auto rgb = random_rgb(pixels, 99);
        // One pass puts each span at the start of its area, where an access before it faults. The
        // other puts it at the end, where an access after it faults.
        for (bool at_end : {false, true}) {
            guarded_area in(rgb.size()), y(pixels), cb(pixels), cr(pixels), blocks(block_layout_size(pixels));
            // The checks below call this again to find the results, so it has to give the same
            // address for the same area and size within a pass.
            const auto place = [&](guarded_area& area, std::size_t size) {
                return at_end ? area.ending(size) : area.beginning();
            };
            std::uint8_t* source = place(in, rgb.size());
            std::copy(rgb.begin(), rgb.end(), source);
            rgb_to_planes({source, rgb.size()}, {place(y, pixels), pixels}, {place(cb, pixels), pixels},
                          {place(cr, pixels), pixels});
            rgb_to_blocks({source, rgb.size()}, {place(blocks, block_layout_size(pixels)), block_layout_size(pixels)});
            // Getting here without a fault is the main result. The first pixel only shows that the
            // planes were really written; the tests above compare the values in full.
            EXPECT_EQ((ycc_pixel{place(y, pixels)[0], place(cb, pixels)[0], place(cr, pixels)[0]}),
                      oracle(rgb[0], rgb[1], rgb[2]));
        }
    }
}

TEST(Convert, RejectsInvalidArgumentsBeforeWriting)
{
    // Input and output are filled with two different bytes, so a write to either shows in the
    // counts after each call.
    std::vector<std::uint8_t> memory(400, 0x55);
    std::vector<std::uint8_t> out(400, 0xEE);
    const std::span<const std::uint8_t> rgb(memory.data(), 30); // 10 pixels
    const std::span<std::uint8_t> all(out);
    struct Case {
        const char* name;
        // The call is stored and not made here, so that its exception is raised inside the try
        // block below. The lambdas capture by reference and must not outlive the vectors and spans
        // above.
        std::function<void()> call;
        const char* message;
    };
    // The expected texts carry the numbers of the call, so they also check what was measured: 10
    // pixels need (10 + 15) / 16 = 1 block, 48 bytes, and 47 is one too few.
    const Case cases[] = {
        {"length not a multiple of 3",
         [&] { rgb_to_planes(rgb.first(29), all.subspan(0, 10), all.subspan(10, 10), all.subspan(20, 10)); },
         "RGB input of 29 bytes is not a whole number of 3-byte pixels"},
        {"length not a multiple of 3, blocks", [&] { rgb_to_blocks(rgb.first(31), all); },
         "RGB input of 31 bytes is not a whole number of 3-byte pixels"},
        {"Y plane too small", [&] { rgb_to_planes(rgb, all.subspan(0, 9), all.subspan(10, 10), all.subspan(20, 10)); },
         "the Y plane holds 9 bytes; 10 pixels need 10"},
        {"Cb plane too small", [&] { rgb_to_planes(rgb, all.subspan(0, 10), all.subspan(10, 0), all.subspan(20, 10)); },
         "the Cb plane holds 0 bytes; 10 pixels need 10"},
        {"Cr plane too small", [&] { rgb_to_planes(rgb, all.subspan(0, 10), all.subspan(10, 10), all.subspan(20, 5)); },
         "the Cr plane holds 5 bytes; 10 pixels need 10"},
        {"blocks too small", [&] { rgb_to_blocks(rgb, all.first(47)); },
         "the block output holds 47 bytes; 10 pixels need 48"},
        {"plane over the input",
         [&] {
             // The input takes bytes 0 to 29 of memory and this plane 25 to 34, so they share the
             // five bytes from 25 to 29. The other two planes are valid.
             rgb_to_planes(rgb, all.subspan(0, 10), {memory.data() + 25, 10}, all.subspan(20, 10));
         },
         "the Cb plane overlaps the RGB input"},
        {"planes over each other",
         [&] { rgb_to_planes(rgb, all.subspan(0, 10), all.subspan(10, 10), all.subspan(15, 10)); },
         "the Y, Cb and Cr planes overlap"},
        {"blocks over the input",
         [&] {
             // Starts vector_bytes into the input. Beginning at the input itself it would be the
             // in-place form, which is accepted.
             rgb_to_blocks(rgb, {memory.data() + vector_bytes, block_bytes});
         },
         "the block output overlaps the RGB input without beginning where it does"},
    };
    for (const Case& t : cases) {
        try {
            t.call();
            // Records the failure and carries on, so that one accepted case does not hide the
            // results of those after it.
            ADD_FAILURE() << t.name << ": accepted";
        } catch (const std::invalid_argument& e) {
            // Only std::invalid_argument is caught. An exception of another type leaves the loop
            // and fails the whole test.
            EXPECT_STREQ(e.what(), t.message) << t.name;
        }
        // The areas are shared by all cases and not refilled, so after a case that writes, the
        // later ones report a write as well. The first name reported is the one to look at.
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), 400) << t.name << ": wrote to the output";
        EXPECT_EQ(std::count(memory.begin(), memory.end(), 0x55), 400) << t.name << ": wrote to the input";
    }
}

// More pixels than one direct call of the routine takes (2^24, 48 MiB of
// input): the pieces join without a gap, the planes hold what the block
// layout holds, and both take streaming stores past a last-level cache of
// up to 96 MiB.
TEST(Convert, LargeImagesGoThroughInPieces)
{
    // 55 pixels past the limit: three whole blocks and 7 pixels, so the last piece is short and
    // ends in a partly filled block.
    constexpr std::size_t pixels = (std::size_t{1} << 24) + 16 * 3 + 7;
    constexpr std::size_t stride = plane_stride(pixels);
    aligned_bytes rgb(3 * pixels), blocks(block_layout_size(pixels));
    // Planes at a cache line's boundary, where the widest streaming stores
    // take whole registers.
    aligned_bytes planes(3 * stride);
    random_bits rng{5};
    // Eight bytes at a time. The input is 50,331,813 bytes, which leaves 5 for the last round, and
    // the std::min keeps the copy from running past them.
    for (std::size_t i = 0; i < 3 * pixels; i += 8) {
        const std::uint64_t bits = rng.next();
        std::memcpy(rgb.data() + i, &bits, std::min<std::size_t>(8, 3 * pixels - i));
    }
    std::uint8_t* y = planes.data();
    rgb_to_planes({rgb.data(), 3 * pixels}, {y, pixels}, {y + stride, pixels}, {y + 2 * stride, pixels});
    rgb_to_blocks({rgb.data(), 3 * pixels}, {blocks.data(), block_layout_size(pixels)});
    // Comparing the two outputs covers each pixel without calling the oracle for it, but would
    // miss an error that both share. The sampled loop below closes that gap.
    for (std::size_t p = 0; p < pixels; ++p)
        if ((ycc_pixel{y[p], y[stride + p], y[2 * stride + p]}) != block_layout_pixel(blocks.data(), p))
            FAIL() << "pixel " << p;
    // 4099 is 256 blocks and 3 pixels, and 3 has no factor in common with 16, so the samples move
    // through all 16 positions within a block. The planes need no check of their own here, being
    // equal to the blocks by now.
    for (std::size_t p = 0; p < pixels; p += 4099) {
        const std::uint8_t* c = rgb.data() + 3 * p;
        ASSERT_EQ(block_layout_pixel(blocks.data(), p), oracle(c[0], c[1], c[2])) << "pixel " << p;
    }
    // In place, where the block form streams as well.
    aligned_bytes in_place(block_layout_size(pixels));
    // Only the input's bytes are copied. The area is 27 bytes longer, the room for the 9 padding
    // pixels of the last block.
    std::memcpy(in_place.data(), rgb.data(), 3 * pixels);
    rgb_to_blocks({in_place.data(), 3 * pixels}, {in_place.data(), block_layout_size(pixels)});
    EXPECT_EQ(std::memcmp(in_place.data(), blocks.data(), block_layout_size(pixels)), 0) << "in place";
}

// No pixels: accepted, with empty spans or with spans of room to spare, and
// nothing is written.
TEST(Convert, NothingToConvert)
{
    // Default spans have a null pointer and no length, so the conversion must accept null where
    // there are no pixels.
    EXPECT_NO_THROW(rgb_to_planes({}, {}, {}, {}));
    EXPECT_NO_THROW(rgb_to_blocks({}, {}));
    std::vector<std::uint8_t> out(96, 0xEE);
    const std::span<std::uint8_t> all(out);
    // An empty input that starts at the address of the Y plane below. It shares no byte with the
    // plane, so this must not count as an overlap.
    const std::span<const std::uint8_t> none(out.data(), 0);
    EXPECT_NO_THROW(rgb_to_planes(none, all.first(16), all.subspan(16, 16), all.subspan(32, 16)));
    EXPECT_NO_THROW(rgb_to_blocks(none, all.subspan(48)));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), 96);
}

} // namespace

namespace {

// The C interface: each rejection has its code, before anything is written,
// and what it accepts it converts as the C++ functions do.
// The C++ form of the image entry point: a crop of a wider frame in each
// layout, to planes of row strides of their own at each chroma, gives the
// bytes of the C form; what the C form refuses, it throws, writing nothing.
TEST(Convert, ImagesInCppTermsAsTheCFormConvertsThem)
{
    // A row of four-byte pixels takes 148 bytes, which with the start 5 bytes in fits the stride
    // of 215. That stride is odd, so the alignment changes from row to row. The local plane_stride
    // hides the function of that name within this test.
    constexpr std::size_t width = 37, height = 9, stride = 4 * 53 + 3, plane_stride = 41;
    const std::vector<std::uint8_t> frame = random_bytes(stride * height, 77);
    // Both loops run over the numbers of the C enumerators and cast them to the C++ enums, so the
    // two sets must keep the same values in the same order.
    for (int l = YCBCR_LAYOUT_RGB; l <= YCBCR_LAYOUT_ABGR; ++l)
        for (int c = YCBCR_FORMAT_I444; c <= YCBCR_FORMAT_NV12; ++c) {
            // Both areas start with the same fill, so comparing them whole also covers the gap of
            // 4 bytes after each 37-byte row and the room that smaller chroma planes leave unused.
            std::vector<std::uint8_t> want(3 * plane_stride * height, 0xA5), got = want;
            // Each plane gets 41 * 9 = 369 bytes, enough at full chroma resolution. NV12 keeps Cb
            // and Cr interleaved in one plane, so its third pointer is null; a row of 19 pairs
            // takes 38 bytes and still fits the stride.
            const auto planes_in = [&](std::vector<std::uint8_t>& bytes) {
                std::uint8_t* at = bytes.data();
                return ycbcr_planes{ycbcr_format(c), at,
                                    plane_stride,    at + plane_stride * height,
                                    plane_stride,    c == YCBCR_FORMAT_NV12 ? nullptr : at + 2 * plane_stride * height,
                                    plane_stride};
            };
            const ycbcr_image c_image{frame.data() + 5, width, height, stride, ycbcr_layout(l)};
            const ycbcr_planes c_planes = planes_in(want), cpp_planes = planes_in(got);
            ASSERT_EQ(ycbcr_convert_image(&c_image, &c_planes, 1), YCBCR_OK);
            // The last argument is 3 here and 1 in the C call, so the bytes must agree across that
            // difference too.
            rgb2ycbcr::convert({frame.data() + 5, width, height, stride, rgb2ycbcr::layout(l)},
                               {rgb2ycbcr::chroma(c), cpp_planes.y, cpp_planes.y_stride, cpp_planes.cb,
                                cpp_planes.cb_stride, cpp_planes.cr, cpp_planes.cr_stride},
                               3);
            EXPECT_EQ(got, want) << "layout " << l << ", chroma " << c;
        }
    std::vector<std::uint8_t> planes(3 * width * height, 0xA5);
    const auto before = planes;
    // A row of 37 BGRA pixels takes 148 bytes and this stride is 147, the closest value that must
    // be refused.
    const rgb2ycbcr::image short_rows{frame.data(), width, height, 4 * width - 1, rgb2ycbcr::layout::bgra};
    EXPECT_THROW(rgb2ycbcr::convert(short_rows,
                                    {rgb2ycbcr::chroma::i444, planes.data(), width, planes.data() + width * height,
                                     width, planes.data() + 2 * width * height, width}),
                 std::invalid_argument);
    EXPECT_EQ(planes, before);
}

TEST(CInterface, EachRejectionHasItsCodeAndWritesNothing)
{
    std::vector<std::uint8_t> memory(400, 0x55), out(400, 0xEE);
    const std::uint8_t* rgb = memory.data();
    std::uint8_t* o = out.data();
    struct Case {
        const char* name;
        int code;
        std::function<int()> call;
    };
    // The same 10-pixel input as in the C++ test. One length serves all three planes here, so a
    // single case covers a plane that is too small.
    const Case cases[] = {
        {"null input", YCBCR_ERROR_NULL_POINTER,
         [&] { return ycbcr_rgb_to_planes(nullptr, 30, o, o + 10, o + 20, 10); }},
        {"null plane", YCBCR_ERROR_NULL_POINTER, [&] { return ycbcr_rgb_to_planes(rgb, 30, o, nullptr, o + 20, 10); }},
        {"null blocks", YCBCR_ERROR_NULL_POINTER, [&] { return ycbcr_rgb_to_blocks(rgb, 30, nullptr, 48); }},
        {"length not a multiple of 3", YCBCR_ERROR_NOT_WHOLE_PIXELS,
         [&] { return ycbcr_rgb_to_planes(rgb, 29, o, o + 10, o + 20, 10); }},
        {"length not a multiple of 3, blocks", YCBCR_ERROR_NOT_WHOLE_PIXELS,
         [&] { return ycbcr_rgb_to_blocks(rgb, 31, o, 400); }},
        {"planes too small", YCBCR_ERROR_PLANE_TOO_SMALL,
         [&] { return ycbcr_rgb_to_planes(rgb, 30, o, o + 10, o + 20, 9); }},
        {"blocks too small", YCBCR_ERROR_BLOCKS_TOO_SMALL, [&] { return ycbcr_rgb_to_blocks(rgb, 30, o, 47); }},
        {"plane over the input", YCBCR_ERROR_PLANE_OVERLAPS_INPUT,
         [&] { return ycbcr_rgb_to_planes(rgb, 30, o, memory.data() + 25, o + 20, 10); }},
        {"planes over each other", YCBCR_ERROR_PLANES_OVERLAP,
         [&] { return ycbcr_rgb_to_planes(rgb, 30, o, o + 10, o + 15, 10); }},
        {"blocks over the input", YCBCR_ERROR_BLOCKS_OVERLAP_INPUT,
         [&] { return ycbcr_rgb_to_blocks(rgb, 30, memory.data() + 16, 48); }},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(t.call(), t.code) << t.name;
        // -1 stands for a code that has no text, so this fails for an error code added without a
        // message of its own.
        EXPECT_STRNE(ycbcr_strerror(t.code), ycbcr_strerror(-1)) << t.name;
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), 400) << t.name << ": wrote to the output";
        EXPECT_EQ(std::count(memory.begin(), memory.end(), 0x55), 400) << t.name << ": wrote to the input";
    }
    // A null pointer is an error only when there is something to convert: with 30 bytes of input
    // it is rejected above, with none it is accepted.
    EXPECT_EQ(ycbcr_rgb_to_planes(nullptr, 0, nullptr, nullptr, nullptr, 0), YCBCR_OK);
    EXPECT_EQ(ycbcr_rgb_to_blocks(nullptr, 0, nullptr, 0), YCBCR_OK);
    EXPECT_STREQ(ycbcr_strerror(YCBCR_OK), "no error");
    EXPECT_STREQ(ycbcr_strerror(99), "unknown error code");
}

// Lengths up to SIZE_MAX, where a size computed without checks wraps to a
// small one: each call gets the code that the exact sizes give, and nothing
// is written.  The input and output need not exist beyond their first
// bytes, since a rejected call reads and writes nothing.
TEST(CInterface, LengthsNearSizeMaxAreRejectedWithTheirCode)
{
    // Twice the bits of size_t hold every exact size here.
#if defined(__SIZEOF_INT128__)
    using wide = unsigned __int128;
#else
    using wide = std::uint64_t;
    // Without a 128-bit type the exact sizes are held in 64 bits, which is twice size_t only where
    // that has at most 32.
    static_assert(sizeof(std::size_t) <= 4);
#endif
    // The count is widened before 15 is added. In size_t, SIZE_MAX + 15 would wrap to 14 and give
    // a size of 0.
    const auto exact_layout = [](std::size_t pixels) { return (wide{pixels} + 15) / 16 * 48; };
    std::vector<std::size_t> lengths;
    // A hundred values down from each base take in all remainders by 3, 16 and 48. SIZE_MAX / 3 is
    // where the block size crosses the limit: its first five values round up past SIZE_MAX, and
    // from the sixth on the size fits.
    for (const std::size_t base : {SIZE_MAX, SIZE_MAX / 3 * 2, SIZE_MAX / 3, SIZE_MAX / 16, SIZE_MAX / 48})
        for (std::size_t k = 0; k < 100; ++k)
            lengths.push_back(base - k);
    for (const std::size_t pixels : lengths) {
        const wide exact = exact_layout(pixels);
        // A size that does not fit is reported as SIZE_MAX, not wrapped, so it cannot pass for a
        // small one.
        ASSERT_EQ(ycbcr_block_layout_size(pixels), exact > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(exact))
            << pixels << " pixels";
    }
    std::vector<std::uint8_t> memory(400, 0x55), out(400, 0xEE);
    const std::uint8_t* rgb = memory.data();
    std::uint8_t* o = out.data();
    const auto untouched = [&] {
        return std::count(out.begin(), out.end(), 0xEE) == 400 && std::count(memory.begin(), memory.end(), 0x55) == 400;
    };
    // The same numbers now serve as byte lengths.
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const bool whole = length % 3 == 0;
        // A long input into small outputs, then into outputs as long.
        for (const std::size_t out_len : {std::size_t{48}, length, SIZE_MAX}) {
            // The codes follow the order of the checks: whole pixels, then size, then overlap.
            // With out_len equal to length, only a multiple of 48 gets as far as the overlap;
            // another multiple of 3 rounds up to more than length and is too small.
            const int blocks_code = !whole           ? YCBCR_ERROR_NOT_WHOLE_PIXELS
                : exact_layout(length / 3) > out_len ? YCBCR_ERROR_BLOCKS_TOO_SMALL
                                                     : YCBCR_ERROR_BLOCKS_OVERLAP_INPUT;
            // These planes lie 100 bytes apart and so overlap each other as well, but the overlap
            // with the input is the one reported. The two vectors are much closer together than
            // these lengths, so the ranges do meet.
            const int planes_code = !whole ? YCBCR_ERROR_NOT_WHOLE_PIXELS
                : out_len < length / 3     ? YCBCR_ERROR_PLANE_TOO_SMALL
                                           : YCBCR_ERROR_PLANE_OVERLAPS_INPUT;
            EXPECT_EQ(ycbcr_rgb_to_blocks(rgb, length, o, out_len), blocks_code) << "blocks of " << out_len;
            EXPECT_EQ(ycbcr_rgb_to_planes(rgb, length, o, o + 100, o + 200, out_len), planes_code)
                << "planes of " << out_len;
            EXPECT_THROW(rgb_to_blocks({rgb, length}, {o, out_len}), std::invalid_argument);
            EXPECT_THROW(rgb_to_planes({rgb, length}, {o, out_len}, {o + 100, out_len}, {o + 200, out_len}),
                         std::invalid_argument);
            ASSERT_TRUE(untouched());
        }
        // A short input into outputs this long: accepted, and only the
        // pixels' bytes are written.
        ASSERT_EQ(ycbcr_rgb_to_blocks(rgb, 30, o, length), YCBCR_OK);
        ASSERT_EQ(ycbcr_rgb_to_planes(rgb, 30, o + 100, o + 200, o + 300, length), YCBCR_OK);
        rgb_to_blocks({rgb, 30}, {o, length});
        rgb_to_planes({rgb, 30}, {o + 100, length}, {o + 200, length}, {o + 300, length});
        // The first byte after each output: blocks end at 48, and the planes starting at 100, 200
        // and 300 end ten bytes later.
        for (const std::size_t end : {std::size_t{48}, std::size_t{110}, std::size_t{210}, std::size_t{310}})
            ASSERT_EQ(out[end], 0xEE) << "wrote past the pixels, at " << end;
        // The accepted calls wrote to the output, and the next round's check for untouched areas
        // needs the fill back.
        std::fill(out.begin(), out.end(), 0xEE);
    }
}

TEST(CInterface, ConvertsAsTheCppFunctionsDo)
{
    for (std::size_t pixels : pixel_counts)
        for (std::size_t offset : {0, 5}) {
            SCOPED_TRACE(std::to_string(pixels) + " pixels, offset " + std::to_string(offset));
            const auto rgb = random_rgb(pixels, pixels * 13 + offset);
            std::vector<std::uint8_t> input(offset + rgb.size());
            std::copy(rgb.begin(), rgb.end(), input.begin() + static_cast<std::ptrdiff_t>(offset));
            const std::uint8_t* in = input.data() + offset;
            // Only the C side carries the offset, so at 5 the two interfaces also have to agree
            // across different alignments.
            std::vector<std::uint8_t> c_planes(3 * pixels + offset), cpp_planes(3 * pixels);
            std::uint8_t* y = c_planes.data() + offset;
            ASSERT_EQ(ycbcr_rgb_to_planes(in, rgb.size(), y, y + pixels, y + 2 * pixels, pixels), YCBCR_OK);
            const std::span<std::uint8_t> planes(cpp_planes);
            rgb_to_planes(rgb, planes.first(pixels), planes.subspan(pixels, pixels), planes.subspan(2 * pixels));
            EXPECT_TRUE(std::equal(cpp_planes.begin(), cpp_planes.end(), y));

            const std::size_t size = ycbcr_block_layout_size(pixels);
            // Callers size their output with either function, so the C one must give the same
            // number as the C++ one.
            ASSERT_EQ(size, block_layout_size(pixels));
            std::vector<std::uint8_t> c_blocks(size), cpp_blocks(size);
            ASSERT_EQ(ycbcr_rgb_to_blocks(in, rgb.size(), c_blocks.data(), size), YCBCR_OK);
            rgb_to_blocks(rgb, cpp_blocks);
            EXPECT_EQ(c_blocks, cpp_blocks);
        }
}

} // namespace

namespace {

// Enough pixels for six threads, and a tail that is no whole block.
constexpr std::size_t threaded_pixels = 6 * (std::size_t{1} << 19) + 37;

// Whatever the thread count, the bytes are those of one thread: planes,
// blocks, blocks in place, aligned or not, through C++ and C.
TEST(Threads, EveryCountGivesTheSameBytes)
{
    const auto rgb = random_rgb(threaded_pixels, 61);
    const std::size_t pixels = threaded_pixels, size = block_layout_size(pixels);
    for (std::size_t offset : {0, 3}) {
        aligned_bytes input(offset + rgb.size());
        std::copy(rgb.begin(), rgb.end(), input.data() + offset);
        const std::span<const std::uint8_t> in(input.data() + offset, rgb.size());
        // Calls without a thread count give the reference that the threaded results are compared
        // with.
        std::vector<std::uint8_t> one_planes(3 * pixels), one_blocks(size);
        const std::span<std::uint8_t> p1(one_planes);
        rgb_to_planes(in, p1.first(pixels), p1.subspan(pixels, pixels), p1.subspan(2 * pixels));
        rgb_to_blocks(in, one_blocks);
        // 0 leaves the number to the library, 5 splits the pixels unevenly, and 16 asks for more
        // than the six threads this input is sized for.
        for (unsigned threads : {0u, 2u, 3u, 5u, 16u}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(threads) + " threads");
            std::vector<std::uint8_t> planes(3 * pixels), blocks(size), c_planes(3 * pixels), c_blocks(size);
            const std::span<std::uint8_t> p(planes);
            rgb_to_planes(in, p.first(pixels), p.subspan(pixels, pixels), p.subspan(2 * pixels), threads);
            EXPECT_TRUE(planes == one_planes);
            rgb_to_blocks(in, blocks, threads);
            EXPECT_TRUE(blocks == one_blocks);
            std::uint8_t* c = c_planes.data();
            ASSERT_EQ(ycbcr_rgb_to_planes_threads(in.data(), in.size(), c, c + pixels, c + 2 * pixels, pixels, threads),
                      YCBCR_OK);
            EXPECT_TRUE(c_planes == one_planes);
            ASSERT_EQ(ycbcr_rgb_to_blocks_threads(in.data(), in.size(), c_blocks.data(), size, threads), YCBCR_OK);
            EXPECT_TRUE(c_blocks == one_blocks);
            aligned_bytes memory(offset + size);
            std::copy(rgb.begin(), rgb.end(), memory.data() + offset);
            // A block of 16 pixels is 48 bytes before and after, so it lands on its own input.
            // Work divided between blocks therefore leaves the unread pixels of other threads
            // alone; a cut inside a block would not.
            rgb_to_blocks({memory.data() + offset, rgb.size()}, {memory.data() + offset, size}, threads);
            EXPECT_TRUE(std::equal(one_blocks.begin(), one_blocks.end(), memory.data() + offset)) << "in place";
        }
    }
}

TEST(Threads, ASmallInputStartsNoThread)
{
    // The thread count is read from threads_for and no conversion is run: a small input gets one
    // thread whether 8 are asked for or the choice is left open.
    EXPECT_EQ(threads_for(1000, 8), 1u);
    EXPECT_EQ(threads_for(1000, 0), 1u);
    EXPECT_EQ(threads_for(threaded_pixels, 1), 1u);
    EXPECT_EQ(threads_for(threaded_pixels, 5), 5u);
    // hardware_concurrency may return 0 when the number is not known, hence the lower bound of 1.
    EXPECT_LE(threads_for(threaded_pixels, 0), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_LE(threads_for(threaded_pixels, 64), threaded_pixels / (2 * piece_pixels))
        << "two pieces for each thread, what pays for waking it";
}

// Two callers on threads of their own, each asking for threads, each get
// their own work done.
TEST(Threads, CallersOnThreadsOfTheirOwnGetTheirOwnWork)
{
    const std::size_t pixels = threaded_pixels;
    // Different seeds give the callers different pixels, so work done for the wrong one shows in
    // the result.
    const auto a = random_rgb(pixels, 62), b = random_rgb(pixels, 63);
    std::vector<std::uint8_t> want_a(block_layout_size(pixels)), want_b(want_a.size());
    rgb_to_blocks(a, want_a);
    rgb_to_blocks(b, want_b);
    std::vector<std::uint8_t> got_a(want_a.size()), got_b(want_b.size());
    // Four rounds make it likely that the two callers' conversions overlap in time. Each thread
    // writes only its own output, and the outputs are read after both joins.
    std::thread first([&] {
        for (int k = 0; k < 4; ++k)
            rgb_to_blocks(a, got_a, 4);
    });
    std::thread second([&] {
        for (int k = 0; k < 4; ++k)
            rgb_to_blocks(b, got_b, 4);
    });
    first.join();
    second.join();
    EXPECT_TRUE(got_a == want_a);
    EXPECT_TRUE(got_b == want_b);
}

} // namespace
