// Inputs made to mislead: corrupt and short compressed data, headers that
// declare more than their data holds, outputs that are the input, and
// text from files that would reach the terminal.
#include "command_support.h"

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
        if (bytes[i] == '\xFF' && (bytes[i + 1] == '\xC0' || bytes[i + 1] == '\xC2')) {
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
    };
    for (const auto& [name, bytes] : cases) {
        write_file(dir / "in.jpg", bytes);
        const result r = run({"in.jpg", "out.yuv"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("bytes cannot hold the"), std::string::npos) << name << ": " << r.err;
        EXPECT_LT(r.max_rss_kb, 64 * 1024) << name << ", KiB";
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

} // namespace command_tests
