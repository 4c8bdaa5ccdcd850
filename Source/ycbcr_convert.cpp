#include "ycbcr_convert.h"

#include "block_geometry.h"
#include "library/thread_pool.h"
#include "rbg2ycbcr.h"
#include "rgb2ycbcr.h"
#include "streaming_choice.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(__wasi__) // no threads, caches or file streams there
#include <fstream>
#include <thread>

#include <unistd.h>
#endif

namespace {

// Pixels converted per call of the routine: 64 blocks, 3 KiB each way, so
// that the scratch areas stay in the first-level cache.
constexpr std::size_t chunk_blocks = 64;
constexpr std::size_t chunk_pixels = block_pixels * chunk_blocks;

// Blocks per call where the routine works on the caller's buffers directly:
// 48 MiB of input, well within its int size.
constexpr std::size_t direct_blocks = std::size_t{1} << 20;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % vector_bytes == 0; }

// Distances rather than ends, which a length near SIZE_MAX would wrap: one
// span begins within the other.
bool overlap(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    const auto a0 = reinterpret_cast<std::uintptr_t>(a.data()), b0 = reinterpret_cast<std::uintptr_t>(b.data());
    return !a.empty() && !b.empty() && (b0 - a0 < a.size() || a0 - b0 < b.size());
}

// The planes, each cut to the pixels' length, that rgb_to_planes may write.
struct planes {
    std::span<std::uint8_t> y, cb, cr;
};

// Whether a call is accepted, and what its rejection says: the same rules
// for the C++ functions, which throw, and the C ones, which return a code.
struct verdict {
    int code = YCBCR_OK;
    const char* what = "";                        // the output that is too small, or the plane that overlaps
    std::size_t held = 0, needed = 0, pixels = 0; // what the message says of sizes
};

verdict check_planes(std::span<const std::uint8_t> rgb, const planes& out)
{
    if (rgb.size() % 3 != 0)
        return {YCBCR_ERROR_NOT_WHOLE_PIXELS, "", rgb.size()};
    const std::size_t pixels = rgb.size() / 3;
    for (const auto& [plane, name] :
         {std::pair{out.y, "the Y plane"}, std::pair{out.cb, "the Cb plane"}, std::pair{out.cr, "the Cr plane"}})
        if (plane.size() < pixels)
            return {YCBCR_ERROR_PLANE_TOO_SMALL, name, plane.size(), pixels, pixels};
    const planes cut{out.y.first(pixels), out.cb.first(pixels), out.cr.first(pixels)};
    for (const auto& [plane, name] : {std::pair{cut.y, "Y"}, std::pair{cut.cb, "Cb"}, std::pair{cut.cr, "Cr"}})
        if (overlap(plane, rgb))
            return {YCBCR_ERROR_PLANE_OVERLAPS_INPUT, name};
    // Overlapping planes would hold whichever store came last, and the paths
    // store in different orders.
    if (overlap(cut.y, cut.cb) || overlap(cut.y, cut.cr) || overlap(cut.cb, cut.cr))
        return {YCBCR_ERROR_PLANES_OVERLAP};
    return {};
}

verdict check_blocks(std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> blocks)
{
    if (rgb.size() % 3 != 0)
        return {YCBCR_ERROR_NOT_WHOLE_PIXELS, "", rgb.size()};
    const std::size_t pixels = rgb.size() / 3, needed = block_layout_size(pixels);
    if (blocks.size() < needed || needed == SIZE_MAX)
        return {YCBCR_ERROR_BLOCKS_TOO_SMALL, "the block output", blocks.size(), needed, pixels};
    if (overlap(blocks.first(needed), rgb) && blocks.data() != rgb.data())
        return {YCBCR_ERROR_BLOCKS_OVERLAP_INPUT};
    return {};
}

// Without exceptions (the WebAssembly build) the C interface alone reports
// rejections.
#if __cpp_exceptions
[[noreturn]] void reject(const verdict& v)
{
    switch (v.code) {
    case YCBCR_ERROR_NOT_WHOLE_PIXELS:
        throw std::invalid_argument("RGB input of " + std::to_string(v.held) +
                                    " bytes is not a whole number of 3-byte pixels");
    case YCBCR_ERROR_PLANE_TOO_SMALL:
    case YCBCR_ERROR_BLOCKS_TOO_SMALL:
        throw std::invalid_argument(std::string(v.what) + " holds " + std::to_string(v.held) + " bytes; " +
                                    std::to_string(v.pixels) + " pixels need " +
                                    (v.needed == SIZE_MAX ? "more than a size holds" : std::to_string(v.needed)));
    case YCBCR_ERROR_PLANE_OVERLAPS_INPUT:
        throw std::invalid_argument(std::string("the ") + v.what + " plane overlaps the RGB input");
    default: // nothing to add to the code's own words
        throw std::invalid_argument(ycbcr_strerror(v.code));
    }
}
#endif

