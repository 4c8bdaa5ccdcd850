#include "output_formats.h"

#include "block_geometry.h"
#include "ycbcr_convert.h"

void convert_frame(const rgb_image& image, format to, unsigned threads, converted& out)
{
    const std::size_t pixels = image.width * image.height;
    if (to == format::blocks) {
        if (out.bytes.size != block_layout_size(pixels))
            out.bytes = byte_buffer(block_layout_size(pixels));
        rgb_to_blocks(image.rgb, out.bytes.span(), threads);
        out.pieces[0] = out.bytes;
        return;
    }
    // Each plane begins at a multiple of 16 bytes, where the routine writes
    // it directly.
    const std::size_t stride = plane_stride(pixels);
    if (out.bytes.size != 3 * stride)
        out.bytes = byte_buffer(3 * stride);
    const std::span<std::uint8_t> all = out.bytes.span();
    const auto y = all.first(pixels), cb = all.subspan(stride, pixels), cr = all.subspan(2 * stride, pixels);
    rgb_to_planes(image.rgb, y, cb, cr, threads);
    out.pieces[0] = y, out.pieces[1] = cb, out.pieces[2] = cr;
}
