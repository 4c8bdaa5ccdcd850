// JPEG, through libjpeg, in builds that have it.
#if defined(HAVE_LIBJPEG)
#include "image_reading.h"

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// A JPEG's bytes from its SOI to its EOI and not one byte further, so that
// the next image of a stream is left in place: marker segments by their
// length, entropy-coded data up to the next marker.
std::vector<std::uint8_t> jpeg_bytes(std::FILE* in) // after FF D8
{
    constexpr std::size_t most = std::size_t{1} << 30;
    std::vector<std::uint8_t> bytes = {0xFF, 0xD8};
    const auto next = [&] {
        const int c = std::getc(in);
        if (c == EOF)
            throw std::ferror(in) ? read_failure() : image_error("truncated JPEG data");
        if (bytes.size() >= most)
            throw image_error("JPEG data of more than 1 GiB");
        bytes.push_back(static_cast<std::uint8_t>(c));
        return c;
    };
    int c = next();
    for (;;) {
        if (c != 0xFF)
            throw image_error("broken JPEG: no marker where one belongs");
        int marker = next();
        while (marker == 0xFF) // fill bytes
            marker = next();
        if (marker == 0xD9) // EOI
            return bytes;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length
            c = next();
            continue;
        }
        const int high = next(), low = next();
        const int length = high << 8 | low;
        if (length < 2)
            throw image_error("broken JPEG: a marker segment shorter than its length field");
        for (int k = 2; k < length; ++k)
            next();
        c = next();
        if (marker != 0xDA) // SOS: entropy-coded data follows
            continue;
        // Up to a marker other than a stuffed zero or a restart marker.
        for (;;) {
            while (c != 0xFF)
                c = next();
            int after = next();
            while (after == 0xFF)
                after = next();
            if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
                c = next();
                continue;
            }
            bytes.pop_back(); // the marker code, read again as the loop goes round
            std::ungetc(after, in);
            c = 0xFF;
            break;
        }
    }
}

struct jpeg_failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool out_of_memory;
};

void on_jpeg_error(j_common_ptr cinfo)
{
    auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
    failure->out_of_memory = failure->manager.msg_code == JERR_OUT_OF_MEMORY;
    cinfo->err->format_message(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// libjpeg makes do with corrupt entropy-coded data, filling what is missing
// with grey, and says so only in a warning: such an image is no image.
// Warnings about markers alone (an unknown JFIF version, a bad ICC
// profile) leave the pixels whole and are let pass.
void on_jpeg_message(j_common_ptr cinfo, int level)
{
    const int code = cinfo->err->msg_code;
    const bool in_table = code >= 0 && code <= cinfo->err->last_jpeg_message;
    const std::string_view text =
        in_table && cinfo->err->jpeg_message_table[code] ? cinfo->err->jpeg_message_table[code] : "";
    const bool corrupt = (text.starts_with("Corrupt JPEG data") && code != JWRN_BOGUS_ICC) || code == JWRN_JPEG_EOF ||
        code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_PROGRESSION;
    if (level >= 0 || !corrupt)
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
void check_jpeg_blocks(j_decompress_ptr cinfo, std::size_t data_bytes)
{
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c)
        blocks += std::uint64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
    std::uint64_t most = 8 * std::uint64_t{data_bytes};
    if (cinfo->arith_code) {
        if (!jpeg_has_multiple_scans(cinfo))
            return;
        most += (std::uint64_t{64} << 20) / 128;
    }
    if (blocks > most)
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
bool decode_jpeg(const std::vector<std::uint8_t>& bytes, rgb_image& image)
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
        throw image_error(std::string("broken JPEG: ") + failure.message);
    }
    jpeg_create_decompress(&cinfo);
    reader.created = true;
    progress.progress_monitor = on_jpeg_progress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        throw image_error("CMYK JPEG images are not supported");
    check_dimensions(cinfo.image_width, cinfo.image_height);
    check_jpeg_blocks(&cinfo, bytes.size());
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
    return true;
}

} // namespace

void read_jpeg(std::FILE* in, rgb_image& image) // after FF D8
{
    if (!decode_jpeg(jpeg_bytes(in), image))
        throw std::bad_alloc();
}
#endif
