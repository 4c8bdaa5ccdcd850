#include "images.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#if defined(HAVE_LIBPNG)
#include <png.h>
#endif
#if defined(HAVE_LIBJPEG)
#include <jerror.h>
#include <jpeglib.h>
#endif

#if defined(HAVE_LIBPNG) && defined(HAVE_LIBJPEG)
const char image_formats[] = "a PPM, PGM, PAM, PNG or JPEG image";
#elif defined(HAVE_LIBPNG)
const char image_formats[] = "a PPM, PGM, PAM or PNG image";
#else
const char image_formats[] = "a PPM, PGM or PAM image";
#endif

std::string dimensions(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string size_limit()
{
    return "the limit of " + std::to_string(max_side) + " pixels a side and " + std::to_string(max_pixels) +
        " pixels in all";
}

namespace {

// Throws image_error if the dimensions pass the limits.
void check_dimensions(std::uint64_t width, std::uint64_t height)
{
    if (!within_limits(width, height))
        throw image_error("dimensions " + dimensions(width, height) + " pass " + size_limit());
}

// For a regular file, says before anything is allocated that it holds
// fewer than `size` more bytes, with the same words as a read would.
// Returns whether the input's size was known, and so checked.
bool check_remaining(std::FILE* in, std::uint64_t size)
{
    struct stat file {};
    const int fd = ::fileno(in);
    const long at = std::ftell(in);
    if (fd < 0 || at < 0 || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode))
        return false;
    const std::uint64_t left = file.st_size > at ? static_cast<std::uint64_t>(file.st_size - at) : 0;
    if (left < size)
        throw image_error("truncated pixel data: " + std::to_string(left) + " of " + std::to_string(size) + " bytes");
    return true;
}

// Reads exactly `size` bytes, or says how the input fell short; `before`
// and `total` place the read within a longer one, for the message.
void read_exactly(std::FILE* in, std::uint8_t* data, std::size_t size, std::uint64_t before = 0,
                  std::uint64_t total = 0)
{
    const std::size_t got = std::fread(data, 1, size, in);
    if (got == size)
        return;
    if (std::ferror(in))
        throw image_error(std::string("cannot read: ") + std::strerror(errno));
    throw image_error("truncated pixel data: " + std::to_string(before + got) + " of " +
                      std::to_string(total ? total : size) + " bytes");
}

// Where the input's size is unknown (a pipe), a frame larger than this is
// given room as its bytes arrive, so that a header declaring a huge frame
// costs no memory that its data never fills.
constexpr std::size_t room_before_data = std::size_t{64} << 20;

// Room for width x height pixels, the buffer of the frame before kept where
// it has the size; `sized` where the input is known to hold them all.
void make_room(rgb_image& image, std::size_t width, std::size_t height, bool sized = true)
{
    const std::size_t bytes = 3 * width * height;
    if (image.rgb.size != bytes || !image.rgb.data())
        image.rgb = byte_buffer(sized ? bytes : std::min(bytes, room_before_data));
    image.width = width;
    image.height = height;
}

// Room for `needed` bytes of the frame, its first `filled` bytes kept:
// twice the room it had, up to the whole frame.
void grow_room(rgb_image& image, std::size_t filled, std::size_t needed)
{
    if (image.rgb.size >= needed)
        return;
    const std::size_t frame = 3 * image.width * image.height;
    byte_buffer bigger(std::min(frame, std::max(needed, 2 * image.rgb.size)));
    std::memcpy(bigger.data(), image.rgb.data(), filled);
    image.rgb = std::move(bigger);
}

// Reads the frame's bytes as they are, into room that grows as they come.
void read_frame_bytes(std::FILE* in, rgb_image& image)
{
    const std::size_t frame = 3 * image.width * image.height;
    for (std::size_t done = 0; done < frame;) {
        grow_room(image, done, done + 1);
        const std::size_t count = std::min(image.rgb.size, frame) - done;
        read_exactly(in, image.rgb.data() + done, count, done, frame);
        done += count;
    }
}

// --- Netpbm: P5, P6, P7 ---

// How much of a header is read before it is refused: numbers far past any
// size read, and a PAM header of lines that would never end.
constexpr std::uint64_t max_header_number = std::uint64_t{1} << 40;
constexpr int max_pam_lines = 1000;
constexpr std::size_t max_pam_line = 256;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips a comment, from '#' to the end of its line, which it takes too.
void skip_comment(std::FILE* in)
{
    for (int c = std::getc(in); c != '\n' && c != '\r' && c != EOF;)
        c = std::getc(in);
}

// Skips whitespace and comments; returns the first byte after them.
int skip_to_token(std::FILE* in)
{
    for (int c = std::getc(in);; c = std::getc(in)) {
        if (c == '#')
            skip_comment(in);
        else if (!is_space(c))
            return c;
    }
}

// A header field of P5 and P6: a decimal number, ended by whitespace or a
// comment, which counts as whitespace (a comment and its line end are the
// one byte of whitespace after the maxval).
std::uint64_t read_field(std::FILE* in, const std::string& kind, const char* name)
{
    int c = skip_to_token(in);
    if (c < '0' || c > '9')
        throw image_error("broken " + kind + " header: no " + name);
    std::uint64_t value = 0;
    for (; c >= '0' && c <= '9'; c = std::getc(in)) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max_header_number)
            throw image_error("broken " + kind + " header: " + name + " too large");
    }
    if (c == '#')
        skip_comment(in);
    else if (!is_space(c))
        throw image_error("broken " + kind + " header: " + name + " not followed by whitespace");
    return value;
}

