// The command's inputs: every Netpbm form, JPEG, streams of frames of any
// of them, and the pipelines into and out of ffmpeg.
#include "command_support.h"

#if defined(HAVE_LIBJPEG)
#include <jpeglib.h>
#endif

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace command_tests {

// 8-bit samples scaled to `maxval` and back as Netpbm rounds, so that a
// fixture and its expected RGB agree.
std::uint64_t to_maxval(std::uint8_t v, int maxval) { return (std::uint64_t{v} * maxval + 127) / 255; }
std::uint8_t from_maxval(std::uint64_t v, int maxval)
{
    return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
}

std::string samples_at(const std::vector<std::uint8_t>& values, int maxval)
{
    std::string out;
    for (std::uint8_t v : values) {
        const std::uint64_t s = to_maxval(v, maxval);
        if (maxval > 255)
            out += static_cast<char>(s >> 8);
        out += static_cast<char>(s & 0xFF);
    }
    return out;
}

// A Netpbm image of `channels` samples a pixel, and the 8-bit RGB that the
// command must read from it.
struct netpbm_case {
    const char* name;
    int channels, maxval;
    std::string header; // up to and with the byte before the samples
};

TEST_F(Command, NetpbmFormsMatchTheRgbTheyHold)
{
    const int width = 19, height = 3;
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    const auto pam = [&](int depth, int maxval, const std::string& tuple) {
        return "P7\n# a comment\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
            std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\n" +
            (tuple.empty() ? "" : "TUPLTYPE " + tuple + "\n") + "ENDHDR\n";
    };
    const netpbm_case cases[] = {
        {"PGM", 1, 255, "P5\n" + size + "\n255\n"},
        {"PGM, 16-bit", 1, 1000, "P5 " + size + " 1000\n"},
        {"PPM, maxval 7", 3, 7, "P6\n" + size + "\n7\n"},
        {"PAM RGB", 3, 255, pam(3, 255, "RGB")},
        {"PAM RGB_ALPHA", 4, 255, pam(4, 255, "RGB_ALPHA")},
        {"PAM RGB_ALPHA, 16-bit", 4, 65535, pam(4, 65535, "RGB_ALPHA")},
        {"PAM GRAYSCALE", 1, 100, pam(1, 100, "GRAYSCALE")},
        {"PAM GRAYSCALE_ALPHA", 2, 255, pam(2, 255, "GRAYSCALE_ALPHA")},
        {"PAM without a tuple type", 3, 300, pam(3, 300, "")},
    };
    for (const netpbm_case& t : cases) {
        const auto values = random_bytes(std::size_t(t.channels) * width * height, t.channels * 7 + t.maxval);
        std::vector<std::uint8_t> rgb;
        for (int p = 0; p < width * height; ++p) {
            const std::uint8_t* v = values.data() + p * t.channels;
            for (int k = 0; k < 3; ++k)
                rgb.push_back(from_maxval(to_maxval(v[t.channels >= 3 ? k : 0], t.maxval), t.maxval));
        }
        write_file(dir / "in", t.header + samples_at(values, t.maxval));
        const result r = run({"in", "out.yuv"});
        ASSERT_EQ(r.status, 0) << t.name << ": " << r.err;
        EXPECT_EQ(contents(dir / "out.yuv"), planar(rgb)) << t.name;
    }
}

// A comment counts as whitespace wherever it stands, right after a number
// too, as Netpbm's own reader takes it.
TEST_F(Command, CommentsCountAsWhitespace)
{
    const std::string pixels = "abcdef";
    const std::pair<std::string, const char*> cases[] = {
        {"P6\n2#c\n1\n255\n", "W2 H1"},
        {"P6\n1#1 255 \n2 255\n", "W1 H2"},
        {"P6 2 1 255#a comment ends the header\n", "W2 H1"},
    };
    for (const auto& [header, size] : cases) {
        write_file(dir / "in.ppm", header + pixels);
        const result r = run({"in.ppm", "out.y4m"});
        ASSERT_EQ(r.status, 0) << header << ": " << r.err;
        EXPECT_EQ(contents(dir / "out.y4m").rfind(std::string("YUV4MPEG2 ") + size + " ", 0), 0u) << header;
    }
}

#if defined(HAVE_LIBJPEG)
// A JPEG written with libjpeg: 1 (grey), 3 (RGB) or 4 (CMYK) components,
// `setup` choosing the scans.
std::string jpeg_with(int width, int height, int components, const std::vector<std::uint8_t>& samples,
                      const std::function<void(jpeg_compress_struct&)>& setup)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &memory, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    setup(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<std::uint8_t*>(samples.data()) + std::size_t(components) * width * cinfo.next_scanline;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(memory), size);
    std::free(memory);
    return bytes;
}

