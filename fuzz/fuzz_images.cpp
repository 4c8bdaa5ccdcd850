// The image readers on arbitrary bytes: a stream of Netpbm, PNG and JPEG
// images as the command reads it, and the same bytes as bare RGB of a size
// taken from their first bytes.  Each frame is read whole at the size it
// states, until the input ends or the reader says what is wrong, from a
// regular file as the command reads one, with the same limits.
#include "images.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // A regular file, as the command reads, whose size bounds what a header
    // may claim: a file in memory, written anew for each input.
    static const int file = ::memfd_create("fuzz_images", MFD_CLOEXEC);
    if (file < 0 || ::ftruncate(file, 0) != 0 || ::pwrite(file, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    for (int raw = 0; raw < 2; ++raw) {
        ::lseek(file, 0, SEEK_SET);
        byte_source in{file, {}, 0};
        rgb_image image;
        try {
            const std::size_t width = 1 + data[0] % 17, height = 1 + size % 5;
            for (int frame = 0; frame < 64; ++frame) {
                if (!(raw ? read_next_raw(in, width, height, image) : read_next_image(in, image)))
                    break;
                if (image.rgb.size != pixel_bytes(image.layout) * image.width * image.height || image.width == 0 ||
                    image.height == 0)
                    std::abort();
            }
        } catch (const image_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    return 0;
}
