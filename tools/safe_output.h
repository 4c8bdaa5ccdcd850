// Writing the output so that no run can lose a file.
#pragma once

#include <cstddef>
#include <string>

#include <sys/stat.h>

// Where the frames go.  A regular file, or a name not yet taken, is
// written as a temporary file in its folder and renamed into place once
// complete, so that a failure leaves no output and an earlier file of that
// name untouched.  Something else that exists (a device, a pipe) is written
// directly: renaming over it would put a file in its place.  Standard
// output is written directly too.
struct output_file {
    std::string name; // as given, for messages
    int fd = -1;
    bool replacing = false;
    std::string target, folder; // the file replaced, through any link, and its folder
    std::string temporary;      // the temporary file's name, where it has one
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();
};

// Opens `path` for the frames; `input` is the input's status where known,
// so that the input itself is never the output.  Throws failure.
void open_output(output_file& out, const std::string& path, const struct stat* input);

void write_all(output_file& out, const void* data, std::size_t size);

// Puts a complete output in its place.
void finish_output(output_file& out);
