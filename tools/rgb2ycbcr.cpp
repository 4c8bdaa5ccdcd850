// rgb2ycbcr: converts an RGB image to 8-bit Y, Cb and Cr with the block
// routine's exact fixed-point results.
#include "images.h"
#include "options.h"
#include "ycbcr_convert.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A failure to report as "rgb2ycbcr: FILE: what is wrong".
struct failure {
    std::string file, what;
};

std::string shown(const std::string& path, bool output)
{
    return path == "-" ? (output ? "standard output" : "standard input") : path;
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

// The converted bytes, and the pieces of them to write after the header.
struct converted {
    std::string header;
    byte_buffer bytes;
    std::span<const std::uint8_t> pieces[3];
};

converted convert(const rgb_image& image, format to)
{
    const std::size_t pixels = image.width * image.height;
    converted out;
    if (to == format::blocks) {
        out.bytes = byte_buffer(block_layout_size(pixels));
        rgb_to_blocks(image.rgb, out.bytes.span());
        out.pieces[0] = out.bytes;
        return out;
    }
    // Each plane begins at a multiple of 16 bytes, where the routine writes
    // it directly.
    const std::size_t stride = (pixels + 15) / 16 * 16;
    out.bytes = byte_buffer(3 * stride);
    const std::span<std::uint8_t> all = out.bytes.span();
    const auto y = all.first(pixels), cb = all.subspan(stride, pixels), cr = all.subspan(2 * stride, pixels);
    rgb_to_planes(image.rgb, y, cb, cr);
    out.pieces[0] = y, out.pieces[1] = cb, out.pieces[2] = cr;
    if (to == format::y4m)
        out.header = "YUV4MPEG2 W" + std::to_string(image.width) + " H" + std::to_string(image.height) +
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

void write_to(int fd, const converted& out, const std::string& name)
{
    write_all(fd, reinterpret_cast<const std::uint8_t*>(out.header.data()), out.header.size(), name);
    for (const auto& piece : out.pieces)
        write_all(fd, piece.data(), piece.size(), name);
}

// A regular file (or a name not yet taken) is written as a temporary file
// beside it and renamed into place once complete, so that a failure leaves
// no output and an earlier file of that name untouched.  Anything else that
// exists (a device, a pipe) is written directly: renaming over it would put
// a file in its place.
void write_output(const std::string& path, const converted& out)
{
    if (path == "-") {
        write_to(STDOUT_FILENO, out, "standard output");
        return;
    }
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            throw failure{path, std::string("cannot open: ") + std::strerror(errno)};
        try {
            write_to(fd, out, path);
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
        write_to(fd, out, path);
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
    options o;
    try {
        o = parse_options({argv + 1, static_cast<std::size_t>(argc - 1)});
    } catch (const usage_error& e) {
        std::fprintf(stderr, "rgb2ycbcr: %s\n%s", e.why.c_str(), usage_text);
        return 2;
    }
    if (o.act != options::action::convert) {
        std::fputs(o.act == options::action::help ? usage_text : "rgb2ycbcr " RGB2YCBCR_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    try {
        const rgb_image image = read_input(o);
        write_output(o.output, convert(image, o.to));
    } catch (const failure& f) {
        std::fprintf(stderr, "rgb2ycbcr: %s: %s\n", f.file.c_str(), f.what.c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rgb2ycbcr: %s: not enough memory for the conversion\n", shown(o.input, false).c_str());
        return 1;
    }
    return 0;
}
