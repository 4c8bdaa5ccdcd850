// The rgb2ycbcr element: packed 8-bit RGB, in any of the orders GStreamer
// names and with or without a fourth byte, to Y444 frames with the
// routine's exact values, or to Y42B, I420 or NV12 with the chroma
// subsampled in the same pass.  A pixel's R, G and B reach the routine as
// they are; a fourth byte (alpha or padding) is dropped.
#include "block_geometry.h"
#include "library/thread_pool.h"
#include "library/threads.h"

#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(GstRgb2YCbCr, gst_rgb2ycbcr, GST, RGB2YCBCR, GstVideoFilter)
G_END_DECLS

struct _GstRgb2YCbCr {
    GstVideoFilter parent;
    guint threads; // read and written under the object's lock
};

G_DEFINE_TYPE(GstRgb2YCbCr, gst_rgb2ycbcr, GST_TYPE_VIDEO_FILTER)

GST_DEBUG_CATEGORY_STATIC(rgb2ycbcr_debug);
#define GST_CAT_DEFAULT rgb2ycbcr_debug

namespace {

enum { PROP_0, PROP_THREADS };

// The formats say nothing of their matrix and range by themselves:
// downstream reads BT.601 limited range from the colorimetry.  Subsampled
// chroma is the mean of the pixels it covers, so it sits at their centre,
// which GStreamer calls jpeg.  Y444 comes first, the format downstream gets
// where it names none.
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ RGB, BGR, RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR }")));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(
        "{ Y444, Y42B, I420, NV12 }") ", colorimetry = (string) bt601, chroma-site = (string) jpeg"));

// The fields that differ between the two sides; every other one (size,
// rate, aspect, interlacing) passes through as it is.
GstCaps* transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter)
{
    GstCaps* stripped = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(stripped); ++i)
        gst_structure_remove_fields(gst_caps_get_structure(stripped, i), "format", "colorimetry", "chroma-site",
                                    nullptr);
    GstPad* other = direction == GST_PAD_SINK ? GST_BASE_TRANSFORM_SRC_PAD(trans) : GST_BASE_TRANSFORM_SINK_PAD(trans);
    GstCaps* formats = gst_pad_get_pad_template_caps(other);
    GstCaps* result = gst_caps_intersect_full(stripped, formats, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(formats);
    gst_caps_unref(stripped);
    if (filter) {
        GstCaps* narrowed = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = narrowed;
    }
    GST_DEBUG_OBJECT(trans, "%" GST_PTR_FORMAT " becomes %" GST_PTR_FORMAT, caps, result);
    return result;
}

std::span<std::uint8_t> row(GstVideoFrame* frame, int plane, int y, std::size_t bytes)
{
    auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
    return {data + std::ptrdiff_t{y} * GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane), bytes};
}

// Pixels gathered into R, G, B order at a time: few enough for the
// first-level cache, and whole 16-pixel blocks, so that each piece of a
// row's planes keeps the row's alignment.
constexpr std::size_t gather_pixels = 1024;

std::size_t stride(GstVideoFrame* frame, int plane)
{
    return static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane));
}

bool rgb_order(GstVideoFrame* in)
{
    return GST_VIDEO_FRAME_COMP_PSTRIDE(in, 0) == 3 && GST_VIDEO_FRAME_COMP_POFFSET(in, GST_VIDEO_COMP_R) == 0 &&
        GST_VIDEO_FRAME_COMP_POFFSET(in, GST_VIDEO_COMP_G) == 1 &&
        GST_VIDEO_FRAME_COMP_POFFSET(in, GST_VIDEO_COMP_B) == 2;
}

// RGB in R, G, B order with no row padding in or out: the whole frame is
// one span of pixels for the routine.
bool one_span(GstVideoFrame* in, GstVideoFrame* out)
{
    const std::size_t width = GST_VIDEO_FRAME_WIDTH(in);
    return rgb_order(in) && stride(in, 0) == 3 * width && stride(out, 0) == width && stride(out, 1) == width &&
        stride(out, 2) == width;
}

