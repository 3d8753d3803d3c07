// Parsing-pass throughput (the object scan and what follows it) on generated files of growing
// size; the MB/s stay level when the pass is linear in the size. Run by hand:  bench_scan [largest
// megabytes, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Common/logger/logger.h"
#include "reader/pdffile.h"

namespace {

// Pages with their content streams, fonts, a few unclosed dictionaries and digit runs.
std::string MakeImage(size_t bytes) {
    std::string image = "%PDF-1.4\n";
    image.reserve(bytes + 4096);
    unsigned number = 1;
    while (image.size() < bytes) {
        std::string n = std::to_string(number);
        image += n + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                 std::to_string(number + 1) +
                 " 0 R /Resources << /Font << /F1 5 0 R >> >> >>\n"
                 "endobj\n";
        image += std::to_string(number + 1) + " 0 obj\n<< /Length 400 >>\nstream\n";
        for (int i = 0; i < 20; ++i)
            image += "BT 12 0 0 12 72 720 Tm (0123456789) Tj ET\n";
        image += "\nendstream\nendobj\n";
        if (number % 97 == 0) image += std::to_string(number + 2) + " 0 obj\n<< /Broken [1 2\n";
        number += 3;
    }
    return image;
}

double ScanSeconds(const std::string& image, size_t* objects) {
    auto file = PDFParser::CPDFFile::FromBytes(image.data(), image.size());
    auto start = std::chrono::steady_clock::now();
    file->RunParsingPass("");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *objects = file->ObjectCount();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    size_t largest = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 200;
    if (largest < 1) largest = 1;
    CLogStream::Instance().Disable();
    for (size_t megabytes = largest / 8 ? largest / 8 : 1; megabytes <= largest; megabytes *= 2) {
        std::string image = MakeImage(megabytes << 20);
        size_t objects = 0;
        double seconds = ScanSeconds(image, &objects);
        std::printf("%5zu MB: %8zu objects in %7.3f s, %7.1f MB/s\n", megabytes, objects, seconds,
                    static_cast<double>(image.size()) / (1 << 20) / seconds);
        if (megabytes * 2 > largest && megabytes != largest) megabytes = largest / 2;
    }
    return 0;
}