std::string jpeg(int width, int height, int components, const std::vector<std::uint8_t>& samples, bool progressive)
{
    return jpeg_with(width, height, components, samples, [progressive](jpeg_compress_struct& cinfo) {
        if (progressive)
            jpeg_simple_progression(&cinfo);
    });
}

std::string arithmetic_jpeg(int width, int height, const std::vector<std::uint8_t>& rgb, bool progressive)
{
    return jpeg_with(width, height, 3, rgb, [progressive](jpeg_compress_struct& cinfo) {
        if (progressive)
            jpeg_simple_progression(&cinfo);
        cinfo.arith_code = TRUE;
    });
}

std::string restart_jpeg(int width, int height, const std::vector<std::uint8_t>& rgb)
{
    return jpeg_with(width, height, 3, rgb, [](jpeg_compress_struct& cinfo) { cinfo.restart_in_rows = 1; });
}

// What libjpeg decodes from a JPEG, as 8-bit RGB.
std::vector<std::uint8_t> decoded(const std::string& bytes)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    std::vector<std::uint8_t> rgb(3 * std::size_t(cinfo.output_width) * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb.data() + 3 * std::size_t(cinfo.output_width) * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

TEST_F(Command, JpegFormsGiveThePixelsAsStored)
{
    const int width = 37, height = 21;
    const auto colour = random_bytes(3 * width * height, 21), grey = random_bytes(width * height, 22);
    const std::pair<const char*, std::string> cases[] = {
        {"baseline", jpeg(width, height, 3, colour, false)},
        {"progressive", jpeg(width, height, 3, colour, true)},
        {"grey", jpeg(width, height, 1, grey, false)},
        {"grey, progressive", jpeg(width, height, 1, grey, true)},
        {"arithmetic", arithmetic_jpeg(width, height, colour, false)},
        {"arithmetic, progressive", arithmetic_jpeg(width, height, colour, true)},
    };
    for (const auto& [name, bytes] : cases) {
        write_file(dir / "in.jpg", bytes);
        const result r = run({"in.jpg", "out.yuv"});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(contents(dir / "out.yuv"), planar(decoded(bytes))) << name;
    }
    // JPEGs of many reads of the input each, one after another on a pipe.
    const auto noise = random_bytes(3 * 640 * 480, 24);
    const std::string first = jpeg(640, 480, 3, noise, false), second = jpeg(640, 480, 3, noise, true);
    ASSERT_GT(first.size(), std::size_t{3} << 16);
    running piped = start({"-", "out.yuv"}, {}, true);
    ASSERT_TRUE(feed(piped, first + second));
    const result stream = finish(piped);
    ASSERT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(contents(dir / "out.yuv"), planar(decoded(first)) + planar(decoded(second)));
    write_file(dir / "in.jpg", jpeg(8, 8, 4, random_bytes(4 * 64, 23), false));
    const result cmyk = run({"in.jpg", "out.yuv"});
    EXPECT_EQ(cmyk.status, 1);
    EXPECT_EQ(cmyk.err, "rgb2ycbcr: in.jpg: CMYK JPEG images are not supported\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.jpg", "out.yuv"}));
}

