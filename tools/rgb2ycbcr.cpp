// rgb2ycbcr: converts an RGB image to 8-bit Y, Cb and Cr with the block
// routine's exact fixed-point results.
#include "images.h"
#include "ycbcr_convert.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char usage_text[] =
    "usage: rgb2ycbcr [--to y4m|yuv|blocks] [--size WxH] INPUT OUTPUT\n"
    "\n"
    "Converts an RGB image to 8-bit Y, Cb and Cr (BT.601, limited range).\n"
    "\n"
    "  INPUT         a binary PPM (P6) or a PNG, told apart by content; - is standard input\n"
    "  --size WxH    INPUT is bare interleaved R, G, B bytes of W by H pixels instead\n"
    "  OUTPUT        - is standard output, which needs --to\n"
    "  --to FORMAT   y4m: a YUV4MPEG2 stream of one 4:4:4 frame (ffmpeg, mpv read it)\n"
    "                yuv: bare planar Y, then Cb, then Cr, a byte per pixel\n"
    "                blocks: 48-byte blocks of 16 Y, 16 Cb, 16 Cr, the last padded with black\n"
    "                Without --to, OUTPUT's extension decides: .y4m, .yuv or .blocks.\n"
    "  --help, --version\n";

enum class format { y4m, yuv, blocks };

struct options {
    std::optional<format> to;
    std::optional<std::pair<std::size_t, std::size_t>> size;
    std::string input, output;
};

// A failure to report as "rgb2ycbcr: FILE: what is wrong".
struct failure {
    std::string file, what;
};

std::string shown(const std::string& path, bool output)
{
    return path == "-" ? (output ? "standard output" : "standard input") : path;
}

[[noreturn]] void usage_error(const std::string& why)
{
    std::fprintf(stderr, "rgb2ycbcr: %s\n%s", why.c_str(), usage_text);
    std::exit(2);
}

std::optional<format> format_named(std::string_view name)
{
    if (name == "y4m")
        return format::y4m;
    if (name == "yuv")
        return format::yuv;
    if (name == "blocks")
        return format::blocks;
    return std::nullopt;
}

