// Inputs made to mislead: corrupt and short compressed data, headers that
// declare more than their data holds, outputs that are the input, and
// text from files that would reach the terminal.
#include "command_support.h"

#include <zlib.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace command_tests {

#if defined(HAVE_LIBJPEG)
// The offset of the first entropy-coded byte after the last SOS segment.
std::size_t last_scan_data(const std::string& jpeg_bytes)
{
    const std::size_t sos = jpeg_bytes.rfind(std::string("\xFF\xDA", 2));
    return sos + 2 +
        (static_cast<unsigned char>(jpeg_bytes[sos + 2]) << 8 | static_cast<unsigned char>(jpeg_bytes[sos + 3]));
}

// The same JPEG with its frame header declaring another size.
std::string declaring(std::string bytes, int width, int height)
{
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == '\xFF' && bytes[i + 1] >= '\xC0' && bytes[i + 1] <= '\xCA' && bytes[i + 1] != '\xC4' &&
            bytes[i + 1] != '\xC8') { // SOF0 to SOF10, not DHT or JPG
            bytes[i + 5] = static_cast<char>(height >> 8), bytes[i + 6] = static_cast<char>(height);
            bytes[i + 7] = static_cast<char>(width >> 8), bytes[i + 8] = static_cast<char>(width);
            return bytes;
        }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

