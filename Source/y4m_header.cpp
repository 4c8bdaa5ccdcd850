// The YUV4MPEG2 stream header, written once for the command, the Python
// module and the page.
#include "rgb2ycbcr.h"

#include <climits>
#include <cstdio>

extern "C" std::size_t ycbcr_y4m_header(char* buf, std::size_t len, std::size_t width, std::size_t height,
                                        unsigned rate_num, unsigned rate_den, ycbcr_format chroma) noexcept
{
    const char* tag = chroma == YCBCR_FORMAT_I444 ? "444"
        : chroma == YCBCR_FORMAT_I422             ? "422"
        : chroma == YCBCR_FORMAT_I420             ? "420jpeg" // Cb and Cr between the rows and the columns
                                                  : nullptr;
    const auto fits_int = [](std::size_t n) { return n != 0 && n <= INT_MAX; };
    if (!tag || !fits_int(width) || !fits_int(height) || !fits_int(rate_num) || !fits_int(rate_den))
        return 0;
    char header[YCBCR_Y4M_HEADER_MAX];
    const int length = std::snprintf(header, sizeof header, "YUV4MPEG2 W%zu H%zu F%u:%u Ip A1:1 C%s XCOLORRANGE=LIMITED\n",
                                     width, height, rate_num, rate_den, tag);
    if (buf && len > static_cast<std::size_t>(length))
        for (int i = 0; i <= length; ++i)
            buf[i] = header[i];
    return static_cast<std::size_t>(length);
}
