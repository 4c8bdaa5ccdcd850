// Counts, for bare RGB and its bare Y, Cb and Cr planes, how far each plane
// is from the real-number BT.601 limited-range formula rounded once: 0, 1,
// 2 or more, per channel and for the worst of the three.  The formula is
// taken exactly, as a fraction over 255000, so that a value halfway between
// two integers rounds up whatever the arithmetic; prints the four rows of
// counts as JSON.  With a width, a height and the chroma 422 or 420, the
// planes are the command's of that chroma: each Cb and Cr sample is held to
// the formula averaged over the pixels it covers and counted once, and the
// worst of a pixel takes its samples' errors.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> read_file(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "error_counts: %s: cannot open\n", name);
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

// 255000 times the formula's value: 255 for the divisor, 1000 for the
// coefficients' three decimals.
constexpr std::array<std::array<std::int64_t, 4>, 3> scaled{{
    {16 * 255000, 65481, 128553, 24966},
    {128 * 255000, -37797, -74203, 112000},
    {128 * 255000, 112000, -93786, -18214},
}};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: error_counts RGB PLANES [WIDTH HEIGHT 444|422|420]\n");
        return 2;
    }
    const std::vector<std::uint8_t> rgb = read_file(argv[1]), planes = read_file(argv[2]);
    const std::size_t pixels = rgb.size() / 3;
    const std::size_t width = argc == 6 ? std::stoul(argv[3]) : pixels, height = argc == 6 ? std::stoul(argv[4]) : 1;
    const std::string chroma = argc == 6 ? argv[5] : "444";
    const std::size_t columns = chroma == "444" ? 1 : 2, rows = chroma == "420" ? 2 : 1;
    const std::size_t across = (width + columns - 1) / columns, down = (height + rows - 1) / rows;
    if (rgb.size() % 3 != 0 || width * height != pixels || planes.size() != pixels + 2 * across * down) {
        std::fprintf(stderr, "error_counts: %zu bytes of RGB, %zu of planes\n", rgb.size(), planes.size());
        return 1;
    }
    const auto exact = [&](int c, std::size_t p) {
        const auto& w = scaled[c];
        return w[0] + w[1] * rgb[3 * p] + w[2] * rgb[3 * p + 1] + w[3] * rgb[3 * p + 2];
    };
    std::array<std::array<long, 4>, 4> counts{};
    std::vector<int> worst(pixels);
    for (std::size_t p = 0; p < pixels; ++p) {
        worst[p] = std::min<std::int64_t>(3, std::abs(planes[p] - (2 * exact(0, p) + 255000) / 510000));
        ++counts[0][worst[p]];
    }
    for (int c = 1; c < 3; ++c)
        for (std::size_t sy = 0; sy < down; ++sy)
            for (std::size_t sx = 0; sx < across; ++sx) {
                std::int64_t sum = 0, n = 0;
                for (std::size_t y = sy * rows; y < std::min(height, sy * rows + rows); ++y)
                    for (std::size_t x = sx * columns; x < std::min(width, sx * columns + columns); ++x, ++n)
                        sum += exact(c, y * width + x);
                const std::int64_t expected = (2 * sum + n * 255000) / (n * 510000);
                const int error = static_cast<int>(std::min<std::int64_t>(
                    3, std::abs(planes[pixels + (c - 1) * across * down + sy * across + sx] - expected)));
                ++counts[c][error];
                for (std::size_t y = sy * rows; y < std::min(height, sy * rows + rows); ++y)
                    for (std::size_t x = sx * columns; x < std::min(width, sx * columns + columns); ++x)
                        worst[y * width + x] = std::max(worst[y * width + x], error);
            }
    for (int w : worst)
        ++counts[3][w];
    std::printf("[");
    for (int row = 0; row < 4; ++row)
        std::printf("%s[%ld,%ld,%ld,%ld]", row ? "," : "", counts[row][0], counts[row][1], counts[row][2],
                    counts[row][3]);
    std::printf("]\n");
}