// What a Netpbm header says of the samples that follow it.
struct netpbm_layout {
    std::string kind; // PPM, PGM, PAM: for messages
    std::uint64_t width = 0, height = 0, maxval = 0;
    int channels = 0; // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
};

netpbm_layout read_pnm_header(std::FILE* in, const char* kind, int channels) // after "P5" or "P6"
{
    netpbm_layout layout{kind, 0, 0, 0, channels};
    layout.width = read_field(in, layout.kind, "width");
    layout.height = read_field(in, layout.kind, "height");
    layout.maxval = read_field(in, layout.kind, "maxval");
    return layout;
}

// A PAM header: lines of a keyword and its value up to ENDHDR, comments
// among them.
netpbm_layout read_pam_header(std::FILE* in) // after "P7"
{
    netpbm_layout layout{"PAM", 0, 0, 0, 0};
    std::uint64_t depth = 0;
    std::string tuple_type;
    const auto fail = [](const std::string& what) { throw image_error("broken PAM header: " + what); };
    for (int lines = 0;; ++lines) {
        if (lines > max_pam_lines)
            fail("no ENDHDR");
        std::string line;
        for (int c = std::getc(in); c != '\n'; c = std::getc(in)) {
            if (c == EOF)
                fail("no ENDHDR");
            if (line.size() > max_pam_line)
                fail("a line too long");
            line += static_cast<char>(c);
        }
        std::string_view rest(line);
        const auto trim = [](std::string_view s) {
            while (!s.empty() && is_space(static_cast<unsigned char>(s.front())))
                s.remove_prefix(1);
            while (!s.empty() && is_space(static_cast<unsigned char>(s.back())))
                s.remove_suffix(1);
            return s;
        };
        rest = trim(rest);
        if (rest.empty() || rest.front() == '#')
            continue;
        const auto space = std::min(rest.find_first_of(" \t"), rest.size());
        const std::string keyword(rest.substr(0, space));
        const std::string_view value = trim(rest.substr(space));
        if (keyword == "ENDHDR")
            break;
        if (keyword == "TUPLTYPE") {
            tuple_type = std::string(value);
            continue;
        }
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() || number > max_header_number)
            fail(keyword + " takes a number");
        if (keyword == "WIDTH")
            layout.width = number;
        else if (keyword == "HEIGHT")
            layout.height = number;
        else if (keyword == "DEPTH")
            depth = number;
        else if (keyword == "MAXVAL")
            layout.maxval = number;
        else
            fail("unknown keyword " + keyword);
    }
    // The tuple type names the channels; without one the depth does.
    struct tuple {
        const char* name;
        int channels;
    };
    static const tuple tuples[] = {
        {"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"GRAYSCALE_ALPHA", 2}, {"RGB", 3}, {"RGB_ALPHA", 4}};
    for (const tuple& t : tuples)
        if (tuple_type == t.name)
            layout.channels = t.channels;
    if (tuple_type.empty() && depth >= 1 && depth <= 4)
        layout.channels = static_cast<int>(depth);
    if (layout.channels == 0)
        throw image_error("unsupported PAM tuple type '" + tuple_type +
                          "' (RGB, RGB_ALPHA, GRAYSCALE or GRAYSCALE_ALPHA)");
    if (depth != static_cast<std::uint64_t>(layout.channels))
        fail("DEPTH " + std::to_string(depth) + " does not fit TUPLTYPE " + tuple_type);
    return layout;
}

// The samples after a Netpbm header, as 8-bit RGB: grey to R = G = B,
// alpha dropped, maxval scaled to 255 as Netpbm rounds.
void read_netpbm_samples(std::FILE* in, const netpbm_layout& layout, rgb_image& image)
{
    if (layout.width == 0 || layout.height == 0)
        throw image_error("broken " + layout.kind + " header: " + dimensions(layout.width, layout.height) +
                          " has no pixels");
    check_dimensions(layout.width, layout.height);
    const std::uint64_t maxval = layout.maxval;
    if (maxval < 1 || maxval > 65535)
        throw image_error("unsupported " + layout.kind + " maxval " + std::to_string(maxval) + " (1 to 65535)");
    const std::size_t pixels = static_cast<std::size_t>(layout.width * layout.height);
    const std::size_t channels = static_cast<std::size_t>(layout.channels);
    const std::size_t sample_bytes = maxval < 256 ? 1 : 2;
    const std::uint64_t total = std::uint64_t{pixels} * channels * sample_bytes;
    const bool sized = check_remaining(in, total);
    make_room(image, static_cast<std::size_t>(layout.width), static_cast<std::size_t>(layout.height), sized);

    if (channels == 3 && maxval == 255) { // the common case, straight into place
        read_frame_bytes(in, image);
        return;
    }
    const auto scaled = [maxval](std::uint64_t v) {
        if (v > maxval)
            throw image_error("sample " + std::to_string(v) + " exceeds maxval " + std::to_string(maxval));
        return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
    };
    // A slice of pixels at a time, so that the image is never held twice.
    constexpr std::size_t slice_pixels = 16384;
    std::vector<std::uint8_t> slice(slice_pixels * channels * sample_bytes);
    for (std::size_t done = 0; done < pixels;) {
        const std::size_t count = std::min(slice_pixels, pixels - done);
        const std::size_t bytes = count * channels * sample_bytes;
        read_exactly(in, slice.data(), bytes, std::uint64_t{done} * channels * sample_bytes, total);
        grow_room(image, 3 * done, 3 * (done + count));
        std::uint8_t* rgb = image.rgb.data();
        for (std::size_t p = 0; p < count; ++p) {
            std::uint8_t value[4];
            for (std::size_t k = 0; k < channels && k < 3; ++k) {
                const std::uint8_t* s = slice.data() + (p * channels + k) * sample_bytes;
                value[k] = scaled(sample_bytes == 1 ? s[0] : std::uint64_t{s[0]} << 8 | s[1]);
            }
            // The alpha sample, dropped, must still be within maxval.
            if (channels == 2 || channels == 4) {
                const std::uint8_t* s = slice.data() + (p * channels + channels - 1) * sample_bytes;
                scaled(sample_bytes == 1 ? s[0] : std::uint64_t{s[0]} << 8 | s[1]);
            }
            std::uint8_t* out = rgb + 3 * (done + p);
            if (channels <= 2)
                out[0] = out[1] = out[2] = value[0];
            else
                out[0] = value[0], out[1] = value[1], out[2] = value[2];
        }
        done += count;
    }
}

// --- PNG ---

#if defined(HAVE_LIBPNG)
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
    bool interlaced = false;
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
        check_dimensions(width, height);
    } catch (const image_error& e) {
        std::snprintf(state.message, sizeof state.message, "%s", e.what());
        within = false;
    }
    if (!within) {
        state.ours = true;
        png_error(png, state.message);
    }
    // Palette and grey to 8-bit RGB, 16-bit samples scaled to 8 bits, alpha
    // dropped: libpng's own transforms.  Interlaced passes are put in place
    // here, each pixel where it belongs, so that a pass touches no row it
    // has no pixel of.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    state.interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    state.rows_expected = height;
    if (state.interlaced) {
        state.rows_expected = 0;
        for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass)
            if (PNG_PASS_COLS(width, pass) > 0)
                state.rows_expected += PNG_PASS_ROWS(height, pass);
    }
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != 3 * width)
        png_refuse(png, state, "broken PNG: unexpected row layout");
    if (!room_for(*state.image, [&](rgb_image& image) { make_room(image, width, height, false); }))
        png_refuse(png, state, "out of memory", true);
}

