// The rgb2ycbcr command, run as a user runs it, on fixtures that the tests
// make themselves in a folder of their own: the fixture and its helpers.
#pragma once

#include "support.h"

#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <gtest/gtest.h>

#include <png.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

extern char** environ;

namespace command_tests {

namespace fs = std::filesystem;

struct result {
    int status;
    std::string out, err;
    long max_rss_kb = 0; // as wait4 reports it, which counts what the process held before it ran the command
};

inline std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class Command : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "rgb2ycbcr-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // How a run's standard streams are set up.
    struct streams {
        fs::path input = "/dev/null";
        std::optional<std::string> piped_input; // fed through a pipe instead, then closed
        bool close_output = false;              // standard output closed
        int output_fd = -1;                     // standard output this descriptor instead of a file
        int input_fd = -1;                      // standard input this descriptor instead of a file
        std::string wrapper;                    // a program to run the command under
        std::vector<std::string> environment;   // variables added to the test's own
        bool new_session = false;               // a session of its own, with no controlling terminal
    };

    result run(std::vector<std::string> args, const fs::path& input = "/dev/null")
    {
        streams s;
        s.input = input;
        return run(std::move(args), s);
    }

    // Runs the command with the arguments in the test's folder.
    result run(std::vector<std::string> args, const streams& s)
    {
        running r = start(std::move(args), s);
        return finish(r);
    }

    // A run in progress.  With `fed`, its standard input is a pipe that the
    // test writes through `input` until finish() closes it.
    struct running {
        pid_t pid = -1;
        int input = -1;
    };

    running start(std::vector<std::string> args, const streams& s, bool fed = false)
    {
        args.insert(args.begin(), RGB2YCBCR_COMMAND);
        if (!s.wrapper.empty())
            args.insert(args.begin(), {"/bin/sh", "-c", s.wrapper + " \"$@\"", "sh"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_ends[2] = {-1, -1};
        if (s.piped_input || fed) {
            EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
            if (s.piped_input) {
                // Small enough for the pipe's buffer: written whole before the start.
                EXPECT_LT(s.piped_input->size(), 60000u);
                EXPECT_EQ(::write(pipe_ends[1], s.piped_input->data(), s.piped_input->size()),
                          static_cast<ssize_t>(s.piped_input->size()));
                ::close(std::exchange(pipe_ends[1], -1));
            }
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
        } else if (s.input_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, s.input_fd, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, s.input.c_str(), O_RDONLY, 0);
        }
        if (s.close_output)
            posix_spawn_file_actions_addclose(&actions, 1);
        else if (s.output_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, s.output_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, (dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            envp.push_back(*e);
        std::vector<std::string> added = s.environment;
        for (auto& e : added)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (s.new_session)
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        running r;
        const int spawned = posix_spawn(&r.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_ends[0] >= 0)
            ::close(pipe_ends[0]);
        r.input = pipe_ends[1];
        EXPECT_EQ(spawned, 0);
        return r;
    }

    // Writes all of `bytes` to a fed run; false once the command has closed
    // its input.
    static bool feed(const running& r, const std::string& bytes)
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t wrote = ::write(r.input, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0)
                return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    // The size of a running command's standard output once it holds `bytes`
    // bytes, or after 20 s.
    std::uintmax_t output_size_once(std::uintmax_t bytes)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fs::file_size(dir / ".stdout") < bytes && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fs::file_size(dir / ".stdout");
    }

    // The most memory a running command has held (VmHWM): its own, whatever
    // the process that started it held before it began.
    static long peak_rss_kb(const running& r)
    {
        std::ifstream status("/proc/" + std::to_string(r.pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return -1;
    }

    result finish(running& r)
    {
        if (r.input >= 0)
            ::close(std::exchange(r.input, -1));
        int status = 0;
        struct rusage usage {};
        ::wait4(r.pid, &status, 0, &usage);
        const fs::path out = dir / ".stdout", err = dir / ".stderr";
        result done{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), contents(out), contents(err),
                    usage.ru_maxrss};
        fs::remove(out);
        fs::remove(err);
        return done;
    }

    // The names in the folder, so that a test can see nothing was left.
    std::vector<std::string> entries()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

inline std::string ppm(std::size_t width, std::size_t height, int maxval, const std::string& samples,
                       const std::string& comments = "")
{
    return "P6\n" + comments + std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) +
        "\n" + samples;
}

inline std::string planar(const std::vector<std::uint8_t>& rgb)
{
    const std::size_t pixels = rgb.size() / 3;
    std::vector<std::uint8_t> out(3 * pixels);
    const std::span<std::uint8_t> planes(out);
    rgb2ycbcr::rgb_to_planes(rgb, planes.first(pixels), planes.subspan(pixels, pixels), planes.subspan(2 * pixels));
    return as_string(out);
}

inline std::string blocks(const std::vector<std::uint8_t>& rgb)
{
    std::vector<std::uint8_t> out(rgb2ycbcr::block_layout_size(rgb.size() / 3));
    rgb2ycbcr::rgb_to_blocks(rgb, out);
    return as_string(out);
}

// A PNG written with libpng: rows of `channels` samples of `depth` bits,
// interlaced or not.
inline void write_png(const fs::path& path, int width, int height, int color_type, int depth,
                      const std::vector<std::uint8_t>& data, const std::vector<png_color>& palette = {},
                      int interlace = PNG_INTERLACE_NONE)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, depth, color_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    const std::size_t row = data.size() / height;
    std::vector<png_bytep> rows;
    for (int r = 0; r < height; ++r)
        rows.push_back(const_cast<png_bytep>(data.data() + row * r));
    png_write_image(png, rows.data()); // every pass where interlaced
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

#if defined(HAVE_LIBJPEG)
// A JPEG written with libjpeg: 1 (grey), 3 (RGB) or 4 (CMYK) components.
std::string jpeg(int width, int height, int components, const std::vector<std::uint8_t>& samples, bool progressive);
// The same, arithmetic-coded, of RGB.
std::string arithmetic_jpeg(int width, int height, const std::vector<std::uint8_t>& rgb, bool progressive);
// Of RGB, with a restart marker after every row of blocks.
std::string restart_jpeg(int width, int height, const std::vector<std::uint8_t>& rgb);
// What libjpeg decodes from a JPEG, as 8-bit RGB.
std::vector<std::uint8_t> decoded(const std::string& bytes);
#endif

inline bool have(const char* program)
{
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

} // namespace command_tests
