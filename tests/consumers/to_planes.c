/* Bare RGB on standard input, its Y, Cb and Cr planes on standard output,
   through the C interface. */
#include <rgb2ycbcr/rgb2ycbcr.h>

#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    static uint8_t rgb[1 << 20], planes[1 << 20];
    const size_t size = fread(rgb, 1, sizeof rgb, stdin), pixels = size / 3;
    const int code = ycbcr_rgb_to_planes(rgb, size, planes, planes + pixels, planes + 2 * pixels, pixels);
    if (code != YCBCR_OK) {
        fprintf(stderr, "to_planes: %s\n", ycbcr_strerror(code));
        return EXIT_FAILURE;
    }
    fwrite(planes, 1, 3 * pixels, stdout);
    return EXIT_SUCCESS;
}
