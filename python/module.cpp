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

rgb_input take_rgb(py::object rgb)
{
    if (!PyObject_CheckBuffer(rgb.ptr()))
        throw py::type_error("rgb must be a uint8 array or a buffer (bytes, bytearray, memoryview), not " +
                             std::string(py::str(py::type::handle_of(rgb).attr("__name__"))));
    py::buffer_info view = py::reinterpret_borrow<py::buffer>(rgb).request();
    if (!holds_uint8(view))
        throw py::type_error("rgb must hold uint8 values, not " + type_name(rgb, view));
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

// out[k] as a writable span of one byte per pixel: a C-contiguous uint8
// buffer of the planes' shape, or a flat one of as many bytes.
std::span<std::uint8_t> take_plane(const py::handle& object, int k, const shape_t& plane,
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
    const std::size_t pixels = product(plane);
    if (shape != plane && !(b.ndim == 1 && static_cast<std::size_t>(shape[0]) == pixels))
        throw py::value_error(name + " must have the shape " + shape_text(plane) + " or be flat with " +
                              std::to_string(pixels) + " bytes; got shape " + shape_text(shape));
    if (!c_contiguous(b))
        throw py::value_error(name + " must be C-contiguous");
    const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(b.ptr), pixels);
    held.push_back(std::move(b));
    return bytes;
}

// A view of one plane of `block`, which it keeps alive.
py::array plane_of(const py::array& block, std::size_t k, const shape_t& plane)
{
    shape_t strides(plane.size(), 1);
    for (std::size_t d = plane.size() - 1; d > 0; --d)
        strides[d - 1] = strides[d] * plane[d];
    auto* data = static_cast<std::uint8_t*>(block.request(true).ptr) + k * product(plane);
    return py::array(py::dtype::of<std::uint8_t>(), plane, strides, data, block);
}

py::tuple to_planes(py::object rgb, long long threads, py::object out)
{
    const unsigned count = thread_count(threads);
    const rgb_input in = take_rgb(rgb);
    const std::size_t pixels = product(in.plane);
    std::span<std::uint8_t> y, cb, cr;
    std::vector<py::buffer_info> held;
    py::tuple result;
    if (out.is_none()) {
        // One block for the three planes: one allocation, which numpy backs
        // with huge pages where it is large, in place of three that would
        // fault in a page at a time on every call.
        shape_t shape{3};
        shape.insert(shape.end(), in.plane.begin(), in.plane.end());
        const py::array_t<std::uint8_t> block(shape);
        auto* data = static_cast<std::uint8_t*>(block.request(true).ptr);
        y = {data, pixels}, cb = {data + pixels, pixels}, cr = {data + 2 * pixels, pixels};
        result =
            py::make_tuple(plane_of(block, 0, in.plane), plane_of(block, 1, in.plane), plane_of(block, 2, in.plane));
    } else {
        if (!py::isinstance<py::sequence>(out) || py::isinstance<py::str>(out) || py::len(out) != 3)
            throw py::type_error("out must be a sequence of three planes (y, cb, cr)");
        const py::sequence planes = out;
        y = take_plane(planes[0], 0, in.plane, held);
        cb = take_plane(planes[1], 1, in.plane, held);
        cr = take_plane(planes[2], 2, in.plane, held);
        result = py::make_tuple(planes[0], planes[1], planes[2]);
    }
    {
        py::gil_scoped_release unlocked;
        rgb2ycbcr::rgb_to_planes(in.bytes, y, cb, cr, count);
    }
    return result;
}

