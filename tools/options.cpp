#include "options.h"

#include "images.h"

#include <string_view>
#include <vector>

const char usage_text[] =
    "usage: rgb2ycbcr [--to y4m|yuv|blocks] [--size WxH] [--rate N[:D]] [--threads N] [--force] [--] INPUT OUTPUT\n"
    "\n"
    "Converts RGB images, one or a stream of them, to 8-bit Y, Cb and Cr (BT.601, limited range).\n"
    "\n"
    "  INPUT         images one after another, told apart by content: binary PPM, PGM or PAM\n"
    "                (any maxval), PNG, JPEG (as the build has them); - is standard input\n"
    "  --size WxH    INPUT is bare interleaved R, G, B bytes instead, frames of W by H pixels\n"
    "  OUTPUT        - is standard output, which needs --to\n"
    "  --to FORMAT   y4m: a YUV4MPEG2 stream of 4:4:4 frames (ffmpeg, mpv read it)\n"
    "                yuv: bare planar Y, then Cb, then Cr, a byte per pixel, frame after frame\n"
    "                blocks: 48-byte blocks of 16 Y, 16 Cb, 16 Cr, each frame's last padded with black\n"
    "                Without --to, OUTPUT's extension decides: .y4m, .yuv or .blocks.\n"
    "  --rate N[:D]  y4m's frame rate, N/D frames a second (25:1)\n"
    "  --threads N   threads that convert a frame; 0, the default, for as many as help\n"
    "                (a small frame takes one)\n"
    "  -f, --force   writes to a terminal too, which is otherwise refused\n"
    "  --            ends the options, so that a file name may begin with -\n"
    "  -h, --help    prints this and exits\n"
    "  --version     prints the version and exits\n";

namespace {

std::optional<format> format_named(std::string_view name)
{
    // An extension matches in either case.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    name = lower;
    if (name == "y4m")
        return format::y4m;
    if (name == "yuv")
        return format::yuv;
    if (name == "blocks")
        return format::blocks;
    return std::nullopt;
}

std::optional<std::size_t> decimal(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

} // namespace

options parse_options(std::span<const char* const> args)
{
    options o;
    std::optional<format> to;
    std::vector<std::string> positional;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_ended) {
            positional.emplace_back(arg);
            continue;
        }
        // "--name=value" or "--name value".
        const auto takes = [&](std::string_view name) {
            return arg == name ||
                (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=');
        };
        const auto value = [&](std::string_view name) -> std::string_view {
            if (arg.size() > name.size())
                return arg.substr(name.size() + 1);
            if (++i >= args.size())
                throw usage_error{std::string(name) + " needs a value"};
            return args[i];
        };
        if (arg == "--") {
            options_ended = true;
        } else if (arg == "--help" || arg == "-h") {
            o.act = options::action::help;
            return o;
        } else if (arg == "--version") {
            o.act = options::action::version;
            return o;
        } else if (arg == "--force" || arg == "-f") {
            o.force = true;
        } else if (takes("--to")) {
            const std::string_view name = value("--to");
            to = format_named(name);
            if (!to)
                throw usage_error{"unknown format '" + std::string(name) + "'"};
        } else if (takes("--size")) {
            const std::string_view text = value("--size");
            const auto x = text.find('x');
            const auto width = x == text.npos ? std::nullopt : decimal(text.substr(0, x));
            const auto height = x == text.npos ? std::nullopt : decimal(text.substr(x + 1));
            if (!width || !height || *width == 0 || *height == 0)
                throw usage_error{"--size takes WxH, two positive numbers, not '" + std::string(text) + "'"};
            if (!within_limits(*width, *height))
                throw usage_error{"--size " + std::string(text) + " passes the limit of " + std::to_string(max_side) +
                                  " pixels a side and " + std::to_string(max_pixels) + " pixels in all"};
            o.size = {{*width, *height}};
        } else if (takes("--threads")) {
            const std::string_view text = value("--threads");
            const auto count = decimal(text);
            if (!count || *count > 1024)
                throw usage_error{"--threads takes a number from 0 to 1024, not '" + std::string(text) + "'"};
            o.threads = static_cast<unsigned>(*count);
        } else if (takes("--rate")) {
            const std::string_view text = value("--rate");
            const auto colon = text.find(':');
            const auto frames = decimal(text.substr(0, colon));
            const auto seconds = colon == text.npos ? std::optional<std::size_t>(1) : decimal(text.substr(colon + 1));
            if (!frames || !seconds || *frames == 0 || *seconds == 0)
                throw usage_error{"--rate takes N or N:D, positive numbers, not '" + std::string(text) + "'"};
            o.rate = std::to_string(*frames) + ":" + std::to_string(*seconds);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw usage_error{"unknown option '" + std::string(arg) + "'"};
        } else {
            positional.emplace_back(arg);
        }
    }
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
        const auto dot = o.output.rfind('.');
        const auto slash = o.output.rfind('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            to = format_named(std::string_view(o.output).substr(dot + 1));
        if (!to)
            throw usage_error{"cannot tell the format of '" + o.output + "' from its name; use --to"};
    }
    o.to = *to;
    return o;
}
