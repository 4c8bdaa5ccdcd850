// The image readers on arbitrary bytes: a stream of Netpbm, PNG and JPEG
// images as the command reads it, and the same bytes as bare RGB of a size
// taken from their first bytes.  Each frame is read whole at the size it
// states, until the input ends or the reader says what is wrong.
#include "images.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    for (int raw = 0; raw < 2; ++raw) {
        std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (!in)
            return 0;
        rgb_image image;
        try {
            const std::size_t width = 1 + data[0] % 17, height = 1 + size % 5;
            for (int frame = 0; frame < 64; ++frame) {
                if (!(raw ? read_next_raw(in, width, height, image) : read_next_image(in, image)))
                    break;
                if (image.rgb.size != 3 * image.width * image.height || image.width == 0 || image.height == 0)
                    std::abort();
            }
        } catch (const image_error&) {
        } catch (const std::bad_alloc&) {
        }
        std::fclose(in);
    }
    return 0;
}