// Where the input and the output are aligned, the routine writes the whole
// blocks directly: `convert(in, size, first block)` converts a run of them,
// as many at once as the routine's int size holds.  Returns the blocks done.
template <class Convert>
std::size_t convert_aligned_blocks(std::span<const std::uint8_t> rgb, bool output_aligned, Convert convert)
{
    if (!aligned(rgb.data()) || !output_aligned)
        return 0;
    const std::size_t whole = rgb.size() / block_bytes;
    for (std::size_t done = 0; done < whole;) {
        const std::size_t blocks = std::min(direct_blocks, whole - done);
        convert(reinterpret_cast<const u8x16*>(rgb.data() + block_bytes * done), static_cast<int>(block_bytes * blocks),
                done);
        done += blocks;
    }
    return whole;
}

// Converts the pixels chunk by chunk and hands each chunk's blocks to
// `take(first pixel, pixel count, blocks)`.  Whole aligned chunks go to the
// routine as they are; others are copied to an aligned area first, the
// last partial block padded with black (zero) pixels.
template <class Take>
void convert_chunks(std::span<const std::uint8_t> rgb, u8x16* out, Take take)
{
    alignas(vector_bytes) u8x16 in[block_vectors * chunk_blocks];
    const std::size_t pixels = rgb.size() / 3;
    for (std::size_t first = 0; first < pixels; first += chunk_pixels) {
        const std::size_t count = std::min(chunk_pixels, pixels - first);
        const std::size_t bytes = 3 * count, blocks = blocks_for_pixels(count);
        const std::uint8_t* source = rgb.data() + 3 * first;
        const u8x16* blocks_in = reinterpret_cast<const u8x16*>(source);
        if (!aligned(source) || count % block_pixels != 0) {
            auto* scratch = reinterpret_cast<std::uint8_t*>(in);
            std::memcpy(scratch, source, bytes);
            std::memset(scratch + bytes, 0, block_bytes * blocks - bytes);
            blocks_in = in;
        }
        RGB2YCbCr(blocks_in, static_cast<int>(block_bytes * blocks), out);
        take(first, count, reinterpret_cast<const std::uint8_t*>(out));
    }
}

// The pixels that no whole aligned block covers, through the scratch areas,
// each block's three vectors copied to the planes.
void convert_through_scratch(std::span<const std::uint8_t> rgb, const planes& out)
{
    alignas(vector_bytes) u8x16 scratch[block_vectors * chunk_blocks];
    convert_chunks(rgb, scratch, [&](std::size_t first, std::size_t count, const std::uint8_t* blocks) {
        const auto copy = [&](std::size_t pixel, std::size_t n) {
            std::memcpy(&out.y[pixel], blocks, n);
            std::memcpy(&out.cb[pixel], blocks + vector_bytes, n);
            std::memcpy(&out.cr[pixel], blocks + 2 * vector_bytes, n);
        };
        std::size_t done = 0;
        for (; done + block_pixels <= count; done += block_pixels, blocks += block_bytes) {
            if ((first + done) % cache_line_bytes == 0) { // a line of each plane; a prefetch never faults
                __builtin_prefetch(out.y.data() + first + done + prefetch_distance, 1);
                __builtin_prefetch(out.cb.data() + first + done + prefetch_distance, 1);
                __builtin_prefetch(out.cr.data() + first + done + prefetch_distance, 1);
            }
            copy(first + done, block_pixels); // fixed-size copies inline
        }
        if (done < count)
            copy(first + done, count - done);
    });
}

// The conversions, once their arguments are accepted.
void convert_planes(std::span<const std::uint8_t> rgb, const planes& out, bool streaming)
{
    const std::size_t pixels = rgb.size() / 3;
    const planes cut{out.y.first(pixels), out.cb.first(pixels), out.cr.first(pixels)};
    const auto routine = streaming ? RGB2YCbCr_planes_streaming : RGB2YCbCr_planes;
    const auto to_planes = [&](const u8x16* in, int size, std::size_t first) {
        const auto at = [first](std::span<std::uint8_t> plane) {
            return reinterpret_cast<u8x16*>(plane.data() + vector_bytes * first);
        };
        routine(in, size, at(cut.y), at(cut.cb), at(cut.cr));
    };
    const bool planes_aligned = aligned(cut.y.data()) && aligned(cut.cb.data()) && aligned(cut.cr.data());
    const std::size_t direct = block_pixels * convert_aligned_blocks(rgb, planes_aligned, to_planes);
    convert_through_scratch(rgb.subspan(3 * direct),
                            {cut.y.subspan(direct), cut.cb.subspan(direct), cut.cr.subspan(direct)});
}

