// The image entry point: rows of any layout and stride to Y, Cb and Cr
// planes of their own strides, the chroma at full size or subsampled in the
// routine's pass, two rows at a time for 4:2:0.
#include "block_geometry.h"
#include "dispatch/rbg2ycbcr_paths.h"
#include "library/streaming_choice.h"
#include "library/thread_pool.h"
#include "library/threads.h"
#include "rbg2ycbcr.h"

#include <rgb2ycbcr/rgb2ycbcr.h>
#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

constexpr std::size_t chunk_blocks = 64; // 3 KiB a row each way: the scratch stays in the first-level cache
constexpr std::size_t chunk_pixels = block_pixels * chunk_blocks;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % vector_bytes == 0; }

std::size_t pixel_bytes(ycbcr_layout layout) { return layout <= YCBCR_LAYOUT_BGR ? 3 : 4; }

// `count` pixels of a row as the routine reads them: whole blocks of the
// row's layout, the last pixel repeated once where the count is odd (so
// that the mean of the last pair is over the one pixel there), black after
// it.  Returns the blocks, in the row itself where it can be read as it is.
const u8x16* blocks_of_row(const std::uint8_t* row, std::size_t count, std::size_t step, u8x16* scratch)
{
    if (aligned(row) && count % block_pixels == 0)
        return reinterpret_cast<const u8x16*>(row);
    auto* bytes = reinterpret_cast<std::uint8_t*>(scratch);
    std::memcpy(bytes, row, step * count);
    std::size_t filled = step * count;
    if (count % 2 != 0) {
        std::memcpy(bytes + filled, bytes + filled - step, step);
        filled += step;
    }
    std::memset(bytes + filled, 0, block_pixels * step * blocks_for_pixels(count) - filled);
    return scratch;
}

// An output row written directly where the routine can store to it, else
// through scratch and copied.
struct output_row {
    std::uint8_t* at;
    std::size_t bytes;
    bool direct;
    u8x16* scratch;
    template <class Pointer>
    Pointer target() const
    {
        return reinterpret_cast<Pointer>(direct ? at : reinterpret_cast<std::uint8_t*>(scratch));
    }
    void finish() const
    {
        if (!direct)
            std::memcpy(at, scratch, bytes);
    }
};

struct image_scratch {
    alignas(vector_bytes) u8x16 rgb[2][4 * chunk_blocks]; // 4-byte pixels take four vectors a block
    alignas(vector_bytes) u8x16 y[2][chunk_blocks];
    alignas(vector_bytes) u8x16 cb[chunk_blocks], cr[chunk_blocks];
};

// The whole blocks at the start of chroma row `chroma_row` (image rows row0
// and row1), converted straight from and to the rows where each row that
// the routine reads or stores whole vectors of is aligned, in one call a row
// (2^20 blocks at most, which keeps its int size within range), with
// streaming stores where the image is past the last-level cache.  Returns
// the pixels done: none where a row is not aligned.
std::size_t direct_blocks(const conversion_path& path, bool streaming, const ycbcr_image& in, const ycbcr_planes& out,
                          std::size_t row0, std::size_t row1, std::size_t chroma_row)
{
    const std::size_t step = pixel_bytes(in.layout);
    const std::uint8_t *rgb0 = in.pixels + row0 * in.stride, *rgb1 = in.pixels + row1 * in.stride;
    std::uint8_t *y0 = out.y + row0 * out.y_stride, *y1 = out.y + row1 * out.y_stride;
    const bool nv12 = out.format == YCBCR_FORMAT_NV12;
    // NV12's cr and its stride are unused, and may be anything.
    std::uint8_t *cb = out.cb + chroma_row * out.cb_stride, *cr = nv12 ? nullptr : out.cr + chroma_row * out.cr_stride;
    if (!aligned(rgb0) || !aligned(rgb1) || !aligned(y0) || !aligned(y1) || (nv12 && !aligned(cb)))
        return 0;
    constexpr std::size_t most_blocks = std::size_t{1} << 20;
    const std::size_t whole = in.width / block_pixels;
    const auto blocks_at = [](const std::uint8_t* row, std::size_t bytes) {
        return reinterpret_cast<const u8x16*>(row + bytes);
    };
    const auto plane_at = [](std::uint8_t* row, std::size_t bytes) { return reinterpret_cast<u8x16*>(row + bytes); };
    for (std::size_t done = 0, blocks; done < whole; done += blocks) {
        blocks = std::min(most_blocks, whole - done);
        const std::size_t x = block_pixels * done, from = step * x;
        const int size = static_cast<int>(block_pixels * step * blocks);
        if (nv12)
            (streaming ? path.convert_nv12_streaming : path.convert_nv12)[in.layout](
                blocks_at(rgb0, from), blocks_at(rgb1, from), size, plane_at(y0, x), plane_at(y1, x), plane_at(cb, x));
        else if (out.format == YCBCR_FORMAT_I420)
            (streaming ? path.convert_420_streaming
                       : path.convert_420)[in.layout](blocks_at(rgb0, from), blocks_at(rgb1, from), size,
                                                      plane_at(y0, x), plane_at(y1, x), cb + x / 2, cr + x / 2);
        else
            (streaming ? path.convert_422_streaming : path.convert_422)[in.layout](
                blocks_at(rgb0, from), size, plane_at(y0, x), cb + x / 2, cr + x / 2);
    }
    return block_pixels * whole;
}