// Rows [first, last) of the frame, a row at a time: RGB goes to the routine
// as it is; the other orders are gathered into R, G, B a piece of a row at
// a time.
void convert_rows(GstVideoFrame* in, GstVideoFrame* out, int first, int last)
{
    const std::size_t width = GST_VIDEO_FRAME_WIDTH(in);
    const int pixel_bytes = GST_VIDEO_FRAME_COMP_PSTRIDE(in, 0);
    const int r = GST_VIDEO_FRAME_COMP_POFFSET(in, GST_VIDEO_COMP_R);
    const int g = GST_VIDEO_FRAME_COMP_POFFSET(in, GST_VIDEO_COMP_G);
    const int b = GST_VIDEO_FRAME_COMP_POFFSET(in, GST_VIDEO_COMP_B);
    const bool rgb = rgb_order(in);
    alignas(cache_line_bytes) std::uint8_t gathered[3 * gather_pixels];
    for (int y = first; y < last; ++y) {
        const auto source = row(in, 0, y, pixel_bytes * width);
        for (int plane = 0; plane < 3; ++plane) // the padding zeroed, not whatever the buffer held
            if (const int padded = GST_VIDEO_FRAME_PLANE_STRIDE(out, plane); padded > static_cast<int>(width))
                std::ranges::fill(row(out, plane, y, padded).subspan(width), 0);
        const auto to_planes = [&](std::span<const std::uint8_t> rgb, std::size_t x) {
            const std::size_t count = rgb.size() / 3;
            rgb2ycbcr::rgb_to_planes(rgb, row(out, 0, y, width).subspan(x, count),
                                     row(out, 1, y, width).subspan(x, count), row(out, 2, y, width).subspan(x, count));
        };
        if (rgb) {
            to_planes(source, 0);
            continue;
        }
        for (std::size_t x = 0; x < width; x += gather_pixels) {
            const std::size_t count = std::min(gather_pixels, width - x);
            const std::uint8_t* pixel = source.data() + pixel_bytes * x;
            for (std::size_t i = 0; i < count; ++i, pixel += pixel_bytes) {
                gathered[3 * i] = pixel[r];
                gathered[3 * i + 1] = pixel[g];
                gathered[3 * i + 2] = pixel[b];
            }
            to_planes({gathered, 3 * count}, x);
        }
    }
}

// The image entry point's names for the frames' formats.
ycbcr_layout layout_of(GstVideoFrame* in)
{
    const int r = GST_VIDEO_FRAME_COMP_POFFSET(in, GST_VIDEO_COMP_R);
    const int b = GST_VIDEO_FRAME_COMP_POFFSET(in, GST_VIDEO_COMP_B);
    if (GST_VIDEO_FRAME_COMP_PSTRIDE(in, 0) == 3)
        return r == 0 ? YCBCR_LAYOUT_RGB : YCBCR_LAYOUT_BGR;
    if (r == 0)
        return YCBCR_LAYOUT_RGBA;
    if (b == 0)
        return YCBCR_LAYOUT_BGRA;
    return r == 1 ? YCBCR_LAYOUT_ARGB : YCBCR_LAYOUT_ABGR;
}

ycbcr_format format_of(GstVideoFrame* out)
{
    switch (GST_VIDEO_FRAME_FORMAT(out)) {
    case GST_VIDEO_FORMAT_Y42B:
        return YCBCR_FORMAT_I422;
    case GST_VIDEO_FORMAT_I420:
        return YCBCR_FORMAT_I420;
    case GST_VIDEO_FORMAT_NV12:
        return YCBCR_FORMAT_NV12;
    default:
        return YCBCR_FORMAT_I444;
    }
}

