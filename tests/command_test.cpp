// The rgb2ycbcr command, run as a user runs it, on fixtures that the tests
// make themselves in a folder of their own.
#include "command_support.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace command_tests {

// The expected bytes come from the library itself: planar() and blocks() call rgb_to_planes and
// rgb_to_blocks on the same pixels, so the command has to match them byte for byte.
TEST_F(Command, PpmToEachFormatMatchesTheCheckedEntryPoint)
{
    const auto rgb = random_bytes(3 * 37 * 5, 1);
    // The two comment lines go between the magic and the width, so the header reader has to skip
    // them before it finds a number.
    write_file(dir / "in.ppm", ppm(37, 5, 255, as_string(rgb), "# made by a test\n# two comment lines\n"));
    ASSERT_EQ(run({"in.ppm", "out.y4m"}).status, 0);
    // 37 x 5 is 185 pixels, so the two header lines are followed by three planes of 185 bytes
    // each, 555 in all.
    EXPECT_EQ(contents(dir / "out.y4m"),
              "YUV4MPEG2 W37 H5 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\nFRAME\n" + planar(rgb));
    ASSERT_EQ(run({"in.ppm", "out.yuv"}).status, 0);
    EXPECT_EQ(contents(dir / "out.yuv"), planar(rgb));
    // Here --to gives the format; the two runs above took it from the ending of the output's name.
    ASSERT_EQ(run({"--to", "blocks", "in.ppm", "out.bin"}).status, 0);
    EXPECT_EQ(contents(dir / "out.bin"), blocks(rgb));
    // Options may follow the files, whatever the environment says of that.
    ASSERT_EQ(run({"in.ppm", "after.bin", "--to", "blocks"}).status, 0);
    EXPECT_EQ(contents(dir / "after.bin"), blocks(rgb));
    ::setenv("POSIXLY_CORRECT", "1", 1);
    // POSIXLY_CORRECT makes getopt stop at the first argument that is not an option. start()
    // copies the test's environment at each run, so the variable reaches this one. The result is
    // kept and checked after the variable is gone, because a failed ASSERT returns at once and
    // would leave it set for later tests.
    const result strict = run({"in.ppm", "strict.bin", "--to=blocks"});
    ::unsetenv("POSIXLY_CORRECT");
    ASSERT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(contents(dir / "strict.bin"), blocks(rgb));
    // With "-" for both names there is no ending to read a format from, so --to is needed. The
    // picture comes in through standard input, and finish() hands back what was written to
    // standard output.
    const result piped = run({"--to=yuv", "-", "-"}, dir / "in.ppm");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, planar(rgb));
}

// Each case is a picture of 2 x 1 pixels whose samples are scaled to 0 to 255 by the test itself.
// The command's output must equal the planes of those scaled pixels.
TEST_F(Command, PpmMaxvalsScaleAsNetpbmDoes)
{
    struct Case {
        int maxval;
        std::vector<unsigned> samples; // one pixel each three
    };
    // The samples sit at the ends, near the middle and close to rounding steps. With maxval 65535,
    // 128 gives (32640 + 32767) / 65535 = 0, just short of 1. With maxval 1000, 2 gives 1010 /
    // 1000 = 1 while 1 gives 755 / 1000 = 0.
    const Case cases[] = {{65535, {0, 65535, 32767, 128, 32896, 65534}},
                          {1000, {0, 1000, 500, 2, 998, 1}},
                          {1, {0, 1, 1, 0, 0, 1}},
                          {100, {0, 100, 50, 1, 99, 37}}};
    for (const Case& t : cases) {
        std::string samples;
        std::vector<std::uint8_t> rgb;
        for (unsigned v : t.samples) {
            // Above 255 a PPM sample takes two bytes, the high one first: 1000 is written as 3,
            // 232. Up to 255 it takes one.
            if (t.maxval > 255)
                samples += {static_cast<char>(v >> 8), static_cast<char>(v & 255)};
            else
                samples += static_cast<char>(v);
            // Adding half of maxval before the division rounds to the nearest value: 50 of 100
            // gives (12750 + 50) / 100 = 128, where plain division would give 127. The largest
            // product, 65535 * 255, fits in 32 bits.
            rgb.push_back(static_cast<std::uint8_t>((v * 255 + t.maxval / 2) / t.maxval));
        }
        write_file(dir / "in.ppm", ppm(2, 1, t.maxval, samples, "# 16 bits\n"));
        ASSERT_EQ(run({"in.ppm", "out.yuv"}).status, 0) << "maxval " << t.maxval;
        EXPECT_EQ(contents(dir / "out.yuv"), planar(rgb)) << "maxval " << t.maxval;
    }
}