py::array to_blocks(py::object rgb, long long threads)
{
    const unsigned count = thread_count(threads);
    const rgb_input in = take_rgb(rgb);
    // A batch keeps each frame's blocks apart, the last one of each padded.
    const bool batch = in.plane.size() == 3;
    const std::size_t frames = batch ? static_cast<std::size_t>(in.plane[0]) : 1;
    const std::size_t frame_pixels = frames ? product(in.plane) / frames : 0;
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

bool overlap(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    return !a.empty() && !b.empty() && a.data() < b.data() + b.size() && b.data() < a.data() + a.size();
}

// Planes of subsampled chroma, through the image entry point frame by
// frame: I422 and I420 as (y, cb, cr), NV12 as (y, cbcr) with each Cb
// followed by its Cr.  rgb is a frame (h, w, 3) or frames (n, h, w, 3); the
// chroma planes are (ch, cw) or (n, ch, cw), NV12's (ch, cw, 2).  Every
// argument, overlaps included, is checked before a frame is written.
py::tuple to_subsampled(py::object rgb, ycbcr_format format, long long threads, py::object out)
{
    const unsigned count = thread_count(threads);
    const rgb_input in = take_rgb(rgb);
    if (in.plane.size() < 2)
        throw py::value_error("subsampled chroma needs rgb of the shape (h, w, 3) or (n, h, w, 3), not a flat buffer");
    const bool nv12 = format == YCBCR_FORMAT_NV12;
    const std::size_t height = in.plane[in.plane.size() - 2], width = in.plane.back();
    const std::size_t frames = in.plane.size() == 3 ? in.plane[0] : 1;
    shape_t chroma = in.plane;
    chroma[chroma.size() - 2] = static_cast<py::ssize_t>(ycbcr_chroma_height(format, height));
    chroma.back() = static_cast<py::ssize_t>(ycbcr_chroma_width(format, width));
    if (nv12)
        chroma.push_back(2);
    const std::vector<shape_t> shapes = nv12 ? std::vector{in.plane, chroma} : std::vector{in.plane, chroma, chroma};
    std::vector<std::span<std::uint8_t>> planes;
    std::vector<py::buffer_info> held;
    py::tuple result(shapes.size());
    if (out.is_none()) {
        // One allocation for every plane, as to_planes makes.
        std::size_t total = 0;
        for (const shape_t& shape : shapes)
            total += product(shape);
        const py::array_t<std::uint8_t> block(static_cast<py::ssize_t>(total));
        auto* data = static_cast<std::uint8_t*>(block.request(true).ptr);
        std::size_t at = 0;
        for (std::size_t k = 0; k < shapes.size(); ++k) {
            result[k] = block[py::slice(at, at + product(shapes[k]), 1)].attr("reshape")(shapes[k]);
            planes.push_back({data + at, product(shapes[k])});
            at += product(shapes[k]);
        }
    } else {
        const std::size_t n = shapes.size();
        if (!py::isinstance<py::sequence>(out) || py::isinstance<py::str>(out) || py::len(out) != n)
            throw py::type_error(nv12 ? "out must be a sequence of two planes (y, cbcr)"
                                      : "out must be a sequence of three planes (y, cb, cr)");
        const py::sequence given = out;
        for (std::size_t k = 0; k < n; ++k) {
            planes.push_back(take_plane(given[k], static_cast<int>(k), shapes[k], held));
            result[k] = given[k];
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (overlap(planes[k], in.bytes))
                throw py::value_error(std::string("out[") + std::to_string(k) + "] overlaps the input");
            for (std::size_t j = 0; j < k; ++j)
                if (overlap(planes[k], planes[j]))
                    throw py::value_error("out[" + std::to_string(j) + "] and out[" + std::to_string(k) + "] overlap");
        }
    }
    const std::size_t chroma_row = (nv12 ? 2 : 1) * ycbcr_chroma_width(format, width);
    const std::size_t chroma_frame = chroma_row * ycbcr_chroma_height(format, height);
    {
        py::gil_scoped_release unlocked;
        for (std::size_t f = 0; f < frames; ++f) {
            const ycbcr_image image{in.bytes.data() + f * 3 * width * height, width, height, 3 * width,
                                    YCBCR_LAYOUT_RGB};
            const ycbcr_planes to{format,     planes[0].data() + f * width * height,
                                  width,      planes[1].data() + f * chroma_frame,
                                  chroma_row, nv12 ? nullptr : planes[2].data() + f * chroma_frame,
                                  chroma_row};
            rgb2ycbcr::convert_image(image, to, count);
        }
    }
    return result;
}

py::tuple to_chroma(py::object rgb, const std::string& chroma, long long threads, py::object out)
{
    const ycbcr_format format = chroma_named(chroma);
    if (format == YCBCR_FORMAT_I444)
        return to_planes(rgb, threads, out);
    return to_subsampled(rgb, format, threads, out);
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
    m.def("to_planes", &to_chroma, py::arg("rgb"), py::arg("chroma") = "444", py::arg("threads") = 1,
          py::arg("out") = py::none());
    m.def(
        "to_nv12",
        [](py::object rgb, long long threads, py::object out) {
            return to_subsampled(rgb, YCBCR_FORMAT_NV12, threads, out);
        },
        py::arg("rgb"), py::arg("threads") = 1, py::arg("out") = py::none());
    m.def("to_blocks", &to_blocks, py::arg("rgb"), py::arg("threads") = 1);
    m.def("path", [] { return std::string(rgb2ycbcr::path_name()); });
    m.def("y4m_header", &y4m_header, py::arg("width"), py::arg("height"), py::arg("rate"), py::arg("chroma"));
}