// The routine converts in place as well as to another area, and so does a
// chunk, which is read whole before its blocks are written.
void convert_blocks(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks, bool streaming)
{
    const auto routine = streaming ? RGB2YCbCr_streaming : RGB2YCbCr;
    const auto to_blocks = [&](const u8x16* in, int size, std::size_t first) {
        routine(in, size, reinterpret_cast<u8x16*>(blocks.data() + block_bytes * first));
    };
    const std::size_t direct = convert_aligned_blocks(rgb, aligned(blocks.data()), to_blocks);
    const auto rest = blocks.subspan(block_bytes * direct);
    alignas(vector_bytes) u8x16 out[block_vectors * chunk_blocks];
    convert_chunks(rgb.subspan(block_bytes * direct), out,
                   [&](std::size_t first, std::size_t count, const std::uint8_t* converted) {
                       std::memcpy(&rest[first / block_pixels * block_bytes], converted,
                                   block_bytes * blocks_for_pixels(count));
                   });
}

// A frame worth threads is cut into pieces (whole blocks, so that every
// piece keeps the alignment of the whole), which the caller and the pool's
// workers take as they come free; no frame takes more threads than it has
// runs of pixels_per_thread, two pieces, what pays for waking one: measured
// on a busy 15-thread Zen 5, fastest of 300, a frame of two pieces (131072
// pixels) took 32 us on one thread and as long on 2, 4 or 8 (the caller
// was done before a worker woke), one of four took 64 us on one thread and
// 32 to 51 on 2 or 4.
[[maybe_unused]] constexpr std::size_t pixels_per_thread = 2 * piece_pixels;
static_assert(piece_pixels % block_pixels == 0);

template <class Convert>
void share(std::size_t pixels, unsigned threads, Convert convert)
{
    const std::size_t count = threads_for(pixels, threads);
    if (count <= 1)
        return convert(0, pixels);
    auto piece = [&](std::size_t k) {
        const std::size_t first = k * piece_pixels;
        convert(first, std::min(pixels - first, piece_pixels));
    };
    run_pieces((pixels + piece_pixels - 1) / piece_pixels, count - 1, piece);
}

#if !defined(__wasi__)
// The last-level cache's size: the first processor's own view in sysfs,
// else what sysconf says, else 32 MiB.
std::size_t last_level_cache_bytes()
{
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
            size_file >> unit;
            size *= unit == 'K' ? 1024 : unit == 'M' ? 1024 * 1024 : 1;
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
#endif

// The conversions of accepted arguments, the work shared among threads.
void planes_on_threads(std::span<const std::uint8_t> rgb, const planes& out, unsigned threads)
{
    const std::size_t pixels = rgb.size() / 3;
    const bool streaming = streams_past_cache(6 * pixels);
    share(pixels, threads, [&](std::size_t first, std::size_t count) {
        convert_planes(rgb.subspan(3 * first, 3 * count),
                       {out.y.subspan(first), out.cb.subspan(first), out.cr.subspan(first)}, streaming);
    });
}

void blocks_on_threads(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks, unsigned threads)
{
    const bool streaming = streams_past_cache(2 * rgb.size());
    share(rgb.size() / 3, threads, [&](std::size_t first, std::size_t count) {
        convert_blocks(rgb.subspan(3 * first, 3 * count), blocks.subspan(first / block_pixels * block_bytes),
                       streaming);
    });
}

} // namespace

#if defined(__wasi__)
// WASI shows nothing of the caches, and WebAssembly has no streaming stores.
bool streams_past_cache(std::size_t) { return false; }
#else
bool streams_past_cache(std::size_t bytes) { return bytes > last_level_cache_bytes(); }
#endif

// As many as help: past six threads the conversion of a frame is bound by
// the memory's bandwidth, and more of them only contend for it (measured on
// a 15-thread machine: 6 threads convert a 3840x2160 frame 10 % faster than
// 4 and 20 % faster than 8, and a 7680x4320 one 27 % faster than 4 and as
// fast as 8 or 15).
[[maybe_unused]] constexpr unsigned most_threads_that_help = 6; // not on WASI, which has no threads

unsigned threads_for(std::size_t pixels, unsigned threads)
{
#if defined(__wasi__)
    (void)pixels, (void)threads;
    return 1;
#else
    const std::size_t worth = std::max<std::size_t>(1, pixels / pixels_per_thread);
    if (worth == 1 || threads == 1) // asking the system for its threads costs more than a small frame
        return 1;
    if (threads == 0) {
        static const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
        threads = std::min(machine, most_threads_that_help);
    }
    return static_cast<unsigned>(std::min<std::size_t>(threads, worth));
#endif
}

