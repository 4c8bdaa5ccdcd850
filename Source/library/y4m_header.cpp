// The YUV4MPEG2 stream header, written once for the command, the Python
// module and the page.  No stdio, which would bring WASI's file calls into
// the page's module.
#include <rgb2ycbcr/rgb2ycbcr.h>

#include <climits>
#include <cstddef>

namespace {

char* put(char* at, const char* text)
{
    while (*text)
        *at++ = *text++;
    return at;
}

char* put(char* at, std::size_t number)
{
    char digits[20];
    int count = 0;
    do
        digits[count++] = static_cast<char>('0' + number % 10);
    while (number /= 10);
    while (count)
        *at++ = digits[--count];
    return at;
}

} // namespace

extern "C" std::size_t ycbcr_y4m_header(char* buf, std::size_t len, std::size_t width, std::size_t height,
                                        unsigned rate_num, unsigned rate_den, ycbcr_format chroma) noexcept
{
    const char* tag = chroma == YCBCR_FORMAT_I444 ? " C444"
        : chroma == YCBCR_FORMAT_I422             ? " C422"
        : chroma == YCBCR_FORMAT_I420             ? " C420jpeg" // Cb and Cr between the rows and the columns
                                                  : nullptr;
    const auto fits_int = [](std::size_t n) { return n != 0 && n <= INT_MAX; };
    if (!tag || !fits_int(width) || !fits_int(height) || !fits_int(rate_num) || !fits_int(rate_den))
        return 0;
    char header[YCBCR_Y4M_HEADER_MAX];
    char* end = put(put(put(header, "YUV4MPEG2 W"), width), " H");
    end = put(put(put(put(put(end, height), " F"), rate_num), ":"), rate_den);
    end = put(put(put(end, " Ip A1:1"), tag), " XCOLORRANGE=LIMITED\n");
    const auto length = static_cast<std::size_t>(end - header);
    if (buf && len > length) {
        for (std::size_t i = 0; i < length; ++i)
            buf[i] = header[i];
        buf[length] = '\0';
    }
    return length;
}
