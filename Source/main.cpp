#include "main.h"

int main()
{
    u8x16 rgb[3] = {}; // bytes 16-47 stay zero: the sixth pixel on is black
    u8x16 ycc[3];
    for (;;)
        sample_pass(rgb, ycc);
}
