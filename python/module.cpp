// The extension behind the rgb2ycbcr package: the checked entry point on
// Python buffers, with every argument checked before a byte is written and
// the GIL released while the pixels convert.
#include "block_geometry.h"

#include <rgb2ycbcr/rgb2ycbcr.h>
#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using shape_t = std::vector<py::ssize_t>;

std::string shape_text(const shape_t& shape)
{
    std::string text = "(";
    for (std::size_t k = 0; k < shape.size(); ++k)
        text += (k ? ", " : "") + std::to_string(shape[k]);
    return text + (shape.size() == 1 ? ",)" : ")");
}

std::size_t product(const shape_t& shape)
{
    std::size_t n = 1;
    for (py::ssize_t d : shape)
        n *= static_cast<std::size_t>(d);
    return n;
}

bool c_contiguous(const py::buffer_info& b)
{
    py::ssize_t step = b.itemsize;
    for (py::ssize_t k = b.ndim - 1; k >= 0; --k) {
        if (b.shape[k] == 0)
            return true;
        if (b.shape[k] != 1 && b.strides[k] != step)
            return false;
        step *= b.shape[k];
    }
    return true;
}

// numpy writes uint8 as "B"; other exporters may add a byte-order mark,
// which means nothing for single bytes.
bool holds_uint8(const py::buffer_info& b)
{
    const std::string& f = b.format;
    return b.itemsize == 1 &&
        (f == "B" || (f.size() == 2 && std::string("@=<>!").find(f[0]) != std::string::npos && f[1] == 'B'));
}

std::string type_name(const py::handle& object, const py::buffer_info& b)
{
    if (py::hasattr(object, "dtype"))
        return py::str(object.attr("dtype"));
    return "items of format '" + b.format + "'";
}

// A C-contiguous uint8 view of `rgb` and the shape of a plane of it: (h, w)
// for (h, w, 3), (n, h, w) for (n, h, w, 3), (p,) for a flat buffer of p
// pixels.  A strided array is copied to a contiguous one first.
struct rgb_input {
    py::object owner; // keeps a contiguous copy alive
    py::buffer_info view;
    shape_t plane;
    std::span<const std::uint8_t> bytes;
};

// The input's buffer, where it is one of uint8 values.
py::buffer_info uint8_view(const py::object& rgb)
{
    if (!PyObject_CheckBuffer(rgb.ptr()))
        throw py::type_error("rgb must be a uint8 array or a buffer (bytes, bytearray, memoryview), not " +
                             std::string(py::str(py::type::handle_of(rgb).attr("__name__"))));
    py::buffer_info view = py::reinterpret_borrow<py::buffer>(rgb).request();
    if (!holds_uint8(view))
        throw py::type_error("rgb must hold uint8 values, not " + type_name(rgb, view));
    return view;
}

rgb_input take_rgb(py::object rgb)
{
    py::buffer_info view = uint8_view(rgb);
    const shape_t shape(view.shape.begin(), view.shape.end());
    shape_t plane;
    if (view.ndim == 1 && shape[0] % 3 == 0)
        plane = {shape[0] / 3};
    else if ((view.ndim == 3 || view.ndim == 4) && shape.back() == 3)
        plane.assign(shape.begin(), shape.end() - 1);
    else
        throw py::value_error("rgb must have the shape (h, w, 3), or (n, h, w, 3) for n frames, or be a flat buffer "
                              "of whole 3-byte pixels; got " +
                              (view.ndim == 1 ? std::to_string(shape[0]) + " bytes" : "shape " + shape_text(shape)));
    if (!c_contiguous(view)) {
        rgb = py::module_::import("numpy").attr("ascontiguousarray")(rgb);
        view = py::reinterpret_borrow<py::buffer>(rgb).request();
    }
    const auto* data = static_cast<const std::uint8_t*>(view.ptr);
    const std::size_t size = product(shape);
    return {rgb, std::move(view), plane, {data, size}};
}

unsigned thread_count(long long threads)
{
    if (threads < 0)
        throw py::value_error("threads must be 0 (as many as help) or more, not " + std::to_string(threads));
    return static_cast<unsigned>(std::min<long long>(threads, UINT_MAX));
}

