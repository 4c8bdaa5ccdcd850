// The command's option parsing on arbitrary arguments (the input split at
// zero bytes): it either gives options that name a format and two files, or
// an action, or a usage error.
#include "options.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    std::vector<const char*> args;
    for (const std::string& w : words)
        args.push_back(w.c_str());
    try {
        const options o = parse_options(args);
        if (o.act == options::action::convert && (o.input.empty() || o.output.empty()))
            std::abort();
        if (o.size && (o.size->first == 0 || o.size->second == 0))
            std::abort();
    } catch (const usage_error& e) {
        if (e.why.empty())
            std::abort();
    }
    return 0;
}
