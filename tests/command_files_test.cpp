// The command's outputs cannot lose a file: not the input, not through a
// link, not on a signal or a size limit; and what its messages and names
// look like.
#include "command_support.h"

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace command_tests {

TEST_F(Command, RefusesToWriteOverItsInput)
{
    const std::string original = ppm(2, 2, 255, as_string(random_bytes(12, 51)));
    write_file(dir / "in.ppm", original);
    fs::create_symlink("in.ppm", dir / "link.ppm");
    fs::create_hard_link(dir / "in.ppm", dir / "hard.ppm");
    for (const char* output : {"in.ppm", "link.ppm", "hard.ppm", "./in.ppm"}) {
        const result r = run({"--to", "yuv", "in.ppm", output});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, std::string("rgb2ycbcr: ") + output + ": is the input file\n");
    }
    // The input on standard input, redirected from the file itself.
    const result redirected = run({"--to", "yuv", "-", "in.ppm"}, dir / "in.ppm");
    EXPECT_EQ(redirected.status, 1);
    EXPECT_EQ(redirected.err, "rgb2ycbcr: in.ppm: is the input file\n");
    EXPECT_EQ(contents(dir / "in.ppm"), original);
    EXPECT_EQ(entries(), (std::vector<std::string>{"hard.ppm", "in.ppm", "link.ppm"}));
}

TEST_F(Command, LinksAreWrittenThroughOrRefused)
{
    write_file(dir / "in.ppm", ppm(2, 2, 255, as_string(random_bytes(12, 52))));
    write_file(dir / "target.yuv", "earlier");
    fs::create_symlink("target.yuv", dir / "live.yuv");
    ASSERT_EQ(run({"in.ppm", "live.yuv"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "live.yuv"));
    EXPECT_EQ(contents(dir / "target.yuv").size(), 12u);

    fs::create_symlink("nowhere.yuv", dir / "dangling.yuv");
    fs::create_symlink("loop-b.yuv", dir / "loop-a.yuv");
    fs::create_symlink("loop-a.yuv", dir / "loop-b.yuv");
    const std::pair<const char*, const char*> refused[] = {
        {"dangling.yuv", "rgb2ycbcr: dangling.yuv: not writing through a dangling symbolic link\n"},
        {"loop-a.yuv", "rgb2ycbcr: loop-a.yuv: cannot open: Too many levels of symbolic links\n"},
    };
    for (const auto& [output, message] : refused) {
        const result r = run({"in.ppm", output});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, message);
    }
    EXPECT_EQ(
        entries(),
        (std::vector<std::string>{"dangling.yuv", "in.ppm", "live.yuv", "loop-a.yuv", "loop-b.yuv", "target.yuv"}));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.yuv"));
}

// A replaced file keeps its owner, group and permission bits, but a new
// content never gets setuid or setgid.  As root the test can give the file
// to nobody.
TEST_F(Command, ReplacingKeepsOwnerAndModeButNeitherSetuidNorSetgid)
{
    write_file(dir / "in.ppm", ppm(2, 2, 255, as_string(random_bytes(12, 53))));
    write_file(dir / "out.yuv", "earlier");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "out.yuv").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod((dir / "out.yuv").c_str(), 06751), 0);
    ASSERT_EQ(run({"in.ppm", "out.yuv"}).status, 0);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "out.yuv").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0751u);
    if (root) {
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
    }
    EXPECT_EQ(contents(dir / "out.yuv").size(), 12u);
}