extern "C" void on_png_row(png_structp png, png_bytep row, png_uint_32 number, int pass)
{
    if (!row)
        return;
    auto& state = *static_cast<png_state*>(png_get_progressive_ptr(png));
    rgb_image& image = *state.image;
    ++state.rows;
    // The frame's room grows with the rows that arrive, as on a pipe: a
    // header declaring a huge image costs what its data fills.
    const std::size_t y =
        state.interlaced ? PNG_PASS_START_ROW(pass) + std::size_t{number} * PNG_PASS_ROW_OFFSET(pass) : number;
    if (!room_for(image, [&](rgb_image& frame) { grow_room(frame, frame.rgb.size, 3 * frame.width * (y + 1)); }))
        png_refuse(png, state, "out of memory", true);
    if (!state.interlaced) {
        std::memcpy(image.rgb.data() + 3 * image.width * number, row, 3 * image.width);
        return;
    }
    const std::size_t x0 = PNG_PASS_START_COL(pass), step = PNG_PASS_COL_OFFSET(pass);
    std::uint8_t* out = image.rgb.data() + 3 * image.width * y;
    for (std::size_t x = x0, k = 0; x < image.width; x += step, k += 3)
        std::memcpy(out + 3 * x, row + k, 3);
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
void read_png_bytes(std::FILE* in, std::uint8_t* data, std::size_t size)
{
    if (std::fread(data, 1, size, in) == size)
        return;
    if (std::ferror(in))
        throw image_error(std::string("cannot read: ") + std::strerror(errno));
    throw image_error("truncated PNG data");
}

// libpng reports errors by longjmp back to this frame; the frames it jumps
// over are libpng's own, and what it fills lives outside them.  Returns
// false where memory ran out.
bool read_png_into(std::FILE* in, png_state& state) // after the signature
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
    if (state.rows != state.rows_expected || state.image->rgb.size != 3 * state.image->width * state.image->height)
        throw image_error("broken PNG: not enough image data");
    return true;
}
#endif

