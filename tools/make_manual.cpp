// Writes the manual page from its template, the lists of formats read and
// written filled in from the command's tables, so that the page names what
// the command reads and writes.
// usage: make_manual TEMPLATE OUTPUT
#include "images.h"
#include "output_formats.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Text as troff prints it: a backslash escaped.
std::string troff(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// A line of text that troff takes for no request.
std::string text_line(const std::string& text)
{
    return text.starts_with(".") || text.starts_with("'") ? "\\&" + troff(text) : troff(text);
}

std::string italic(const std::string& text) { return "\\fI" + troff(text) + "\\fR"; }

void fill(std::string& page, const std::string& name, const std::string& text)
{
    for (auto at = page.find(name); at != page.npos; at = page.find(name, at + text.size()))
        page.replace(at, name.size(), text);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: make_manual TEMPLATE OUTPUT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || page.empty()) {
        std::fprintf(stderr, "make_manual: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string choices, list = ".RS";
    std::vector<std::string> extensions;
    for (const output_format& f : output_formats) {
        choices += (choices.empty() ? "" : "|") + italic(f.name);
        list += "\n.TP 8\n" + italic(f.name) + "\n" + text_line(f.holds) + ".";
        extensions.push_back(italic(std::string(".") + f.name));
    }
    fill(page, "@OUTPUT_CHOICES@", choices);
    fill(page, "@OUTPUT_FORMATS@", list + "\n.RE");
    fill(page, "@OUTPUT_EXTENSIONS@", listed(extensions));
    fill(page, "@INPUT_FORMATS@", troff(image_format_names(false)));
    std::ofstream out(argv[2], std::ios::binary);
    out << page;
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_manual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