// A progressive JPEG of 400 scans, each coefficient of each component in
// two of its own, a consistent progression that libjpeg decodes without a
// warning: the decoder stops at its limit of scans rather than spin, in
// little memory.
std::string jpeg_of_many_scans()
{
    std::vector<jpeg_scan_info> script;
    for (int c = 0; c < 3; ++c)
        script.push_back({1, {c}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            script.push_back({1, {c}, k, k, 0, 1});
            script.push_back({1, {c}, k, k, 1, 0});
        }
    return jpeg_with(16, 16, 3, random_bytes(3 * 256, 24), [&](jpeg_compress_struct& cinfo) {
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    });
}

TEST_F(Command, AJpegOfMoreScansThanTheLimitIsRefused)
{
    const std::string hostile = jpeg_of_many_scans();
    write_file(dir / "scans.jpg", hostile);
    const result r = run({"scans.jpg", "out.yuv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rgb2ycbcr: scans.jpg: broken JPEG: more than 256 scans\n");
    EXPECT_LT(r.max_rss_kb, 64 * 1024) << "KiB";
    EXPECT_EQ(entries(), std::vector<std::string>{"scans.jpg"});
}
#endif

// The same 8x4 picture in each format the build reads, one after another:
// every frame is converted, in order, under one y4m header.
TEST_F(Command, AStreamOfEveryFormatGivesEveryFrame)
{
    const int width = 8, height = 4, pixels = width * height;
    std::vector<std::vector<std::uint8_t>> frames;
    std::string stream;
    const auto add = [&](const std::vector<std::uint8_t>& rgb, const std::string& bytes) {
        frames.push_back(rgb);
        stream += bytes;
    };
    const auto rgb = random_bytes(3 * pixels, 31);
    add(rgb, ppm(width, height, 255, as_string(rgb)));
    const auto grey = random_bytes(pixels, 32);
    std::vector<std::uint8_t> grey_rgb;
    for (std::uint8_t g : grey)
        grey_rgb.insert(grey_rgb.end(), {g, g, g});
    add(grey_rgb, "P5 8 4 255\n" + as_string(grey));
    add(rgb, "P7\nWIDTH 8\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + as_string(rgb));
    write_png(dir / "frame.png", width, height, PNG_COLOR_TYPE_RGB, 8, rgb);
    add(rgb, contents(dir / "frame.png"));
#if defined(HAVE_LIBJPEG)
    const std::string jpg = jpeg(width, height, 3, rgb, true);
    add(decoded(jpg), jpg);
#endif
    add(rgb, ppm(width, height, 255, as_string(rgb)));

    streams piped;
    piped.piped_input = stream;
    const result r = run({"--rate", "30000:1001", "-", "out.y4m"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = "YUV4MPEG2 W8 H4 F30000:1001 Ip A1:1 C444 XCOLORRANGE=LIMITED\n";
    for (const auto& frame : frames)
        want += "FRAME\n" + planar(frame);
    EXPECT_EQ(contents(dir / "out.y4m"), want);

    write_file(dir / "in", stream);
    ASSERT_EQ(run({"in", "out.blocks"}).status, 0);
    std::string all_blocks;
    for (const auto& frame : frames)
        all_blocks += blocks(frame);
    EXPECT_EQ(contents(dir / "out.blocks"), all_blocks);
}

// A stream that goes wrong after its first frame: a file output is left as
// it was; on standard output the frames before stay written, and the
// message names the frame where it stopped.
TEST_F(Command, AStreamThatGoesWrongNamesTheFrame)
{
    const auto rgb = random_bytes(3 * 8, 41);
    const std::string frame = ppm(4, 2, 255, as_string(rgb));
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> options;
        std::string message;
        int good_frames;
    };
    const Case cases[] = {
        {"another size",
         frame + frame + ppm(2, 2, 255, as_string(rgb).substr(0, 12)),
         {},
         "frame 3 is 2x2, the stream is 4x2",
         2},
        {"a partial last frame",
         frame + frame.substr(0, frame.size() - 5),
         {},
         "frame 2: truncated pixel data: 19 of 24 bytes",
         1},
        {"bytes after the last image", frame + "\n", {}, "frame 2: not a PPM, PGM, PAM, PNG or JPEG image", 1},
        {"raw, a partial last frame",
         as_string(rgb) + as_string(rgb).substr(0, 10),
         {"--size", "4x2"},
         "frame 2: truncated pixel data: 10 of 24 bytes",
         1},
    };
    write_file(dir / "out.y4m", "an earlier output");
    for (const Case& t : cases) {
        std::vector<std::string> args = t.options;
        args.insert(args.end(), {"--to", "yuv", "-", "-"});
        streams piped;
        piped.piped_input = t.stream;
        const result to_pipe = run(args, piped);
        EXPECT_EQ(to_pipe.status, 1) << t.name;
        EXPECT_EQ(to_pipe.err, "rgb2ycbcr: standard input: " + t.message + "\n") << t.name;
        std::string written;
        for (int k = 0; k < t.good_frames; ++k)
            written += planar(rgb);
        EXPECT_EQ(to_pipe.out, written) << t.name;

        args = t.options;
        args.insert(args.end(), {"-", "out.y4m"});
        const result to_file = run(args, piped);
        EXPECT_EQ(to_file.status, 1) << t.name;
        EXPECT_EQ(contents(dir / "out.y4m"), "an earlier output") << t.name;
        EXPECT_EQ(entries(), std::vector<std::string>{"out.y4m"}) << t.name;
    }
}

// The command converts a large frame with threads by default; the bytes are
// those of one thread.
TEST_F(Command, ThreadsGiveTheBytesOfOne)
{
    const int width = 1280, height = 1000; // enough for two threads' runs
    write_file(dir / "in.ppm", ppm(width, height, 255, as_string(random_bytes(3 * width * height, 45))));
    ASSERT_EQ(run({"--threads", "1", "in.ppm", "one.yuv"}).status, 0);
    for (const char* threads : {"0", "2", "9"}) {
        ASSERT_EQ(run({"--threads", threads, "--to", "yuv", "in.ppm", "more"}).status, 0) << threads;
        EXPECT_TRUE(contents(dir / "more") == contents(dir / "one.yuv")) << threads << " threads";
    }
    ASSERT_EQ(run({"--to", "blocks", "in.ppm", "default"}).status, 0);
    ASSERT_EQ(run({"--threads=1", "--to", "blocks", "in.ppm", "one"}).status, 0);
    EXPECT_TRUE(contents(dir / "default") == contents(dir / "one"));
    EXPECT_EQ(run({"--threads", "many", "in.ppm", "x.yuv"}).status, 2);
}

// Raw input holds any whole number of frames.
TEST_F(Command, RawInputHoldsFrameAfterFrame)
{
    const auto rgb = random_bytes(3 * 5 * 3 * 4, 42);
    write_file(dir / "in.rgb", as_string(rgb));
    ASSERT_EQ(run({"--size", "5x3", "in.rgb", "out.yuv"}).status, 0);
    std::string want;
    for (int k = 0; k < 4; ++k)
        want += planar({rgb.begin() + 45 * k, rgb.begin() + 45 * (k + 1)});
    EXPECT_EQ(contents(dir / "out.yuv"), want);
}

// A file of /proc reports a size of 0 whatever it holds, and one read
// brings 64 KiB of it: the command's own environment, padded by a variable
// to a frame of more than one read, converts as the same bytes from a
// regular file do.
TEST_F(Command, AFileThatReportsNoSizeIsReadToItsEnd)
{
    std::string held;
    for (char** e = environ; *e; ++e)
        held += std::string(*e) + '\0';
    const std::size_t width = 64, row = 3 * width, height = (held.size() + 70000 + row - 1) / row;
    std::string pad = "RGB2YCBCR_TEST_PAD=";
    for (std::size_t i = 0, value = height * row - held.size() - pad.size() - 1; i < value; ++i)
        pad += static_cast<char>(1 + i % 255);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    streams padded;
    padded.environment = {pad};
    const result r = run({"--size", size, "/proc/self/environ", "proc.yuv"}, padded);
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir / "in.rgb", held + pad + '\0');
    ASSERT_EQ(run({"--size", size, "in.rgb", "file.yuv"}).status, 0);
    EXPECT_TRUE(contents(dir / "proc.yuv") == contents(dir / "file.yuv"));
}

// Memory does not grow with the stream: 300 frames hold no more than one
// frame does, give or take a few frames.
TEST_F(Command, MemoryStaysBoundedOverALongStream)
{
    const int width = 640, height = 480;
    const std::string frame = as_string(random_bytes(3 * width * height, 43));
    // A private null device where the test may make one, a file otherwise.
    const bool null_device = ::mknod((dir / "sink").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::vector<std::string> args = {"--size", "640x480", "--to", "yuv", "-", null_device ? "sink" : "sink.yuv"};
    const auto rss_of = [&](int frames) {
        running r = start(args, {}, true);
        for (int k = 0; k < frames; ++k)
            EXPECT_TRUE(feed(r, frame)) << "frame " << k;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last frames converted
        const long peak = peak_rss_kb(r);
        const result done = finish(r);
        EXPECT_EQ(done.status, 0) << done.err;
        return peak;
    };
    const long one = rss_of(1), many = rss_of(300);
    std::printf("peak RSS: %ld KiB for 1 frame of 640x480, %ld KiB for 300\n", one, many);
    EXPECT_GT(one, 0) << "no peak read from /proc";
    EXPECT_LT(many, one + 4 * 3 * width * height / 1024) << "KiB";
}

// Each frame is out before the next is read: a pipeline is not held up
// until its input ends.
TEST_F(Command, EachFrameReachesTheOutputBeforeTheNextIsRead)
{
    const std::string frame = ppm(16, 16, 255, as_string(random_bytes(3 * 256, 44)));
    running r = start({"--to", "blocks", "-", "-"}, {}, true);
    ASSERT_TRUE(feed(r, frame));
    EXPECT_EQ(output_size_once(3 * 256), 3u * 256) << "the first frame, with the input still open";
    ASSERT_TRUE(feed(r, frame));
    const result done = finish(r);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out.size(), 2u * 3 * 256);
}

// A pipe at its default 64 KiB moves a frame in many small pieces; the
// command widens the pipes it reads and writes to 1 MiB (shown here on
// its input).
TEST_F(Command, WidensThePipesItReadsAndWrites)
{
    const std::string frame = ppm(16, 16, 255, as_string(random_bytes(3 * 256, 45)));
    running r = start({"--to", "blocks", "-", "-"}, {}, true);
    ASSERT_TRUE(feed(r, frame));
    output_size_once(3 * 256); // by then the command has long set up its input
    EXPECT_EQ(::fcntl(r.input, F_GETPIPE_SZ), 1 << 20);
    const result done = finish(r);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, blocks(random_bytes(3 * 256, 45)));
}

// ffmpeg's frames in, through a pipe: 30 frames of its test pattern as PPM
// and as PNG through image2pipe, and as raw rgb24.  ffprobe counts 30
// frames in our y4m, each within 2 of ffmpeg's own conversion, and ffmpeg
// decodes our y4m from a pipe.
TEST_F(Command, FfmpegPipelinesInAndOut)
{
    if (!have("ffmpeg") || !have("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string d = "'" + dir.string() + "'", command = std::string("'") + RGB2YCBCR_COMMAND + "'";
    const std::string source = "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30";
    const auto sh = [&](const std::string& line) { return std::system(("cd " + d + " && " + line).c_str()); };
    ASSERT_EQ(sh(source + " -pix_fmt yuv444p -f rawvideo theirs.yuv"), 0);
    const std::string theirs = contents(dir / "theirs.yuv");
    const std::pair<const char*, std::string> pipelines[] = {
        {"PPM", source + " -f image2pipe -vcodec ppm - | " + command + " - ours.y4m"},
        {"PNG", source + " -f image2pipe -vcodec png - | " + command + " - ours.y4m"},
        {"raw", source + " -f rawvideo -pix_fmt rgb24 - | " + command + " --size 320x240 - ours.y4m"},
    };
    for (const auto& [name, line] : pipelines) {
        ASSERT_EQ(sh(line), 0) << name;
        ASSERT_EQ(sh("ffprobe -v error -count_frames -show_entries stream=nb_read_frames,pix_fmt -of csv=p=0 "
                     "ours.y4m > probe.txt"),
                  0)
            << name;
        EXPECT_EQ(contents(dir / "probe.txt"), "yuv444p,30\n") << name;
        ASSERT_EQ(sh("ffmpeg -v error -y -i ours.y4m -f rawvideo ours.yuv"), 0) << name;
        const std::string ours = contents(dir / "ours.yuv");
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(int(std::uint8_t(ours[i])) - int(std::uint8_t(theirs[i]))));
        EXPECT_LE(worst, 2) << name;
    }
    EXPECT_EQ(sh(source + " -f rawvideo -pix_fmt rgb24 - | " + command +
                 " --size 320x240 --to y4m - - | ffmpeg -v error -f yuv4mpegpipe -i - -f rawvideo piped.yuv"),
              0);
    EXPECT_EQ(fs::file_size(dir / "piped.yuv"), theirs.size());
}

} // namespace command_tests