// --- JPEG ---

#if defined(HAVE_LIBJPEG)
// A JPEG's bytes from its SOI to its EOI and not one byte further, so that
// the next image of a stream is left in place: marker segments by their
// length, entropy-coded data up to the next marker.
std::vector<std::uint8_t> jpeg_bytes(std::FILE* in) // after FF D8
{
    constexpr std::size_t most = std::size_t{1} << 30;
    std::vector<std::uint8_t> bytes = {0xFF, 0xD8};
    const auto next = [&] {
        const int c = std::getc(in);
        if (c == EOF)
            throw image_error(std::ferror(in) ? std::string("cannot read: ") + std::strerror(errno)
                                              : std::string("truncated JPEG data"));
        if (bytes.size() >= most)
            throw image_error("JPEG data of more than 1 GiB");
        bytes.push_back(static_cast<std::uint8_t>(c));
        return c;
    };
    int c = next();
    for (;;) {
        if (c != 0xFF)
            throw image_error("broken JPEG: no marker where one belongs");
        int marker = next();
        while (marker == 0xFF) // fill bytes
            marker = next();
        if (marker == 0xD9) // EOI
            return bytes;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length
            c = next();
            continue;
        }
        const int high = next(), low = next();
        const int length = high << 8 | low;
        if (length < 2)
            throw image_error("broken JPEG: a marker segment shorter than its length field");
        for (int k = 2; k < length; ++k)
            next();
        c = next();
        if (marker != 0xDA) // SOS: entropy-coded data follows
            continue;
        // Up to a marker other than a stuffed zero or a restart marker.
        for (;;) {
            while (c != 0xFF)
                c = next();
            int after = next();
            while (after == 0xFF)
                after = next();
            if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
                c = next();
                continue;
            }
            bytes.pop_back(); // the marker code, read again as the loop goes round
            std::ungetc(after, in);
            c = 0xFF;
            break;
        }
    }
}

