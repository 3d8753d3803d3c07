// Whole recoveries of damaged files whose images, colour spaces and forms were written by
// independent tools (tests/fixtures/images, see make-fixtures.sh there). Independent readers
// check the result against the undamaged original: pdfimages lists the same images (size,
// colour, components, bits, encoding; with full fidelity the soft masks too), each image's
// stream bytes are the original's, poppler renders without an unknown resource or colour space,
// and with full fidelity each page renders like the original's (mean absolute difference under
// 1 %). Without full fidelity the pages differ only where a soft mask was left out, so the
// default mode's renders are compared on the pages whose images have none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "tests/docmend/render.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::MeanDifference;
using e2e::NoPercent;
using e2e::NoText;
using e2e::Pixmap;
using e2e::Quote;
using e2e::RawStream;
using e2e::Render;
using e2e::Words;
using testsupport::Count;

bool HaveTools() {
    return e2e::HaveTools({"pdfimages", "pdftoppm", "pdftotext", "qpdf"});
}

struct ImageRow {
    int page = 0;
    std::string description; // type width height color comp bpc enc
    std::string object;      // the image's object number
};

// The rows of pdfimages -list.
std::vector<ImageRow> Images(const std::string& pdf, const testsupport::TempDir& dir) {
    std::string listing;
    e2e::RunTool("pdfimages -list " + Quote(pdf), dir, &listing);
    std::vector<ImageRow> rows;
    std::istringstream in(listing);
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i < 2) continue;
        const std::vector<std::string> f = Words(line);
        if (f.size() < 12) continue;
        ImageRow row;
        row.page = std::atoi(f[0].c_str());
        for (int k = 2; k <= 8; ++k)
            row.description += f[k] + " ";
        row.object = f[10];
        rows.push_back(row);
    }
    return rows;
}

struct ImageCase {
    const char* name; // <name>.pdf damaged, <name>-original.pdf as written (under fixtures/)
    int pages;        // pages rendered and compared
    bool fidelity;    // recovered with full fidelity
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name << (c.fidelity ? " (full fidelity)" : "");
}

class DamagedImages : public ::testing::TestWithParam<ImageCase> {
protected:
    void TearDown() override { settings::SetFullFidelity(false); }
};

TEST_P(DamagedImages, RecoveredImagesMatchTheOriginal) {
    const ImageCase& c = GetParam();
    settings::SetFullFidelity(c.fidelity);
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath(std::string(c.name) + ".pdf");
    const std::string original = testsupport::FixturePath(std::string(c.name) + "-original.pdf");
    const std::string out = dir.File("out");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", NoText, NoPercent, 0, nullptr),
              status::kOk);
    const std::string result = e2e::OnlyFile(out);
    ASSERT_FALSE(result.empty()) << "exactly one file is written";
    if (!HaveTools()) GTEST_SKIP() << "poppler-utils or qpdf missing";

    // The same images, in the same order; soft masks only with full fidelity.
    std::vector<ImageRow> expected = Images(original, dir);
    ASSERT_FALSE(expected.empty());
    std::set<int> maskedPages;
    if (!c.fidelity) {
        std::vector<ImageRow> kept;
        for (const ImageRow& row : expected) {
            if (row.description.rfind("smask ", 0) == 0) {
                maskedPages.insert(row.page);
                continue;
            }
            kept.push_back(row);
        }
        expected = kept;
    }
    const std::vector<ImageRow> got = Images(result, dir);
    ASSERT_EQ(got.size(), expected.size());
    std::map<std::string, std::string> objects; // original's object -> recovered one
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].page, expected[i].page) << "image " << i;
        EXPECT_EQ(got[i].description, expected[i].description) << "image " << i;
        objects[expected[i].object] = got[i].object;
    }
    // Each image object once, and its data exactly as stored in the original.
    std::set<std::string> recoveredObjects;
    for (const auto& pair : objects) {
        recoveredObjects.insert(pair.second);
        EXPECT_EQ(RawStream(result, pair.second, dir), RawStream(original, pair.first, dir))
            << "image object " << pair.first;
    }
    EXPECT_EQ(recoveredObjects.size(), objects.size());

    for (int page = 1; page <= c.pages; ++page) {
        std::string errors;
        std::string originalErrors;
        const Pixmap before = Render(original, page, dir, "before", &originalErrors);
        const Pixmap after = Render(result, page, dir, "after", &errors);
        EXPECT_EQ(errors.find("nknown"), std::string::npos) << errors;
        EXPECT_EQ(errors, originalErrors) << "page " << page;
        if (!c.fidelity && maskedPages.count(page)) continue;
        EXPECT_LT(MeanDifference(before, after), 1.0) << "page " << page;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, DamagedImages,
    ::testing::Values(ImageCase{"images/photos", 8, false}, ImageCase{"images/photos", 8, true},
                      ImageCase{"images/spots", 1, false}, ImageCase{"images/spots", 1, true},
                      ImageCase{"images/forms", 3, false}, ImageCase{"images/forms", 3, true},
                      // Width, Height, bits and colour spaces by reference.
                      ImageCase{"references/images", 8, false}));

// The words that reportlab drew inside the two forms come back with the pages' own words, and
// the 200 pages share one output object per form and per image.
TEST(DamagedForms, FormsAreHeldOnceAndTheirWordsRead) {
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath("images/forms.pdf");
    const std::string original = testsupport::FixturePath("images/forms-original.pdf");
    const std::string out = dir.File("out");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", NoText, NoPercent, 0, nullptr),
              status::kOk);
    const std::string result = e2e::OnlyFile(out);
    ASSERT_FALSE(result.empty());
    const std::string pdf = testsupport::ReadFile(result);
    EXPECT_EQ(Count(pdf, "/Subtype /Form"), 2u);
    EXPECT_EQ(Count(pdf, "/Subtype /Image"), 2u); // the logo and the picture of page 1
    if (!HaveTools()) GTEST_SKIP() << "poppler-utils missing";

    std::string expectedText;
    std::string gotText;
    ASSERT_EQ(e2e::RunTool("pdftotext " + Quote(original) + " -", dir, &expectedText), 0);
    ASSERT_EQ(e2e::RunTool("pdftotext " + Quote(result) + " -", dir, &gotText), 0);
    const std::vector<std::string> expected = Words(expectedText);
    ASSERT_GT(expected.size(), 3000u);
    EXPECT_GE(e2e::WordsFound(expected, gotText) * 100, expected.size() * 98);
}

// Font values by reference, as an early pdfTeX writes them (/BaseFont 219 0 R): the fonts keep
// their names and programs, so the text reads as in the original.
TEST(ValuesByReference, FontsKeepTheirNames) {
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath("references/fonts.pdf");
    const std::string original = testsupport::FixturePath("references/fonts-original.pdf");
    const std::string out = dir.File("out");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", NoText, NoPercent, 0, nullptr),
              status::kOk);
    const std::string result = e2e::OnlyFile(out);
    ASSERT_FALSE(result.empty());
    if (!e2e::HaveTools({"pdffonts"})) GTEST_SKIP() << "poppler-utils missing";
    auto names = [&](const std::string& pdf) {
        std::string listing;
        e2e::RunTool("pdffonts " + Quote(pdf), dir, &listing);
        std::multiset<std::string> found;
        std::istringstream in(listing);
        std::string line;
        for (int i = 0; std::getline(in, line); ++i) {
            const std::vector<std::string> f = Words(line);
            if (i >= 2 && f.size() > 6) found.insert(f[0] + " " + f[f.size() - 5]);
        }
        return found;
    };
    const std::multiset<std::string> expected = names(original);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(names(result), expected);
}

} // namespace