// Corrupt entropy-coded data, which libjpeg fills in with grey and reports
// only as a warning, is an error like any other bad input: one line,
// status 1, the earlier output as it was.
TEST_F(Command, CorruptJpegDataIsAnError)
{
    const std::string good = jpeg(37, 21, 3, random_bytes(3 * 37 * 21, 81), false);
    const std::size_t data = last_scan_data(good);
    std::string garbled = good;
    for (std::size_t i = data; i < data + 40; ++i)
        garbled[i] = '\xFE'; // runs of ones: no Huffman code of the tables
    const std::pair<const char*, std::string> cases[] = {
        {"scan cut to 10 bytes", good.substr(0, data + 10) + "\xFF\xD9"},
        {"bad Huffman codes", garbled},
        {"scan cut, progressive",
         [] {
             const std::string p = jpeg(37, 21, 3, random_bytes(3 * 37 * 21, 82), true);
             const std::size_t first = p.find(std::string("\xFF\xDA", 2));
             return p.substr(0, first + 14) + "\xFF\xD9";
         }()},
    };
    for (const auto& [name, bytes] : cases) {
        write_file(dir / "in.jpg", bytes);
        write_file(dir / "out.yuv", "an earlier output");
        const result r = run({"in.jpg", "out.yuv"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err.rfind("rgb2ycbcr: in.jpg: broken JPEG: ", 0), 0u) << name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
        EXPECT_EQ(contents(dir / "out.yuv"), "an earlier output") << name;
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.jpg", "out.yuv"})) << name;
    }
}

// Bytes that libjpeg skips with a warning, between the header's segments
// or zeros after a scan (padding that some cameras and editors write
// before a marker), leave every pixel as coded: the image is converted as
// it is without them.  Other bytes after a scan, or a restart marker out of
// its place, mean blocks lost, and are refused.
TEST_F(Command, JpegWarningsThatLeaveThePixelsWholeAreAccepted)
{
    const auto rgb = random_bytes(3 * 37 * 21, 93);
    const std::string baseline = jpeg(37, 21, 3, rgb, false), progressive = jpeg(37, 21, 3, rgb, true);
    const auto before = [](const std::string& bytes, const char* marker, std::size_t nth, const std::string& pad) {
        std::size_t at = 0;
        for (std::size_t k = 0; k <= nth; ++k)
            at = bytes.find(std::string(marker, 2), at + (k > 0 ? 2 : 0));
        EXPECT_NE(at, std::string::npos) << "no such marker";
        return std::string(bytes).insert(at, pad);
    };
    const std::string two_zeros("\0\0", 2);
    struct Case {
        const char* name;
        std::string bytes, original;
    };
    const Case cases[] = {
        {"two bytes before DQT", before(baseline, "\xFF\xDB", 0, two_zeros), baseline},
        {"two bytes before SOS", before(baseline, "\xFF\xDA", 0, "\x01\x02"), baseline},
        {"two bytes before EOI", before(baseline, "\xFF\xD9", 0, two_zeros), baseline},
        {"fill bytes before SOF", before(baseline, "\xFF\xC0", 0, "\xFF\xFF\xFF"), baseline},
        {"two bytes between scans", before(progressive, "\xFF\xDA", 2, two_zeros), progressive},
        {"zeros across reads before EOI", before(baseline, "\xFF\xD9", 0, std::string(300000, '\0')), baseline},
    };
    for (const Case& t : cases) {
        write_file(dir / "in.jpg", t.bytes);
        const result r = run({"in.jpg", "out.yuv"});
        EXPECT_EQ(r.status, 0) << t.name << ": " << r.err;
        EXPECT_EQ(contents(dir / "out.yuv"), planar(decoded(t.original))) << t.name;
    }

    // Other bytes after a scan are what is left of data that decoded
    // short, as corrupt data does.
    write_file(dir / "in.jpg", before(baseline, "\xFF\xD9", 0, std::string(40, '\x55')));
    const result leftover = run({"in.jpg", "out.yuv"});
    EXPECT_EQ(leftover.status, 1);
    // libjpeg counts those it had not yet read for its bits.
    EXPECT_EQ(leftover.err.rfind("rgb2ycbcr: in.jpg: broken JPEG: Corrupt JPEG data: ", 0), 0u) << leftover.err;
    EXPECT_TRUE(leftover.err.ends_with(" extraneous bytes before marker 0xd9\n")) << leftover.err;

    std::string resync = restart_jpeg(37, 21, rgb);
    const std::size_t rst0 = resync.find("\xFF\xD0");
    ASSERT_NE(rst0, std::string::npos);
    resync[rst0 + 1] = '\xD3';
    write_file(dir / "in.jpg", resync);
    write_file(dir / "out.yuv", "an earlier output");
    const result r = run({"in.jpg", "out.yuv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rgb2ycbcr: in.jpg: broken JPEG: Corrupt JPEG data: found marker 0xd3 instead of RST0\n");
    EXPECT_EQ(contents(dir / "out.yuv"), "an earlier output");
}

// Headers that declare far more blocks than their few hundred bytes can
// code are refused before the pixels, or libjpeg's coefficients, are
// allocated.
TEST_F(Command, AJpegTooShortForItsBlocksIsRefusedInLittleMemory)
{
    const auto flat = random_bytes(3 * 16 * 16, 83);
    const std::string progressive = jpeg(16, 16, 3, flat, true);
    std::string many_scans = declaring(progressive, 16384, 16384);
    const std::string last = many_scans.substr(many_scans.rfind(std::string("\xFF\xDA", 2)));
    many_scans.resize(many_scans.size() - 2);
    for (int k = 0; k < 240; ++k)
        many_scans += last.substr(0, last.size() - 2);
    many_scans += "\xFF\xD9";
    const std::pair<const char*, std::string> cases[] = {
        {"baseline, 43536x20564", declaring(jpeg(16, 16, 3, flat, false), 43536, 20564)},
        {"progressive, 32768x32768", declaring(progressive, 32768, 32768)},
        {"progressive, 16384x16384, 250 scans", many_scans},
        {"grey, 65000x16000", declaring(jpeg(16, 16, 1, random_bytes(256, 84), false), 65000, 16000)},
        // Arithmetic coding has no floor of a bit a block, but a progressive
        // image's coefficients are held whole: 64 MiB of them at most beyond
        // that floor.
        {"arithmetic, progressive, 32768x32768", declaring(arithmetic_jpeg(16, 16, flat, true), 32768, 32768)},
    };
    // A run's peak as wait4 reports it begins at what this process held
    // when it started the run: a run that does nothing shows that floor.
    const long floor = run({"--version"}).max_rss_kb;
    for (const auto& [name, bytes] : cases) {
        write_file(dir / "in.jpg", bytes);
        const result r = run({"--max-pixels", "0", "in.jpg", "out.yuv"}); // the floor of bits, not the limit
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("bytes cannot hold the"), std::string::npos) << name << ": " << r.err;
        EXPECT_LT(r.max_rss_kb, floor + 64 * 1024) << name << ", KiB";
        EXPECT_EQ(entries(), std::vector<std::string>{"in.jpg"}) << name;
    }
}
#endif

} // namespace command_tests