// Chroma rows first to first + count (4:2:2: one image row each; 4:2:0 and
// NV12: two, the last one repeated where the height is odd): the whole
// blocks straight where the rows allow, the rest chunk by chunk through
// areas in the first-level cache.
void subsampled_rows(const ycbcr_image& in, const ycbcr_planes& out, std::size_t first, std::size_t count)
{
    image_scratch s;
    const conversion_path& path = conversion_paths().front();
    const std::size_t step = pixel_bytes(in.layout);
    const bool two_rows = out.format != YCBCR_FORMAT_I422;
    // The image's bytes in and out, its chroma half of Y's (4:2:2) or a
    // quarter twice (4:2:0, NV12).
    const std::size_t pixels = in.width * in.height;
    const bool streaming =
        rgb2ycbcr::internal::streams_past_cache(step * pixels + pixels + pixels / (two_rows ? 2 : 1));
    for (std::size_t chroma_row = first; chroma_row < first + count; ++chroma_row) {
        const std::size_t row0 = two_rows ? 2 * chroma_row : chroma_row;
        const std::size_t row1 = two_rows ? std::min(row0 + 1, in.height - 1) : row0;
        for (std::size_t x = direct_blocks(path, streaming, in, out, row0, row1, chroma_row); x < in.width;
             x += chunk_pixels) {
            const std::size_t n = std::min(chunk_pixels, in.width - x), chroma = (n + 1) / 2;
            const bool whole = n % block_pixels == 0;
            const std::uint8_t* source = in.pixels + x * step;
            const u8x16* rgb0 = blocks_of_row(source + row0 * in.stride, n, step, s.rgb[0]);
            const u8x16* rgb1 = two_rows ? blocks_of_row(source + row1 * in.stride, n, step, s.rgb[1]) : rgb0;
            const auto y_row = [&](std::size_t row, int k) {
                std::uint8_t* at = out.y + row * out.y_stride + x;
                return output_row{at, n, whole && aligned(at), s.y[k]};
            };
            const output_row y0 = y_row(row0, 0), y1 = y_row(row1, 1);
            const int size = static_cast<int>(block_pixels * step * blocks_for_pixels(n));
            if (out.format == YCBCR_FORMAT_NV12) {
                std::uint8_t* at = out.cb + chroma_row * out.cb_stride + x;
                const output_row cbcr{at, 2 * chroma, whole && aligned(at), s.cb};
                path.convert_nv12[in.layout](rgb0, rgb1, size, y0.target<u8x16*>(), y1.target<u8x16*>(),
                                             cbcr.target<u8x16*>());
                cbcr.finish();
            } else {
                const output_row cb{out.cb + chroma_row * out.cb_stride + x / 2, chroma, whole, s.cb};
                const output_row cr{out.cr + chroma_row * out.cr_stride + x / 2, chroma, whole, s.cr};
                if (two_rows)
                    path.convert_420[in.layout](rgb0, rgb1, size, y0.target<u8x16*>(), y1.target<u8x16*>(),
                                                cb.target<std::uint8_t*>(), cr.target<std::uint8_t*>());
                else
                    path.convert_422[in.layout](rgb0, size, y0.target<u8x16*>(), cb.target<std::uint8_t*>(),
                                                cr.target<std::uint8_t*>());
                cb.finish();
                cr.finish();
            }
            y0.finish();
            if (row1 != row0)
                y1.finish();
        }
    }
}

