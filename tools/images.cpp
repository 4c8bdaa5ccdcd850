#include "images.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#if defined(HAVE_LIBPNG)
#include <csetjmp>
#include <png.h>
#endif

namespace {

std::string dimensions(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// Throws image_error if the dimensions pass the limits.
void check_dimensions(std::uint64_t width, std::uint64_t height)
{
    // Each side is checked first, so that the product cannot overflow.
    if (width > max_side || height > max_side || width * height > max_pixels)
        throw image_error("dimensions " + dimensions(width, height) + " pass the limit of " + std::to_string(max_side) +
                          " pixels a side and " + std::to_string(max_pixels) + " pixels in all");
}

// For a regular file, says before anything is allocated that it holds
// fewer than `size` more bytes, with the same words as a read would.
void check_remaining(std::FILE* in, std::uint64_t size)
{
    struct stat file {};
    const int fd = ::fileno(in);
    const long at = std::ftell(in);
    if (fd < 0 || at < 0 || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode))
        return;
    const std::uint64_t left = file.st_size > at ? static_cast<std::uint64_t>(file.st_size - at) : 0;
    if (left < size)
        throw image_error("truncated pixel data: " + std::to_string(left) + " of " + std::to_string(size) + " bytes");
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

// --- PPM ---

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips whitespace and comments (from '#' to the end of the line).
int skip_to_token(std::FILE* in)
{
    int c = std::getc(in);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF)
                c = std::getc(in);
        } else if (is_space(c)) {
            c = std::getc(in);
        } else {
            return c;
        }
    }
}

// A header field: a decimal number, ended by whitespace or a comment.
// Returns the number and leaves the byte after it in `after`.
std::uint64_t read_field(std::FILE* in, const char* name, int& after)
{
    int c = skip_to_token(in);
    if (c < '0' || c > '9')
        throw image_error(std::string("broken PPM header: no ") + name);
    std::uint64_t value = 0;
    for (; c >= '0' && c <= '9'; c = std::getc(in)) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > (std::uint64_t{1} << 40))
            throw image_error(std::string("broken PPM header: ") + name + " too large");
    }
    if (!is_space(c) && c != '#')
        throw image_error(std::string("broken PPM header: ") + name + " not followed by whitespace");
    after = c;
    return value;
}

rgb_image read_ppm(std::FILE* in) // after "P6"
{
    int after = 0;
    const std::uint64_t width = read_field(in, "width", after);
    const std::uint64_t height = read_field(in, "height", after);
    const std::uint64_t maxval = read_field(in, "maxval", after);
    // Exactly one whitespace byte separates the header from the pixels.
    if (!is_space(after))
        throw image_error("broken PPM header: maxval not followed by whitespace");
    if (width == 0 || height == 0)
        throw image_error("broken PPM header: " + dimensions(width, height) + " has no pixels");
    check_dimensions(width, height);
    rgb_image image;
    image.width = static_cast<std::size_t>(width);
    image.height = static_cast<std::size_t>(height);
    if (maxval < 1 || maxval > 65535)
        throw image_error("unsupported PPM maxval " + std::to_string(maxval) + " (1 to 65535)");

    const std::size_t samples = 3 * image.width * image.height;
    check_remaining(in, maxval < 256 ? samples : 2 * std::uint64_t{samples});
    image.rgb = byte_buffer(samples);
    const auto scaled = [maxval](std::uint64_t v) {
        if (v > maxval)
            throw image_error("sample " + std::to_string(v) + " exceeds maxval " + std::to_string(maxval));
        return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval); // netpbm's rounding
    };
    if (maxval < 256) {
        read_exactly(in, image.rgb.data(), samples);
        if (maxval != 255)
            for (std::uint8_t& sample : image.rgb.span())
                sample = scaled(sample);
    } else {
        // Two bytes per sample, most significant first, read a slice at a
        // time so that the whole image is never held twice.
        std::vector<std::uint8_t> slice(2 * 65536);
        for (std::size_t done = 0; done < samples;) {
            const std::size_t count = std::min<std::size_t>(65536, samples - done);
            read_exactly(in, slice.data(), 2 * count, 2 * std::uint64_t{done}, 2 * std::uint64_t{samples});
            for (std::size_t i = 0; i < count; ++i)
                image.rgb.data()[done + i] = scaled(std::uint64_t{slice[2 * i]} << 8 | slice[2 * i + 1]);
            done += count;
        }
    }
    return image;
}

// --- PNG ---

#if defined(HAVE_LIBPNG)
struct png_state {
    char message[256];
    rgb_image image;
    std::vector<png_bytep> rows;
};

void on_png_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<png_state*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Frees libpng's structures however the reading ends.
struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// libpng reports errors by longjmp back to this frame; the frames it jumps
// over are libpng's own, and what it fills lives outside them.
void read_png_into(std::FILE* in, png_state& state) // after the signature
{
    png_reader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (reader.png)
        reader.info = png_create_info_struct(reader.png);
    if (!reader.info)
        throw image_error("cannot read PNG: out of memory");
    png_structp png = reader.png;
    png_infop info = reader.info;
    if (setjmp(png_jmpbuf(png)))
        throw image_error(std::string("broken PNG: ") + state.message);
    png_init_io(png, in);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, max_side, max_side);
    png_read_info(png, info);
    const std::size_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    check_dimensions(width, height);
    // Palette and grey to 8-bit RGB, 16-bit samples scaled to 8 bits,
    // alpha dropped, interlaced images put together: libpng's own
    // transforms.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != 3 * width)
        throw image_error("broken PNG: unexpected row layout");
    state.image.width = width;
    state.image.height = height;
    state.image.rgb = byte_buffer(3 * width * height);
    state.rows.resize(height);
    for (std::size_t r = 0; r < height; ++r)
        state.rows[r] = state.image.rgb.data() + 3 * width * r;
    png_read_image(png, state.rows.data());
    png_read_end(png, nullptr);
}
#endif

} // namespace

rgb_image read_image(std::FILE* in)
{
    std::uint8_t magic[8] = {};
    const std::size_t got = std::fread(magic, 1, 2, in);
    if (got == 2 && magic[0] == 'P' && magic[1] == '6')
        return read_ppm(in);
    static const std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 2 && magic[0] == 0x89 && magic[1] == 'P' && std::fread(magic + 2, 1, 6, in) == 6 &&
        std::memcmp(magic, png_signature, 8) == 0) {
#if defined(HAVE_LIBPNG)
        png_state state{};
        read_png_into(in, state);
        return std::move(state.image);
#else
        throw image_error("PNG input is not supported by this build (it has no libpng)");
#endif
    }
    if (std::ferror(in))
        throw image_error(std::string("cannot read: ") + std::strerror(errno));
#if defined(HAVE_LIBPNG)
    throw image_error("not a binary PPM (P6) or PNG image");
#else
    throw image_error("not a binary PPM (P6) image");
#endif
}

rgb_image read_raw(std::FILE* in, std::size_t width, std::size_t height)
{
    check_dimensions(width, height);
    check_remaining(in, 3 * std::uint64_t{width} * height);
    rgb_image image{width, height, byte_buffer(3 * width * height)};
    read_exactly(in, image.rgb.data(), image.rgb.size);
    if (std::getc(in) != EOF)
        throw image_error("holds more than " + dimensions(width, height) + " pixels of RGB");
    return image;
}
