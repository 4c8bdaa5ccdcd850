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
