#include "output_formats.h"

#include "block_geometry.h"
#include "ycbcr_convert.h"

namespace {

// YUV4MPEG2: a stream header, then a FRAME line before each frame's planes.
std::string y4m_prefix(bool first, const rgb_image& image, const std::string& rate)
{
    const std::string stream = "YUV4MPEG2 W" + std::to_string(image.width) + " H" + std::to_string(image.height) +
        " F" + rate + " Ip A1:1 C444 XCOLORRANGE=LIMITED\n";
    return (first ? stream : "") + "FRAME\n";
}

// Y, then Cb, then Cr.  Each plane begins at a multiple of 16 bytes, where
// the routine writes it directly.
void convert_to_planes(const rgb_image& image, unsigned threads, converted& out)
{
    const std::size_t pixels = image.width * image.height;
    const std::size_t stride = plane_stride(pixels);
    if (out.bytes.size != 3 * stride)
        out.bytes = byte_buffer(3 * stride);
    const std::span<std::uint8_t> all = out.bytes.span();
    const auto y = all.first(pixels), cb = all.subspan(stride, pixels), cr = all.subspan(2 * stride, pixels);
    rgb_to_planes(image.rgb, y, cb, cr, threads);
    out.pieces[0] = y, out.pieces[1] = cb, out.pieces[2] = cr;
}

// The routine's own 48-byte blocks, the last one padded.
void convert_to_blocks(const rgb_image& image, unsigned threads, converted& out)
{
    const std::size_t size = block_layout_size(image.width * image.height);
    if (out.bytes.size != size)
        out.bytes = byte_buffer(size);
    rgb_to_blocks(image.rgb, out.bytes.span(), threads);
    out.pieces[0] = out.bytes;
    out.pieces[1] = out.pieces[2] = {};
}

} // namespace

std::string frame_prefix(format to, bool first, const rgb_image& image, const std::string& rate)
{
    return to == format::y4m ? y4m_prefix(first, image, rate) : "";
}

void convert_frame(const rgb_image& image, format to, unsigned threads, converted& out)
{
    if (to == format::blocks)
        convert_to_blocks(image, threads, out);
    else
        convert_to_planes(image, threads, out);
}
