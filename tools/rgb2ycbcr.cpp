// rgb2ycbcr: converts RGB images, one or a stream of them, to 8-bit Y, Cb
// and Cr with the block routine's exact fixed-point results.
#include "block_geometry.h"
#include "images.h"
#include "options.h"
#include "ycbcr_convert.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A name as a message shows it: control characters escaped, so that the
// message stays one line.
std::string printable(const std::string& name)
{
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else
            out += c;
    }
    return out;
}

[[noreturn]] void fail_with_errno(const std::string& path, const char* doing)
{
    throw failure{path, std::string(doing) + ": " + std::strerror(errno)};
}

// --- the temporary file, removed on a signal ---

// A signal that ends the run removes the temporary file where it has a
// name, then ends the process as the signal would have.  Only the
// handler reads these, and only async-signal-safe calls touch them.
volatile std::sig_atomic_t temporary_named = 0;
char temporary_path[PATH_MAX + 64];

extern "C" void on_ending_signal(int signal)
{
    if (temporary_named)
        ::unlink(temporary_path);
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    ::sigaction(signal, &fatal, nullptr);
    // Raised again as it was first delivered, and unblocked, so that it ends
    // the process here; a fault raised by an instruction ends it on return.
    ::raise(signal);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Every signal whose default ends the process, but for SIGPIPE and SIGXFSZ,
// which are reported as write errors, and SIGKILL and SIGSTOP, which
// cannot be caught.  The faults raised by the code itself are left to the
// sanitizers where they watch.
void remove_temporary_on_signals()
{
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGABRT, SIGPWR};
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS});
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    ::sigfillset(&action.sa_mask); // one handler at a time
    for (const int signal : signals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us, as with nohup
        ::sigaction(signal, &action, nullptr);
    }
}

// Names the temporary file for the handler; an empty name takes it back.
void name_temporary(const std::string& path)
{
    temporary_named = 0;
    if (path.empty() || path.size() >= sizeof temporary_path)
        return;
    std::memcpy(temporary_path, path.c_str(), path.size() + 1);
    temporary_named = 1;
}

// --- input ---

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

// --- output ---

// Where the frames go.  A regular file, or a name not yet taken, is
// written as a temporary file in its folder and renamed into place once
// complete, so that a failure leaves no output and an earlier file of that
// name untouched.  Something else that exists (a device, a pipe) is written
// directly: renaming over it would put a file in its place.  Standard
// output is written directly too.
struct output_file {
    std::string name; // as given, for messages
    int fd = -1;
    bool replacing = false;
    std::string target, folder; // the file replaced, through any link, and its folder
    std::string temporary;      // the temporary file's name, where it has one
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file()
    {
        if (fd >= 0 && fd != STDOUT_FILENO)
            ::close(fd);
        if (!temporary.empty()) {
            ::unlink(temporary.c_str());
            name_temporary("");
        }
    }
};

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Names tried for a temporary file before giving up: another run's
// leftovers take a few at most.
constexpr int temporary_name_attempts = 100;

// A name in `folder` that no file has yet, short whatever the target's
// name: the folder's own name is the only long part.
std::string temporary_name(const std::string& folder, int attempt)
{
    return folder + "/.rgb2ycbcr-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// The first name for which `create(name)` succeeds, named for the signal
// handler; names taken already are passed over, any other failure ends the
// search.  Empty, with errno set, where none was had.
template <class Create>
std::string claim_temporary_name(const std::string& folder, Create create)
{
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        const std::string name = temporary_name(folder, attempt);
        name_temporary(name);
        if (create(name))
            return name;
        name_temporary("");
        if (errno != EEXIST)
            break;
    }
    return "";
}

// The temporary file is anonymous (O_TMPFILE) where the file system has
// that, so that nothing is left however the process ends before it is
// complete; elsewhere it has a short name that a signal removes.
void create_temporary(output_file& out, const struct stat* existing)
{
    out.fd = ::open(out.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out.fd < 0 || ::access("/proc/self/fd", X_OK) != 0) {
        if (out.fd >= 0)
            ::close(out.fd);
        out.temporary = claim_temporary_name(out.folder, [&](const std::string& name) {
            out.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return out.fd >= 0;
        });
        if (out.fd < 0)
            fail_with_errno(out.name, "cannot create");
    }
    // The file replaced keeps its owner and group where this process may
    // give them, and its permission bits, but never setuid or setgid on
    // new content.  A new file has the mode that the umask leaves.
    mode_t mode;
    if (existing) {
        if (::fchown(out.fd, existing->st_uid, existing->st_gid) != 0 && errno != EPERM)
            fail_with_errno(out.name, "cannot write");
        mode = existing->st_mode & 0777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(out.fd, mode) != 0)
        fail_with_errno(out.name, "cannot write");
}

