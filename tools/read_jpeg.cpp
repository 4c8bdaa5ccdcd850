// JPEG, through libjpeg, in builds that have it.
#if defined(HAVE_LIBJPEG)
#include "image_reading.h"

#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

namespace {

struct jpeg_failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool out_of_memory;
    bool ours; // message is the whole of one of ours, not libjpeg's
};

// libjpeg reads the JPEG from the byte source itself, as far as its EOI
// marker and not a byte further, so that the next image of a stream stays
// in place: what it consumes of the bytes handed to it is taken from the
// source when it asks for more, and at the end.
struct jpeg_input {
    jpeg_source_mgr manager; // first: libjpeg's pointer to it is one to this
    byte_source* in;
    const std::uint8_t* given = nullptr; // the first of them
    std::size_t handed = 0;              // bytes ahead in the source that libjpeg was given
    std::uint64_t taken = 0;             // the JPEG's bytes taken from the source
    std::uint64_t zeros_taken = 0;       // the run of zero bytes that ends those taken
    bool in_scans = false;               // past the header: a scan's data has been read
};

void take_consumed(jpeg_input& input)
{
    const std::size_t consumed = input.handed - input.manager.bytes_in_buffer;
    std::size_t zeros = 0;
    while (zeros < consumed && input.given[consumed - 1 - zeros] == 0)
        ++zeros;
    input.zeros_taken = zeros == consumed ? input.zeros_taken + zeros : zeros;
    skip(*input.in, consumed);
    input.taken += consumed;
    input.handed = input.manager.bytes_in_buffer = 0;
}

void hand_over(jpeg_input& input, std::span<const std::uint8_t> ahead)
{
    input.given = input.manager.next_input_byte = ahead.data();
    input.manager.bytes_in_buffer = input.handed = ahead.size();
}

void no_jpeg_input_action(j_decompress_ptr) {}

// The input ending before EOI is a JPEG cut short.  A refusal jumps back
// to the reader after its catch, whose exception is gone by then.
boolean fill_jpeg_input(j_decompress_ptr cinfo)
{
    auto& input = *reinterpret_cast<jpeg_input*>(cinfo->src);
    auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
    failure->ours = true;
    failure->out_of_memory = false;
    try {
        // libjpeg asks for more once it has consumed every byte handed to
        // it, and its count of those left may not have been brought up to
        // date: none are.
        input.manager.bytes_in_buffer = 0;
        take_consumed(input);
        const auto ahead = available(*input.in);
        if (!ahead.empty()) {
            hand_over(input, ahead);
            failure->ours = false;
            return TRUE;
        }
        std::snprintf(failure->message, sizeof failure->message, "truncated JPEG data");
    } catch (const image_error& e) {
        std::snprintf(failure->message, sizeof failure->message, "%s", e.what());
    } catch (const std::bad_alloc&) {
        failure->out_of_memory = true;
    }
    std::longjmp(failure->jump, 1);
}