#if __cpp_exceptions
void rgb_to_planes(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> y, std::span<std::uint8_t> cb,
                   std::span<std::uint8_t> cr, unsigned threads)
{
    if (const verdict v = check_planes(rgb, {y, cb, cr}); v.code != YCBCR_OK)
        reject(v);
    planes_on_threads(rgb, {y, cb, cr}, threads);
}

void rgb_to_blocks(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> blocks, unsigned threads)
{
    if (const verdict v = check_blocks(rgb, blocks); v.code != YCBCR_OK)
        reject(v);
    blocks_on_threads(rgb, blocks, threads);
}
#endif

// The C interface: the same rules, a code for each rejection, and nothing
// that throws.
extern "C" int ycbcr_rgb_to_planes_threads(const std::uint8_t* rgb, std::size_t rgb_len, std::uint8_t* y,
                                           std::uint8_t* cb, std::uint8_t* cr, std::size_t plane_len,
                                           unsigned threads) noexcept
{
    if ((!rgb && rgb_len) || ((!y || !cb || !cr) && plane_len))
        return YCBCR_ERROR_NULL_POINTER;
    const std::span<const std::uint8_t> input(rgb, rgb_len);
    const planes out{{y, plane_len}, {cb, plane_len}, {cr, plane_len}};
    if (const verdict v = check_planes(input, out); v.code != YCBCR_OK)
        return v.code;
    planes_on_threads(input, out, threads);
    return YCBCR_OK;
}

extern "C" int ycbcr_rgb_to_planes(const std::uint8_t* rgb, std::size_t rgb_len, std::uint8_t* y, std::uint8_t* cb,
                                   std::uint8_t* cr, std::size_t plane_len) noexcept
{
    return ycbcr_rgb_to_planes_threads(rgb, rgb_len, y, cb, cr, plane_len, 1);
}

extern "C" int ycbcr_rgb_to_blocks_threads(const std::uint8_t* rgb, std::size_t rgb_len, std::uint8_t* blocks,
                                           std::size_t blocks_len, unsigned threads) noexcept
{
    if ((!rgb && rgb_len) || (!blocks && blocks_len))
        return YCBCR_ERROR_NULL_POINTER;
    const std::span<const std::uint8_t> input(rgb, rgb_len);
    const std::span<std::uint8_t> output(blocks, blocks_len);
    if (const verdict v = check_blocks(input, output); v.code != YCBCR_OK)
        return v.code;
    blocks_on_threads(input, output, threads);
    return YCBCR_OK;
}

extern "C" int ycbcr_rgb_to_blocks(const std::uint8_t* rgb, std::size_t rgb_len, std::uint8_t* blocks,
                                   std::size_t blocks_len) noexcept
{
    return ycbcr_rgb_to_blocks_threads(rgb, rgb_len, blocks, blocks_len, 1);
}

extern "C" std::size_t ycbcr_block_layout_size(std::size_t pixels) noexcept { return block_layout_size(pixels); }

extern "C" const char* ycbcr_strerror(int code) noexcept
{
    switch (code) {
    case YCBCR_OK:
        return "no error";
    case YCBCR_ERROR_NULL_POINTER:
        return "a buffer is a null pointer with a length other than 0";
    case YCBCR_ERROR_NOT_WHOLE_PIXELS:
        return "the RGB input is not a whole number of 3-byte pixels";
    case YCBCR_ERROR_PLANE_TOO_SMALL:
        return "a plane holds fewer bytes than there are pixels";
    case YCBCR_ERROR_BLOCKS_TOO_SMALL:
        return "the block output holds fewer bytes than the pixels' blocks need";
    case YCBCR_ERROR_PLANE_OVERLAPS_INPUT:
        return "a plane overlaps the RGB input";
    case YCBCR_ERROR_PLANES_OVERLAP:
        return "the Y, Cb and Cr planes overlap";
    case YCBCR_ERROR_BLOCKS_OVERLAP_INPUT:
        return "the block output overlaps the RGB input without beginning where it does";
    case YCBCR_ERROR_UNKNOWN_LAYOUT:
        return "the pixel layout is none of those known";
    case YCBCR_ERROR_UNKNOWN_FORMAT:
        return "the output format is none of those known";
    case YCBCR_ERROR_STRIDE_TOO_SMALL:
        return "a row stride is less than the bytes of its row";
    case YCBCR_ERROR_IMAGE_TOO_LARGE:
        return "the image or a plane spans more bytes than a size holds";
    default:
        return "unknown error code";
    }
}
