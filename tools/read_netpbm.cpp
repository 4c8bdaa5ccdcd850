// Netpbm: P5 (PGM), P6 (PPM) and P7 (PAM).
#include "image_reading.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// How much of a header is read before it is refused: numbers far past any
// size read, and a PAM header of lines that would never end.
constexpr std::uint64_t max_header_number = std::uint64_t{1} << 40;
constexpr int max_pam_lines = 1000;
constexpr std::size_t max_pam_line = 256;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips a comment, from '#' to the end of its line, which it takes too.
void skip_comment(byte_source& in)
{
    for (int c = next_byte(in); c != '\n' && c != '\r' && c != end_of_input;)
        c = next_byte(in);
}

// Skips whitespace and comments; returns the first byte after them.
int skip_to_token(byte_source& in)
{
    for (int c = next_byte(in);; c = next_byte(in)) {
        if (c == '#')
            skip_comment(in);
        else if (!is_space(c))
            return c;
    }
}

// A header field of P5 and P6: a decimal number, ended by whitespace or a
// comment, which counts as whitespace (a comment and its line end are the
// one byte of whitespace after the maxval).
std::uint64_t read_field(byte_source& in, const std::string& kind, const char* name)
{
    int c = skip_to_token(in);
    if (c < '0' || c > '9')
        throw image_error("broken " + kind + " header: no " + name);
    std::uint64_t value = 0;
    for (; c >= '0' && c <= '9'; c = next_byte(in)) {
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

netpbm_layout read_pnm_header(byte_source& in, const char* kind, int channels) // after "P5" or "P6"
{
    netpbm_layout layout{kind, 0, 0, 0, channels};
    layout.width = read_field(in, layout.kind, "width");
    layout.height = read_field(in, layout.kind, "height");
    layout.maxval = read_field(in, layout.kind, "maxval");
    return layout;
}

// A PAM header: lines of a keyword and its value up to ENDHDR, comments
// among them.
netpbm_layout read_pam_header(byte_source& in) // after "P7"
{
    netpbm_layout layout{"PAM", 0, 0, 0, 0};
    std::uint64_t depth = 0;
    std::string tuple_type;
    const auto fail = [](const std::string& what) { throw image_error("broken PAM header: " + what); };
    for (int lines = 0;; ++lines) {
        if (lines > max_pam_lines)
            fail("no ENDHDR");
        std::string line;
        for (int c = next_byte(in); c != '\n'; c = next_byte(in)) {
            if (c == end_of_input)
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
        const std::optional<std::uint64_t> parsed = decimal(value, max_header_number);
        if (!parsed)
            fail(keyword + " takes a number");
        const std::uint64_t number = *parsed;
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
// alpha dropped, maxval scaled to 255 as Netpbm rounds; 8-bit RGB with
// alpha as it is stored, its alpha left for the conversion to drop.
void read_netpbm_samples(byte_source& in, const netpbm_layout& layout, rgb_image& image, std::uint64_t pixel_limit)
{
    if (layout.width == 0 || layout.height == 0)
        throw image_error("broken " + layout.kind + " header: " + dimensions(layout.width, layout.height) +
                          " has no pixels");
    check_dimensions(layout.width, layout.height, pixel_limit);
    const std::uint64_t maxval = layout.maxval;
    if (maxval < 1 || maxval > 65535)
        throw image_error("unsupported " + layout.kind + " maxval " + std::to_string(maxval) + " (1 to 65535)");
    const std::size_t pixels = static_cast<std::size_t>(layout.width * layout.height);
    const std::size_t channels = static_cast<std::size_t>(layout.channels);
    const std::size_t sample_bytes = maxval < 256 ? 1 : 2;
    const std::uint64_t total = std::uint64_t{pixels} * channels * sample_bytes;
    const bool sized = check_remaining(in, total);
    // 8-bit RGB, and RGB with alpha, straight into place.
    const bool as_stored = maxval == 255 && (channels == 3 || channels == 4);
    make_room(image, static_cast<std::size_t>(layout.width), static_cast<std::size_t>(layout.height), sized,
              as_stored && channels == 4 ? YCBCR_LAYOUT_RGBA : YCBCR_LAYOUT_RGB);
    if (as_stored) {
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

} // namespace

// Each after its two bytes of magic.
void read_ppm(byte_source& in, rgb_image& image, std::uint64_t pixel_limit)
{
    skip(in, 2);
    read_netpbm_samples(in, read_pnm_header(in, "PPM", 3), image, pixel_limit);
}

void read_pgm(byte_source& in, rgb_image& image, std::uint64_t pixel_limit)
{
    skip(in, 2);
    read_netpbm_samples(in, read_pnm_header(in, "PGM", 1), image, pixel_limit);
}

void read_pam(byte_source& in, rgb_image& image, std::uint64_t pixel_limit)
{
    skip(in, 2);
    read_netpbm_samples(in, read_pam_header(in), image, pixel_limit);
}