py::array to_blocks(py::object rgb, long long threads)
{
    const unsigned count = thread_count(threads);
    const rgb_input in = take_rgb(rgb);
    // A batch keeps each frame's blocks apart, the last one of each padded.
    const bool batch = in.plane.size() == 3;
    const std::size_t frames = batch ? static_cast<std::size_t>(in.plane[0]) : 1;
    const std::size_t frame_pixels = product(batch ? shape_t(in.plane.begin() + 1, in.plane.end()) : in.plane);
    const auto frame_blocks = static_cast<py::ssize_t>(rgb2ycbcr::block_layout_size(frame_pixels) / block_bytes);
    shape_t shape{frame_blocks, block_vectors, vector_bytes};
    if (batch)
        shape.insert(shape.begin(), static_cast<py::ssize_t>(frames));
    const py::array_t<std::uint8_t> blocks(shape);
    auto* data = static_cast<std::uint8_t*>(blocks.request(true).ptr);
    {
        py::gil_scoped_release unlocked;
        const std::size_t in_frame = 3 * frame_pixels, out_frame = rgb2ycbcr::block_layout_size(frame_pixels);
        if (frame_pixels % block_pixels == 0) // no padding between frames: one run
            rgb2ycbcr::rgb_to_blocks(in.bytes, {data, frames * out_frame}, count);
        else
            for (std::size_t f = 0; f < frames; ++f)
                rgb2ycbcr::rgb_to_blocks(in.bytes.subspan(f * in_frame, in_frame), {data + f * out_frame, out_frame},
                                         count);
    }
    return blocks;
}

ycbcr_format chroma_named(const std::string& chroma)
{
    if (chroma == "444")
        return YCBCR_FORMAT_I444;
    if (chroma == "422")
        return YCBCR_FORMAT_I422;
    if (chroma == "420")
        return YCBCR_FORMAT_I420;
    throw py::value_error("chroma is \"444\", \"422\" or \"420\", not \"" + chroma + "\"");
}

// The layouts by their Python names, in the order of enum ycbcr_layout.
constexpr const char* layout_names[] = {"rgb", "bgr", "rgba", "bgra", "argb", "abgr"};

std::size_t pixel_bytes(ycbcr_layout layout) { return layout <= YCBCR_LAYOUT_BGR ? 3 : 4; }

ycbcr_layout layout_named(const py::object& name, std::size_t channels)
{
    if (name.is_none())
        return channels == 4 ? YCBCR_LAYOUT_RGBA : YCBCR_LAYOUT_RGB;
    const std::string text = py::str(name);
    for (int k = 0; k < 6; ++k)
        if (text == layout_names[k])
            return static_cast<ycbcr_layout>(k);
    throw py::value_error("layout is \"rgb\", \"bgr\", \"rgba\", \"bgra\", \"argb\" or \"abgr\", not \"" + text + "\"");
}

// Rows of bytes as the image entry point takes them: `frames` frames of
// `rows` rows, `row_bytes` bytes each, rows `stride` and frames
// `frame_stride` bytes apart.  `first` and `bytes` span them all.
struct rows_of {
    std::uint8_t* first;
    std::size_t frames, rows, row_bytes, stride, frame_stride;
    std::span<const std::uint8_t> bytes() const
    {
        if (frames == 0 || rows == 0 || row_bytes == 0)
            return {};
        return {first, (frames - 1) * frame_stride + (rows - 1) * stride + row_bytes};
    }
    // The frames one after another, with nothing between them.
    bool frames_adjoin() const { return frames <= 1 || frame_stride == rows * stride; }
};

