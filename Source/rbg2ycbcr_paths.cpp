// A build with one backend: RGB2YCbCr is its only path.
#include "rbg2ycbcr_paths.h"

std::span<const conversion_path> conversion_paths()
{
#if defined(__ALTIVEC__)
    static const conversion_path paths[] = {{"altivec", RGB2YCbCr, RGB2YCbCr_planes}};
#else
    static const conversion_path paths[] = {{"portable", RGB2YCbCr, RGB2YCbCr_planes}};
#endif
    return paths;
}