// Whether an output is the input itself: the same file, by any name or
// link, or the same device.
bool same_as_input(const struct stat& output, const struct stat* input)
{
    if (!input)
        return false;
    if (S_ISREG(output.st_mode) && S_ISREG(input->st_mode))
        return output.st_dev == input->st_dev && output.st_ino == input->st_ino;
    const bool block = S_ISBLK(output.st_mode) && S_ISBLK(input->st_mode);
    const bool character = S_ISCHR(output.st_mode) && S_ISCHR(input->st_mode);
    return (block || character) && output.st_rdev == input->st_rdev;
}

// The file that a chain of symbolic links ends at, followed a link at a
// time (realpath would fail under a working folder past PATH_MAX): the
// file to replace, and the folder for its temporary file.  Refused where
// the name reached is not the file that opening `path` reaches, as for a
// link of /proc that names a file out of this process's view.
std::string file_behind_links(const std::string& path, const struct stat& reached)
{
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0)
            fail_with_errno(path, "cannot resolve the symbolic link");
        if (!S_ISLNK(link.st_mode))
            break;
        if (hops == 40) {
            errno = ELOOP;
            fail_with_errno(path, "cannot open");
        }
        std::vector<char> target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            fail_with_errno(path, "cannot resolve the symbolic link");
        const std::string next(target.data(), static_cast<std::size_t>(length));
        at = next.front() == '/' ? next : folder_of(at) + "/" + next;
    }
    struct stat found {};
    if (::stat(at.c_str(), &found) != 0 || found.st_dev != reached.st_dev || found.st_ino != reached.st_ino)
        throw failure{path, "not replacing a file that its symbolic link does not name"};
    return at;
}

void open_output(output_file& out, const std::string& path, const struct stat* input)
{
    out.name = path;
    if (path == "-") {
        // Standard output opened on the input, for reading and writing or
        // for appending, would overwrite it or feed on itself.
        struct stat standard {};
        if (::fstat(STDOUT_FILENO, &standard) == 0 && same_as_input(standard, input))
            throw failure{shown(path, true), "is the input file"};
        out.fd = STDOUT_FILENO;
        return;
    }
    struct stat existing {
    }, link{};
    if (::stat(path.c_str(), &existing) != 0) {
        const int error = errno;
        if (error == ELOOP) // a loop of links, refused as cp refuses it
            fail_with_errno(path, "cannot open");
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw failure{path, "not writing through a dangling symbolic link"};
        errno = error;
        out.replacing = true;
        out.target = path;
        out.folder = folder_of(path);
        create_temporary(out, nullptr);
        return;
    }
    if (same_as_input(existing, input))
        throw failure{path, S_ISREG(existing.st_mode) ? "is the input file" : "is the input device"};
    if (!S_ISREG(existing.st_mode)) {
        out.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (out.fd < 0)
            fail_with_errno(path, "cannot open");
        return;
    }
    // Through a symbolic link, the file it names is the one replaced.
    out.replacing = true;
    out.target = file_behind_links(path, existing);
    out.folder = folder_of(out.target);
    create_temporary(out, &existing);
}

