/*
 * Judges the buffers of a conversion before a byte is written, and words the rejections. The
 * checks compare sizes first and addresses second, because the overlap tests cut the outputs to
 * the bytes that will be written, which is valid only once they are known to be long enough. A
 * verdict carries a code with the figures behind it: C callers get the code alone, while reject
 * builds an exception message from both or falls back on ycbcr_strerror.
 */
#include "library/checks.h"

#include <rgb2ycbcr/rgb2ycbcr.h>

#include "block_geometry.h"

#include <stdexcept>
#include <string>
#include <utility>

using rgb2ycbcr::internal::plane_spans;
using rgb2ycbcr::internal::verdict;

namespace {

// Distances rather than ends, which a length near SIZE_MAX would wrap: one
// span begins within the other.
bool overlap(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    // The differences are unsigned, so the one taken the wrong way round wraps to a huge number.
    // With a at 100 and 10 bytes long, b at 105 gives 5 and overlaps; b at 110 gives 10, so
    // buffers that merely touch pass.
    const auto a0 = reinterpret_cast<std::uintptr_t>(a.data()), b0 = reinterpret_cast<std::uintptr_t>(b.data());
    return !a.empty() && !b.empty() && (b0 - a0 < a.size() || a0 - b0 < b.size());
}

} // namespace

verdict rgb2ycbcr::internal::check_planes(std::span<const std::uint8_t> rgb, const plane_spans& out)
{
    if (rgb.size() % 3 != 0)
        return {YCBCR_ERROR_NOT_WHOLE_PIXELS, "", rgb.size()};
    const std::size_t pixels = rgb.size() / 3;
    for (const auto& [plane, name] :
         {std::pair{out.y, "the Y plane"}, std::pair{out.cb, "the Cb plane"}, std::pair{out.cr, "the Cr plane"}})
        if (plane.size() < pixels)
            return {YCBCR_ERROR_PLANE_TOO_SMALL, name, plane.size(), pixels, pixels};
    // Bytes past the pixel count are left out, so the unused tail of a longer plane may share
    // memory with the input or another plane.
    const plane_spans cut{out.y.first(pixels), out.cb.first(pixels), out.cr.first(pixels)};
    for (const auto& [plane, name] : {std::pair{cut.y, "Y"}, std::pair{cut.cb, "Cb"}, std::pair{cut.cr, "Cr"}})
        if (overlap(plane, rgb))
            return {YCBCR_ERROR_PLANE_OVERLAPS_INPUT, name};
    // Overlapping planes would hold whichever store came last, and the paths
    // store in different orders.
    if (overlap(cut.y, cut.cb) || overlap(cut.y, cut.cr) || overlap(cut.cb, cut.cr))
        return {YCBCR_ERROR_PLANES_OVERLAP};
    return {};
}

verdict rgb2ycbcr::internal::check_blocks(std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> blocks)
{
    if (rgb.size() % 3 != 0)
        return {YCBCR_ERROR_NOT_WHOLE_PIXELS, "", rgb.size()};
    const std::size_t pixels = rgb.size() / 3, needed = block_layout_bytes(pixels);
    // The second test catches a layout size that does not fit, even where the output claims
    // SIZE_MAX bytes itself.
    if (blocks.size() < needed || needed == SIZE_MAX)
        return {YCBCR_ERROR_BLOCKS_TOO_SMALL, "the block output", blocks.size(), needed, pixels};
    // The same start is allowed because convert_blocks works in place. A start shifted forward
    // into the input would put blocks over pixels still to be read.
    if (overlap(blocks.first(needed), rgb) && blocks.data() != rgb.data())
        return {YCBCR_ERROR_BLOCKS_OVERLAP_INPUT};
    return {};
}

#if __cpp_exceptions
void rgb2ycbcr::internal::reject(const verdict& v)
{
    // Every branch has to throw, since the function is declared [[noreturn]]. A Cb plane of 5
    // bytes for 6 pixels gives "the Cb plane holds 5 bytes; 6 pixels need 6".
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

// The strings are literals: callers may keep the pointer and must not free it.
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