std::optional<std::size_t> decimal(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

options parse(int argc, char** argv)
{
    options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](std::string_view name) -> std::string_view {
            if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
                return arg.substr(name.size() + 1);
            if (++i >= argc)
                usage_error(std::string(name) + " needs a value");
            return argv[i];
        };
        const auto is = [&](std::string_view name) {
            return arg == name || (arg.substr(0, name.size()) == name && arg.size() > name.size() && arg[name.size()] == '=');
        };
        if (arg == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (arg == "--version") {
            std::puts("rgb2ycbcr " RGB2YCBCR_VERSION);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (is("--to")) {
            const std::string_view name = value("--to");
            o.to = format_named(name);
            if (!o.to)
                usage_error("unknown format '" + std::string(name) + "'");
        } else if (is("--size")) {
            const std::string_view text = value("--size");
            const auto x = text.find('x');
            const auto width = x == text.npos ? std::nullopt : decimal(text.substr(0, x));
            const auto height = x == text.npos ? std::nullopt : decimal(text.substr(x + 1));
            if (!width || !height || *width == 0 || *height == 0)
                usage_error("--size takes WxH, two positive numbers, not '" + std::string(text) + "'");
            o.size = {{*width, *height}};
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option '" + std::string(arg) + "'");
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 2)
        usage_error("expected INPUT and OUTPUT");
    o.input = positional[0];
    o.output = positional[1];
    if (!o.to) {
        if (o.output == "-")
            usage_error("writing to standard output needs --to");
        const auto dot = o.output.rfind('.');
        const auto slash = o.output.rfind('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            o.to = format_named(std::string_view(o.output).substr(dot + 1));
        if (!o.to)
            usage_error("cannot tell the format of '" + o.output + "' from its name; use --to");
    }
    return o;
}

rgb_image read_input(const options& o)
{
    std::FILE* in = o.input == "-" ? stdin : std::fopen(o.input.c_str(), "rb");
    if (!in)
        throw failure{o.input, std::string("cannot open: ") + std::strerror(errno)};
    try {
        rgb_image image = o.size ? read_raw(in, o.size->first, o.size->second) : read_image(in);
        if (in != stdin)
            std::fclose(in);
        return image;
    } catch (const image_error& e) {
        if (in != stdin)
            std::fclose(in);
        throw failure{shown(o.input, false), e.what()};
    } catch (const std::bad_alloc&) {
        if (in != stdin)
            std::fclose(in);
        throw failure{shown(o.input, false), "not enough memory for the image"};
    }
}

// The converted bytes, with the header a format has.
byte_buffer convert(const rgb_image& image, format to, std::string& header)
{
    const std::size_t pixels = image.width * image.height;
    if (to == format::blocks) {
        byte_buffer out(block_layout_size(pixels));
        rgb_to_blocks(image.rgb, out.span());
        return out;
    }
    byte_buffer out(3 * pixels);
    const std::span<std::uint8_t> planes = out.span();
    rgb_to_planes(image.rgb, planes.first(pixels), planes.subspan(pixels, pixels), planes.subspan(2 * pixels));
    if (to == format::y4m)
        header = "YUV4MPEG2 W" + std::to_string(image.width) + " H" + std::to_string(image.height) +
                 " F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\nFRAME\n";
    return out;
}

void write_all(int fd, const std::uint8_t* data, std::size_t size, const std::string& name)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size < (std::size_t{1} << 30) ? size : std::size_t{1} << 30);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throw failure{name, std::string("cannot write: ") + std::strerror(wrote < 0 ? errno : EIO)};
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

void write_to(int fd, const std::string& header, const byte_buffer& bytes, const std::string& name)
{
    write_all(fd, reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), name);
    write_all(fd, bytes.data(), bytes.size, name);
}

// A regular file (or a name not yet taken) is written as a temporary file
// beside it and renamed into place once complete, so that a failure leaves
// no output and an earlier file of that name untouched.  Anything else that
// exists (a device, a pipe) is written directly: renaming over it would put
// a file in its place.
void write_output(const std::string& path, const std::string& header, const byte_buffer& bytes)
{
    if (path == "-") {
        write_to(STDOUT_FILENO, header, bytes, "standard output");
        return;
    }
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            throw failure{path, std::string("cannot open: ") + std::strerror(errno)};
        try {
            write_to(fd, header, bytes, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0)
            throw failure{path, std::string("cannot write: ") + std::strerror(errno)};
        return;
    }

    // Through a symbolic link, the file it names is the one replaced.
    std::string target = path;
    if (exists) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            target = resolved;
    }
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw failure{path, std::string("cannot create: ") + std::strerror(errno)};
    try {
        write_to(fd, header, bytes, path);
        mode_t mode = existing.st_mode & 07777;
        if (!exists) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
            throw failure{path, std::string("cannot write: ") + std::strerror(errno)};
        const int closed = ::close(fd);
        if (closed != 0)
            throw failure{path, std::string("cannot write: ") + std::strerror(errno)};
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw failure{path, std::string("cannot replace: ") + std::strerror(error)};
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A closed pipe is an error to report, not a reason to die silently.
    std::signal(SIGPIPE, SIG_IGN);
    const options o = parse(argc, argv);
    try {
        const rgb_image image = read_input(o);
        std::string header;
        const byte_buffer bytes = convert(image, *o.to, header);
        write_output(o.output, header, bytes);
    } catch (const failure& f) {
        std::fprintf(stderr, "rgb2ycbcr: %s: %s\n", f.file.c_str(), f.what.c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rgb2ycbcr: %s: not enough memory for the conversion\n", shown(o.input, false).c_str());
        return 1;
    }
    return 0;
}
