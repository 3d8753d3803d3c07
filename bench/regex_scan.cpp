// Scans a synthetic PDF-like image for object headers, the way the object scan does, and
// prints the throughput. Run by hand:  bench_regex_scan [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "regex/regex.h"

// Fills a string with numbered page objects and 400-byte filler streams until it reaches the
// requested size, then times a search for object headers. The anchored pattern is tried only where
// a digit stands, so most bytes cost one comparison. The exit code is 1 when no header is found,
// as with a size of 0.
int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 64;
    std::string image;
    image.reserve(megabytes << 20);
    unsigned number = 1;
    while (image.size() < (megabytes << 20)) {
        image += std::to_string(number++) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 "
                                            "612 792] /Contents 7 0 R >>\nendobj\n";
        image += "stream\n";
        image.append(400, 'x');
        image += "\nendstream\n";
    }

    CRegPattern header("[0-9]+ [0-9]+ obj");
    auto start = std::chrono::steady_clock::now();
    size_t found = 0;
    const char* text = image.c_str();
    size_t length = image.size();
    for (size_t pos = 0; pos < length; ++pos) {
        if (text[pos] < '0' || text[pos] > '9') continue;
        if (header.MatchHere(text + pos, length - pos)) {
            ++found;
            // The loop's own increment also skips the byte after the match: "1 0 obj" moves 7 to
            // the newline, then 1 more.
            pos += static_cast<size_t>(header.GetGroupLength(0));
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu headers in %zu MiB: %.3f s, %.1f MiB/s\n", found, megabytes, seconds,
                static_cast<double>(megabytes) / seconds);
    return found > 0 ? 0 : 1;
}