// A buffer's axes as the rows they hold: its last `inner` axes within a
// row, the one before them (if any) the rows, the one before that (if any)
// the frames; nullopt where the bytes of a row are not side by side, or
// rows or frames overlap or step backwards.
std::optional<rows_of> strided_rows(std::uint8_t* first, const shape_t& shape, const shape_t& strides,
                                    std::size_t inner)
{
    const std::size_t n = shape.size();
    std::size_t row_bytes = 1;
    for (std::size_t k = n; k-- > n - inner;) {
        // Within a row, C order; an axis of one takes any stride.
        if (shape[k] != 1 && strides[k] != static_cast<py::ssize_t>(row_bytes))
            return std::nullopt;
        row_bytes *= shape[k];
    }
    // The distance between rows (frames) along axis k, each `bytes` long.
    const auto apart = [&](std::size_t k, std::size_t bytes) -> std::optional<std::size_t> {
        if (k >= n || shape[k] <= 1)
            return bytes; // a single row or frame: any stride serves
        if (strides[k] < static_cast<py::ssize_t>(bytes))
            return std::nullopt;
        return static_cast<std::size_t>(strides[k]);
    };
    const std::size_t rows = n > inner ? shape[n - inner - 1] : 1;
    const auto stride = apart(n > inner ? n - inner - 1 : n, row_bytes);
    const auto frame_stride =
        stride ? apart(n == inner + 2 ? 0 : n, rows ? (rows - 1) * *stride + row_bytes : 0) : std::nullopt;
    if (!frame_stride)
        return std::nullopt;
    const std::size_t frames = n == inner + 2 ? shape[0] : 1;
    return rows_of{first, frames, rows, row_bytes, *stride, *frame_stride};
}

std::optional<rows_of> strided_rows(const py::buffer_info& b, std::size_t inner)
{
    return strided_rows(static_cast<std::uint8_t*>(b.ptr), shape_t(b.shape.begin(), b.shape.end()),
                        shape_t(b.strides.begin(), b.strides.end()), inner);
}

// The pixels of `rgb`: (h, w, c) for a frame, (n, h, w, c) for n frames, c
// the layout's bytes a pixel, or a flat buffer of whole pixels.  Rows at any
// stride and frames at any distance are read where they lie; a buffer
// whose pixels are not side by side in a row is copied first.
struct pixel_input {
    py::object owner; // keeps a copy alive
    py::buffer_info view;
    ycbcr_layout layout;
    shape_t plane; // (h, w), (n, h, w) or (p,)
    rows_of rows;
};

pixel_input take_pixels(py::object rgb, const py::object& layout_name)
{
    py::buffer_info view = uint8_view(rgb);
    const shape_t shape(view.shape.begin(), view.shape.end());
    const bool flat = view.ndim == 1;
    const std::size_t channels = view.ndim >= 3 ? static_cast<std::size_t>(shape.back()) : 0;
    if (!flat && !((view.ndim == 3 || view.ndim == 4) && (channels == 3 || channels == 4)))
        throw py::value_error("rgb must have the shape (h, w, 3) or (h, w, 4), or (n, h, w, 3) or (n, h, w, 4) for "
                              "n frames, or be a flat buffer of whole pixels; got shape " +
                              shape_text(shape));
    const ycbcr_layout layout = layout_named(layout_name, channels);
    const std::size_t step = pixel_bytes(layout);
    if (flat && shape[0] % step != 0)
        throw py::value_error("rgb must have the shape (h, w, " + std::to_string(step) +
                              ") for the layout, or be a flat buffer of whole " + std::to_string(step) +
                              "-byte pixels; got " + std::to_string(shape[0]) + " bytes");
    if (!flat && channels != step)
        throw py::value_error(std::string("the layout \"") + layout_names[layout] + "\" has " + std::to_string(step) +
                              " bytes a pixel, not the " + std::to_string(channels) + " of shape " + shape_text(shape));
    shape_t plane = flat ? shape_t{shape[0] / static_cast<py::ssize_t>(step)} : shape_t(shape.begin(), shape.end() - 1);
    std::optional<rows_of> rows = strided_rows(view, flat ? 1 : 2);
    if (!rows) {
        rgb = py::module_::import("numpy").attr("ascontiguousarray")(rgb);
        view = py::reinterpret_borrow<py::buffer>(rgb).request();
        rows = strided_rows(view, flat ? 1 : 2);
    }
    return {rgb, std::move(view), layout, std::move(plane), *rows};
}

