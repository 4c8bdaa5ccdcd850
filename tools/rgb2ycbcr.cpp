// rgb2ycbcr: converts RGB images, one or a stream of them, to 8-bit Y, Cb
// and Cr with the block routine's exact fixed-point results.
#include "ending_signals.h"
#include "images.h"
#include "messages.h"
#include "options.h"
#include "output_formats.h"
#include "pipeline.h"
#include "safe_output.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The input file, closed whichever way reading it ends; standard input is
// left open.  A terminal as input does not become the controlling one.
struct input_file {
    int fd;
    explicit input_file(const std::string& path)
        : fd(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC))
    {
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file()
    {
        if (fd >= 0 && fd != STDIN_FILENO)
            ::close(fd);
    }
};

// A frame as read, with what goes before its bytes in the output.
struct read_frame {
    rgb_image image;
    std::string prefix; // what the format writes before the frame
};

// Reads frame after frame on this thread, while the frame before is
// converted on a thread of its own and the one before that written on
// another, so that a pipeline runs at its slowest stage's pace.  Memory
// holds a frame or two whatever the stream's length, and each frame is on
// its way out before the next is read.
void convert_stream(byte_source& in, const options& o, output_file& out)
{
    const std::string input = shown(o.input, false);
    stage<converted> writer([&out](converted& frame) {
        write_all(out, frame.prefix.data(), frame.prefix.size());
        for (const auto& piece : frame.pieces)
            write_all(out, piece.data(), piece.size());
    });
    stage<read_frame> converter([&o, &writer](read_frame& frame) {
        converted& result = writer.next();
        result.prefix = frame.prefix;
        o.to->convert(frame.image, o.threads, o.chroma, result);
        writer.hand_over(result);
    });
    // Frames before a failure are written, and what went wrong with the
    // input comes after them.
    const auto finish = [&] {
        converter.finish();
        writer.finish();
    };
    const auto input_failure = [&](const std::string& what) {
        finish();
        return failure{input, what};
    };
    std::size_t width = 0, height = 0;
    for (std::size_t number = 1;; ++number) {
        // A frame after the first names itself in a message.
        const std::string which = number == 1 ? "" : "frame " + std::to_string(number) + ": ";
        read_frame& frame = converter.next();
        rgb_image& image = frame.image;
        bool got = false;
        try {
            got = o.size ? read_next_raw(in, o.size->first, o.size->second, image, o.max_pixels)
                         : read_next_image(in, image, o.max_pixels);
        } catch (const image_error& e) {
            throw input_failure(which + e.what());
        } catch (const std::bad_alloc&) {
            throw input_failure(which + "not enough memory for the image");
        }
        if (!got) {
            if (number == 1)
                throw input_failure(o.size ? "the input is empty" : "the input is empty: no image");
            return finish();
        }
        if (number == 1) {
            width = image.width, height = image.height;
            // As Pillow does, a frame of more than half the limit is
            // converted with a word of warning.
            const std::uint64_t pixels = std::uint64_t{width} * height;
            if (o.max_pixels != 0 && pixels > o.max_pixels / 2)
                std::fprintf(stderr,
                             "rgb2ycbcr: %s: warning: %s is %llu pixels, more than half the limit of %llu "
                             "(--max-pixels N sets it, 0 for none)\n",
                             printable(input).c_str(), dimensions(width, height).c_str(),
                             static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(o.max_pixels));
        } else if (image.width != width || image.height != height) {
            throw input_failure("frame " + std::to_string(number) + " is " + dimensions(image.width, image.height) +
                                ", the stream is " + dimensions(width, height));
        }
        frame.prefix = o.to->prefix(number == 1, image, o.rate, o.chroma);
        converter.hand_over(frame);
    }
}

// A pipe moves a frame in pieces of its capacity, 64 KiB by default, a
// context switch each; at 1 MiB a pipe carries frames several times as
// fast.  Where the system refuses (a user past the limit of pipe memory),
// the pipe stays as it is.
void widen_if_pipe(int fd)
{
    struct stat about {};
    if (::fstat(fd, &about) == 0 && S_ISFIFO(about.st_mode))
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

int run(const options& o)
{
    const input_file in(o.input);
    if (in.fd < 0)
        fail_with_errno(o.input, "cannot open");
    struct stat input {};
    const bool known = ::fstat(in.fd, &input) == 0;
    output_file out;
    open_output(out, o.output, known ? &input : nullptr);
    if (!o.force && ::isatty(out.fd))
        throw failure{shown(o.output, true), "not writing binary output to a terminal (redirect it, or add --force)"};
    widen_if_pipe(in.fd);
    widen_if_pipe(out.fd);
    byte_source source{in.fd, {}, 0};
    convert_stream(source, o, out);
    finish_output(out);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A closed pipe and a file-size limit are errors to report, not reasons
    // to die silently.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    options o;
    try {
        o = parse_options({argv + 1, static_cast<std::size_t>(argc - 1)});
    } catch (const usage_error& e) {
        std::fprintf(stderr, "rgb2ycbcr: %s\nTry 'rgb2ycbcr --help'.\n", printable(e.why).c_str());
        return 2;
    }
    if (o.act != options::action::convert) {
        const std::string text = o.act == options::action::help ? usage_text() : "rgb2ycbcr " RGB2YCBCR_VERSION "\n";
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    remove_temporary_on_signals();
    try {
        return run(o);
    } catch (const failure& f) {
        // What is wrong may quote the input (a header field, a library's
        // message): escaped like the names.
        std::fprintf(stderr, "rgb2ycbcr: %s: %s\n", printable(f.file).c_str(), printable(f.what).c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rgb2ycbcr: %s: not enough memory for the conversion\n",
                     printable(shown(o.input, false)).c_str());
    } catch (const std::exception& e) {
        // A thread that would not start, or whatever else the library throws.
        std::fprintf(stderr, "rgb2ycbcr: %s: %s\n", printable(shown(o.input, false)).c_str(),
                     printable(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "rgb2ycbcr: %s: the conversion failed\n", printable(shown(o.input, false)).c_str());
    }
    return 1;
}