// For each form the test works out the expected 8-bit RGB on its own, beside the samples it hands
// to libpng. The command's planes are then compared with the planes of that RGB.
TEST_F(Command, PngFormsBecomeEightBitRgb)
{
    const int width = 19, height = 3, pixels = width * height;
    // `data` holds the rows as they go into the PNG, in the layout of its colour type and depth;
    // `rgb` holds the pixels the command should see. `palette` stays empty except for the palette
    // case, and write_png then writes no PLTE chunk.
    struct Case {
        const char* name;
        int color_type, depth;
        std::vector<std::uint8_t> data, rgb;
        std::vector<png_color> palette;
    };
    std::vector<Case> cases;
    const auto grey = random_bytes(pixels, 2);
    Case g{"grey", PNG_COLOR_TYPE_GRAY, 8, grey, {}, {}};
    for (std::uint8_t v : grey)
        g.rgb.insert(g.rgb.end(), {v, v, v});
    cases.push_back(g);

    // Indices are stored one to a byte, though the palette has 16 entries. The remainder by 16
    // below keeps each index inside the palette.
    Case p{"palette", PNG_COLOR_TYPE_PALETTE, 8, {}, {}, {}};
    for (int i = 0; i < 16; ++i)
        p.palette.push_back(
            {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 7)});
    for (std::uint8_t v : random_bytes(pixels, 3)) {
        p.data.push_back(v % 16);
        p.rgb.insert(p.rgb.end(), {p.palette[v % 16].red, p.palette[v % 16].green, p.palette[v % 16].blue});
    }
    cases.push_back(p);

    // Alpha is dropped, not blended with a background: the expected pixel is the first three bytes
    // of each four, whatever the fourth says.
    const auto rgba = random_bytes(4 * pixels, 4);
    Case a{"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, {}, {}};
    for (int i = 0; i < pixels; ++i)
        a.rgb.insert(a.rgb.end(), {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
    cases.push_back(a);

    // Six bytes a pixel: three samples of two bytes each, the high byte first, as PNG stores them.
    const auto wide = random_bytes(6 * pixels, 5);
    Case w{"16-bit rgb", PNG_COLOR_TYPE_RGB, 16, wide, {}, {}};
    for (int i = 0; i < 3 * pixels; ++i) {
        const unsigned v = wide[2 * i] << 8 | wide[2 * i + 1];
        // Rounded scaling differs from keeping the high byte: a sample of 255 gives (65025 +
        // 32767) / 65535 = 1, while its high byte is 0.
        w.rgb.push_back(static_cast<std::uint8_t>((v * 255 + 32767) / 65535));
    }
    cases.push_back(w);

    // Interlacing changes the order of the pixels in the file but not the picture, so both rounds
    // expect the same planes. At a height of 3 the third Adam7 pass, which starts at row 4, has no
    // rows at all.
    for (const Case& t : cases)
        for (const int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
            const std::string name = std::string(t.name) + (interlace ? ", interlaced" : "");
            write_png(dir / "in.png", width, height, t.color_type, t.depth, t.data, t.palette, interlace);
            const result r = run({"in.png", "out.yuv"});
            ASSERT_EQ(r.status, 0) << name << ": " << r.err;
            EXPECT_EQ(contents(dir / "out.yuv"), planar(t.rgb)) << name;
        }
}

// Pictures with alpha, which the readers give as RGBA rows read in place,
// convert to the bytes of the same pixels without alpha, in every output
// format and chroma, at an odd size and one of whole blocks.
TEST_F(Command, PicturesWithAlphaGiveTheBytesOfTheirRgbInEveryFormat)
{
    struct Case {
        const char* name;
        int width, height;
    };
    // The last string of each list is the output's name, which also gives the format; what comes
    // before it are options. A maintainer adding a case must keep the name last, since the code
    // below uses back() and end() - 1.
    const std::vector<std::vector<std::string>> outputs = {
        {"out.y4m"}, {"--chroma", "422", "out.y4m"}, {"--chroma", "420", "out.yuv"}, {"out.nv12"}, {"out.blocks"}};
    for (const Case& t : {Case{"19x3", 19, 3}, Case{"32x4", 32, 4}, Case{"1x1", 1, 1}}) {
        const int pixels = t.width * t.height;
        const auto rgba = random_bytes(4 * std::size_t(pixels), pixels);
        std::string rgb;
        // The PPM twin of the picture takes three bytes of each four, leaving out the alpha.
        for (int i = 0; i < pixels; ++i)
            rgb.append(reinterpret_cast<const char*>(rgba.data()) + 4 * i, 3);
        write_file(dir / "in.ppm", ppm(t.width, t.height, 255, rgb));
        write_file(dir / "in.pam",
                   "P7\nWIDTH " + std::to_string(t.width) + "\nHEIGHT " + std::to_string(t.height) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + as_string(rgba));
        write_png(dir / "in.png", t.width, t.height, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
        for (const auto& output : outputs) {
            const std::string name =
                std::string(t.name) + " to " + output.back() + (output.size() > 1 ? " " + output[1] : "");
            // Runs one conversion and returns what it wrote. All three inputs write to the same
            // output name, so the bytes have to be read before the next run replaces them.
            const auto converted = [&](const char* input) {
                // Options go first and the files after them: the second list becomes --chroma 422
                // in.pam out.y4m.
                std::vector<std::string> arguments(output.begin(), output.end() - 1);
                arguments.insert(arguments.end(), {input, output.back()});
                const result r = run(arguments);
                EXPECT_EQ(r.status, 0) << name << ", " << input << ": " << r.err;
                return contents(dir / output.back());
            };
            // The PPM's output is the yardstick for the other two. This shows that the three
            // readers agree; the bytes themselves are checked against the library and the model in
            // other tests.
            const std::string want = converted("in.ppm");
            EXPECT_EQ(converted("in.pam"), want) << name << ", PAM";
            EXPECT_EQ(converted("in.png"), want) << name << ", PNG";
        }
    }
}

// Each bad input must end with status 1, one line on standard error that names the input, and a
// folder that holds the input alone.
TEST_F(Command, BadInputsFailWithTheirMessageAndLeaveNoOutput)
{
    // 24 bytes, the samples of a 4 x 2 picture, each of them 64. That is a valid sample for maxval
    // 255 and one too high for maxval 63.
    const std::string pixels(3 * 4 * 2, '\x40');
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> extra;
        std::string message;
    };
    // The signature is right and the first chunk claims the 13 bytes of an IHDR, but its fields
    // are nonsense, so the input is taken for a PNG and fails in decoding. The length 29 has to be
    // given: the literal begins with NUL bytes and would otherwise make an empty string.
    std::string broken_png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDRgarbage-not-a-png-header", 29);
    // The numbers in the messages follow from the inputs. Cutting 5 of 24 bytes leaves 19; 16384 x
    // 16384 x 3 is 805306368. Raw frames of 3x1 take 9 bytes, so 24 bytes make two whole frames
    // and 6 bytes of frame 3. 16777216 is itself allowed as a side, so that case fails on the
    // total, and the eleven-digit sides must be reported in full although they do not fit in 32
    // bits.
    const Case cases[] = {
        {"not an image", "hello, world\n", {}, "not a PPM, PGM, PAM, PNG or JPEG image"},
        {"ASCII PPM", "P3\n1 1\n255\n0 0 0\n", {}, "not a PPM, PGM, PAM, PNG or JPEG image"},
        {"empty", "", {}, "the input is empty: no image"},
        {"no width", "P6\n# only a comment\n", {}, "broken PPM header: no width"},
        {"letters in the header", "P6 4 x 255\n", {}, "broken PPM header: no height"},
        {"no whitespace after maxval", "P6 4 2 255", {}, "broken PPM header: maxval not followed by whitespace"},
        {"zero width", ppm(0, 2, 255, ""), {}, "broken PPM header: 0x2 has no pixels"},
        {"maxval 0", ppm(4, 2, 0, pixels), {}, "unsupported PPM maxval 0 (1 to 65535)"},
        {"maxval 70000", ppm(4, 2, 70000, pixels), {}, "unsupported PPM maxval 70000 (1 to 65535)"},
        {"sample above maxval", ppm(4, 2, 63, pixels), {}, "sample 64 exceeds maxval 63"},
        {"truncated", ppm(4, 2, 255, pixels.substr(5)), {}, "truncated pixel data: 19 of 24 bytes"},
        {"a large image in a small file, without a pixel limit",
         "P6 16384 16384 255\n0123456789",
         {"--max-pixels", "0"},
         "truncated pixel data: 10 of 805306368 bytes"},
        {"huge dimensions",
         "P6 99999999999 99999999999 255\n",
         {},
         "dimensions 99999999999x99999999999 pass the limit of 16777216 pixels a side and 1073741824 pixels in all"},
        {"too many pixels",
         "P6 16777216 16777216 255\n",
         {},
         "dimensions 16777216x16777216 pass the limit of 16777216 pixels a side and 1073741824 pixels in all"},
        {"broken PNG", broken_png, {}, "broken PNG: "},
        {"raw shorter than its size", pixels, {"--size", "5x2"}, "truncated pixel data: 24 of 30 bytes"},
        {"raw with a partial last frame", pixels, {"--size", "3x1"}, "frame 3: truncated pixel data: 6 of 9 bytes"},
        {"raw and empty", "", {"--size", "3x1"}, "the input is empty"},
    };
    for (const Case& t : cases) {
        write_file(dir / "in", t.input);
        std::vector<std::string> args = t.extra;
        args.insert(args.end(), {"in", "out.y4m"});
        const result r = run(args);
        EXPECT_EQ(r.status, 1) << t.name;
        // rfind from position 0 tests for a beginning, so a message may go on after the expected
        // text. The broken PNG needs this, as its case gives just the start of the line.
        EXPECT_EQ(r.err.rfind("rgb2ycbcr: in: " + t.message, 0), 0u) << t.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << t.name << ": one line";
        // entries() lists every name in the folder, so a temporary file left by the command would
        // show as well as out.y4m. finish() has already removed the two files that caught the
        // run's streams.
        EXPECT_EQ(entries(), std::vector<std::string>{"in"}) << t.name;
    }
}

// A name that cannot be opened gives status 1 and the system's reason after the name as it was
// typed, for the input and the output alike.
TEST_F(Command, FilesThatCannotBeReadOrWritten)
{
    write_file(dir / "in.ppm", ppm(1, 1, 255, "abc"));
    const result missing = run({"nothing.ppm", "out.y4m"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "rgb2ycbcr: nothing.ppm: cannot open: No such file or directory\n");
    // The input is good here, so the failure can come from the output's folder alone.
    const result no_folder = run({"in.ppm", "no/such/folder/out.y4m"});
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_EQ(no_folder.err, "rgb2ycbcr: no/such/folder/out.y4m: cannot create: No such file or directory\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"in.ppm"});
}

TEST_F(Command, AFailedConversionLeavesTheEarlierOutputIntact)
{
    const auto rgb = random_bytes(3 * 16, 6);
    write_file(dir / "in.ppm", ppm(4, 4, 255, as_string(rgb)));
    ASSERT_EQ(run({"in.ppm", "out.y4m"}).status, 0);
    const std::string earlier = contents(dir / "out.y4m");
    ::chmod((dir / "out.y4m").c_str(), 0640);
    // Seven bytes short: the header is still valid and promises 48 bytes where 41 follow, so the
    // run fails over its pixels and not over its header.
    write_file(dir / "in.ppm", ppm(4, 4, 255, as_string(rgb).substr(7)));
    EXPECT_EQ(run({"in.ppm", "out.y4m"}).status, 1);
    // A command that truncated or wrote the output before it knew the input was whole would fail
    // here.
    EXPECT_EQ(contents(dir / "out.y4m"), earlier);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.ppm", "out.y4m"}));
    // A successful run replaces it and keeps its permissions.
    write_file(dir / "in.ppm", ppm(4, 4, 255, as_string(rgb)));
    ASSERT_EQ(run({"in.ppm", "out.y4m"}).status, 0);
    // 0640 was set by hand after the first run. A file put in the place of the old one has to be
    // given the old one's mode for this to hold.
    EXPECT_EQ(fs::status(dir / "out.y4m").permissions(), fs::perms(0640));
}

// Private device nodes, made in the test's folder: the machine's own
// /dev/null and /dev/full are never touched.
TEST_F(Command, DevicesAreWrittenInPlaceAndStayDevices)
{
    // On Linux character device 1, 3 is the null device and 1, 7 the full one, which refuses each
    // write with "No space left on device".
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (needs root)";
    write_file(dir / "in.ppm", ppm(2, 2, 255, std::string(12, 'x')));
    EXPECT_EQ(run({"--to", "yuv", "in.ppm", "null"}).status, 0);
    const result full = run({"--to", "y4m", "in.ppm", "full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "rgb2ycbcr: full: cannot write: No space left on device\n");
    // Renaming a finished temporary file over the output would succeed and yet turn the node into
    // a regular file. That is why the type is checked as well as the status.
    for (const char* node : {"null", "full"})
        EXPECT_TRUE(fs::is_character_file(dir / node)) << node << " is no longer a device";
    EXPECT_EQ(entries(), (std::vector<std::string>{"full", "in.ppm", "null"}));
}

// Binary output meant for a file or a pipe would garble a terminal: refused,
// as standard output and by the terminal's name, unless forced.
TEST_F(Command, BinaryOutputToATerminalIsRefusedUnlessForced)
{
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and O_CLOEXEC
    // keeps the master out of the runs it starts.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    const std::string name = ::ptsname(terminal);
    // This end is held open for the whole test. The runs get it as standard output, and reading
    // the master while no one has the other end open would fail on Linux.
    const int screen = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    // Raw mode turns off the terminal's output processing, which by default puts a carriage return
    // before a newline. The master then reads the bytes as the run wrote them.
    termios raw{};
    ASSERT_EQ(::tcgetattr(screen, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(screen, TCSANOW, &raw), 0);
    // Returns what has reached the terminal since the last call, and stops once 100 ms pass with
    // nothing to read. An empty result therefore costs that wait.
    const auto shown = [&] {
        std::string bytes;
        char buffer[4096];
        while (::poll(std::array{pollfd{terminal, POLLIN, 0}}.data(), 1, 100) > 0) {
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    };

    // 15 pixels make 45 bytes of output. It has to stay small: run() waits for the command to end
    // before shown() reads, so the terminal must be able to hold all of it.
    const auto rgb = random_bytes(3 * 5 * 3, 11);
    write_file(dir / "in.ppm", ppm(5, 3, 255, as_string(rgb)));
    streams to_terminal;
    to_terminal.input = dir / "in.ppm";
    to_terminal.output_fd = screen;
    struct Case {
        std::vector<std::string> args;
        std::string shown_as;
    };
    // In the last case the terminal is named as OUTPUT, and the message must show that name
    // instead of "standard output".
    const Case cases[] = {{{"--to", "y4m", "-", "-"}, "standard output"},
                          {{"--to", "yuv", "-", "-"}, "standard output"},
                          {{"--to", "blocks", "in.ppm", "-"}, "standard output"},
                          {{"--to", "yuv", "in.ppm", name}, name}};
    for (const Case& c : cases) {
        const result refused = run(c.args, to_terminal);
        EXPECT_EQ(refused.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(refused.err,
                  "rgb2ycbcr: " + c.shown_as +
                      ": not writing binary output to a terminal (redirect it, or add --force)\n");
        // With output_fd set, standard output goes to the terminal and not to the file that
        // finish() reads, so it has to be fetched from the master.
        EXPECT_EQ(shown(), "") << ::testing::PrintToString(c.args);
    }
    for (const char* force : {"--force", "-f"}) {
        const result forced = run({force, "--to", "yuv", "-", "-"}, to_terminal);
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(shown(), planar(rgb)) << force;
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"in.ppm"});
    ::close(screen);
    ::close(terminal);
}

// A terminal opened by name, as output or as input, does not become the
// controlling terminal of a run that has none (its own session), where its
// hangup would reach the run.  Each run waits for its input with the
// terminal open; the terminal's master says whose it is.  (Linux of late
// gives none to an open for writing alone; older kernels do.)
TEST_F(Command, ATerminalByNameDoesNotBecomeTheControllingOne)
{
    // The run leads a new session without a terminal. On Linux such a process can gain a
    // controlling terminal just by opening one without O_NOCTTY, which is the case under test.
    streams alone;
    alone.new_session = true;
    for (const bool as_output : {true, false}) {
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
            GTEST_SKIP() << "no pseudo-terminal here";
        const std::string name = ::ptsname(terminal);
        // --size makes the input raw, so there is no header to wait for and an input that ends at
        // once counts as empty. As output the terminal needs --force, or the run would be refused.
        const std::vector<std::string> args = as_output
            ? std::vector<std::string>{"--force", "--size", "1x1", "--to", "yuv", "-", name}
            : std::vector<std::string>{"--size", "1x1", name, "out.yuv"};
        // When the terminal is the output, standard input is a pipe kept open by the test, so the
        // run waits on it. Otherwise the run waits on the terminal itself.
        running r = start(args, alone, as_output);
        // Looks through the run's open descriptors for a link to the terminal. The error argument
        // turns a folder that cannot be opened, or a link that has gone since, into "not held"
        // instead of an exception.
        const auto holds = [&] {
            std::error_code error;
            for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(r.pid) + "/fd", error))
                if (fs::read_symlink(fd.path(), error) == name)
                    return true;
            return false;
        };
        // start() returns before the command has opened anything, so the test polls, for 20 s at
        // most.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holds() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Without this the next check could pass merely because the run had not opened the
        // terminal.
        EXPECT_TRUE(holds()) << name;
        pid_t session = 0;
        // Asked on the master, TIOCGSID gives the session that the terminal controls and fails
        // where there is none. Failure is the wanted answer.
        EXPECT_NE(::ioctl(terminal, TIOCGSID, &session), 0) << name << " controls session " << session;
        // The terminal is left in its default line mode, where this byte ends the input; in raw
        // mode it would arrive as data. In the other round finish() ends the input by closing the
        // pipe.
        if (!as_output) {
            EXPECT_EQ(::write(terminal, "\x04", 1), 1); // the end of input, at the start of a line
        }
        const result done = finish(r);
        // Both rounds end in the same failure, an empty input, which shows that the run had been
        // waiting for input and ended by itself rather than by a signal.
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err, "rgb2ycbcr: " + (as_output ? "standard input" : name) + ": the input is empty\n");
        ::close(terminal);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

// Status 2 is for a command line that makes no sense, 1 for a run that failed. The input here is a
// good picture, so the arguments alone are at fault.
TEST_F(Command, UsageErrorsExitWithTwo)
{
    write_file(dir / "in.ppm", ppm(1, 1, 255, "abc"));
    // "-" as OUTPUT has no ending to tell a format, so it needs --to. 16777216x65 is 1090519040
    // pixels, over the 1073741824 allowed, while 64 rows would be exactly that many.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"in.ppm"},
        {"in.ppm", "out.png"},
        {"in.ppm", "-"},
        {"--to", "jpeg", "in.ppm", "out"},
        {"--size", "12", "in.ppm", "out.yuv"},
        {"--size", "0x4", "in.ppm", "out.yuv"},
        {"--frobnicate", "in.ppm", "out.yuv"},
        {"in.ppm", "out.yuv", "extra"},
        {"--to"},
        {"--size=4x4", "", ".blocks"},                  // found by the fuzzer: an empty name
        {"--size", "16777216x65", "in.ppm", "out.yuv"}, // past the limit of pixels in all
        {"--size", "1234567890x1", "in.ppm", "out.yuv"},
        {"--rate", "0", "in.ppm", "out.y4m"},
        {"--rate", "30:", "in.ppm", "out.y4m"},
    };
    for (const auto& args : cases) {
        const result r = run(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        // One line that says what is wrong, and where to look.
        EXPECT_EQ(r.err.rfind("rgb2ycbcr: ", 0), 0u) << ::testing::PrintToString(args) << ": " << r.err;
        const std::string hint = "\nTry 'rgb2ycbcr --help'.\n";
        // Stops the test if the text is too short: the subtraction below would wrap around and
        // substr would throw.
        ASSERT_GT(r.err.size(), hint.size()) << ::testing::PrintToString(args);
        EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << ::testing::PrintToString(args);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << ::testing::PrintToString(args);
    }
    // What is missing or extra, by name.
    const std::pair<std::vector<std::string>, std::string> told[] = {
        {{}, "expected INPUT and OUTPUT"},
        {{"in.ppm"}, "expected OUTPUT after INPUT"},
        {{"in.ppm", "out.yuv", "extra"},
         "'extra' is one argument too many: INPUT and OUTPUT are 'in.ppm' and 'out.yuv'"},
        {{"--frobnicate=3", "in.ppm", "out.yuv"}, "unknown option '--frobnicate=3'"},
        {{"-fz", "in.ppm", "out.yuv"}, "unknown option '-z'"},
        {{"--version=2", "in.ppm", "out.yuv"}, "--version takes no value"},
        {{"in.ppm", "out.yuv", "--threads"}, "--threads needs a value"},
        {{"--threads", "+1", "in.ppm", "out.yuv"}, "--threads takes a number from 0 to 1024, not '+1'"},
    };
    // Here the whole of standard error is compared. In "-fz" the f is a known option, so the
    // message must name the z alone.
    for (const auto& [args, why] : told)
        EXPECT_EQ(run(args).err, "rgb2ycbcr: " + why + "\nTry 'rgb2ycbcr --help'.\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"in.ppm"});
    // Asking for help wins over the arguments that follow: the extra one would otherwise end the
    // run with status 2.
    for (const char* asking : {"--help", "-h"}) {
        const result help = run({asking, "in.ppm", "out.yuv", "extra"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: rgb2ycbcr", 0), 0u) << asking;
    }
    const result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("rgb2ycbcr ", 0), 0u);
}

TEST_F(Command, FaultsEndWithTheirMessageAndLeaveNothingBehind)
{
    const auto rgb = random_bytes(3 * 64, 8);
    write_file(dir / "in.ppm", ppm(8, 8, 255, as_string(rgb)));
    fs::create_directory(dir / "folder");

    // The run starts with descriptor 1 closed. Since the system gives a newly opened file the
    // lowest free number, a file of the run's own could land on 1; the expected error shows that
    // the write met a closed descriptor.
    streams closed;
    closed.input = dir / "in.ppm";
    closed.close_output = true;
    const result no_output = run({"--to", "y4m", "-", "-"}, closed);
    EXPECT_EQ(no_output.status, 1);
    EXPECT_EQ(no_output.err, "rgb2ycbcr: standard output: cannot write: Bad file descriptor\n");

    // Opening a folder for reading succeeds and the first read fails, hence "cannot read" and not
    // "cannot open".
    const result directory = run({"folder", "out.y4m"});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "rgb2ycbcr: folder: cannot read: Is a directory\n");

    // The header promises 64 pixels; the input ends after 40 of them.
    streams shrinking;
    // 40 pixels are 120 bytes and 64 are 192. A pipe has no size to compare with the header
    // beforehand, so the shortage shows once the data runs out.
    shrinking.piped_input = ppm(8, 8, 255, as_string(rgb).substr(0, 3 * 40));
    const result cut_short = run({"-", "out.y4m"}, shrinking);
    EXPECT_EQ(cut_short.status, 1);
    EXPECT_EQ(cut_short.err, "rgb2ycbcr: standard input: truncated pixel data: 120 of 192 bytes\n");

    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "in.ppm"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// Where the system will not start a thread, the stages' first refusal
// ends the run as any failure does: one line, status 1, the earlier output
// as it was.
TEST_F(Command, AThreadThatCannotStartIsOneLineAndStatusOne)
{
    write_file(dir / "in.ppm", ppm(8, 8, 255, as_string(random_bytes(3 * 64, 9))));
    // Not a y4m stream at all, so even a partial write by the failed run would be seen.
    write_file(dir / "out.y4m", "earlier");
    streams s;
    // The macro is a string literal, joined to "exec " at compile time. start() adds "$@" and
    // gives the line to /bin/sh, which exec then replaces, so the status finish() collects comes
    // from that program or from what it runs.
    s.wrapper = "exec " WITHOUT_THREADS;
    const result r = run({"in.ppm", "out.y4m"}, s);
    // The test takes status 77 as word that the limit could not be set up, with the reason on
    // standard error.
    if (r.status == 77)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rgb2ycbcr: in.ppm: cannot start a thread: Resource temporarily unavailable\n");
    EXPECT_EQ(contents(dir / "out.y4m"), "earlier");
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.ppm", "out.y4m"}));
}

// memcheck over conversions of each kind of input, good and bad: no
// errors and no leaks.
TEST_F(Command, MemcheckFindsNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "built with AddressSanitizer, which memcheck cannot run";
#endif
    if (std::system("command -v valgrind > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "valgrind is not installed";
    const auto rgb = random_bytes(3 * 33 * 9, 9);
    write_file(dir / "in.ppm", ppm(33, 9, 255, as_string(rgb), "# comment\n"));
    write_png(dir / "in.png", 33, 9, PNG_COLOR_TYPE_RGB, 8, rgb);
    // 791 of the 891 bytes of pixels: the header is good and the data runs out.
    write_file(dir / "bad.ppm", ppm(33, 9, 255, as_string(rgb).substr(100)));
    // 60 bytes cover the signature and the IHDR chunk, 33 bytes together, and break off in the
    // data after them.
    write_file(dir / "bad.png", contents(dir / "in.png").substr(0, 60));
    // A stream of three forms, the last cut short.
    write_file(dir / "stream",
               contents(dir / "in.ppm") + contents(dir / "in.png") +
                   "P7\nWIDTH 33\nHEIGHT 9\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + as_string(rgb).substr(0, 33 * 9) +
                   contents(dir / "in.ppm").substr(0, 99));
    streams under_memcheck;
    // Any memcheck error turns the exit status into 99, which no run below expects. The leak
    // options make every kind of leak such an error, memory still reachable at the end included.
    under_memcheck.wrapper = "valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all";
    const std::vector<std::pair<std::vector<std::string>, int>> runs = {
        {{"in.ppm", "out.y4m"}, 0},  {{"in.png", "out.yuv"}, 0},  {{"--to", "blocks", "in.ppm", "out.b"}, 0},
        {{"bad.ppm", "out.y4m"}, 1}, {{"bad.png", "out.y4m"}, 1}, {{"--to", "nothing"}, 2},
        {{"stream", "out.y4m"}, 1},
    };
    // The failing runs matter as much as the good ones, since their cleanup takes other paths. The
    // printed standard error holds memcheck's report.
    for (const auto& [args, status] : runs) {
        const result r = run(args, under_memcheck);
        EXPECT_EQ(r.status, status) << ::testing::PrintToString(args) << ": " << r.err;
    }
}

// ffmpeg reads our stream as yuv444p of the right size, and its own
// conversion of the same image is within 2 of ours in every sample.
TEST_F(Command, FfmpegReadsOurStreamAndAgreesWithinTwo)
{
    if (!have("ffmpeg") || !have("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const int width = 64, height = 48;
    const auto rgb = random_bytes(3 * width * height, 7);
    write_file(dir / "in.ppm", ppm(width, height, 255, as_string(rgb)));
    ASSERT_EQ(run({"in.ppm", "ours.y4m"}).status, 0);
    ASSERT_EQ(run({"in.ppm", "ours.yuv"}).status, 0);
    // The folder's name goes into shell commands, so each path below stands in single quotes.
    const std::string d = dir.string();
    ASSERT_EQ(std::system(("ffprobe -v error -show_entries stream=pix_fmt,width,height -of csv=p=0 '" + d +
                           "/ours.y4m' > '" + d + "/probe.txt'")
                              .c_str()),
              0);
    EXPECT_EQ(contents(dir / "probe.txt"), "64,48,yuv444p\n");
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -y -i '" + d + "/in.ppm' -pix_fmt yuv444p -f rawvideo '" + d + "/theirs.yuv'").c_str()),
        0);
    const std::string ours = contents(dir / "ours.yuv"), theirs = contents(dir / "theirs.yuv");
    // Must hold before the loop, which indexes both strings by the length of one. 64 x 48 in three
    // full planes is 9216 bytes.
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0;
    // Each byte goes through uint8_t first, since char may be signed: 130 would read as -126, and
    // its distance from 126 would come out as 252 instead of 4.
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(int(std::uint8_t(ours[i])) - int(std::uint8_t(theirs[i]))));
    EXPECT_LE(worst, 2);
    // Printed on success too, so that a drift within the limit can be noticed.
    std::printf("largest difference from ffmpeg: %d\n", worst);
}

} // namespace command_tests

namespace command_tests {

// Every chroma, at a size odd both ways: ffprobe reads each y4m as its
// format at the picture's size, ffmpeg decodes it to our .yuv's bytes, the
// .yuv holds the model's planes at their sizes, and NV12 is I420
// interleaved.
TEST_F(Command, FfmpegReadsEveryChromaAsTheModelsPlanes)
{
    if (!have("ffmpeg") || !have("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";
    // Both sides leave one pixel over when halved, and the chroma planes round up: 17 x 17 for 422
    // and 17 x 9 for 420. A 420 picture is then 561 + 2 * 153 = 867 bytes.
    const int width = 33, height = 17;
    const auto rgb = random_bytes(3 * width * height, 9);
    write_file(dir / "in.ppm", ppm(width, height, 255, as_string(rgb)));
    const std::string d = dir.string();
    // `across` and `down` are how many pixels share a chroma sample each way; 2 and 1 halve the
    // width alone.
    struct chroma_case {
        const char* chroma;
        const char* pix_fmt;
        int across, down;
    };
    for (const chroma_case& c : {chroma_case{"444", "yuv444p", 1, 1}, chroma_case{"422", "yuv422p", 2, 1},
                                 chroma_case{"420", "yuv420p", 2, 2}}) {
        SCOPED_TRACE(c.chroma);
        ASSERT_EQ(run({"--chroma", c.chroma, "in.ppm", "ours.y4m"}).status, 0);
        ASSERT_EQ(run({"--chroma", c.chroma, "in.ppm", "ours.yuv"}).status, 0);
        ASSERT_EQ(std::system(("ffprobe -v error -show_entries stream=pix_fmt,width,height -of csv=p=0 '" + d +
                               "/ours.y4m' > '" + d + "/probe.txt'")
                                  .c_str()),
                  0);
        EXPECT_EQ(contents(dir / "probe.txt"), "33,17," + std::string(c.pix_fmt) + "\n");
        // No pixel format is asked for, so ffmpeg keeps the one the stream declares and the
        // decoded bytes can be compared exactly.
        ASSERT_EQ(
            std::system(("ffmpeg -v error -y -i '" + d + "/ours.y4m' -f rawvideo '" + d + "/decoded.yuv'").c_str()), 0);
        // The reference planes are computed from the RGB without the command, then joined in the
        // order Y, Cb, Cr that the .yuv uses.
        const subsampled_planes model = subsampled_model(rgb.data(), width, height, 3 * width, c.across, c.down);
        std::string planes(model.y.begin(), model.y.end());
        planes.append(model.cb.begin(), model.cb.end());
        planes.append(model.cr.begin(), model.cr.end());
        EXPECT_EQ(contents(dir / "ours.yuv"), planes);
        EXPECT_EQ(contents(dir / "decoded.yuv"), planes);
    }
    ASSERT_EQ(run({"--to", "nv12", "in.ppm", "ours.nv12"}).status, 0);
    // Raw NV12 has no header, so the format and size have to be told to ffmpeg. Turning it into
    // yuv420p just separates the interleaved chroma again.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 33x17 -i '" + d +
                           "/ours.nv12' -f rawvideo -pix_fmt yuv420p '" + d + "/from_nv12.yuv'")
                              .c_str()),
              0);
    // ours.yuv is the one left by the loop's last round, so 420 has to stay the last case in that
    // list.
    EXPECT_EQ(contents(dir / "from_nv12.yuv"), contents(dir / "ours.yuv"));
}

// Encoded as docs/command.md shows, the file carries BT.601 limited range.
TEST_F(Command, FfmpegTagsTheEncodedFileAsTheDocsShow)
{
    if (!have("ffmpeg") || !have("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";
    write_file(dir / "in.ppm", ppm(32, 16, 255, as_string(random_bytes(3 * 32 * 16, 10))));
    ASSERT_EQ(run({"--chroma", "420", "in.ppm", "photo.y4m"}).status, 0);
    const std::string d = dir.string();
    // The options write the tags into the file, as our samples are already in that form. ffv1 is
    // lossless, and -y lets ffmpeg overwrite without asking.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + d +
                           "/photo.y4m' -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m "
                           "-color_range tv -c:v ffv1 '" +
                           d + "/photo.mkv'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffprobe -v error -show_entries stream=pix_fmt,color_range,color_space,color_transfer,"
                           "color_primaries -of csv=p=0 '" +
                           d + "/photo.mkv' > '" + d + "/tags.txt'")
                              .c_str()),
              0);
    // The fields are the pixel format, the range, the matrix, the transfer and the primaries; "tv"
    // is ffmpeg's name for limited range.
    EXPECT_EQ(contents(dir / "tags.txt"), "yuv420p,tv,smpte170m,smpte170m,smpte170m\n");
}

} // namespace command_tests
