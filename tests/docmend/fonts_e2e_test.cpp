// Whole recoveries of damaged files whose fonts were written by independent tools
// (tests/fixtures/fonts, see make-fixtures.sh there): Type 1 (compact) fonts, a Type 3 font,
// TrueType fonts and a composite font. Independent readers check the result against the
// undamaged original: pdftotext finds the same words, pdffonts lists the embedded fonts as
// embedded, pdftoppm renders without font errors. Where the tools are missing (under wine) only
// the recovery itself is checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;
using e2e::Quote;
using e2e::Words;
using testsupport::Count;

bool HaveTools() {
    return e2e::HaveTools({"pdffonts", "pdftoppm", "pdftotext"});
}

// Font name -> embedded, from pdffonts (subset tags removed, so that the names compare).
std::map<std::string, bool> Fonts(const std::string& pdf, const testsupport::TempDir& dir) {
    std::string listing;
    e2e::RunTool("pdffonts " + Quote(pdf), dir, &listing);
    std::map<std::string, bool> fonts;
    std::istringstream in(listing);
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i < 2 || line.size() < 70) continue;
        std::string name = Words(line.substr(0, 37)).empty() ? "" : Words(line.substr(0, 37))[0];
        if (name.size() > 7 && name[6] == '+') name = name.substr(7);
        const std::vector<std::string> rest = Words(line.substr(37));
        // type words, encoding, emb, sub, uni, object, generation
        if (rest.size() < 6) continue;
        const bool embedded = rest[rest.size() - 5] == "yes";
        fonts[name] = fonts[name] || embedded;
    }
    return fonts;
}

struct FontCase {
    const char* name;    // <name>.pdf damaged, <name>-original.pdf as written
    int status;          // of the recovery
    size_t fontPrograms; // FontFile entries in the recovered file (0: not checked)
};

void PrintTo(const FontCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFonts : public ::testing::TestWithParam<FontCase> {};

TEST_P(DamagedFonts, RecoveredTextReadsAndRenders) {
    const FontCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath(std::string("fonts/") + c.name + ".pdf");
    const std::string original =
        testsupport::FixturePath(std::string("fonts/") + c.name + "-original.pdf");
    const std::string out = dir.File("out");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", NoText, NoPercent, 0, nullptr),
              c.status);
    const std::string result = e2e::OnlyFile(out);
    ASSERT_FALSE(result.empty()) << "exactly one file is written";
    const std::string pdf = testsupport::ReadFile(result);
    if (c.fontPrograms != 0) {
        EXPECT_EQ(c.fontPrograms,
                  Count(pdf, "/FontFile ") + Count(pdf, "/FontFile2 ") + Count(pdf, "/FontFile3 "));
    }
    if (!HaveTools()) GTEST_SKIP() << "poppler-utils missing";

    // Font programs stored with FlateDecode alone are written as their stored bytes, not
    // compressed again.
    if (c.fontPrograms != 0 && e2e::HaveTools({"qpdf"})) {
        const std::string damaged = testsupport::ReadFile(source);
        size_t kept = 0;
        for (size_t at = pdf.find("/FontFile"); at != std::string::npos;
             at = pdf.find("/FontFile", at + 1)) {
            // "/FontFile", "/FontFile2" or "/FontFile3", then the program's object number.
            size_t p = at + 9;
            if (p < pdf.size() && (pdf[p] == '2' || pdf[p] == '3')) ++p;
            if (p >= pdf.size() || pdf[p] != ' ') continue;
            const size_t digits = pdf.find_first_not_of("0123456789", p + 1);
            if (digits == std::string::npos || digits == p + 1) continue;
            const std::string number = pdf.substr(p + 1, digits - p - 1);
            const std::string bytes = e2e::RawStream(result, number, dir);
            ASSERT_GT(bytes.size(), 100u) << "font program " << number;
            if (damaged.find(bytes) != std::string::npos) ++kept;
        }
        EXPECT_EQ(kept, c.fontPrograms);
    }

    // The words of the original, at least 98 % of them, in the recovered text.
    std::string expectedText;
    std::string gotText;
    ASSERT_EQ(e2e::RunTool("pdftotext " + Quote(original) + " -", dir, &expectedText), 0);
    ASSERT_EQ(e2e::RunTool("pdftotext " + Quote(result) + " -", dir, &gotText), 0);
    const std::vector<std::string> expected = Words(expectedText);
    ASSERT_FALSE(expected.empty());
    EXPECT_GE(e2e::WordsFound(expected, gotText) * 100, expected.size() * 98) << gotText;

    // Every font embedded in the original is embedded in the recovered file.
    const std::map<std::string, bool> before = Fonts(original, dir);
    const std::map<std::string, bool> after = Fonts(result, dir);
    ASSERT_FALSE(before.empty());
    for (const auto& font : before) {
        if (!font.second) continue;
        auto it = after.find(font.first);
        ASSERT_NE(it, after.end()) << "font missing: " << font.first;
        EXPECT_TRUE(it->second) << "font not embedded: " << font.first;
    }

    // Rendering gives no font errors.
    std::string errors;
    std::string ignored;
    EXPECT_EQ(e2e::RunTool("pdftoppm -r 20 -gray " + Quote(result) + " " + Quote(dir.File("page")),
                           dir, &ignored, &errors),
              0);
    EXPECT_EQ(errors.find("ont"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Fonts, DamagedFonts,
                         ::testing::Values(
                             // 50 pages with the same three fonts: one program each.
                             FontCase{"type1", status::kOk, 3}, FontCase{"type3", status::kOk, 0},
                             FontCase{"truetype", status::kOk, 2},
                             // A composite font: its code, with the file written.
                             FontCase{"cid", status::kType0Font, 0}),
                         [](const ::testing::TestParamInfo<FontCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
