#include "output_formats.h"

#include "block_geometry.h"

#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace {

// YUV4MPEG2: a stream header, then a FRAME line before each frame's planes.
std::string y4m_prefix(bool first, const rgb_image& image, const frame_rate& rate, ycbcr_format chroma)
{
    char header[YCBCR_Y4M_HEADER_MAX] = "";
    if (first && !ycbcr_y4m_header(header, sizeof header, image.width, image.height, rate.frames, rate.seconds, chroma))
        throw std::invalid_argument("no y4m stream has frames of " + dimensions(image.width, image.height));
    return header + std::string("FRAME\n");
}

std::string no_prefix(bool, const rgb_image&, const frame_rate&, ycbcr_format) { return ""; }

// Y, then Cb and Cr at their sizes (NV12: Cb and Cr interleaved), each
// beginning at a multiple of 16 bytes, through the image entry point from
// the frame's layout as it was read.
void convert_image(const rgb_image& image, unsigned threads, ycbcr_format chroma, converted& out)
{
    const std::size_t w = image.width, h = image.height;
    const std::size_t cw = ycbcr_chroma_width(chroma, w), ch = ycbcr_chroma_height(chroma, h);
    const bool nv12 = chroma == YCBCR_FORMAT_NV12;
    const std::size_t y_bytes = w * h, c_bytes = (nv12 ? 2 : 1) * cw * ch;
    const std::size_t y_room = plane_stride(y_bytes), c_room = plane_stride(c_bytes);
    if (out.bytes.size != y_room + 2 * c_room)
        out.bytes = byte_buffer(y_room + 2 * c_room);
    std::uint8_t* all = out.bytes.span().data();
    const ycbcr_image in{image.rgb.span().data(), w, h, pixel_bytes(image.layout) * w, image.layout};
    const ycbcr_planes planes{chroma, all, w, all + y_room, (nv12 ? 2 : 1) * cw, nv12 ? nullptr : all + y_room + c_room,
                              cw};
    if (const int code = ycbcr_convert_image(&in, &planes, threads); code != YCBCR_OK)
        throw std::invalid_argument(ycbcr_strerror(code));
    out.pieces[0] = {all, y_bytes};
    out.pieces[1] = {all + y_room, c_bytes};
    out.pieces[2] =
        nv12 ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>{all + y_room + c_room, c_bytes};
}

// Y, then Cb, then Cr.  Each plane begins at a multiple of 16 bytes, where
// the routine writes it directly; RGB at full chroma as one run of pixels,
// which streams past the cache where the frame is large.
void convert_to_planes(const rgb_image& image, unsigned threads, ycbcr_format chroma, converted& out)
{
    if (chroma != YCBCR_FORMAT_I444 || image.layout != YCBCR_LAYOUT_RGB)
        return convert_image(image, threads, chroma, out);
    const std::size_t pixels = image.width * image.height;
    const std::size_t stride = plane_stride(pixels);
    if (out.bytes.size != 3 * stride)
        out.bytes = byte_buffer(3 * stride);
    const std::span<std::uint8_t> all = out.bytes.span();
    const auto y = all.first(pixels), cb = all.subspan(stride, pixels), cr = all.subspan(2 * stride, pixels);
    rgb2ycbcr::rgb_to_planes(image.rgb, y, cb, cr, threads);
    out.pieces[0] = y, out.pieces[1] = cb, out.pieces[2] = cr;
}

// The routine's own 48-byte blocks, the last one padded.  The block layout
// is the routine's for RGB: a frame read as RGBA has its alpha dropped
// first.
void convert_to_blocks(const rgb_image& image, unsigned threads, ycbcr_format, converted& out)
{
    const std::size_t pixels = image.width * image.height, size = rgb2ycbcr::block_layout_size(pixels);
    if (out.bytes.size != size)
        out.bytes = byte_buffer(size);
    if (image.layout == YCBCR_LAYOUT_RGB) {
        rgb2ycbcr::rgb_to_blocks(image.rgb, out.bytes.span(), threads);
    } else {
        byte_buffer rgb(3 * pixels);
        for (std::size_t p = 0; p < pixels; ++p)
            std::memcpy(rgb.data() + 3 * p, image.rgb.data() + 4 * p, 3);
        rgb2ycbcr::rgb_to_blocks(rgb, out.bytes.span(), threads);
    }
    out.pieces[0] = out.bytes;
    out.pieces[1] = out.pieces[2] = {};
}

const output_format table[] = {
    {"y4m", "a YUV4MPEG2 stream of 4:4:4, 4:2:2 or 4:2:0 frames (ffmpeg, mpv read it)", y4m_prefix, convert_to_planes},
    {"yuv", "bare planar Y, then Cb, then Cr, at their sizes, frame after frame", no_prefix, convert_to_planes},
    {"nv12", "bare 4:2:0 Y, then Cb and Cr interleaved, frame after frame", no_prefix, convert_image, true,
     YCBCR_FORMAT_NV12},
    {"blocks", "48-byte blocks of 16 Y, 16 Cb, 16 Cr, each frame's last padded with black", no_prefix,
     convert_to_blocks, false},
};

} // namespace

const std::span<const output_format> output_formats = table;

const output_format* output_format_named(std::string_view name)
{
    const auto lower = [](unsigned char c) { return std::tolower(c); };
    const auto same = [&](std::string_view row) { return std::ranges::equal(name, row, {}, lower, lower); };
    const auto row = std::ranges::find_if(table, same, &output_format::name);
    return row == std::end(table) ? nullptr : row;
}
