// The command's tables of input and output formats: what it recognises,
// that the usage, the manual page and the options follow them, the byte
// source the readers read, and how their words reach the terminal.
#include "images.h"
#include "messages.h"
#include "options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Reads images from `bytes` until the input ends or a reader refuses:
// each image's first pixel as "R,G,B", then the refusal's words.
std::string read_all(const std::string& bytes)
{
    // Through a pipe, which the bytes fit in, as the command reads a stream.
    int ends[2];
    if (::pipe(ends) != 0 || ::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return "cannot make the pipe";
    ::close(ends[1]);
    byte_source in{ends[0], {}, 0};
    std::string seen;
    rgb_image image;
    try {
        while (read_next_image(in, image))
            seen += std::to_string(image.rgb.data()[0]) + "," + std::to_string(image.rgb.data()[1]) + "," +
                std::to_string(image.rgb.data()[2]) + " ";
    } catch (const image_error& e) {
        seen += e.what();
    }
    ::close(ends[0]);
    return seen;
}

// 8-bit RGB with alpha comes as the file's RGBA rows, for the conversion
// to read in place; 16-bit RGB with alpha and grey with alpha as RGB.
TEST(ImageReaders, EightBitPamWithAlphaIsReadAsItsRgbaRows)
{
    const std::string samples("\x01\x02\x03\xff\x04\x05\x06\x00", 8);
    const auto pam = [](const std::string& header, const std::string& data) {
        return "P7\nWIDTH 2\nHEIGHT 1\n" + header + "ENDHDR\n" + data;
    };
    const struct {
        std::string file;
        ycbcr_layout layout;
        std::string bytes;
    } cases[] = {
        {pam("DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", samples), YCBCR_LAYOUT_RGBA, samples},
        {pam("DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", "abcdef"), YCBCR_LAYOUT_RGB, "abcdef"},
        {pam("DEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n", std::string("\x10\x00\x20\xff", 4)), YCBCR_LAYOUT_RGB,
         "\x10\x10\x10\x20\x20\x20"},
    };
    for (const auto& t : cases) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], t.file.data(), t.file.size()), static_cast<ssize_t>(t.file.size()));
        ::close(ends[1]);
        byte_source in{ends[0], {}, 0};
        rgb_image image;
        ASSERT_TRUE(read_next_image(in, image)) << t.file;
        ::close(ends[0]);
        EXPECT_EQ(image.layout, t.layout) << t.file;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.rgb.data()), image.rgb.size), t.bytes) << t.file;
    }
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

// A regular file's bytes as the readers take them: looking ahead takes
// nothing, a long read takes the buffered bytes first and then the rest,
// and what is left counts the buffered bytes too.
TEST(ByteSource, LooksAheadWithoutTakingAndCountsWhatIsLeft)
{
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    const int file = ::memfd_create("byte_source_test", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
    byte_source in{file, {}, 0};
    const auto ahead = peek(in, 5);
    ASSERT_EQ(std::string(ahead.begin(), ahead.end()), bytes.substr(0, 5));
    EXPECT_EQ(bytes_left(in), bytes.size());
    EXPECT_EQ(next_byte(in), static_cast<unsigned char>(bytes[0]));
    skip(in, 2);
    EXPECT_EQ(bytes_left(in), bytes.size() - 3);
    std::string middle(200000, '\0');
    ASSERT_EQ(take(in, reinterpret_cast<std::uint8_t*>(middle.data()), middle.size()), middle.size());
    EXPECT_EQ(middle, bytes.substr(3, middle.size()));
    EXPECT_EQ(bytes_left(in), bytes.size() - 3 - middle.size());
    const auto rest = peek(in, bytes.size());
    EXPECT_EQ(std::string(rest.begin(), rest.end()), bytes.substr(3 + middle.size())) << "fewer only at the end";
    skip(in, rest.size());
    EXPECT_EQ(next_byte(in), end_of_input);
    EXPECT_EQ(bytes_left(in), 0u);
    ::close(file);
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

// The manual page is made from the table of output formats, as the usage
// is: each row's name and words in both, and --to takes each name and its
// extension in either case.
TEST(OutputFormats, TheUsageTheManualPageAndTheOptionsComeFromTheTable)
{
    std::ifstream manual(RGB2YCBCR_MANUAL);
    const std::string page((std::istreambuf_iterator<char>(manual)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(output_formats.empty());
    for (const output_format& f : output_formats) {
        const std::string name = f.name, holds = f.holds;
        EXPECT_NE(usage_text().find("  " + name + ": " + holds + "\n"), std::string::npos) << name;
        EXPECT_NE(page.find("\\fI" + name + "\\fR\n" + holds + ".\n"), std::string::npos) << name;
        EXPECT_NE(page.find("\\fI." + name + "\\fR"), std::string::npos) << name;
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const char* by_option[] = {"--to", upper.c_str(), "in", "-"};
        EXPECT_EQ(parse_options(by_option).to, &f) << name;
        const std::string file = "out." + upper;
        const char* by_extension[] = {"in", file.c_str()};
        EXPECT_EQ(parse_options(by_extension).to, &f) << name;
    }
    EXPECT_EQ(page.find('@'), std::string::npos) << "a list left unfilled";
}

// Every control character, C0 and C1, is escaped byte by byte, whether it
// comes as UTF-8 or as a bare byte that a terminal of 8-bit controls would
// obey; well-formed printable UTF-8 stays as it is, and other malformed
// bytes are passed on as before.
TEST(ImageReaders, PrintableEscapesEveryControlCharacterAndKeepsText)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain.ppm", "plain.ppm"},
        {"a\nb\tc\rd", "a\\nb\\tc\\x0dd"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},                                             // CSI as UTF-8
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"}, // the C1 range's ends, then NBSP
        {"\x9b"
         "2J\x80\x9f",
         "\\x9b2J\\x80\\x9f"}, // bare C1 bytes
        {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xa8", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xa8"},
        {"\xc3", "\xc3"},                   // cut short: not a control
        {"\xc0\x9b", "\xc0\\x9b"},          // overlong ESC-like form: its C1 byte escaped
        {"\xe0\x80\x9b", "\xe0\\x80\\x9b"}, // overlong
        {"\xed\xa0\x80", "\xed\xa0\\x80"},  // a surrogate
        {"\xa0\xff", "\xa0\xff"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(printable(name), shown) << name;
}

} // namespace
