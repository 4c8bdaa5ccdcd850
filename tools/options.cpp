/*
 * Turns the command's arguments into an options value, and builds the usage text from the same
 * table of output formats that --to and the extension lookup consult. Arguments are read in one
 * pass through getopt_long, with small parsers turning each value into a checked number or pair.
 * What depends on several arguments at once, such as the format and its chroma, is settled only
 * after that pass, since options and operands may come in any order. A command line that cannot be
 * carried out leaves as a usage_error. Parsing works through getopt's global state (optind,
 * optarg, optopt), so two threads must not parse at once.
 */
#include "options.h"

#include "images.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

#include <getopt.h>

namespace {

// The usage, around the lists of formats that the build reads and writes.
const char usage_options[] = " [--chroma 444|422|420] [--size WxH] [--rate N[:D]] [--threads N] [--max-pixels N] "
                             "[--force] [--] INPUT OUTPUT\n"
                             "\n"
                             "Converts RGB images, one or a stream of them, to 8-bit Y, Cb and Cr (BT.601, limited "
                             "range).\n"
                             "\n"
                             "  INPUT         images one after another, told apart by content: ";
const char usage_after_inputs[] = "\n"
                                  "                (Netpbm in binary, any maxval); - is standard input\n"
                                  "  --size WxH    INPUT is bare interleaved R, G, B bytes instead, frames of W by H "
                                  "pixels\n"
                                  "  OUTPUT        - is standard output, which needs --to\n";
// The 178956970 below is default_pixel_limit written out, 2 * 89478485, so the two must change
// together.
const char usage_after_outputs[] =
    "  --chroma C    444 (the default), 422 or 420: each Cb and Cr the rounded mean over\n"
    "                2 or 2x2 pixels, centred (y4m C422, C420jpeg)\n"
    "  --rate N[:D]  y4m's frame rate, N/D frames a second (25:1)\n"
    "  --threads N   threads that convert a frame; 0, the default, for as many as help\n"
    "                (a small frame takes one)\n"
    "  --max-pixels N\n"
    "                frames of more pixels are refused before they are read, 0 for\n"
    "                no limit (178956970 by default); above half of it, a warning\n"
    "  -f, --force   writes to a terminal too, which is otherwise refused\n"
    "  --            ends the options, so that a file name may begin with -\n"
    "  -h, --help    prints this and exits\n"
    "  --version     prints the version and exits\n";

// y4m readers take each term of the rate as an int.
constexpr std::uint64_t max_rate_term = INT_MAX;
// The bound keeps parse_threads' narrowing to unsigned lossless.
constexpr std::uint64_t max_threads = 1024;

// Codes start above any character, so none can meet 'f', 'h', ':', '?' or the 1 that getopt_long
// returns for an operand.
enum option_code : int {
    to_option = 1000,
    size_option,
    rate_option,
    threads_option,
    version_option,
    chroma_option,
    max_pixels_option
};

// With a null flag field, getopt_long returns the last field, so --force and -f reach the same
// case. The row of nulls ends the table for getopt_long, which is given no count.
constexpr ::option long_options[] = {
    {"to", required_argument, nullptr, to_option},
    {"size", required_argument, nullptr, size_option},
    {"rate", required_argument, nullptr, rate_option},
    {"threads", required_argument, nullptr, threads_option},
    {"chroma", required_argument, nullptr, chroma_option},
    {"max-pixels", required_argument, nullptr, max_pixels_option},
    {"force", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

// A code with a row gives its long name even where the short form was typed: 'f' gives "--force".
// Otherwise the code is taken for a character, so 'x' gives "-x".
std::string option_name(int code)
{
    for (const ::option& o : long_options)
        if (o.name && o.val == code)
            return std::string("--") + o.name;
    return std::string("-") + static_cast<char>(code);
}

// Why getopt_long refused an option: `code` is the option that took no
// value but was given one, 0 for a long option it does not know (its word
// is the last one read), or a short option it does not know.
std::string refusal(int code, const char* last_word)
{
    if (code == 0)
        return "unknown option '" + std::string(last_word) + "'";
    // --force=1 arrives as 'f', which has a row, and so "takes no value"; -x arrives as 'x', which
    // has none, and so is unknown.
    const bool known = std::ranges::any_of(long_options, [code](const ::option& o) { return o.name && o.val == code; });
    return known ? option_name(code) + " takes no value" : "unknown option '" + option_name(code) + "'";
}

// Splits at the first 'x': "1920x1080" gives 1920 and 1080. In "1920x1080x3" the height's text is
// "1080x3", which is not digits alone and is refused.
std::pair<std::size_t, std::size_t> parse_size(std::string_view text)
{
    const auto x = text.find('x');
    // The widest bound lets an oversized number through to within_limits, so that it is reported
    // as too large and not as malformed.
    const auto width = x == text.npos ? std::nullopt : decimal(text.substr(0, x), UINT64_MAX);
    const auto height = x == text.npos ? std::nullopt : decimal(text.substr(x + 1), UINT64_MAX);
    if (!width || !height || *width == 0 || *height == 0)
        throw usage_error{"--size takes WxH, two positive numbers, not '" + std::string(text) + "'"};
    if (!within_limits(*width, *height))
        throw usage_error{"--size " + std::string(text) + " passes " + size_limit()};
    // Each side is at most 2^24 here, so the casts lose nothing even where size_t has 32 bits.
    return {static_cast<std::size_t>(*width), static_cast<std::size_t>(*height)};
}

frame_rate parse_rate(std::string_view text)
{
    const auto colon = text.find(':');
    // Without a colon, substr(0, npos) is the whole text: "25" gives 25:1, and "30000:1001" gives
    // 30000 and 1001.
    const auto frames = decimal(text.substr(0, colon), max_rate_term);
    const auto seconds =
        colon == text.npos ? std::optional<std::uint64_t>(1) : decimal(text.substr(colon + 1), max_rate_term);
    if (!frames || !seconds || *frames == 0 || *seconds == 0)
        throw usage_error{"--rate takes N or N:D, positive numbers, not '" + std::string(text) + "'"};
    return {static_cast<unsigned>(*frames), static_cast<unsigned>(*seconds)};
}

// Zero is accepted, unlike in the size and the rate, as it asks for the default.
unsigned parse_threads(std::string_view text)
{
    const auto count = decimal(text, max_threads);
    if (!count)
        throw usage_error{"--threads takes a number from 0 to " + std::to_string(max_threads) + ", not '" +
                          std::string(text) + "'"};
    return static_cast<unsigned>(*count);
}

} // namespace

std::string usage_text()
{
    std::string choices, outputs;
    std::vector<std::string> extensions;
    for (const output_format& f : output_formats) {
        choices += (choices.empty() ? "" : "|") + std::string(f.name);
        // The first format carries the option's label and later ones 16 spaces, the label's width,
        // so that the names line up.
        outputs +=
            (outputs.empty() ? "  --to FORMAT   " : "                ") + std::string(f.name) + ": " + f.holds + "\n";
        extensions.push_back("." + std::string(f.name));
    }
    return "usage: rgb2ycbcr [--to " + choices + "]" + usage_options + image_format_names(true) + usage_after_inputs +
        outputs + "                Without --to, OUTPUT's extension decides: " + listed(extensions) + ".\n" +
        usage_after_outputs;
}

options parse_options(std::span<const char* const> args)
{
    options o;
    // Both stay apart from `o` until the end: null and empty mean "not given", which the checks
    // below must tell from an explicit choice.
    const output_format* to = nullptr;
    std::optional<ycbcr_format> chroma;
    std::vector<std::string> positional;
    // getopt_long permutes the pointers, never the strings; it wants a
    // program name first.  A leading '-' hands over operands in order, so
    // that options may follow them whatever POSIXLY_CORRECT says; ':' tells
    // a missing value from an unknown option, and opterr keeps it quiet.
    std::vector<char*> argv = {const_cast<char*>("rgb2ycbcr")};
    for (const char* arg : args)
        argv.push_back(const_cast<char*>(arg));
    // argv ends in a null pointer, as main's does, and argc leaves it out.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size() - 1);
    optind = 0; // from the start, every call
    opterr = 0;
    for (;;) {
        const int code = ::getopt_long(argc, argv.data(), "-:fh", long_options, nullptr);
        if (code == -1)
            break;
        // optarg is null for an option without a value, and a string_view must not be built from
        // null.
        const std::string_view value = optarg ? optarg : "";
        switch (code) {
        case 1:
            positional.emplace_back(value);
            break;
        // Help and version return at once, with no operands or format set. Errors later in the
        // line go unseen, while an earlier one has already thrown.
        case 'h':
            o.act = options::action::help;
            return o;
        case version_option:
            o.act = options::action::version;
            return o;
        case 'f':
            o.force = true;
            break;
        // Where an option is repeated, the last value stands, but each one must be valid.
        case to_option:
            to = output_format_named(value);
            if (!to)
                throw usage_error{"unknown format '" + std::string(value) + "'"};
            break;
        case size_option:
            o.size = parse_size(value);
            break;
        case rate_option:
            o.rate = parse_rate(value);
            break;
        case threads_option:
            o.threads = parse_threads(value);
            break;
        case chroma_option:
            if (value == "444" || value == "422" || value == "420")
                chroma = value == "444" ? YCBCR_FORMAT_I444 : value == "422" ? YCBCR_FORMAT_I422 : YCBCR_FORMAT_I420;
            else
                throw usage_error{"--chroma takes 444, 422 or 420, not '" + std::string(value) + "'"};
            break;
        case max_pixels_option:
            if (const auto most = decimal(value, UINT64_MAX))
                o.max_pixels = *most;
            else
                throw usage_error{"--max-pixels takes a number, 0 for no limit, not '" + std::string(value) + "'"};
            break;
        case ':':
            throw usage_error{option_name(optopt) + " needs a value"};
        default: // '?'
            throw usage_error{refusal(optopt, argv[optind - 1])};
        }
    }
    // Without "--" every operand has already come through case 1, and this loop has nothing to do.
    for (int i = optind; i < argc; ++i) // after "--"
        positional.emplace_back(argv[i]);
    if (positional.size() > 2)
        throw usage_error{"'" + positional[2] + "' is one argument too many: INPUT and OUTPUT are '" + positional[0] +
                          "' and '" + positional[1] + "'"};
    if (positional.size() < 2)
        throw usage_error{positional.empty() ? "expected INPUT and OUTPUT" : "expected OUTPUT after INPUT"};
    o.input = positional[0];
    o.output = positional[1];
    if (o.input.empty() || o.output.empty())
        throw usage_error{"INPUT and OUTPUT must not be empty"};
    if (!to) {
        if (o.output == "-")
            throw usage_error{"writing to standard output needs --to"};
        // The dot must follow the last slash: "out.d/frame" has no extension, while
        // "out.d/frame.Y4M" selects y4m.
        const auto dot = o.output.rfind('.');
        const auto slash = o.output.rfind('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            to = output_format_named(std::string_view(o.output).substr(dot + 1));
        if (!to)
            throw usage_error{"cannot tell the format of '" + o.output + "' from its name; use --to"};
    }
    o.to = to;
    // An explicit 444 passes for blocks, while 422 and 420 are refused.
    if (chroma && *chroma != YCBCR_FORMAT_I444 && !to->subsamples)
        throw usage_error{std::string("--to ") + to->name + " holds full chroma alone"};
    if (chroma && to->only && *chroma != YCBCR_FORMAT_I420)
        throw usage_error{std::string("--to ") + to->name + " is 4:2:0 alone"};
    // A format's own chroma wins: nv12 gets YCBCR_FORMAT_NV12 whether --chroma 420 was given or
    // nothing, and y4m without --chroma gets I444.
    o.chroma = to->only ? *to->only : chroma.value_or(YCBCR_FORMAT_I444);
    return o;
}
