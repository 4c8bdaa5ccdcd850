// The command's table of input formats: what it recognises, and that the
// usage and the manual page name what it reads.
#include "images.h"
#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Reads images from `bytes` until the input ends or a reader refuses:
// each image's first pixel as "R,G,B", then the refusal's words.
std::string read_all(const std::string& bytes)
{
    std::FILE* in = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!in)
        return "fmemopen failed";
    std::string seen;
    rgb_image image;
    try {
        while (read_next_image(in, image))
            seen += std::to_string(image.rgb.data()[0]) + "," + std::to_string(image.rgb.data()[1]) + "," +
                std::to_string(image.rgb.data()[2]) + " ";
    } catch (const image_error& e) {
        seen += e.what();
    }
    std::fclose(in);
    return seen;
}

TEST(ImageReaders, EachFormatIsToldByItsFirstBytesAndLeavesTheNextImageInPlace)
{
    const std::string unknown = "not a " + image_format_names(true) + " image";
#if defined(HAVE_LIBPNG)
    const std::string png_refused = "truncated PNG data";
#else
    const std::string png_refused = "PNG input is not supported by this build (it has no libpng)";
#endif
#if defined(HAVE_LIBJPEG)
    const std::string jpeg_refused = "truncated JPEG data";
#else
    const std::string jpeg_refused = "JPEG input is not supported by this build (it has no libjpeg)";
#endif
    const struct {
        std::string bytes, seen;
    } cases[] = {
        {"", ""},
        {"P5 1 1 255\n\x80P6 1 1 255\nabc", "128,128,128 97,98,99 "},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nxyzP5 1 1 1\n\x01",
         "120,121,122 255,255,255 "},
        {"P", unknown},
        {"P8", unknown},
        {"P5 1 1 255\n\x10Q", "16,16,16 " + unknown},
        {"\x89PNG", unknown},
        {"\x89PNX\r\n\x1A\n", unknown},
        {"\x89PNG\r\n\x1A\n", png_refused},
        {"\xFF\xD8", jpeg_refused},
        {"\xFF\xD9", unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.bytes), c.seen) << ::testing::PrintToString(c.bytes);
}

TEST(ImageReaders, TheUsageAndTheManualPageNameTheFormatsRead)
{
    const std::string read_here = image_format_names(true), read_anywhere = image_format_names(false);
    EXPECT_NE(usage_text().find("told apart by content: " + read_here + "\n"), std::string::npos) << usage_text();
    std::ifstream manual(RGB2YCBCR_MANUAL);
    ASSERT_TRUE(manual) << RGB2YCBCR_MANUAL;
    std::string page((std::istreambuf_iterator<char>(manual)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("told apart by its content: " + read_anywhere + ".\n"), std::string::npos)
        << "the manual page does not name " << read_anywhere;
    EXPECT_EQ(read_anywhere, "PPM, PGM, PAM, PNG or JPEG");
}

} // namespace