namespace command_tests {

// Standard output opened on the input, for reading and writing or for
// appending, would overwrite it or feed on its own output; a device that
// is the input by another name would be rewritten in place.
TEST_F(Command, AnOutputThatIsTheInputIsRefusedByAnyRoute)
{
    const std::string original = ppm(2, 2, 255, as_string(random_bytes(12, 85)));
    write_file(dir / "in.ppm", original);
    write_file(dir / "raw.rgb", as_string(random_bytes(12, 86)));
    const std::string raw = contents(dir / "raw.rgb");
    struct Case {
        const char* name;
        std::string wrapper;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"read and write", "exec 1<>in.ppm; exec", {"--to", "yuv", "in.ppm", "-"}},
        {"append", "exec 1>>raw.rgb; exec", {"--size", "2x2", "--to", "yuv", "raw.rgb", "-"}},
        {"both standard streams", "exec <in.ppm 1<>in.ppm; exec", {"--to", "yuv", "-", "-"}},
    };
    for (const Case& t : cases) {
        streams s;
        s.wrapper = t.wrapper;
        const result r = run(t.args, s);
        EXPECT_EQ(r.status, 1) << t.name;
        EXPECT_EQ(r.err, "rgb2ycbcr: standard output: is the input file\n") << t.name;
    }
    EXPECT_EQ(contents(dir / "in.ppm"), original);
    EXPECT_EQ(contents(dir / "raw.rgb"), raw);