// Subsampled chroma through the image entry point, which takes every
// layout and stride and shares the rows among threads; the rows' padding
// zeroed, as for Y444.
void convert_subsampled(GstVideoFrame* in, GstVideoFrame* out, ycbcr_format format, unsigned threads)
{
    const std::size_t width = GST_VIDEO_FRAME_WIDTH(in), height = GST_VIDEO_FRAME_HEIGHT(in);
    const bool nv12 = format == YCBCR_FORMAT_NV12;
    const std::size_t chroma_bytes = (nv12 ? 2 : 1) * ycbcr_chroma_width(format, width);
    const std::size_t chroma_rows = ycbcr_chroma_height(format, height);
    const auto plane = [out](int k) { return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(out, k)); };
    const ycbcr_image image{static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in, 0)), width, height,
                            stride(in, 0), layout_of(in)};
    const ycbcr_planes planes{format,
                              plane(0),
                              stride(out, 0),
                              plane(1),
                              stride(out, 1),
                              nv12 ? nullptr : plane(2),
                              nv12 ? 0 : stride(out, 2)};
    const std::size_t bytes[] = {width, chroma_bytes, chroma_bytes};
    const std::size_t rows[] = {height, chroma_rows, chroma_rows};
    for (int k = 0; k < (nv12 ? 2 : 3); ++k)
        for (std::size_t y = 0; y < rows[k] && stride(out, k) > bytes[k]; ++y)
            std::fill(plane(k) + y * stride(out, k) + bytes[k], plane(k) + (y + 1) * stride(out, k), 0);
    rgb2ycbcr::convert_image(image, planes, threads);
}

