// Bare RGB on standard input, its Y, Cb and Cr planes on standard output.
#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <iostream>
#include <iterator>
#include <vector>

int main()
{
    const std::vector<std::uint8_t> rgb(std::istreambuf_iterator<char>(std::cin), {});
    const std::size_t pixels = rgb.size() / 3;
    std::vector<std::uint8_t> planes(3 * pixels);
    const std::span<std::uint8_t> all(planes);
    rgb2ycbcr::rgb_to_planes(rgb, all.first(pixels), all.subspan(pixels, pixels), all.subspan(2 * pixels));
    std::cout.write(reinterpret_cast<const char*>(planes.data()), static_cast<std::streamsize>(planes.size()));
}
