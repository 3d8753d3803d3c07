// Pages rendered by poppler at 72 dpi and compared pixel by pixel, for the end-to-end tests that
// check a recovered file against its original.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace e2e {

struct Pixmap {
    int width = 0;
    int height = 0;
    std::string pixels; // RGB
};

// A binary PPM (P6, maxval 255) as pdftoppm writes it.
inline Pixmap ReadPpm(const std::string& path) {
    Pixmap map;
    const std::string data = testsupport::ReadFile(path);
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> map.width >> map.height >> maxval;
    if (magic != "P6" || maxval != 255) return Pixmap();
    const size_t start = static_cast<size_t>(in.tellg()) + 1;
    const size_t size = static_cast<size_t>(map.width) * map.height * 3;
    if (start + size > data.size()) return Pixmap();
    map.pixels = data.substr(start, size);
    return map;
}

// Mean absolute difference in percent over the area both renders cover (media boxes are
// written in whole units, so a render can be a pixel smaller).
inline double MeanDifference(const Pixmap& a, const Pixmap& b) {
    const int w = std::min(a.width, b.width);
    const int h = std::min(a.height, b.height);
    if (w <= 0 || h <= 0) return 100.0;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const unsigned char* pa =
            reinterpret_cast<const unsigned char*>(a.pixels.data()) + size_t(y) * a.width * 3;
        const unsigned char* pb =
            reinterpret_cast<const unsigned char*>(b.pixels.data()) + size_t(y) * b.width * 3;
        for (int x = 0; x < w * 3; ++x)
            sum += std::abs(int(pa[x]) - int(pb[x]));
    }
    return 100.0 * sum / (double(w) * h * 3 * 255);
}

// Page `page` rendered at 72 dpi; poppler's error output in *errors.
inline Pixmap Render(const std::string& pdf, int page, const testsupport::TempDir& dir,
                     const std::string& name, std::string* errors) {
    std::string ignored;
    const std::string prefix = dir.File(name);
    e2e::RunTool("pdftoppm -r 72 -singlefile -f " + std::to_string(page) + " -l " +
                     std::to_string(page) + " " + Quote(pdf) + " " + Quote(prefix),
                 dir, &ignored, errors);
    Pixmap map = ReadPpm(prefix + ".ppm");
    platform::DeleteFile(prefix + ".ppm");
    return map;
}

} // namespace e2e