void skip_jpeg_input(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr& source = *cinfo->src;
    while (count > static_cast<long>(source.bytes_in_buffer)) {
        count -= static_cast<long>(source.bytes_in_buffer);
        source.next_input_byte += source.bytes_in_buffer;
        source.bytes_in_buffer = 0;
        fill_jpeg_input(cinfo);
    }
    if (count > 0) {
        source.next_input_byte += count;
        source.bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

// The JPEG's bytes taken so far and those ahead of them in the input, up
// to `wanted` in all; fewer only where the input ends.
std::uint64_t jpeg_bytes_at_least(jpeg_input& input, std::uint64_t wanted)
{
    take_consumed(input);
    const std::size_t more = wanted > input.taken ? static_cast<std::size_t>(wanted - input.taken) : 0;
    const auto ahead = peek(*input.in, more);
    hand_over(input, ahead);
    return input.taken + ahead.size();
}

void on_jpeg_error(j_common_ptr cinfo)
{
    auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
    failure->out_of_memory = failure->manager.msg_code == JERR_OUT_OF_MEMORY;
    cinfo->err->format_message(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// Whether the `count` bytes just before libjpeg's place in the input are
// all zero, those already taken from the source among them.
bool zeros_before(const jpeg_input& input, std::uint64_t count)
{
    const auto at = static_cast<std::size_t>(input.manager.next_input_byte - input.given);
    std::size_t zeros = 0;
    while (zeros < at && zeros < count && input.given[at - 1 - zeros] == 0)
        ++zeros;
    return zeros == count || (zeros == at && input.zeros_taken >= count - zeros);
}

// libjpeg makes do with corrupt or missing entropy-coded data, filling
// what is missing with grey, and says so only in a warning: such an image
// is no image.  The warnings that leave every pixel as coded pass: bytes
// skipped before a marker in the header, or zero bytes after a scan (the
// padding that some cameras and editors write), and markers that only
// describe (an unknown JFIF version or Adobe transform, a bad ICC
// profile).  Other bytes left over after a scan are data that decoded
// short, and any other warning, one of a later libjpeg among them, means
// blocks missing or made up.
bool pixels_whole_after(j_common_ptr cinfo)
{
    const auto& input = *reinterpret_cast<const jpeg_input*>(reinterpret_cast<j_decompress_ptr>(cinfo)->src);
    switch (cinfo->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA: // libjpeg's place is just past the bytes it skipped
        return !input.in_scans || zeros_before(input, static_cast<unsigned>(cinfo->err->msg_parm.i[0]));
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        return true;
    default:
        return false;
    }
}

void on_jpeg_message(j_common_ptr cinfo, int level)
{
    if (level >= 0 || pixels_whole_after(cinfo))
        return;
    auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
    failure->out_of_memory = false;
    cinfo->err->format_message(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// Every block of every component takes at least one bit of Huffman-coded
// data, in a sequential scan as in the first DC scan of a progressive
// image: a header that declares more blocks than the data has bits is
// refused before libjpeg allocates for them.  Arithmetic coding has no
// such floor, and costs only rows where the image is one scan; where it
// has several, libjpeg holds every block's coefficients (128 bytes), which
// are allowed 64 MiB beyond what the same floor would give.
void check_jpeg_blocks(j_decompress_ptr cinfo, jpeg_input& input)
{
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c)
        blocks += std::uint64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
    std::uint64_t allowance = 0;
    if (cinfo->arith_code) {
        if (!jpeg_has_multiple_scans(cinfo))
            return;
        allowance = (std::uint64_t{64} << 20) / 128;
    }
    if (blocks <= allowance)
        return;
    // Only as many bytes are looked ahead at as the blocks need.
    const std::uint64_t data_bytes = jpeg_bytes_at_least(input, (blocks - allowance + 7) / 8);
    if (blocks > 8 * data_bytes + allowance)
        throw image_error("broken JPEG: " + std::to_string(data_bytes) + " bytes cannot hold the " +
                          std::to_string(blocks) + " blocks of " + dimensions(cinfo->image_width, cinfo->image_height));
}

// Thousands of progressive scans are a known way to make a decoder spin.
constexpr int max_jpeg_scans = 256;

void on_jpeg_progress(j_common_ptr cinfo)
{
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > max_jpeg_scans) {
        auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
        std::snprintf(failure->message, sizeof failure->message, "more than %d scans", max_jpeg_scans);
        failure->out_of_memory = false;
        std::longjmp(failure->jump, 1);
    }
}

// Frees libjpeg's structures however the reading ends.
struct jpeg_reader {
    jpeg_decompress_struct cinfo{};
    bool created = false;
    ~jpeg_reader()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// As with libpng, libjpeg's errors longjmp back here over its own frames.
// Returns false where libjpeg ran out of memory.
bool decode_jpeg(byte_source& in, rgb_image& image, std::uint64_t pixel_limit)
{
    jpeg_reader reader;
    jpeg_failure failure{};
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct& cinfo = reader.cinfo;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = on_jpeg_error;
    failure.manager.emit_message = on_jpeg_message;
    if (setjmp(failure.jump)) {
        if (failure.out_of_memory)
            return false;
        throw image_error(failure.ours ? std::string(failure.message) : std::string("broken JPEG: ") + failure.message);
    }
    jpeg_create_decompress(&cinfo);
    reader.created = true;
    progress.progress_monitor = on_jpeg_progress;
    cinfo.progress = &progress;
    jpeg_input input{};
    input.in = &in;
    input.manager.init_source = no_jpeg_input_action;
    input.manager.fill_input_buffer = fill_jpeg_input;
    input.manager.skip_input_data = skip_jpeg_input;
    input.manager.resync_to_restart = jpeg_resync_to_restart;
    input.manager.term_source = no_jpeg_input_action;
    cinfo.src = &input.manager;
    jpeg_read_header(&cinfo, TRUE);
    input.in_scans = true;
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        throw image_error("CMYK JPEG images are not supported");
    check_dimensions(cinfo.image_width, cinfo.image_height, pixel_limit);
    check_jpeg_blocks(&cinfo, input);
    // libjpeg's own buffers, the coefficients of a progressive image among
    // them, stay within 8 bytes a pixel and 64 MiB.
    cinfo.mem->max_memory_to_use =
        static_cast<long>(8 * std::uint64_t{cinfo.image_width} * cinfo.image_height + (64 << 20));
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3)
        throw image_error("broken JPEG: unexpected colour layout");
    make_room(image, cinfo.output_width, cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.rgb.data() + 3 * std::size_t{cinfo.output_width} * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    take_consumed(input);
    return true;
}

} // namespace

void read_jpeg(byte_source& in, rgb_image& image, std::uint64_t pixel_limit)
{
    if (!decode_jpeg(in, image, pixel_limit))
        throw std::bad_alloc();
}
#endif
