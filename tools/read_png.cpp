// PNG, through libpng, in builds that have it.
#if defined(HAVE_LIBPNG)
#include "image_reading.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>

namespace {

// Bytes appended in pieces of their own, so that growing copies nothing:
// 4 MiB each, or the whole where less is to come.
struct piecewise_bytes {
    std::size_t piece = std::size_t{4} << 20;
    std::vector<byte_buffer> pieces;
    std::size_t size = 0;

    void append(const std::uint8_t* data, std::size_t count)
    {
        while (count > 0) {
            if (size == pieces.size() * piece)
                pieces.emplace_back(piece);
            const std::size_t at = size % piece, part = std::min(count, piece - at);
            std::memcpy(pieces.back().data() + at, data, part);
            data += part, count -= part, size += part;
        }
    }
};

// libpng's progressive reader, fed a chunk at a time from the input: it
// stops inflating where the image's rows end, so that compressed data past
// them costs no more than reading it, and the PNG's end is found without
// reading a byte of the next image of a stream.
struct png_state {
    char message[256];
    bool ours = false;          // message is the whole of one of ours, not libpng's
    bool out_of_memory = false; // the image's buffer could not be had
    bool past_the_rows = false; // compressed data goes on past the image
    rgb_image* image = nullptr;
    std::uint64_t pixel_limit = 0;
    bool interlaced = false;
    piecewise_bytes passes; // an interlaced image's rows as they come, pass after pass, in as little room
    bool ended = false;
    std::uint64_t rows = 0, rows_expected = 0; // rows of every pass, as libpng hands them over
};

void on_png_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<png_state*>(png_get_error_ptr(png));
    if (!state->ours)
        std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// The progressive reader's one word that the data goes on past the image;
// other warnings concern chunks that are skipped or fixed up.
void on_png_warning(png_structp png, png_const_charp message)
{
    if (std::string_view(message).starts_with("Extra compressed data"))
        static_cast<png_state*>(png_get_error_ptr(png))->past_the_rows = true;
}

// Ends the reading from within a callback with a message of our own.
[[noreturn]] void png_refuse(png_structp png, png_state& state, const char* what, bool out_of_memory = false)
{
    std::snprintf(state.message, sizeof state.message, "%s", what);
    state.ours = true;
    state.out_of_memory = out_of_memory;
    png_error(png, what);
}

// Makes room in a callback, where nothing may be thrown through libpng:
// false where memory ran out.
template <class Make>
bool room_for(rgb_image& image, Make make)
{
    try {
        make(image);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

extern "C" void on_png_info(png_structp png, png_infop info)
{
    auto& state = *static_cast<png_state*>(png_get_progressive_ptr(png));
    const std::size_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Each refusal jumps only once out of its catch, whose exception is gone
    // by then.
    bool within = true;
    try {
        check_dimensions(width, height, state.pixel_limit);
    } catch (const image_error& e) {
        std::snprintf(state.message, sizeof state.message, "%s", e.what());
        within = false;
    }
    if (!within) {
        state.ours = true;
        png_error(png, state.message);
    }
    // Palette and grey to 8-bit RGB, 16-bit samples scaled to 8 bits:
    // libpng's own transforms.  Alpha (or a transparent colour) stays, as
    // RGBA rows that the conversion reads as they are, never reading the
    // alpha.  Interlaced passes come as rows of their own pixels alone, kept
    // as they come and put in place once the last has come, so that the room
    // they take is what their data fills; there alpha is dropped.
    state.interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const bool alpha =
        (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const ycbcr_layout layout = alpha && !state.interlaced ? YCBCR_LAYOUT_RGBA : YCBCR_LAYOUT_RGB;
    png_set_expand(png);
    png_set_scale_16(png);
    if (layout == YCBCR_LAYOUT_RGB)
        png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    state.rows_expected = height;
    if (state.interlaced) {
        state.rows_expected = 0;
        for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass)
            if (PNG_PASS_COLS(width, pass) > 0)
                state.rows_expected += PNG_PASS_ROWS(height, pass);
    }
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != pixel_bytes(layout) * width)
        png_refuse(png, state, "broken PNG: unexpected row layout");
    if (state.interlaced) {
        state.image->width = width, state.image->height = height;
        state.passes.piece = std::min(state.passes.piece, 3 * width * height);
        return;
    }
    if (!room_for(*state.image, [&](rgb_image& image) { make_room(image, width, height, false, layout); }))
        png_refuse(png, state, "out of memory", true);
}

extern "C" void on_png_row(png_structp png, png_bytep row, png_uint_32 number, int pass)
{
    if (!row)
        return;
    auto& state = *static_cast<png_state*>(png_get_progressive_ptr(png));
    rgb_image& image = *state.image;
    ++state.rows;
    if (state.interlaced) {
        const std::size_t bytes = 3 * std::size_t{PNG_PASS_COLS(image.width, pass)};
        if (!room_for(image, [&](rgb_image&) { state.passes.append(row, bytes); }))
            png_refuse(png, state, "out of memory", true);
        return;
    }
    // The frame's room grows with the rows that arrive, as on a pipe: a
    // header declaring a huge image costs what its data fills.
    const std::size_t row_bytes = pixel_bytes(image.layout) * image.width;
    if (!room_for(image, [&](rgb_image& frame) { grow_room(frame, frame.rgb.size, row_bytes * (number + 1)); }))
        png_refuse(png, state, "out of memory", true);
    std::memcpy(image.rgb.data() + row_bytes * number, row, row_bytes);
}

// Puts an interlaced image's passes in place, each pixel where it belongs,
// letting each piece of them go once it is read.
void place_passes(png_state& state)
{
    rgb_image& image = *state.image;
    make_room(image, image.width, image.height);
    piecewise_bytes& passes = state.passes;
    std::size_t at = 0;
    std::vector<std::uint8_t> row(3 * image.width);
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
        const std::size_t columns = PNG_PASS_COLS(image.width, pass);
        if (columns == 0)
            continue;
        const std::size_t x0 = PNG_PASS_START_COL(pass), step = PNG_PASS_COL_OFFSET(pass);
        for (std::size_t y = PNG_PASS_START_ROW(pass); y < image.height; y += PNG_PASS_ROW_OFFSET(pass)) {
            for (std::size_t done = 0; done < 3 * columns;) {
                const std::size_t part = std::min(3 * columns - done, passes.piece - at % passes.piece);
                std::memcpy(row.data() + done, passes.pieces[at / passes.piece].data() + at % passes.piece, part);
                done += part, at += part;
                if (at % passes.piece == 0)
                    passes.pieces[at / passes.piece - 1] = byte_buffer();
            }
            std::uint8_t* out = image.rgb.data() + 3 * image.width * y;
            for (std::size_t x = x0, k = 0; x < image.width; x += step, k += 3)
                std::memcpy(out + 3 * x, row.data() + k, 3);
        }
    }
    passes = piecewise_bytes();
}

extern "C" void on_png_end(png_structp png, png_infop)
{
    static_cast<png_state*>(png_get_progressive_ptr(png))->ended = true;
}

// Frees libpng's structures however the reading ends.
struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// libpng clears a row of the image as stored before the first byte of its
// data arrives: a row is held to 32 MiB (4194304 pixels of 16-bit RGBA,
// 11184810 of 8-bit RGB), so that a header alone costs no more.
constexpr std::uint64_t max_png_row = std::uint64_t{32} << 20;

void check_png_row(const std::uint8_t* ihdr, std::size_t size)
{
    if (size < 13)
        return; // libpng refuses it
    const std::uint64_t width = std::uint64_t{ihdr[0]} << 24 | ihdr[1] << 16 | ihdr[2] << 8 | ihdr[3];
    if (width > max_side || ihdr[8] > 16)
        return; // and this, in its own words
    const int depth = ihdr[8], colour = ihdr[9];
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const std::uint64_t row = (width * static_cast<std::uint64_t>(channels * depth) + 7) / 8;
    if (row > max_png_row)
        throw image_error("PNG rows of " + std::to_string(row) + " bytes pass the limit of " +
                          std::to_string(max_png_row) + " bytes");
}

// Reads `size` bytes of a PNG's chunks; the input ending first is a PNG
// cut short.
void read_png_bytes(byte_source& in, std::uint8_t* data, std::size_t size)
{
    if (take(in, data, size) != size)
        throw image_error("truncated PNG data");
}

// libpng reports errors by longjmp back to this frame; the frames it jumps
// over are libpng's own, and what it fills lives outside them.  Returns
// false where memory ran out.
bool read_png_into(byte_source& in, png_state& state) // after the signature
{
    png_reader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (reader.png)
        reader.info = png_create_info_struct(reader.png);
    if (!reader.info)
        return false;
    png_structp png = reader.png;
    png_infop info = reader.info;
    std::vector<std::uint8_t> piece(1 << 16); // before the jump's target, which destroys nothing
    if (setjmp(png_jmpbuf(png))) {
        if (state.out_of_memory ||
            (!state.ours && std::string_view(state.message).find("ut of memory") != std::string_view::npos))
            return false;
        throw image_error(state.ours ? std::string(state.message) : std::string("broken PNG: ") + state.message);
    }
    png_set_progressive_read_fn(png, &state, on_png_info, on_png_row, on_png_end);
    png_set_user_limits(png, max_side, max_side);
    // A small file never costs much memory: no chunk is kept beyond 8 MiB,
    // nor more than 256 ancillary ones, and the chunks that carry text,
    // profiles and other data unused here are skipped unread.
    png_set_chunk_malloc_max(png, 8 << 20);
    png_set_chunk_cache_max(png, 256);
    static const png_byte unused[] =
        "tEXt\0zTXt\0iTXt\0sPLT\0iCCP\0eXIf\0hIST\0pCAL\0sCAL\0tIME\0bKGD\0pHYs\0oFFs\0sBIT\0cHRM\0gAMA\0sRGB";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, static_cast<int>(sizeof unused / 5));
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Chunk by chunk up to IEND: its length and type, then its data and CRC
    // in pieces.
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png_process_data(png, info, const_cast<std::uint8_t*>(signature), 8); // read already
    while (!state.ended) {
        std::uint8_t header[8];
        read_png_bytes(in, header, 8);
        png_process_data(png, info, header, 8);
        std::uint64_t left = (std::uint64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3]) + 4;
        const bool end = std::memcmp(header + 4, "IEND", 4) == 0;
        const bool first = std::memcmp(header + 4, "IHDR", 4) == 0;
        while (left > 0) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
            read_png_bytes(in, piece.data(), count);
            if (first)
                check_png_row(piece.data(), count);
            png_process_data(png, info, piece.data(), count);
            left -= count;
            if (state.past_the_rows)
                throw image_error("broken PNG: compressed data past the end of the image");
        }
        if (end && !state.ended)
            throw image_error("broken PNG: not enough image data");
    }
    // A compressed stream that ends before the rows do is no error to the
    // progressive reader: the rows are counted here.
    if (state.rows != state.rows_expected ||
        (!state.interlaced &&
         state.image->rgb.size != pixel_bytes(state.image->layout) * state.image->width * state.image->height))
        throw image_error("broken PNG: not enough image data");
    if (state.interlaced)
        place_passes(state);
    return true;
}

} // namespace

void read_png(byte_source& in, rgb_image& image, std::uint64_t pixel_limit)
{
    skip(in, 8); // the signature, given to libpng as it is
    png_state state{};
    state.image = &image;
    state.pixel_limit = pixel_limit;
    if (!read_png_into(in, state))
        throw std::bad_alloc();
}
#endif
