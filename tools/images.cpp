/*
 * Picks the reader for each image of a stream by its first bytes, and gives the readers their
 * shared checks, room and reads. A stream is read by calling read_next_image or read_next_raw
 * until it returns false, which happens only where no byte is left before an image; an image cut
 * short throws instead. The same rgb_image can be passed each time, so that its buffer is reused.
 * A frame goes through check_dimensions, check_remaining, make_room and read_frame_bytes in that
 * order, so that bad sizes are refused before memory is taken.
 */
#include "images.h"

#include "image_reading.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::string dimensions(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string size_limit()
{
    return "the limit of " + std::to_string(max_side) + " pixels a side and " + std::to_string(max_pixels) +
        " pixels in all";
}

void check_dimensions(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_limit)
{
    // Comes first, so that the product below is taken only of dimensions within the limits.
    if (!within_limits(width, height))
        throw image_error("dimensions " + dimensions(width, height) + " pass " + size_limit());
    if (pixel_limit != 0 && width * height > pixel_limit)
        throw image_error(dimensions(width, height) + " is " + std::to_string(width * height) +
                          " pixels, more than the limit of " + std::to_string(pixel_limit) +
                          " (--max-pixels N raises it, 0 for none)");
}

bool check_remaining(byte_source& in, std::uint64_t size)
{
    // Counts bytes already buffered by a peek as well as those unread in the file.
    const std::optional<std::uint64_t> left = bytes_left(in);
    if (!left)
        return false;
    if (*left < size)
        throw image_error("truncated pixel data: " + std::to_string(*left) + " of " + std::to_string(size) + " bytes");
    return true;
}

void read_exactly(byte_source& in, std::uint8_t* data, std::size_t size, std::uint64_t before, std::uint64_t total)
{
    const std::size_t got = take(in, data, size);
    if (got == size)
        return;
    // With `before` 100, `total` 300 and 20 bytes got, this says 120 of 300; a `total` of 0 means
    // the read stands alone.
    throw image_error("truncated pixel data: " + std::to_string(before + got) + " of " +
                      std::to_string(total ? total : size) + " bytes");
}

namespace {

// Where the input's size is unknown (a pipe), a frame larger than this is
// given room as its bytes arrive, so that a header declaring a huge frame
// costs no memory that its data never fills.
constexpr std::size_t room_before_data = std::size_t{64} << 20;

} // namespace

void make_room(rgb_image& image, std::size_t width, std::size_t height, bool sized, ycbcr_layout layout)
{
    const std::size_t bytes = pixel_bytes(layout) * width * height;
    image.layout = layout;
    // A moved-from byte_buffer keeps its size but has no data, hence the second test. Where the
    // size is not known, the room may be smaller than the frame, so writers must go by
    // image.rgb.size.
    if (image.rgb.size != bytes || !image.rgb.data())
        image.rgb = byte_buffer(sized ? bytes : std::min(bytes, room_before_data));
    image.width = width;
    image.height = height;
}

void grow_room(rgb_image& image, std::size_t filled, std::size_t needed)
{
    if (image.rgb.size >= needed)
        return;
    const std::size_t frame = pixel_bytes(image.layout) * image.width * image.height;
    // Doubling keeps the copies few: a 200 MiB frame begun at 64 MiB grows to 128, then to 200,
    // where the frame caps it.
    byte_buffer bigger(std::min(frame, std::max(needed, 2 * image.rgb.size)));
    std::memcpy(bigger.data(), image.rgb.data(), filled);
    image.rgb = std::move(bigger);
}

void read_frame_bytes(byte_source& in, rgb_image& image)
{
    const std::size_t frame = pixel_bytes(image.layout) * image.width * image.height;
    for (std::size_t done = 0; done < frame;) {
        // Asking for one byte more grows the room only once it is full, so `count` below is never
        // 0.
        grow_room(image, done, done + 1);
        const std::size_t count = std::min(image.rgb.size, frame) - done;
        read_exactly(in, image.rgb.data() + done, count, done, frame);
        done += count;
    }
}

namespace {

// The formats read, told apart by the bytes they begin with.
constexpr image_reader image_readers[] = {
    {"PPM", "P6", read_ppm, nullptr},
    {"PGM", "P5", read_pgm, nullptr},
    {"PAM", "P7", read_pam, nullptr},
#if defined(HAVE_LIBPNG)
    {"PNG", "\x89PNG\r\n\x1A\n", read_png, nullptr},
#else
    {"PNG", "\x89PNG\r\n\x1A\n", nullptr, "libpng"},
#endif
#if defined(HAVE_LIBJPEG)
    {"JPEG", "\xFF\xD8", read_jpeg, nullptr},
#else
    {"JPEG", "\xFF\xD8", nullptr, "libjpeg"},
#endif
};

} // namespace

std::string image_format_names(bool built_only)
{
    std::vector<std::string> names;
    for (const image_reader& format : image_readers)
        if (format.read || !built_only)
            names.emplace_back(format.name);
    return listed(names);
}

// Three names give "A, B or C"; a single one stands bare.
std::string listed(const std::vector<std::string>& names)
{
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return list;
}

std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t most)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses trailing characters, as in "12x", and values too large for 64 bits; from_chars
    // itself takes no sign or leading space.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most)
        return std::nullopt;
    return value;
}

// Reads errno, so it must be called before anything else can change it.
image_error read_failure() { return image_error(std::string("cannot read: ") + std::strerror(errno)); }

bool read_next_image(byte_source& in, rgb_image& image, std::uint64_t pixel_limit)
{
    std::size_t longest = 0;
    for (const image_reader& format : image_readers)
        longest = std::max(longest, format.magic.size());
    // Peeking takes nothing, so the chosen reader still starts at the magic. An input shorter than
    // the longest magic can still match a shorter one.
    const auto ahead = peek(in, longest);
    if (ahead.empty())
        return false;
    const std::string_view first(reinterpret_cast<const char*>(ahead.data()), ahead.size());
    for (const image_reader& format : image_readers) {
        if (!first.starts_with(format.magic))
            continue;
        if (!format.read)
            throw image_error(std::string(format.name) + " input is not supported by this build (it has no " +
                              format.library + ")");
        format.read(in, image, pixel_limit);
        return true;
    }
    throw image_error("not a " + image_format_names(true) + " image");
}

bool read_next_raw(byte_source& in, std::size_t width, std::size_t height, rgb_image& image, std::uint64_t pixel_limit)
{
    check_dimensions(width, height, pixel_limit);
    // Tested before the size check, which would report a finished file as truncated.
    if (peek(in, 1).empty())
        return false;
    make_room(image, width, height, check_remaining(in, 3 * std::uint64_t{width} * height));
    read_frame_bytes(in, image);
    return true;
}