using layout_planes = void (*)(const u8x16* RGB_ptr, int RGB_size, u8x16* Y_ptr, u8x16* Cb_ptr, u8x16* Cr_ptr);

// The planar forms of a layout: `direct` writes the planes themselves (with
// streaming stores where the image is past the last-level cache), `near`
// the scratch areas, which stay in the first-level cache.
struct full_forms {
    layout_planes direct, near;
    std::size_t bytes; // a pixel's
};

full_forms forms_for(const ycbcr_image& in)
{
    const conversion_path& path = conversion_paths().front();
    const std::size_t bytes = pixel_bytes(in.layout);
    const bool streaming = rgb2ycbcr::internal::streams_past_cache((bytes + 3) * in.width * in.height);
    const layout_planes near = path.convert_layout_planes[in.layout];
    return {streaming ? path.convert_layout_planes_streaming[in.layout] : near, near, bytes};
}

// A run of `width` pixels at full chroma, a row or (where rows and planes
// are contiguous) several.  Where the run and the three plane runs are
// aligned, its whole blocks go straight from and to them; otherwise chunk
// by chunk, the side that is aligned straight and the other through areas
// in the first-level cache (the input's next chunk asked for while this one
// converts).  The last block is padded with black, so that nothing past the
// run is read.
void full_run(const full_forms& forms, const std::uint8_t* in, std::size_t width, std::uint8_t* y, std::uint8_t* cb,
              std::uint8_t* cr)
{
    const std::size_t block_in = block_pixels * forms.bytes;
    const bool in_aligned = aligned(in), out_aligned = aligned(y) && aligned(cb) && aligned(cr);
    const auto at = [](std::uint8_t* plane, std::size_t pixel) { return reinterpret_cast<u8x16*>(plane + pixel); };
    std::size_t done = 0;
    if (in_aligned && out_aligned) {
        // 2^20 blocks a call keep the routine's int size within range.
        constexpr std::size_t most_blocks = std::size_t{1} << 20;
        const std::size_t whole = width / block_pixels;
        for (std::size_t blocks; done < whole; done += blocks) {
            blocks = std::min(most_blocks, whole - done);
            const std::size_t pixel = block_pixels * done;
            forms.direct(reinterpret_cast<const u8x16*>(in + forms.bytes * pixel), static_cast<int>(block_in * blocks),
                         at(y, pixel), at(cb, pixel), at(cr, pixel));
        }
        done *= block_pixels;
    }
    if (done == width)
        return;
    alignas(vector_bytes) u8x16 scratch[4 * chunk_blocks], planes[3 * chunk_blocks];
    auto* const scratch_bytes = reinterpret_cast<std::uint8_t*>(scratch);
    auto* const plane_bytes = reinterpret_cast<std::uint8_t*>(planes);
    for (std::size_t first = done; first < width; first += chunk_pixels) {
        const std::size_t count = std::min(chunk_pixels, width - first), blocks = blocks_for_pixels(count);
        const bool whole = count % block_pixels == 0;
        const std::uint8_t* const source = in + forms.bytes * first;
        const u8x16* blocks_in = reinterpret_cast<const u8x16*>(source);
        if (!in_aligned || !whole) {
            std::memcpy(scratch_bytes, source, forms.bytes * count);
            std::memset(scratch_bytes + forms.bytes * count, 0, block_in * blocks - forms.bytes * count);
            blocks_in = scratch;
            const std::size_t next = forms.bytes * std::min(chunk_pixels, width - first - count);
            for (std::size_t line = 0; line < next; line += cache_line_bytes)
                __builtin_prefetch(source + forms.bytes * count + line);
        }
        const int size = static_cast<int>(block_in * blocks);
        if (out_aligned && whole) {
            forms.direct(blocks_in, size, at(y, first), at(cb, first), at(cr, first));
            continue;
        }
        forms.near(blocks_in, size, planes, planes + chunk_blocks, planes + 2 * chunk_blocks);
        std::memcpy(y + first, plane_bytes, count);
        std::memcpy(cb + first, plane_bytes + vector_bytes * chunk_blocks, count);
        std::memcpy(cr + first, plane_bytes + 2 * vector_bytes * chunk_blocks, count);
    }
}

