// How the command words what went wrong: one line, the file first.
#pragma once

#include <string>

// A failure to report as "rgb2ycbcr: FILE: what is wrong".
struct failure {
    std::string file, what;
};

// A file's name as a message shows it: "-" is standard input or output.
std::string shown(const std::string& path, bool output);

// A name as a message shows it: control characters escaped, so that the
// message stays one line.
std::string printable(const std::string& name);

// Throws a failure for `path`: what was being done, and errno's words.
[[noreturn]] void fail_with_errno(const std::string& path, const char* doing);