// SIGINT, SIGTERM and SIGHUP while the command waits for its second frame:
// it ends as the signal ends a process, the earlier output stays, and no
// temporary file is left.
TEST_F(Command, ASignalLeavesTheEarlierOutputAndNothingElse)
{
    const std::string frame = ppm(16, 16, 255, as_string(random_bytes(3 * 256, 54)));
    write_file(dir / "out.y4m", "earlier");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        running r = start({"-", "out.y4m"}, {}, true);
        ASSERT_TRUE(feed(r, frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the frame is written, the next awaited
        ::kill(r.pid, signal);
        const result done = finish(r);
        EXPECT_EQ(done.status, 128 + signal) << strsignal(signal);
        EXPECT_EQ(contents(dir / "out.y4m"), "earlier") << strsignal(signal);
        EXPECT_EQ(entries(), std::vector<std::string>{"out.y4m"}) << strsignal(signal);
    }
}

TEST_F(Command, AFileSizeLimitIsAnErrorThatLeavesNothing)
{
    write_file(dir / "in.ppm", ppm(64, 64, 255, as_string(random_bytes(3 * 64 * 64, 55))));
    streams limited;
    limited.wrapper = "ulimit -f 8; exec"; // 4 KiB or 8 KiB, as the shell counts blocks
    const result r = run({"in.ppm", "out.yuv"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rgb2ycbcr: out.yuv: cannot write: File too large\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"in.ppm"});
}

// The temporary file's name does not grow with the output's.
TEST_F(Command, NamesUpToTheSystemsLimitWork)
{
    write_file(dir / "in.ppm", ppm(2, 2, 255, as_string(random_bytes(12, 56))));
    const std::string name = std::string(251, 'n') + ".yuv";
    const result r = run({"in.ppm", name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.ppm", name}));
}

TEST_F(Command, NamesAndOptionsAsUsersWriteThem)
{
    const auto rgb = random_bytes(12, 57);
    write_file(dir / "-in.ppm", ppm(2, 2, 255, as_string(rgb)));
    // -- ends the options; an extension matches in either case.
    const result dashed = run({"--", "-in.ppm", "OUT.YUV"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(contents(dir / "OUT.YUV"), planar(rgb));
    // A control character in a name is escaped: the message is one line.
    const result odd = run({"no\nsuch\x1b.ppm", "out.yuv"});
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(odd.err, "rgb2ycbcr: no\\nsuch\\x1b.ppm: cannot open: No such file or directory\n");
}

// A PNG of 44 bytes whose tEXt chunk declares 2^31 - 1 bytes.
std::string png_with_a_huge_text_chunk()
{
    std::string ihdr = std::string("IHDR") + std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13);
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
    std::string png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0d", 4) + ihdr;
    for (int shift = 24; shift >= 0; shift -= 8)
        png += static_cast<char>(crc >> shift & 0xFF);
    return png + "\x7f\xff\xff\xfftEXtabc";
}

// Small hostile files cost little memory, and running out of it reads the
// same for every format.  Under a limit of the address space, which
// AddressSanitizer's own reservations would pass.
TEST_F(Command, HostileInputsUnderAMemoryLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "built with AddressSanitizer, whose shadow memory needs no address-space limit";
#endif
    streams limited;
    limited.wrapper = "ulimit -v 200000; exec"; // 200 MB of address space
    const std::string huge_text = png_with_a_huge_text_chunk();
    ASSERT_EQ(huge_text.size(), 44u);
    write_file(dir / "text.png", huge_text);
    const result text = run({"text.png", "out.yuv"}, limited);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "rgb2ycbcr: text.png: truncated PNG data\n");
    EXPECT_LT(text.max_rss_kb, 64 * 1024) << "KiB";

    // 10000 x 10000 pixels need 300 MB: a PNG that says so in a few bytes,
    // and a PPM header on a pipe.
    std::vector<std::uint8_t> row(3 * 10000);
    const auto big = [&] {
        FILE* f = std::fopen((dir / "big.png").c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 10000, 10000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int r = 0; r < 10000; ++r)
            png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    };
    big();
    const result png = run({"big.png", "out.yuv"}, limited);
    EXPECT_EQ(png.status, 1);
    EXPECT_EQ(png.err, "rgb2ycbcr: big.png: not enough memory for the image\n");
    limited.piped_input = "P6 10000 10000 255\n";
    const result ppm_header = run({"-", "out.yuv"}, limited);
    EXPECT_EQ(ppm_header.status, 1);
    EXPECT_EQ(ppm_header.err, "rgb2ycbcr: standard input: truncated pixel data: 0 of 300000000 bytes\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"big.png", "text.png"}));
}

} // namespace command_tests