// Rows first to first + count at full chroma, one run a row.
void full_rows(const ycbcr_image& in, const ycbcr_planes& out, std::size_t first, std::size_t count)
{
    const full_forms forms = forms_for(in);
    for (std::size_t row = first; row < first + count; ++row)
        full_run(forms, in.pixels + row * in.stride, in.width, out.y + row * out.y_stride, out.cb + row * out.cb_stride,
                 out.cr + row * out.cr_stride);
}

// Whether the rows and the planes' rows follow one another with no gap, so
// that the image is one run of pixels.
bool contiguous(const ycbcr_image& in, const ycbcr_planes& out)
{
    return in.stride == pixel_bytes(in.layout) * in.width && out.y_stride == in.width && out.cb_stride == in.width &&
        out.cr_stride == in.width;
}

// A contiguous image at full chroma as the checked planar entry point takes
// its pixels: one run, in pieces of whole blocks where threads share it.
void full_image(const ycbcr_image& in, const ycbcr_planes& out, unsigned threads)
{
    const full_forms forms = forms_for(in);
    rgb2ycbcr::internal::share(in.width * in.height, threads, [&](std::size_t first, std::size_t count) {
        full_run(forms, in.pixels + forms.bytes * first, count, out.y + first, out.cb + first, out.cr + first);
    });
}

} // namespace

extern "C" size_t ycbcr_chroma_width(enum ycbcr_format format, size_t width) noexcept
{
    return format == YCBCR_FORMAT_I444 ? width : width / 2 + width % 2;
}

extern "C" size_t ycbcr_chroma_height(enum ycbcr_format format, size_t height) noexcept
{
    return format == YCBCR_FORMAT_I420 || format == YCBCR_FORMAT_NV12 ? height / 2 + height % 2 : height;
}

