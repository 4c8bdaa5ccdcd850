#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string shown(const std::string& path, bool output)
{
    return path == "-" ? (output ? "standard output" : "standard input") : path;
}

std::string printable(const std::string& name)
{
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else
            out += c;
    }
    return out;
}

[[noreturn]] void fail_with_errno(const std::string& path, const char* doing)
{
    throw failure{path, std::string(doing) + ": " + std::strerror(errno)};
}
