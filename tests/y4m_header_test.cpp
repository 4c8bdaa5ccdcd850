// The y4m stream header of the C interface, which the command, the Python
// module and the page write: its fields, its refusals, and snprintf's
// contract on the room it is given.
#include <rgb2ycbcr/rgb2ycbcr.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

std::string header(std::size_t width, std::size_t height, unsigned num, unsigned den, ycbcr_format chroma)
{
    char buf[YCBCR_Y4M_HEADER_MAX];
    std::memset(buf, '#', sizeof buf);
    const std::size_t length = ycbcr_y4m_header(buf, sizeof buf, width, height, num, den, chroma);
    if (length == 0)
        return "";
    EXPECT_LT(length, sizeof buf);
    EXPECT_EQ(buf[length], '\0');
    return std::string(buf, length);
}

TEST(Y4mHeader, NamesTheFramesRateAndChroma)
{
    struct Case {
        std::size_t width, height;
        unsigned num, den;
        ycbcr_format chroma;
        const char* tag;
    };
    const Case cases[] = {
        {1920, 1080, 25, 1, YCBCR_FORMAT_I444, "C444"},
        {1, 1, 30000, 1001, YCBCR_FORMAT_I422, "C422"},
        {61, 7, 1, 1, YCBCR_FORMAT_I420, "C420jpeg"},
        // The widest fields there are: the header's room is enough for them.
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, YCBCR_FORMAT_I420, "C420jpeg"},
    };
    for (const Case& c : cases) {
        const std::string want = "YUV4MPEG2 W" + std::to_string(c.width) + " H" + std::to_string(c.height) + " F" +
            std::to_string(c.num) + ":" + std::to_string(c.den) + " Ip A1:1 " + c.tag + " XCOLORRANGE=LIMITED\n";
        EXPECT_EQ(header(c.width, c.height, c.num, c.den, c.chroma), want);
    }
}

TEST(Y4mHeader, NoStreamHasTheseValues)
{
    struct Case {
        const char* why;
        std::size_t width, height;
        unsigned num, den;
        ycbcr_format chroma;
    };
    const Case cases[] = {
        {"no width", 0, 8, 25, 1, YCBCR_FORMAT_I444},
        {"no height", 8, 0, 25, 1, YCBCR_FORMAT_I444},
        {"a width past int", std::size_t{INT_MAX} + 1, 8, 25, 1, YCBCR_FORMAT_I444},
        {"a height past int", 8, std::size_t{INT_MAX} + 1, 25, 1, YCBCR_FORMAT_I444},
        {"no frames", 8, 8, 0, 1, YCBCR_FORMAT_I444},
        {"no seconds", 8, 8, 25, 0, YCBCR_FORMAT_I444},
        {"frames past int", 8, 8, unsigned{INT_MAX} + 1, 1, YCBCR_FORMAT_I444},
        {"seconds past int", 8, 8, 25, unsigned{INT_MAX} + 1, YCBCR_FORMAT_I444},
        {"NV12, which y4m has no tag for", 8, 8, 25, 1, YCBCR_FORMAT_NV12},
    };
    for (const Case& c : cases) {
        char buf[YCBCR_Y4M_HEADER_MAX] = "untouched";
        EXPECT_EQ(ycbcr_y4m_header(buf, sizeof buf, c.width, c.height, c.num, c.den, c.chroma), 0u) << c.why;
        EXPECT_STREQ(buf, "untouched") << c.why;
    }
}

// The length comes back whatever the room; the header is written only
// where it fits with its NUL, and nothing is written past the room given.
TEST(Y4mHeader, WritesOnlyWhereItFitsWhole)
{
    const std::string whole = header(640, 480, 25, 1, YCBCR_FORMAT_I444);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(ycbcr_y4m_header(nullptr, 0, 640, 480, 25, 1, YCBCR_FORMAT_I444), whole.size());
    for (const std::size_t room : {std::size_t{1}, whole.size(), whole.size() + 1}) {
        std::string buf(YCBCR_Y4M_HEADER_MAX, '#');
        EXPECT_EQ(ycbcr_y4m_header(buf.data(), room, 640, 480, 25, 1, YCBCR_FORMAT_I444), whole.size()) << room;
        const std::string expected =
            room > whole.size() ? whole + '\0' + std::string(buf.size() - room, '#') : std::string(buf.size(), '#');
        EXPECT_EQ(buf, expected) << room;
    }
}

} // namespace
