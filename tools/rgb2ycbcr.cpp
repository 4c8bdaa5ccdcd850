// rgb2ycbcr: converts an RGB image to 8-bit Y, Cb and Cr with the block
// routine's exact fixed-point results.
#include "block_geometry.h"
#include "images.h"
#include "options.h"
#include "ycbcr_convert.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

// The input file, closed whichever way reading it ends; standard input is
// left open.
struct input_file {
    std::FILE* file;
    explicit input_file(const std::string& path) : file(path == "-" ? stdin : std::fopen(path.c_str(), "rb")) {}
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file()
    {
        if (file && file != stdin)
            std::fclose(file);
    }
};

rgb_image read_input(const options& o)
{
    const input_file in(o.input);
    if (!in.file)
        throw failure{o.input, std::string("cannot open: ") + std::strerror(errno)};
    try {
        return o.size ? read_raw(in.file, o.size->first, o.size->second) : read_image(in.file);
    } catch (const image_error& e) {
        throw failure{shown(o.input, false), e.what()};
    } catch (const std::bad_alloc&) {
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
    const std::size_t stride = plane_stride(pixels);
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

[[noreturn]] void fail_with_errno(const std::string& path, const char* doing)
{
    throw failure{path, std::string(doing) + ": " + std::strerror(errno)};
}

// Something that exists and is not a regular file (a device, a pipe) is
// written directly: renaming over it would put a file in its place.
void write_in_place(const std::string& path, const converted& out)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail_with_errno(path, "cannot open");
    try {
        write_to(fd, out, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        fail_with_errno(path, "cannot write");
}

// A regular file, or a name not yet taken, is written as a temporary file
// beside it and renamed into place once complete, so that a failure leaves
// no output and an earlier file of that name untouched.  Through a symbolic
// link, the file it names is the one replaced, and it keeps its mode.
void replace_file(const std::string& path, const struct stat* existing, const converted& out)
{
    std::string target = path;
    if (existing) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            target = resolved;
    }
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        fail_with_errno(path, "cannot create");
    try {
        write_to(fd, out, path);
        mode_t mode = existing ? existing->st_mode & 07777 : 0;
        if (!existing) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
            fail_with_errno(path, "cannot write");
        if (::close(std::exchange(fd, -1)) != 0)
            fail_with_errno(path, "cannot write");
    } catch (...) {
        if (fd >= 0)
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

void write_output(const std::string& path, const converted& out)
{
    if (path == "-")
        return write_to(STDOUT_FILENO, out, "standard output");
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0)
        return replace_file(path, nullptr, out);
    if (!S_ISREG(existing.st_mode))
        return write_in_place(path, out);
    replace_file(path, &existing, out);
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
