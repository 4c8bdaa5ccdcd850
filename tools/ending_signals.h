// A signal that ends the run removes the temporary output file first.
#pragma once

#include <string>

// Catches every signal whose default ends the process and that can be
// caught, but for SIGPIPE and SIGXFSZ, which are reported as write errors.
void remove_temporary_on_signals();

// Names the temporary file for the handler; an empty name takes it back.
void name_temporary(const std::string& path);