    if (::mknod((dir / "a.dev").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0 ||
        ::mknod((dir / "b.dev").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (needs root)";
    const result named = run({"--size", "2x2", "--to", "yuv", "a.dev", "b.dev"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "rgb2ycbcr: b.dev: is the input device\n");
    streams device;
    device.wrapper = "exec <a.dev >b.dev; exec";
    const result standard = run({"--size", "2x2", "--to", "yuv", "-", "-"}, device);
    EXPECT_EQ(standard.status, 1);
    EXPECT_EQ(standard.err, "rgb2ycbcr: standard output: is the input file\n");
}

// A FIFO that is both the input and the output would feed the command its
// own output without end: refused by name and as either standard stream,
// as a file is.  A socket that is both standard streams, as a server that
// hands a connection to the command makes it, is no loop and is used.
TEST_F(Command, TheSameFifoAsInputAndOutputIsRefused)
{
    ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string wrapper;
        std::vector<std::string> args;
        std::string err;
    };
    // A descriptor open for reading and writing keeps a writer on the FIFO,
    // so that opening it to read does not wait.
    const Case cases[] = {
        {"by name",
         "exec 3<>p; exec",
         {"--size", "53x37", "--to", "yuv", "p", "p"},
         "rgb2ycbcr: p: is the input file\n"},
        {"input on standard input",
         "exec 3<>p <p; exec",
         {"--size", "53x37", "--to", "yuv", "-", "p"},
         "rgb2ycbcr: p: is the input file\n"},
        {"output on standard output",
         "exec 1<>p; exec",
         {"--size", "53x37", "--to", "yuv", "p", "-"},
         "rgb2ycbcr: standard output: is the input file\n"},
        {"both standard streams",
         "exec 1<>p <p; exec",
         {"--size", "53x37", "--to", "yuv", "-", "-"},
         "rgb2ycbcr: standard output: is the input file\n"},
    };
    for (const Case& t : cases) {
        streams s;
        s.wrapper = t.wrapper;
        const result r = run(t.args, s);
        EXPECT_EQ(r.status, 1) << t.name;
        EXPECT_EQ(r.err, t.err) << t.name;
    }

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const auto rgb = random_bytes(12, 92);
    const std::string frame = ppm(2, 2, 255, as_string(rgb));
    ASSERT_EQ(::write(ends[0], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ::shutdown(ends[0], SHUT_WR);
    streams socket;
    socket.input_fd = socket.output_fd = ends[1];
    const result r = run({"--to", "yuv", "-", "-"}, socket);
    ::close(ends[1]);
    EXPECT_EQ(r.status, 0) << r.err;
    char got[64];
    const ssize_t size = ::read(ends[0], got, sizeof got);
    ::close(ends[0]);
    EXPECT_EQ(std::string(got, size > 0 ? static_cast<std::size_t>(size) : 0), planar(rgb));
}

// Under a working folder deeper than PATH_MAX, where realpath fails, a
// symbolic link is still written through and stays a link.
TEST_F(Command, ALinkStaysALinkUnderADeepFolder)
{
    const auto rgb = random_bytes(12, 87);
    write_file(dir / "in.ppm", ppm(2, 2, 255, as_string(rgb)));
    // bash, whose cd goes on where the folder's name passes PATH_MAX.
    write_file(dir / "deep.sh", R"(top=$PWD; d=$(printf 'd%.0s' $(seq 200))
for i in $(seq 25); do mkdir $d && cd $d || exit 9; done 2>/dev/null
printf earlier > target.yuv && ln -s target.yuv out.yuv || exit 9
"$@"; s=$?
{ [ -L out.yuv ] && echo link; wc -c < target.yuv; ls -A | wc -l; } > "$top/deep.txt"
cd "$top" && rm -rf $d; exit $s
)");
    streams deep;
    deep.input = dir / "in.ppm";
    deep.wrapper = "exec bash deep.sh";
    const result r = run({"--to", "yuv", "-", "out.yuv"}, deep);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents(dir / "deep.txt"), "link\n12\n2\n");
}

// Each signal that ends a process and can be caught, on the named
// temporary file (no /proc to link an anonymous one, in a mount namespace
// of the test's own) and on the anonymous one: the run ends as the signal
// ends it, the earlier output stays, and nothing is left beside it.
TEST_F(Command, EveryCatchableFatalSignalLeavesNothingBehind)
{
    const bool can_hide_proc =
        std::system("unshare -m sh -c 'mount -t tmpfs none /proc && ! test -e /proc/self' 2>/dev/null") == 0;
    const std::string frame = ppm(64, 64, 255, as_string(random_bytes(3 * 64 * 64, 88)));
    write_file(dir / "out.y4m", "earlier");
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,      SIGUSR2,
                           SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN + 1, SIGRTMAX};
    for (const bool named : {true, false}) {
        if (named && !can_hide_proc) {
            std::fprintf(stderr, "no mount namespace here: the named temporary file is not tried\n");
            continue;
        }
        for (const int signal : signals) {
            const std::string what = std::string(named ? "named, " : "anonymous, ") + strsignal(signal);
            streams s;
            s.wrapper = named ? "ulimit -c 0; exec unshare -m sh -c 'mount -t tmpfs none /proc && exec \"$@\"' sh"
                              : "ulimit -c 0; exec";
            running r = start({"-", "out.y4m"}, s, true);
            ASSERT_TRUE(feed(r, frame)) << what;
            // The first frame is on its way into the temporary file.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool written = !named;
            while (!written && std::chrono::steady_clock::now() < until) {
                for (const auto& e : fs::directory_iterator(dir))
                    written = written ||
                        (e.path().filename().string().rfind(".rgb2ycbcr-", 0) == 0 && fs::file_size(e.path()) > 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!named)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(written) << what;
            ::kill(r.pid, signal);
            const result done = finish(r);
            EXPECT_EQ(done.status, 128 + signal) << what;
            EXPECT_EQ(contents(dir / "out.y4m"), "earlier") << what;
            EXPECT_EQ(entries(), std::vector<std::string>{"out.y4m"}) << what;
        }
    }
}

// Text taken from a file reaches the terminal escaped, as names do: a
// tuple type of escape sequences and a carriage return.
TEST_F(Command, TextFromTheInputIsEscapedInMessages)
{
    write_file(dir / "in.pam",
               "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE \x1b]0;owned\x07\x1b[2J\rRGB\nENDHDR\nabc");
    const result r = run({"in.pam", "out.yuv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "rgb2ycbcr: in.pam: unsupported PAM tuple type '\\x1b]0;owned\\x07\\x1b[2J\\x0dRGB' "
              "(RGB, RGB_ALPHA, GRAYSCALE or GRAYSCALE_ALPHA)\n");
}

// C1 controls reach the terminal escaped too, by every route, as UTF-8
// (CSI is C2 9B) or as bare bytes; a name in printable UTF-8 stays as it is.
TEST_F(Command, C1ControlsAreEscapedByEveryRoute)
{
    write_file(dir / "in.pam",
               "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE \xc2\x9b"
               "2J\x9b"
               "31m\nENDHDR\nabc");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"name, UTF-8",
         {"no\xc2\x9b"
          "2J.ppm",
          "out.yuv"},
         1,
         "rgb2ycbcr: no\\xc2\\x9b2J.ppm: cannot open: No such file or directory\n"},
        {"name, bare byte",
         {"no\x9b"
          "2J\x85.ppm",
          "out.yuv"},
         1,
         "rgb2ycbcr: no\\x9b2J\\x85.ppm: cannot open: No such file or directory\n"},
        {"name, printable UTF-8",
         {"caf\xc3\xa9-\xe6\x97\xa5.ppm", "out.yuv"},
         1,
         "rgb2ycbcr: caf\xc3\xa9-\xe6\x97\xa5.ppm: cannot open: No such file or directory\n"},
        {"header field",
         {"in.pam", "out.yuv"},
         1,
         "rgb2ycbcr: in.pam: unsupported PAM tuple type '\\xc2\\x9b2J\\x9b31m' "
         "(RGB, RGB_ALPHA, GRAYSCALE or GRAYSCALE_ALPHA)\n"},
        {"usage error",
         {"--to",
          "\xc2\x9b"
          "2J\x9b",
          "a", "b"},
         2,
         "rgb2ycbcr: unknown format '\\xc2\\x9b2J\\x9b'\nTry 'rgb2ycbcr --help'.\n"},
        {"unknown option",
         {"--\xc2\x9d", "a", "b"},
         2,
         "rgb2ycbcr: unknown option '--\\xc2\\x9d'\nTry 'rgb2ycbcr --help'.\n"},
    };
    for (const Case& t : cases) {
        const result r = run(t.args);
        EXPECT_EQ(r.status, t.status) << t.name;
        EXPECT_EQ(r.err, t.err) << t.name;
    }
}

} // namespace command_tests

namespace command_tests {

// A PNG made of chunks: the signature, then each chunk's length, type,
// data and CRC.
std::string png_chunk(const char* type, const std::string& data)
{
    const std::string body = type + data;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(data.size() >> shift & 0xFF);
    out += body;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(crc >> shift & 0xFF);
    return out;
}

std::string deflated(const std::string& bytes)
{
    uLongf size = ::compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 9);
    out.resize(size);
    return out;
}

// An 8-bit RGB PNG of width x height whose zlib stream holds `rows` (each
// row's filter byte and samples), in IDAT chunks of `chunk` bytes;
// interlaced, its rows are those of each pass in turn.
std::string rgb_png(int width, int height, const std::string& rows, std::size_t chunk, bool interlaced = false)
{
    std::string ihdr;
    for (const int side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr += static_cast<char>(side >> shift & 0xFF);
    ihdr += std::string("\x08\x02\0\0", 4) + (interlaced ? '\x01' : '\0');
    std::string png = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr);
    const std::string data = deflated(rows);
    for (std::size_t at = 0; at < data.size(); at += chunk)
        png += png_chunk("IDAT", data.substr(at, chunk));
    return png + png_chunk("IEND", "");
}

// Compressed data that goes on past the image's rows (a 1x1 image and 64
// MiB of zeros in the same stream) is refused, not inflated to its end;
// a stream cut into IDAT chunks of one byte each, up to its last check
// bytes, is still a whole image; a PNG cut short says so.
TEST_F(Command, PngDataIsReadToTheImageAndNoFurther)
{
    const std::string pixel = "\x00\x10\x20\x30";
    const std::string past = rgb_png(1, 1, pixel + std::string(64 << 20, '\0'), 1 << 16);
    ASSERT_LT(past.size(), 100000u);
    write_file(dir / "past.png", past);
    write_file(dir / "out.yuv", "an earlier output");
    const result r = run({"past.png", "out.yuv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rgb2ycbcr: past.png: broken PNG: compressed data past the end of the image\n");
    EXPECT_EQ(contents(dir / "out.yuv"), "an earlier output");

    const auto rgb = random_bytes(3 * 5 * 4, 89);
    std::string rows;
    for (int y = 0; y < 4; ++y)
        rows += '\0' + as_string(rgb).substr(15 * y, 15);
    const std::string bytewise = rgb_png(5, 4, rows, 1);
    write_file(dir / "bytewise.png", bytewise);
    const result split = run({"bytewise.png", "out.yuv"});
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(contents(dir / "out.yuv"), planar(rgb));

    const std::string whole = rgb_png(5, 4, rows, 8);
    for (const std::size_t cut : {std::size_t{20}, std::size_t{33}, std::size_t{60}, whole.size() - 1}) {
        streams piped;
        piped.piped_input = whole.substr(0, cut);
        const result short_one = run({"-", "out.yuv"}, piped);
        EXPECT_EQ(short_one.status, 1) << cut;
        EXPECT_EQ(short_one.err, "rgb2ycbcr: standard input: truncated PNG data\n") << cut;
    }
    EXPECT_EQ(contents(dir / "out.yuv"), planar(rgb));

    // The compressed data cut short within a whole PNG: the rows missing
    // are an error, not pixels left as they were.
    const std::size_t idat = whole.find("IDAT");
    std::string early =
        whole.substr(0, idat - 4) + png_chunk("IDAT", deflated(rows).substr(0, 20)) + png_chunk("IEND", "");
    write_file(dir / "early.png", early);
    const result cut = run({"early.png", "out.yuv"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "rgb2ycbcr: early.png: broken PNG: Not enough compressed data\n");
    EXPECT_EQ(contents(dir / "out.yuv"), planar(rgb));

    // A whole compressed stream that holds fewer rows than the image, which
    // the progressive reader takes without a word.
    write_file(dir / "few.png", rgb_png(5, 4, rows.substr(0, 32), 1 << 16));
    const result few = run({"few.png", "out.yuv"});
    EXPECT_EQ(few.status, 1);
    EXPECT_EQ(few.err, "rgb2ycbcr: few.png: broken PNG: not enough image data\n");
    EXPECT_EQ(contents(dir / "out.yuv"), planar(rgb));

    // A row that libpng would clear, 128 MiB of it, before any data: a
    // header of 16777216x1 pixels of 16-bit RGBA.
    std::string wide = rgb_png(1, 1, pixel, 1 << 16);
    wide.replace(8, 25, png_chunk("IHDR", std::string("\x01\0\0\0\0\0\0\x01\x10\x06\0\0\0", 13)));
    write_file(dir / "wide.png", wide);
    const result row = run({"wide.png", "out.yuv"});
    EXPECT_EQ(row.status, 1);
    EXPECT_EQ(row.err, "rgb2ycbcr: wide.png: PNG rows of 134217728 bytes pass the limit of 33554432 bytes\n");
}

// Interlaced images of the small sizes where passes are empty: every pass
// that has pixels comes, and every pixel is where it belongs.
TEST_F(Command, InterlacedPngsOfEverySmallSize)
{
    for (const int width : {1, 2, 3, 5, 8, 9})
        for (const int height : {1, 2, 3, 5, 8, 9}) {
            const auto rgb = random_bytes(3 * std::size_t(width) * height, 91 + width * 10 + height);
            write_png(dir / "in.png", width, height, PNG_COLOR_TYPE_RGB, 8, rgb, {}, PNG_INTERLACE_ADAM7);
            const result r = run({"in.png", "out.yuv"});
            ASSERT_EQ(r.status, 0) << width << "x" << height << ": " << r.err;
            EXPECT_EQ(contents(dir / "out.yuv"), planar(rgb)) << width << "x" << height;
        }
}

} // namespace command_tests

namespace command_tests {

// An interlaced PNG's first pass reaches every eighth row, but its rows
// cost what they hold until the last pass is in: a 3.7 KB file of
// 9000x9000 whose data ends after that pass, and a 49 KB one of 32768x32768
// (past the default pixel limit, so without one), end in little more
// memory than the pixels that their data holds.  Rows of passes that
// straddle the pieces they are kept in come out whole.
TEST_F(Command, AnInterlacedPngCostsWhatItsDataHolds)
{
    const long floor = run({"--version"}).max_rss_kb;
    for (const std::uint64_t side : {9000u, 32768u}) {
        const std::uint64_t columns = (side + 7) / 8; // the first pass's, and its rows
        write_file(dir / "in.png",
                   rgb_png(static_cast<int>(side), static_cast<int>(side),
                           std::string(columns * (1 + 3 * columns), '\0'), 1 << 16, true));
        const result r = run({"--max-pixels", "0", "in.png", "out.yuv"});
        EXPECT_EQ(r.status, 1) << side;
        EXPECT_EQ(r.err.rfind("rgb2ycbcr: in.png: broken PNG: ", 0), 0u) << side << ": " << r.err;
        const long held_kb = static_cast<long>(6 * columns * columns / 1024);
        EXPECT_LT(r.max_rss_kb, floor + 64 * 1024 + held_kb) << side << ", KiB";
        EXPECT_EQ(entries(), std::vector<std::string>{"in.png"}) << side;
    }
    const int width = 1531, height = 1009; // 4.6 MB of passes, rows across 4 MiB
    const auto rgb = random_bytes(3 * std::size_t{width} * height, 94);
    write_png(dir / "in.png", width, height, PNG_COLOR_TYPE_RGB, 8, rgb, {}, PNG_INTERLACE_ADAM7);
    const result whole = run({"in.png", "out.yuv"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(contents(dir / "out.yuv") == planar(rgb));
}

// Every frame has a pixel limit, Pillow's by default: a header past it is
// refused before its frame is read, whatever its format, with the option
// that sets it named; `--max-pixels 0` sets none, and a frame of more than
// half the limit is converted with a warning.
TEST_F(Command, AFrameAboveThePixelLimitIsRefusedBeforeItIsRead)
{
    const std::string limit = " pixels, more than the limit of ";
    const std::string remedy = " (--max-pixels N raises it, 0 for none)\n";
    write_file(dir / "big.png", rgb_png(13400, 13400, std::string(1000, '\0'), 1 << 16));
    write_file(dir / "big.ppm", ppm(16384, 16384, 255, std::string(1000, 'x')));
    write_file(dir / "raw.rgb", std::string(1000, 'x'));
    write_file(dir / "small.ppm", ppm(8, 8, 255, as_string(random_bytes(3 * 64, 95))));
    write_file(dir / "wider.ppm", ppm(11, 10, 255, as_string(random_bytes(3 * 110, 96))));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    std::vector<Case> cases = {
        {"PNG",
         {"big.png", "out.yuv"},
         1,
         "rgb2ycbcr: big.png: 13400x13400 is 179560000" + limit + "178956970" + remedy},
        {"PPM",
         {"big.ppm", "out.yuv"},
         1,
         "rgb2ycbcr: big.ppm: 16384x16384 is 268435456" + limit + "178956970" + remedy},
        {"bare RGB",
         {"--size", "20000x9000", "raw.rgb", "out.yuv"},
         1,
         "rgb2ycbcr: raw.rgb: 20000x9000 is 180000000" + limit + "178956970" + remedy},
        {"no limit",
         {"--max-pixels", "0", "big.ppm", "out.yuv"},
         1,
         "rgb2ycbcr: big.ppm: truncated pixel data: 1000 of 805306368 bytes\n"},
        {"a limit of 100, 110 pixels",
         {"--max-pixels", "100", "wider.ppm", "out.yuv"},
         1,
         "rgb2ycbcr: wider.ppm: 11x10 is 110" + limit + "100" + remedy},
        {"a limit of 100, 64 pixels",
         {"--max-pixels", "100", "small.ppm", "out.yuv"},
         0,
         "rgb2ycbcr: small.ppm: warning: 8x8 is 64 pixels, more than half the limit of 100 (--max-pixels N sets it, "
         "0 for none)\n"},
        {"a limit of 128, 64 pixels", {"--max-pixels", "128", "small.ppm", "out.yuv"}, 0, ""},
        {"no number",
         {"--max-pixels", "-1", "small.ppm", "out.yuv"},
         2,
         "rgb2ycbcr: --max-pixels takes a number, 0 for no limit, not '-1'\nTry 'rgb2ycbcr --help'.\n"},
    };
#if defined(HAVE_LIBJPEG)
    // 125 bytes of arithmetic coding may fill 65500x16392 pixels: 6 GB.
    const std::string arithmetic = declaring(arithmetic_jpeg(16, 16, random_bytes(3 * 256, 97), false), 65500, 16392);
    write_file(dir / "big.jpg", arithmetic);
    cases.push_back({"JPEG",
                     {"big.jpg", "out.yuv"},
                     1,
                     "rgb2ycbcr: big.jpg: 65500x16392 is 1073676000" + limit + "178956970" + remedy});
#endif
    const long floor = run({"--version"}).max_rss_kb;
    for (const Case& t : cases) {
        const result r = run(t.args);
        EXPECT_EQ(r.status, t.status) << t.name;
        EXPECT_EQ(r.err, t.err) << t.name;
        EXPECT_LT(r.max_rss_kb, floor + 16 * 1024) << t.name << ", KiB";
    }
    EXPECT_EQ(contents(dir / "out.yuv"), planar(random_bytes(3 * 64, 95)));
}

// On a pipe, where the input's size is unknown, a frame's room grows as
// its bytes arrive: a header declaring 805 MB of pixels and followed by a
// few costs little memory and says what is missing, and a whole frame of
// more than the first room (64 MiB) comes through as it is, read straight
// into place (PPM) and slice by slice (PGM).
TEST_F(Command, OnAPipeAFramesRoomGrowsWithItsData)
{
    running header = start({"--max-pixels", "0", "--to", "yuv", "-", "-"}, {}, true);
    ASSERT_TRUE(feed(header, ppm(16384, 16384, 255, std::string(1000, 'x'))));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // waiting for the rest
    const long peak = peak_rss_kb(header);
    const result r = finish(header);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rgb2ycbcr: standard input: truncated pixel data: 1000 of 805306368 bytes\n");
    EXPECT_LT(peak, 64 * 1024) << "KiB";

    const int width = 4800, height = 4700;
    const auto grey = random_bytes(std::size_t{width} * height, 90);
    std::vector<std::uint8_t> rgb(3 * grey.size());
    for (std::size_t p = 0; p < grey.size(); ++p)
        rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = grey[p];
    const std::string want = planar(rgb);
    const std::string pgm = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n" + as_string(grey);
    for (const std::string& frame : {pgm, ppm(width, height, 255, as_string(rgb))}) {
        running fed = start({"--to", "yuv", "-", "-"}, {}, true);
        ASSERT_TRUE(feed(fed, frame));
        const result done = finish(fed);
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_TRUE(done.out == want) << frame.substr(0, 2);
    }
}

} // namespace command_tests
