#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

std::string shown(const std::string& path, bool output)
{
    return path == "-" ? (output ? "standard output" : "standard input") : path;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 where there is none.
std::size_t utf8_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || at + length > text.size())
        return 0;
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    return length;
}

void escape(std::string& out, unsigned char byte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
}

} // namespace

std::string printable(const std::string& name)
{
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte == '\n')
            out += "\\n";
        else if (byte == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            escape(out, byte);
        else if (byte < 0x80)
            out += name[at];
        else if (const std::size_t length = utf8_length(name, at); length > 0) {
            // C1 controls (U+0080 to U+009F, CSI among them) are escaped
            // byte by byte; every other character is kept as it is.
            if (byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F) {
                escape(out, byte);
                escape(out, static_cast<unsigned char>(name[at + 1]));
            } else
                out.append(name, at, length);
            at += length;
            continue;
        } else if (byte <= 0x9F)
            escape(out, byte); // a bare byte that a terminal of 8-bit controls would obey
        else
            out += name[at];
        ++at;
    }
    return out;
}

[[noreturn]] void fail_with_errno(const std::string& path, const char* doing)
{
    throw failure{path, std::string(doing) + ": " + std::strerror(errno)};
}