struct jpeg_failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool out_of_memory;
};

void on_jpeg_error(j_common_ptr cinfo)
{
    auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
    failure->out_of_memory = failure->manager.msg_code == JERR_OUT_OF_MEMORY;
    cinfo->err->format_message(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// libjpeg makes do with corrupt entropy-coded data, filling what is missing
// with grey, and says so only in a warning: such an image is no image.
// Warnings about markers alone (an unknown JFIF version, a bad ICC
// profile) leave the pixels whole and are let pass.
void on_jpeg_message(j_common_ptr cinfo, int level)
{
    const int code = cinfo->err->msg_code;
    const bool in_table = code >= 0 && code <= cinfo->err->last_jpeg_message;
    const std::string_view text =
        in_table && cinfo->err->jpeg_message_table[code] ? cinfo->err->jpeg_message_table[code] : "";
    const bool corrupt = (text.starts_with("Corrupt JPEG data") && code != JWRN_BOGUS_ICC) || code == JWRN_JPEG_EOF ||
        code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_PROGRESSION;
    if (level >= 0 || !corrupt)
        return;
    auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
    failure->out_of_memory = false;
    cinfo->err->format_message(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// Every block of every component takes at least one bit of Huffman-coded
// data, in a sequential scan as in the first DC scan of a progressive
// image: a header that declares more blocks than the data has bits is
// refused before libjpeg allocates for them.  Arithmetic coding has no
// such floor, and costs only rows where the image is one scan; where it
// has several, libjpeg holds every block's coefficients (128 bytes), which
// are allowed 64 MiB beyond what the same floor would give.
void check_jpeg_blocks(j_decompress_ptr cinfo, std::size_t data_bytes)
{
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c)
        blocks += std::uint64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
    std::uint64_t most = 8 * std::uint64_t{data_bytes};
    if (cinfo->arith_code) {
        if (!jpeg_has_multiple_scans(cinfo))
            return;
        most += (std::uint64_t{64} << 20) / 128;
    }
    if (blocks > most)
        throw image_error("broken JPEG: " + std::to_string(data_bytes) + " bytes cannot hold the " +
                          std::to_string(blocks) + " blocks of " + dimensions(cinfo->image_width, cinfo->image_height));
}

// Thousands of progressive scans are a known way to make a decoder spin.
constexpr int max_jpeg_scans = 256;

void on_jpeg_progress(j_common_ptr cinfo)
{
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > max_jpeg_scans) {
        auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
        std::snprintf(failure->message, sizeof failure->message, "more than %d scans", max_jpeg_scans);
        failure->out_of_memory = false;
        std::longjmp(failure->jump, 1);
    }
}

// Frees libjpeg's structures however the reading ends.
struct jpeg_reader {
    jpeg_decompress_struct cinfo{};
    bool created = false;
    ~jpeg_reader()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// As with libpng, libjpeg's errors longjmp back here over its own frames.
// Returns false where libjpeg ran out of memory.
bool decode_jpeg(const std::vector<std::uint8_t>& bytes, rgb_image& image)
{
    jpeg_reader reader;
    jpeg_failure failure{};
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct& cinfo = reader.cinfo;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = on_jpeg_error;
    failure.manager.emit_message = on_jpeg_message;
    if (setjmp(failure.jump)) {
        if (failure.out_of_memory)
            return false;
        throw image_error(std::string("broken JPEG: ") + failure.message);
    }
    jpeg_create_decompress(&cinfo);
    reader.created = true;
    progress.progress_monitor = on_jpeg_progress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        throw image_error("CMYK JPEG images are not supported");
    check_dimensions(cinfo.image_width, cinfo.image_height);
    check_jpeg_blocks(&cinfo, bytes.size());
    // libjpeg's own buffers, the coefficients of a progressive image among
    // them, stay within 8 bytes a pixel and 64 MiB.
    cinfo.mem->max_memory_to_use =
        static_cast<long>(8 * std::uint64_t{cinfo.image_width} * cinfo.image_height + (64 << 20));
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3)
        throw image_error("broken JPEG: unexpected colour layout");
    make_room(image, cinfo.output_width, cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.rgb.data() + 3 * std::size_t{cinfo.output_width} * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}
#endif

} // namespace

bool read_next_image(std::FILE* in, rgb_image& image)
{
    const int first = std::getc(in);
    if (first == EOF) {
        if (std::ferror(in))
            throw image_error(std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    const int second = std::getc(in);
    if (first == 'P' && (second == '5' || second == '6' || second == '7')) {
        const netpbm_layout layout = second == '7' ? read_pam_header(in)
            : second == '6'                        ? read_pnm_header(in, "PPM", 3)
                                                   : read_pnm_header(in, "PGM", 1);
        read_netpbm_samples(in, layout, image);
        return true;
    }
    std::uint8_t magic[8] = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)};
    static const std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (first == 0x89 && second == 'P' && std::fread(magic + 2, 1, 6, in) == 6 &&
        std::memcmp(magic, png_signature, 8) == 0) {
#if defined(HAVE_LIBPNG)
        png_state state{};
        state.image = &image;
        if (!read_png_into(in, state))
            throw std::bad_alloc();
        return true;
#else
        throw image_error("PNG input is not supported by this build (it has no libpng)");
#endif
    }
    if (first == 0xFF && second == 0xD8) {
#if defined(HAVE_LIBJPEG)
        if (!decode_jpeg(jpeg_bytes(in), image))
            throw std::bad_alloc();
        return true;
#else
        throw image_error("JPEG input is not supported by this build (it has no libjpeg)");
#endif
    }
    if (std::ferror(in))
        throw image_error(std::string("cannot read: ") + std::strerror(errno));
    throw image_error(std::string("not ") + image_formats);
}

bool read_next_raw(std::FILE* in, std::size_t width, std::size_t height, rgb_image& image)
{
    check_dimensions(width, height);
    const int first = std::getc(in);
    if (first == EOF) {
        if (std::ferror(in))
            throw image_error(std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    std::ungetc(first, in);
    make_room(image, width, height, check_remaining(in, 3 * std::uint64_t{width} * height));
    read_frame_bytes(in, image);
    return true;
}