namespace {

// The bytes from the first row's start to the last row's end; 0 where that
// is more than a size holds.
std::size_t extent(std::size_t rows, std::size_t stride, std::size_t row_bytes)
{
    if (rows == 0)
        return 0;
    if (stride != 0 && rows - 1 > (SIZE_MAX - row_bytes) / stride)
        return 0;
    return (rows - 1) * stride + row_bytes;
}

bool overlap(const void* a, std::size_t a_size, const void* b, std::size_t b_size)
{
    const auto a0 = reinterpret_cast<std::uintptr_t>(a), b0 = reinterpret_cast<std::uintptr_t>(b);
    return a_size != 0 && b_size != 0 && (b0 - a0 < a_size || a0 - b0 < b_size);
}

// A C caller may store any int in an enum field, which C++ may not load as
// the enum: the field is read as the integer it holds.
template <typename Enum>
long long stored_value(const Enum& field)
{
    std::underlying_type_t<Enum> value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

int check_image(const ycbcr_image* in, const ycbcr_planes* out)
{
    if (!in || !out)
        return YCBCR_ERROR_NULL_POINTER;
    if (stored_value(in->layout) < YCBCR_LAYOUT_RGB || stored_value(in->layout) > YCBCR_LAYOUT_ABGR)
        return YCBCR_ERROR_UNKNOWN_LAYOUT;
    if (stored_value(out->format) < YCBCR_FORMAT_I444 || stored_value(out->format) > YCBCR_FORMAT_NV12)
        return YCBCR_ERROR_UNKNOWN_FORMAT;
    if (in->width == 0 || in->height == 0)
        return YCBCR_OK;
    const bool nv12 = out->format == YCBCR_FORMAT_NV12;
    if (!in->pixels || !out->y || !out->cb || (!nv12 && !out->cr))
        return YCBCR_ERROR_NULL_POINTER;
    const std::size_t step = pixel_bytes(in->layout);
    if (in->width > SIZE_MAX / step)
        return YCBCR_ERROR_IMAGE_TOO_LARGE;
    const std::size_t chroma_width = ycbcr_chroma_width(out->format, in->width);
    const std::size_t chroma_height = ycbcr_chroma_height(out->format, in->height);
    const std::size_t chroma_bytes = nv12 ? 2 * chroma_width : chroma_width;
    if (in->stride < step * in->width || out->y_stride < in->width || out->cb_stride < chroma_bytes ||
        (!nv12 && out->cr_stride < chroma_width))
        return YCBCR_ERROR_STRIDE_TOO_SMALL;
    struct area {
        const void* at;
        std::size_t bytes;
    };
    const area source{in->pixels, extent(in->height, in->stride, step * in->width)};
    const area planes[] = {{out->y, extent(in->height, out->y_stride, in->width)},
                           {out->cb, extent(chroma_height, out->cb_stride, chroma_bytes)},
                           {nv12 ? nullptr : out->cr, nv12 ? 0 : extent(chroma_height, out->cr_stride, chroma_width)}};
    if (source.bytes == 0 || planes[0].bytes == 0 || planes[1].bytes == 0 || (!nv12 && planes[2].bytes == 0))
        return YCBCR_ERROR_IMAGE_TOO_LARGE;
    for (const area& plane : planes)
        if (overlap(plane.at, plane.bytes, source.at, source.bytes))
            return YCBCR_ERROR_PLANE_OVERLAPS_INPUT;
    // Overlapping planes would hold whichever store came last.
    if (overlap(planes[0].at, planes[0].bytes, planes[1].at, planes[1].bytes) ||
        overlap(planes[0].at, planes[0].bytes, planes[2].at, planes[2].bytes) ||
        overlap(planes[1].at, planes[1].bytes, planes[2].at, planes[2].bytes))
        return YCBCR_ERROR_PLANES_OVERLAP;
    return YCBCR_OK;
}

// Arguments checked; the rows shared among threads are those of the image
// (4:4:4, 4:2:2) or the chroma rows (4:2:0, NV12), each of two image rows.
void convert_image_unchecked(const ycbcr_image& in, const ycbcr_planes& out, unsigned threads)
{
    const bool full = out.format == YCBCR_FORMAT_I444;
    if (full && contiguous(in, out))
        return full_image(in, out, threads);
    const std::size_t rows = ycbcr_chroma_height(out.format, in.height);
    const auto convert = [&](std::size_t first, std::size_t count) {
        (full ? full_rows : subsampled_rows)(in, out, first, count);
    };
    // Bands of rows of about a piece each, taken by the caller and the pool.
    const std::size_t pixels_a_row = std::max<std::size_t>(1, in.width * (full ? 1 : 2));
    const std::size_t band = std::max<std::size_t>(1, piece_pixels / pixels_a_row);
    auto piece = [&](std::size_t k) { convert(k * band, std::min(band, rows - k * band)); };
    rgb2ycbcr::internal::run_on_threads(in.width * in.height, threads, (rows + band - 1) / band, piece);
}

} // namespace

extern "C" int ycbcr_convert_image(const struct ycbcr_image* source, const struct ycbcr_planes* out,
                                   unsigned threads) noexcept
{
    if (const int code = check_image(source, out); code != YCBCR_OK)
        return code;
    if (source->width != 0 && source->height != 0)
        convert_image_unchecked(*source, *out, threads);
    return YCBCR_OK;
}

#if __cpp_exceptions
void rgb2ycbcr::convert_image(const ycbcr_image& source, const ycbcr_planes& out, unsigned threads)
{
    if (const int code = ycbcr_convert_image(&source, &out, threads); code != YCBCR_OK)
        throw std::invalid_argument(ycbcr_strerror(code));
}
#endif