// out[k] as rows of its plane: a writable uint8 buffer of the plane's shape
// whose rows each hold their bytes side by side, at any row stride, or a
// flat one of as many bytes.
rows_of take_plane(const py::handle& object, int k, const shape_t& plane, std::size_t inner,
                   std::vector<py::buffer_info>& held)
{
    const std::string name = "out[" + std::to_string(k) + "]";
    if (!PyObject_CheckBuffer(object.ptr()))
        throw py::type_error(name + " must be a writable uint8 array or buffer, not " +
                             std::string(py::str(py::type::handle_of(object).attr("__name__"))));
    py::buffer_info b = py::reinterpret_borrow<py::buffer>(object).request();
    if (b.readonly)
        throw py::value_error(name + " is read-only");
    if (!holds_uint8(b))
        throw py::type_error(name + " must hold uint8 values, not " + type_name(object, b));
    const shape_t shape(b.shape.begin(), b.shape.end());
    const std::size_t bytes = product(plane);
    const bool flat = shape != plane;
    if (flat && !(b.ndim == 1 && static_cast<std::size_t>(shape[0]) == bytes))
        throw py::value_error(name + " must have the shape " + shape_text(plane) + " or be flat with " +
                              std::to_string(bytes) + " bytes; got shape " + shape_text(shape));
    if (flat ? !c_contiguous(b) : !strided_rows(b, inner))
        throw py::value_error(name + " must be C-contiguous within its rows (any positive row stride serves)");
    shape_t packed(plane.size(), 1); // a flat buffer's, as the plane's shape in C order
    for (std::size_t d = plane.size() - 1; d > 0; --d)
        packed[d - 1] = packed[d] * plane[d];
    const rows_of rows =
        flat ? *strided_rows(static_cast<std::uint8_t*>(b.ptr), plane, packed, inner) : *strided_rows(b, inner);
    held.push_back(std::move(b));
    return rows;
}

bool overlap(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    return !a.empty() && !b.empty() && a.data() < b.data() + b.size() && b.data() < a.data() + a.size();
}

// The planes of `rgb` through the image entry point: (y, cb, cr), or for
// NV12 (y, cbcr) with each Cb followed by its Cr.  The chroma planes are
// (ch, cw) or (n, ch, cw), NV12's (ch, cw, 2).  Every argument, overlaps
// included, is checked before a frame is written.
py::tuple convert(py::object rgb, ycbcr_format format, long long threads, py::object out, py::object layout)
{
    const unsigned count = thread_count(threads);
    const pixel_input in = take_pixels(rgb, layout);
    const bool flat = in.plane.size() == 1, nv12 = format == YCBCR_FORMAT_NV12;
    if (flat && format != YCBCR_FORMAT_I444)
        throw py::value_error("subsampled chroma needs rgb of the shape (h, w, 3) or (n, h, w, 3), not a flat buffer");
    const std::size_t height = flat ? 1 : in.plane[in.plane.size() - 2], width = in.plane.back();
    shape_t chroma = in.plane;
    if (!flat)
        chroma[chroma.size() - 2] = static_cast<py::ssize_t>(ycbcr_chroma_height(format, height));
    chroma.back() = static_cast<py::ssize_t>(ycbcr_chroma_width(format, width));
    if (nv12)
        chroma.push_back(2);
    const std::vector<shape_t> shapes = nv12 ? std::vector{in.plane, chroma} : std::vector{in.plane, chroma, chroma};
    const std::size_t n = shapes.size();
    std::vector<rows_of> planes;
    std::vector<py::buffer_info> held;
    py::tuple result(n);
    if (out.is_none()) {
        // One allocation for every plane, which numpy backs with huge pages
        // where it is large, in place of one a plane that would each fault
        // in a page at a time on every call.
        // At full chroma it is (3, ...) of the planes' shape.
        std::size_t total = 0;
        for (const shape_t& shape : shapes)
            total += product(shape);
        shape_t stacked{3};
        stacked.insert(stacked.end(), in.plane.begin(), in.plane.end());
        const py::array_t<std::uint8_t> block =
            format == YCBCR_FORMAT_I444 ? py::array_t<std::uint8_t>(stacked) : py::array_t<std::uint8_t>(total);
        const py::object flat_block = block.attr("reshape")(-1);
        std::size_t at = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const py::object plane = format == YCBCR_FORMAT_I444
                ? py::object(block[py::int_(k)])
                : flat_block[py::slice(at, at + product(shapes[k]), 1)].attr("reshape")(shapes[k]);
            planes.push_back(take_plane(plane, static_cast<int>(k), shapes[k], k == 1 && nv12 ? 2 : 1, held));
            result[k] = plane;
            at += product(shapes[k]);
        }
    } else {
        if (!py::isinstance<py::sequence>(out) || py::isinstance<py::str>(out) || py::len(out) != n)
            throw py::type_error(nv12 ? "out must be a sequence of two planes (y, cbcr)"
                                      : "out must be a sequence of three planes (y, cb, cr)");
        const py::sequence given = out;
        for (std::size_t k = 0; k < n; ++k) {
            planes.push_back(take_plane(given[k], static_cast<int>(k), shapes[k], k == 1 && nv12 ? 2 : 1, held));
            result[k] = given[k];
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (overlap(planes[k].bytes(), in.rows.bytes()))
                throw py::value_error("out[" + std::to_string(k) + "] overlaps the input");
            for (std::size_t j = 0; j < k; ++j)
                if (overlap(planes[k].bytes(), planes[j].bytes()))
                    throw py::value_error("out[" + std::to_string(j) + "] and out[" + std::to_string(k) + "] overlap");
        }
    }
    // Frames that adjoin in the input and every plane are one image of all
    // their rows, where the chroma rows do not straddle two frames.
    const std::size_t frames = in.rows.frames;
    const bool whole = (format == YCBCR_FORMAT_I444 || format == YCBCR_FORMAT_I422 || height % 2 == 0) &&
        in.rows.frames_adjoin() && std::ranges::all_of(planes, [](const rows_of& p) { return p.frames_adjoin(); });
    const std::size_t calls = whole ? std::min<std::size_t>(frames, 1) : frames,
                      rows = whole ? frames * height : height;
    {
        py::gil_scoped_release unlocked;
        for (std::size_t f = 0; f < calls; ++f) {
            const auto at = [f](const rows_of& r) { return r.first + f * r.frame_stride; };
            const ycbcr_image image{at(in.rows), width, rows, in.rows.stride, in.layout};
            const ycbcr_planes to{format,
                                  at(planes[0]),
                                  planes[0].stride,
                                  at(planes[1]),
                                  planes[1].stride,
                                  nv12 ? nullptr : at(planes[2]),
                                  nv12 ? 0 : planes[2].stride};
            rgb2ycbcr::convert_image(image, to, count);
        }
    }
    return result;
}

