/*
 * Tells whether a conversion that touches a given number of bytes is larger than the last-level
 * cache, by which the callers choose streaming stores. The cache size is looked up on the first
 * call and kept.
 */
#include "library/streaming_choice.h"

#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// The last-level cache's size: the first processor's own view in sysfs,
// else what sysconf says, else 32 MiB.
std::size_t last_level_cache_bytes()
{
    // Initialised once, even if several threads ask first at the same moment.
    static const std::size_t bytes = [] {
        std::size_t found = 0;
        for (int index = 0, level = 0; index < 10; ++index) {
            const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
            std::ifstream level_file(dir + "level"), size_file(dir + "size");
            int this_level = 0;
            std::size_t size = 0;
            char unit = 0;
            if (!(level_file >> this_level) || !(size_file >> size))
                continue;
            // "32768K" reads as 32768 and K, so 33554432 bytes; without a letter the number counts
            // bytes.
            size_file >> unit;
            size *= unit == 'K' ? 1024 : unit == 'M' ? 1024 * 1024 : 1;
            // At equal levels the later index wins.
            if (this_level >= level)
                level = this_level, found = size;
        }
        if (found == 0) {
            const long reported = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
            found = reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{32} << 20;
        }
        return found;
    }();
    return bytes;
}

} // namespace

bool rgb2ycbcr::internal::streams_past_cache(std::size_t bytes) { return bytes > last_level_cache_bytes(); }
