// The image readers on arbitrary bytes: a PPM or PNG as the command reads
// it, and the same bytes as bare RGB of a size taken from their first bytes.
// Each either reads an image of the stated size or says what is wrong.
#include "images.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    for (int raw = 0; raw < 2; ++raw) {
        std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (!in)
            return 0;
        try {
            const rgb_image image = raw ? read_raw(in, 1 + data[0] % 17, 1 + size % 5) : read_image(in);
            if (image.rgb.size != 3 * image.width * image.height || image.width == 0 || image.height == 0)
                std::abort();
        } catch (const image_error&) {
        }
        std::fclose(in);
    }
    return 0;
}
