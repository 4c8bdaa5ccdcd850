// Counts, for bare RGB and its bare Y, Cb and Cr planes, how far each plane
// is from the real-number BT.601 limited-range formula rounded once: 0, 1,
// 2 or more, per channel and for the worst of the three.  The formula is
// taken exactly, as a fraction over 255000, so that a value halfway between
// two integers rounds up whatever the arithmetic; prints the four rows of
// counts as JSON.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

int rounded_once(std::int64_t value) { return static_cast<int>((2 * value + 255000) / 510000); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: error_counts RGB PLANES\n");
        return 2;
    }
    const std::vector<std::uint8_t> rgb = read_file(argv[1]), planes = read_file(argv[2]);
    const std::size_t pixels = rgb.size() / 3;
    if (rgb.size() % 3 != 0 || planes.size() != 3 * pixels) {
        std::fprintf(stderr, "error_counts: %zu bytes of RGB, %zu of planes\n", rgb.size(), planes.size());
        return 1;
    }
    std::array<std::array<long, 4>, 4> counts{};
    for (std::size_t p = 0; p < pixels; ++p) {
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            const auto& w = scaled[c];
            const int expected = rounded_once(w[0] + w[1] * rgb[3 * p] + w[2] * rgb[3 * p + 1] + w[3] * rgb[3 * p + 2]);
            const int error = std::min(3, std::abs(planes[c * pixels + p] - expected));
            ++counts[c][error];
            worst = std::max(worst, error);
        }
        ++counts[3][worst];
    }
    std::printf("[");
    for (int row = 0; row < 4; ++row)
        std::printf("%s[%ld,%ld,%ld,%ld]", row ? "," : "", counts[row][0], counts[row][1], counts[row][2],
                    counts[row][3]);
    std::printf("]\n");
}