// A frame that is one span goes to the checked entry point whole, which
// shares it among threads and streams past the cache by the whole frame's
// size.  Any other frame is converted in bands of whole rows, a piece's
// worth each, which the calling thread and the library's pool of threads
// take as they come free.
void convert_frame(GstVideoFrame* in, GstVideoFrame* out, unsigned threads)
{
    if (const ycbcr_format format = format_of(out); format != YCBCR_FORMAT_I444)
        return convert_subsampled(in, out, format, threads);
    const int height = GST_VIDEO_FRAME_HEIGHT(in);
    const std::size_t width = GST_VIDEO_FRAME_WIDTH(in), pixels = width * height;
    if (one_span(in, out)) {
        rgb2ycbcr::rgb_to_planes(row(in, 0, 0, 3 * pixels), row(out, 0, 0, pixels), row(out, 1, 0, pixels),
                                 row(out, 2, 0, pixels), threads);
        return;
    }
    const int rows =
        static_cast<int>(std::clamp<std::size_t>(piece_pixels / std::max<std::size_t>(width, 1), 1, height));
    const std::size_t bands = (height + rows - 1) / rows;
    std::vector<std::exception_ptr> failures(bands);
    auto band = [&](std::size_t k) {
        try {
            const int first = static_cast<int>(k) * rows;
            convert_rows(in, out, first, std::min(height, first + rows));
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    run_pieces(bands, rgb2ycbcr::internal::threads_for(pixels, threads) - 1, band);
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// No exception leaves for GStreamer's C: a failure is an error on the bus.
GstFlowReturn transform_frame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out)
{
    GST_OBJECT_LOCK(filter);
    const guint threads = GST_RGB2YCBCR(filter)->threads;
    GST_OBJECT_UNLOCK(filter);
    try {
        convert_frame(in, out, threads);
        return GST_FLOW_OK;
    } catch (const std::exception& e) {
        GST_ELEMENT_ERROR(
            filter, STREAM, FAILED,
            ("Could not convert a %dx%d frame: %s.", GST_VIDEO_FRAME_WIDTH(in), GST_VIDEO_FRAME_HEIGHT(in), e.what()),
            (nullptr));
        return GST_FLOW_ERROR;
    } catch (...) {
        GST_ELEMENT_ERROR(filter, STREAM, FAILED,
                          ("Could not convert a %dx%d frame.", GST_VIDEO_FRAME_WIDTH(in), GST_VIDEO_FRAME_HEIGHT(in)),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
}

// Maps the frames for transform_frame as the video filter does, but a
// buffer that holds no whole frame of the caps is an error of the stream,
// where the video filter drops it with a warning.
GstFlowReturn transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf)
{
    GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
    if (!filter->negotiated) {
        GST_ELEMENT_ERROR(trans, CORE, NEGOTIATION, ("No caps were negotiated before the first frame."), (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const GstVideoInfo* info = &filter->in_info;
    const auto flags = static_cast<GstMapFlags>(GST_VIDEO_FRAME_MAP_FLAG_NO_REF);
    GstVideoFrame in, out;
    if (!gst_video_frame_map(&in, info, inbuf, static_cast<GstMapFlags>(GST_MAP_READ | flags))) {
        GST_ELEMENT_ERROR(trans, STREAM, FORMAT,
                          ("A buffer of %" G_GSIZE_FORMAT " bytes does not hold a %dx%d %s frame (%" G_GSIZE_FORMAT
                           " bytes).",
                           gst_buffer_get_size(inbuf), GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info),
                           GST_VIDEO_INFO_NAME(info), GST_VIDEO_INFO_SIZE(info)),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    if (!gst_video_frame_map(&out, &filter->out_info, outbuf, static_cast<GstMapFlags>(GST_MAP_WRITE | flags))) {
        gst_video_frame_unmap(&in);
        GST_ELEMENT_ERROR(trans, RESOURCE, WRITE,
                          ("An output buffer of %" G_GSIZE_FORMAT " bytes does not hold a %dx%d %s frame.",
                           gst_buffer_get_size(outbuf), GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info),
                           GST_VIDEO_INFO_NAME(&filter->out_info)),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    const GstFlowReturn result = transform_frame(filter, &in, &out);
    gst_video_frame_unmap(&out);
    gst_video_frame_unmap(&in);
    return result;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* param)
{
    GstRgb2YCbCr* self = GST_RGB2YCBCR(object);
    if (id != PROP_THREADS) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    GST_OBJECT_LOCK(self);
    self->threads = g_value_get_uint(value);
    GST_OBJECT_UNLOCK(self);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* param)
{
    GstRgb2YCbCr* self = GST_RGB2YCBCR(object);
    if (id != PROP_THREADS) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_value_set_uint(value, self->threads);
    GST_OBJECT_UNLOCK(self);
}

} // namespace

static void gst_rgb2ycbcr_class_init(GstRgb2YCbCrClass* klass)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    g_object_class_install_property(
        object_class, PROP_THREADS,
        g_param_spec_uint(
            "threads", "Threads",
            "Threads that share a frame's conversion: 1 for the streaming thread alone, 0 for as "
            "many as help (the bytes are the same for every count)",
            0, G_MAXINT, 1,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "RGB to Y444, Y42B, I420 or NV12 with the fixed-point routine", "Filter/Converter/Video",
        "Converts packed 8-bit RGB to 8-bit Y, Cb and Cr planes (BT.601, limited range) with the exact results "
        "of a 16-bit fixed-point vector routine, the chroma at full size or the mean of the pixels it covers",
        "the rgb2ycbcr developers <rgb2ycbcr@example.org>");

    GST_BASE_TRANSFORM_CLASS(klass)->transform_caps = transform_caps;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame = transform_frame;
    GST_BASE_TRANSFORM_CLASS(klass)->transform = transform;
}

static void gst_rgb2ycbcr_init(GstRgb2YCbCr* self) { self->threads = 1; }

static gboolean plugin_init(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(rgb2ycbcr_debug, "rgb2ycbcr", 0, "RGB to Y444 with the fixed-point routine");
    return gst_element_register(plugin, "rgb2ycbcr", GST_RANK_NONE, gst_rgb2ycbcr_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, rgb2ycbcr,
                  "RGB to Y, Cb and Cr with the exact results of a fixed-point vector routine", plugin_init,
                  RGB2YCBCR_VERSION, "Proprietary", "rgb2ycbcr", "https://example.org/rgb2ycbcr")
