// The rgb2ycbcr element: packed 8-bit RGB, in any of the orders GStreamer
// names and with or without a fourth byte, to Y444 frames with the
// routine's exact values, or to Y42B, I420 or NV12 with the chroma
// subsampled in the same pass.  Each frame goes to the image entry point as
// it lies in its buffer, in its own layout and row stride; a fourth byte
// (alpha or padding) is never read.
#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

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
// where it leaves the choice (fixate_caps).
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

// Where downstream takes several formats, the element's own first, Y444,
// is kept: downstream's order of preference (y4menc's, an encoder's) would
// otherwise pick 4:2:0 for a pipeline that never asked for it.
GstCaps* fixate_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* othercaps)
{
    if (direction == GST_PAD_SINK) {
        GstCaps* y444 = gst_caps_from_string("video/x-raw, format = (string) Y444");
        GstCaps* preferred = gst_caps_intersect_full(othercaps, y444, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(y444);
        if (gst_caps_is_empty(preferred)) {
            gst_caps_unref(preferred);
        } else {
            gst_caps_unref(othercaps);
            othercaps = preferred;
        }
    }
    return GST_BASE_TRANSFORM_CLASS(gst_rgb2ycbcr_parent_class)->fixate_caps(trans, direction, caps, othercaps);
}

// The image entry point's names for the frames' formats.
ycbcr_layout layout_of(const GstVideoFrame* in)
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

ycbcr_format format_of(const GstVideoFrame* out)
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

// The rows of a plane: how many, and the bytes of each that are read or
// written (an output row's padding is zeroed).
struct plane_rows {
    std::size_t rows, bytes;
};

// A plane whose rows all lie within the memory mapped for it: a buffer's
// video meta may give offsets and strides that reach past its end, or rows
// that overlap, which the mapping does not check.
bool plane_fits(const GstVideoFrame* frame, int plane, plane_rows shape)
{
    const GstMapInfo& map = frame->meta ? frame->map[plane] : frame->map[0];
    const auto* data = static_cast<const std::uint8_t*>(frame->data[plane]);
    const gint stride = frame->info.stride[plane];
    if (stride < 0 || static_cast<std::size_t>(stride) < shape.bytes || data < map.data || data > map.data + map.size)
        return false;
    const std::size_t room = map.size - (data - map.data);
    return shape.rows == 0 || (shape.bytes <= room && shape.rows - 1 <= (room - shape.bytes) / std::max(stride, 1));
}

// The rows of each plane, input first.
struct frame_shape {
    ycbcr_format format;
    int out_planes;
    plane_rows in, out[3];
};

frame_shape shape_of(const GstVideoFrame* in, const GstVideoFrame* out)
{
    const ycbcr_format format = format_of(out);
    const std::size_t width = GST_VIDEO_FRAME_WIDTH(in), height = GST_VIDEO_FRAME_HEIGHT(in);
    const bool nv12 = format == YCBCR_FORMAT_NV12;
    const plane_rows chroma{ycbcr_chroma_height(format, height), (nv12 ? 2 : 1) * ycbcr_chroma_width(format, width)};
    return {
        format, nv12 ? 2 : 3, {height, GST_VIDEO_FRAME_COMP_PSTRIDE(in, 0) * width}, {{height, width}, chroma, chroma}};
}

// Every plane of both frames within its memory, or a sentence that says
// what does not fit.
std::string misfit(const GstVideoFrame* in, const GstVideoFrame* out)
{
    if (GST_VIDEO_FRAME_WIDTH(out) != GST_VIDEO_FRAME_WIDTH(in) ||
        GST_VIDEO_FRAME_HEIGHT(out) != GST_VIDEO_FRAME_HEIGHT(in))
        return "the input is " + std::to_string(GST_VIDEO_FRAME_WIDTH(in)) + "x" +
            std::to_string(GST_VIDEO_FRAME_HEIGHT(in)) + " by its video meta, the output " +
            std::to_string(GST_VIDEO_FRAME_WIDTH(out)) + "x" + std::to_string(GST_VIDEO_FRAME_HEIGHT(out));
    const auto describe = [](const char* side, const GstVideoFrame* frame, int plane) {
        const gint stride = frame->info.stride[plane];
        return std::string(side) + " plane " + std::to_string(plane) + " (offset " +
            std::to_string(frame->info.offset[plane]) + ", stride " + std::to_string(stride) + ") " +
            (stride < 0
                 ? "is stored bottom-up, which the element does not read"
                 : "does not fit its buffer of " + std::to_string(gst_buffer_get_size(frame->buffer)) + " bytes");
    };
    const frame_shape shape = shape_of(in, out);
    if (!plane_fits(in, 0, shape.in))
        return describe("the input's", in, 0);
    for (int k = 0; k < shape.out_planes; ++k) {
        const plane_rows padded{shape.out[k].rows,
                                std::max<std::size_t>(shape.out[k].bytes, GST_VIDEO_FRAME_PLANE_STRIDE(out, k))};
        if (!plane_fits(out, k, padded))
            return describe("the output's", out, k);
    }
    return {};
}

// The frame, as it lies in its buffer, to the image entry point, which
// takes every layout and stride and shares the rows among threads.  The
// padding at the end of each output row is zeroed, not left as the buffer
// held it.
void convert_frame(GstVideoFrame* in, GstVideoFrame* out, unsigned threads)
{
    const frame_shape shape = shape_of(in, out);
    const bool nv12 = shape.format == YCBCR_FORMAT_NV12;
    const auto plane = [](GstVideoFrame* frame, int k) {
        return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, k));
    };
    const auto stride = [](GstVideoFrame* frame, int k) {
        return static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, k));
    };
    for (int k = 0; k < shape.out_planes; ++k)
        for (std::size_t y = 0; y < shape.out[k].rows && stride(out, k) > shape.out[k].bytes; ++y)
            std::fill(plane(out, k) + y * stride(out, k) + shape.out[k].bytes, plane(out, k) + (y + 1) * stride(out, k),
                      0);
    const ycbcr_image image{plane(in, 0), GST_VIDEO_FRAME_WIDTH(in), shape.in.rows, stride(in, 0), layout_of(in)};
    const ycbcr_planes planes{shape.format,
                              plane(out, 0),
                              stride(out, 0),
                              plane(out, 1),
                              stride(out, 1),
                              nv12 ? nullptr : plane(out, 2),
                              nv12 ? 0 : stride(out, 2)};
    rgb2ycbcr::convert_image(image, planes, threads);
}

// No exception leaves for GStreamer's C: a failure is an error on the bus.
GstFlowReturn transform_frame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out)
{
    GST_OBJECT_LOCK(filter);
    const guint threads = GST_RGB2YCBCR(filter)->threads;
    GST_OBJECT_UNLOCK(filter);
    if (const std::string fault = misfit(in, out); !fault.empty()) {
        GST_ELEMENT_ERROR(
            filter, STREAM, FORMAT,
            ("A %dx%d frame does not fit: %s.", GST_VIDEO_FRAME_WIDTH(in), GST_VIDEO_FRAME_HEIGHT(in), fault.c_str()),
            (nullptr));
        return GST_FLOW_ERROR;
    }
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
    GST_BASE_TRANSFORM_CLASS(klass)->fixate_caps = fixate_caps;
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