py::tuple to_planes(py::object rgb, const std::string& chroma, long long threads, py::object out, py::object layout)
{
    return convert(std::move(rgb), chroma_named(chroma), threads, std::move(out), std::move(layout));
}

// The y4m stream header of the C interface.
py::bytes y4m_header(std::size_t width, std::size_t height, std::pair<unsigned, unsigned> rate,
                     const std::string& chroma)
{
    const ycbcr_format form = chroma_named(chroma);
    char header[YCBCR_Y4M_HEADER_MAX];
    const std::size_t length = ycbcr_y4m_header(header, sizeof header, width, height, rate.first, rate.second, form);
    if (length == 0)
        throw py::value_error("no y4m stream has " + std::to_string(width) + "x" + std::to_string(height) +
                              " frames at " + std::to_string(rate.first) + ":" + std::to_string(rate.second) +
                              " (each at least 1 and at most 2147483647)");
    return {header, length};
}

} // namespace

PYBIND11_MODULE(_rgb2ycbcr, m)
{
    m.doc() = "The conversion behind rgb2ycbcr, whose functions say what they do.";
    m.attr("__version__") = RGB2YCBCR_VERSION;
    m.def("to_planes", &to_planes, py::arg("rgb"), py::arg("chroma") = "444", py::arg("threads") = 1,
          py::arg("out") = py::none(), py::arg("layout") = py::none());
    m.def(
        "to_nv12",
        [](py::object rgb, long long threads, py::object out, py::object layout) {
            return convert(rgb, YCBCR_FORMAT_NV12, threads, out, layout);
        },
        py::arg("rgb"), py::arg("threads") = 1, py::arg("out") = py::none(), py::arg("layout") = py::none());
    m.def("to_blocks", &to_blocks, py::arg("rgb"), py::arg("threads") = 1);
    m.def("path", [] { return std::string(rgb2ycbcr::path_name()); });
    m.def("y4m_header", &y4m_header, py::arg("width"), py::arg("height"), py::arg("rate"), py::arg("chroma"));
}