void write_all(output_file& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(out.fd, bytes, size < (std::size_t{1} << 30) ? size : std::size_t{1} << 30);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throw failure{shown(out.name, true),
                          std::string("cannot write: ") + std::strerror(wrote < 0 ? errno : EIO)};
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

// Puts a complete replacement in its place: on disk first, then under the
// target's name, then the folder's entry on disk too, so that a crash
// right after success keeps the new file.
void finish_output(output_file& out)
{
    if (!out.replacing) {
        if (out.fd != STDOUT_FILENO && ::close(std::exchange(out.fd, -1)) != 0)
            fail_with_errno(out.name, "cannot write");
        return;
    }
    if (::fsync(out.fd) != 0)
        fail_with_errno(out.name, "cannot write");
    if (out.temporary.empty()) { // anonymous: link it under a short name first
        const std::string descriptor = "/proc/self/fd/" + std::to_string(out.fd);
        out.temporary = claim_temporary_name(out.folder, [&](const std::string& name) {
            return ::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (out.temporary.empty())
            fail_with_errno(out.name, "cannot create");
    }
    if (::close(std::exchange(out.fd, -1)) != 0)
        fail_with_errno(out.name, "cannot write");
    if (::rename(out.temporary.c_str(), out.target.c_str()) != 0)
        fail_with_errno(out.name, "cannot replace");
    out.temporary.clear();
    name_temporary("");
    const int folder = ::open(out.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder); // a file system that cannot sync a folder keeps the rename all the same
        ::close(folder);
    }
}

// --- frames ---

// A frame's converted bytes, the buffer kept from frame to frame.
struct converted {
    std::string prefix; // written before the pieces: y4m's headers
    byte_buffer bytes;
    std::span<const std::uint8_t> pieces[3];
};

void convert_frame(const rgb_image& image, format to, unsigned threads, converted& out)
{
    const std::size_t pixels = image.width * image.height;
    if (to == format::blocks) {
        if (out.bytes.size != block_layout_size(pixels))
            out.bytes = byte_buffer(block_layout_size(pixels));
        rgb_to_blocks(image.rgb, out.bytes.span(), threads);
        out.pieces[0] = out.bytes;
        return;
    }
    // Each plane begins at a multiple of 16 bytes, where the routine writes
    // it directly.
    const std::size_t stride = plane_stride(pixels);
    if (out.bytes.size != 3 * stride)
        out.bytes = byte_buffer(3 * stride);
    const std::span<std::uint8_t> all = out.bytes.span();
    const auto y = all.first(pixels), cb = all.subspan(stride, pixels), cr = all.subspan(2 * stride, pixels);
    rgb_to_planes(image.rgb, y, cb, cr, threads);
    out.pieces[0] = y, out.pieces[1] = cb, out.pieces[2] = cr;
}

// One stage of the stream's pipeline: a thread of its own that does its
// work on items, in order, as the stage before hands them over.  Two items
// go back and forth between the two, so that memory holds a frame or two
// more, not a stream more.  A failure ends the stage's work (the items
// still handed over are passed back undone); the stage before learns of it
// when it asks for the next item, or when it finishes.
template <class Item>
struct stage {
    std::function<void(Item&)> work;
    std::mutex lock;
    std::condition_variable changed;
    Item items[2];
    std::deque<Item*> queued;
    std::vector<Item*> free = {&items[0], &items[1]};
    bool no_more = false;
    std::exception_ptr failed;
    std::thread thread;

    explicit stage(std::function<void(Item&)> what) : work(std::move(what)), thread([this] { run(); }) {}
    stage(const stage&) = delete;
    stage& operator=(const stage&) = delete;
    ~stage()
    {
        if (thread.joinable())
            finish_quietly();
    }

    void run()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [this] { return !queued.empty() || no_more; });
            if (queued.empty())
                return;
            Item* item = queued.front();
            queued.pop_front();
            const bool working = !failed;
            held.unlock();
            std::exception_ptr fault;
            if (working) {
                try {
                    work(*item);
                } catch (...) {
                    fault = std::current_exception();
                }
            }
            held.lock();
            if (fault)
                failed = fault;
            free.push_back(item);
            changed.notify_all();
        }
    }

    // An item to fill for the stage; throws the failure that ended its work.
    Item& next()
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return !free.empty() || failed; });
        if (failed)
            std::rethrow_exception(failed);
        Item* item = free.back();
        free.pop_back();
        return *item;
    }

    void hand_over(Item& item)
    {
        const std::lock_guard<std::mutex> held(lock);
        queued.push_back(&item);
        changed.notify_all();
    }

    void finish_quietly()
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            no_more = true;
            changed.notify_all();
        }
        thread.join();
    }

    // Waits for the work on every item handed over; throws the failure
    // that ended it.
    void finish()
    {
        finish_quietly();
        if (failed)
            std::rethrow_exception(failed);
    }
};

// A frame as read, with what goes before its bytes in the output.
struct read_frame {
    rgb_image image;
    std::string prefix; // y4m's headers
};

// Reads frame after frame on this thread, while the frame before is
// converted on a thread of its own and the one before that written on
// another, so that a pipeline runs at its slowest stage's pace.  Memory
// holds a frame or two whatever the stream's length, and each frame is on
// its way out before the next is read.
void convert_stream(std::FILE* in, const options& o, output_file& out)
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
        convert_frame(frame.image, o.to, o.threads, result);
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
            got = o.size ? read_next_raw(in, o.size->first, o.size->second, image) : read_next_image(in, image);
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
        frame.prefix.clear();
        if (number == 1) {
            width = image.width, height = image.height;
            if (o.to == format::y4m)
                frame.prefix = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" + o.rate +
                    " Ip A1:1 C444 XCOLORRANGE=LIMITED\n";
        } else if (image.width != width || image.height != height) {
            throw input_failure("frame " + std::to_string(number) + " is " + dimensions(image.width, image.height) +
                                ", the stream is " + dimensions(width, height));
        }
        if (o.to == format::y4m)
            frame.prefix += "FRAME\n";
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
    if (!in.file)
        fail_with_errno(o.input, "cannot open");
    struct stat input {};
    const bool known = ::fstat(::fileno(in.file), &input) == 0;
    output_file out;
    open_output(out, o.output, known ? &input : nullptr);
    if (!o.force && ::isatty(out.fd))
        throw failure{shown(o.output, true), "not writing binary output to a terminal (redirect it, or add --force)"};
    widen_if_pipe(::fileno(in.file));
    widen_if_pipe(out.fd);
    convert_stream(in.file, o, out);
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
        std::fputs(o.act == options::action::help ? usage_text : "rgb2ycbcr " RGB2YCBCR_VERSION "\n", stdout);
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
    }
    return 1;
}
