// Whole recoveries of damaged files made by independent tools (tests/fixtures/e2e, see
// make-fixtures.sh there), checked with independent readers: qpdf accepts the result, pdfinfo
// shows the original's pages with their sizes and rotations, pdftoppm renders every page and
// pdftotext finds the original text. Where the tools are missing (under wine) only the
// recovery itself is checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"
#include "tests/reader/pdf_builder.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;
using e2e::Quote;

bool HaveTools() {
    return e2e::HaveTools({"qpdf", "pdfinfo", "pdftoppm", "pdftotext"});
}

// The lines of pdfinfo that describe the pages: their count, each one's size and rotation.
std::vector<std::string> PageLines(const std::string& pdf, const testsupport::TempDir& dir) {
    return e2e::PdfinfoLines(pdf, dir, false);
}

int PageCount(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (line.rfind("Pages:", 0) == 0) return std::atoi(line.c_str() + 6);
    return -1;
}

struct E2ECase {
    const char* fixture;
    std::vector<const char*> texts; // texts that must survive
};

void PrintTo(const E2ECase& c, std::ostream* os) {
    *os << c.fixture;
}

class DamagedFixture : public ::testing::TestWithParam<E2ECase> {};

TEST_P(DamagedFixture, RecoversWhatIndependentReadersAccept) {
    const E2ECase& c = GetParam();
    testsupport::TempDir dir;
    std::string source = testsupport::FixturePath(std::string("e2e/") + c.fixture);
    std::string out = dir.File("out");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", NoText, NoPercent, 0, nullptr),
              status::kOk);
    std::string result = e2e::OnlyFile(out);
    ASSERT_FALSE(result.empty()) << "exactly one file is written";
    if (!HaveTools()) GTEST_SKIP() << "qpdf or poppler-utils missing";

    std::string text;
    EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &text), 0) << text;

    std::vector<std::string> expected =
        PageLines(testsupport::FixturePath("e2e/original.pdf"), dir);
    std::vector<std::string> got = PageLines(result, dir);
    ASSERT_EQ(PageCount(expected), 3);
    EXPECT_EQ(got, expected);

    std::string renders = dir.File("render");
    platform::CreateFolder(renders, false);
    EXPECT_EQ(e2e::RunTool("pdftoppm -r 10 " + Quote(result) + " " + Quote(renders + "/page"), dir,
                           &text),
              0);
    std::vector<platform::FolderEntry> pages;
    ASSERT_TRUE(platform::ListFolder(renders, &pages));
    EXPECT_EQ(static_cast<int>(pages.size()), PageCount(got));

    EXPECT_EQ(e2e::RunTool("pdftotext " + Quote(result) + " -", dir, &text), 0);
    for (const char* t : c.texts)
        EXPECT_NE(text.find(t), std::string::npos) << "missing text: " << t;
}

const char* const kAllTexts[] = {"Alpha page of the docmend fixture", "Bravo page with letter size",
                                 "Charlie landscape page"};

INSTANTIATE_TEST_SUITE_P(
    E2E, DamagedFixture,
    ::testing::Values(
        E2ECase{"original.pdf", {kAllTexts[0], kAllTexts[1], kAllTexts[2]}},
        E2ECase{"xref-junk.pdf", {kAllTexts[0], kAllTexts[1], kAllTexts[2]}},
        E2ECase{"startxref-wrong.pdf", {kAllTexts[0], kAllTexts[1], kAllTexts[2]}},
        E2ECase{"junk-in-front.pdf", {kAllTexts[0], kAllTexts[1], kAllTexts[2]}},
        // The cut loses the contents of the last two pages; the pages themselves survive.
        E2ECase{"truncated-70.pdf", {kAllTexts[0]}}),
    [](const ::testing::TestParamInfo<E2ECase>& info) {
        std::string name;
        for (const char* p = info.param.fixture; *p && *p != '.'; ++p)
            name += (*p == '-') ? '_' : *p;
        return name;
    });

// A document of `pages` pages, each drawing a line with the text in Helvetica.
std::string PlainDocument(int pages, const std::string& extraFont = "") {
    using pdfbuild::Obj;
    std::string kids;
    std::string objects;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(10 + i) + " 0 R ";
        objects += Obj(10 + i, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
    }
    return "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> >>") +
           pdfbuild::Stream(3, "BT /F1 12 Tf 20 20 Td (Plain text) Tj ET") +
           Obj(4, extraFont.empty() ? "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
                                    : extraFont) +
           objects + pdfbuild::Trailer(1);
}

bool g_inPassFour = false;
volatile char g_cancel = 0;

void DOCMEND_CALL WatchText(const char* text, int) {
    if (std::string(text) == "Pass 4: writing recovered data...") g_inPassFour = true;
}
// Sets the cancel byte at the first report inside pass 4 (the pages report it).
void DOCMEND_CALL CancelInPassFour(const char*, int percent, int) {
    if (g_inPassFour && percent >= 80) g_cancel = 1;
}

TEST(RecoverFileEndToEnd, CancelDuringPassFourLeavesNoFile) {
    testsupport::TempDir dir;
    // 31 pages: whatever the process-wide page counter holds, one of them reports.
    testsupport::WriteFile(dir.File("long.pdf"), PlainDocument(31));
    g_inPassFour = false;
    g_cancel = 0;
    control::InstallCancelFlag(&g_cancel);
    int status = docmend::RecoverFile(dir.File("long.pdf").c_str(), dir.File("out").c_str(), "",
                                      WatchText, CancelInPassFour, 0, nullptr);
    control::InstallCancelFlag(nullptr);
    EXPECT_EQ(g_cancel, 1);
    EXPECT_EQ(status, status::kWriteFailed);
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir.File("out"), &entries));
    EXPECT_TRUE(entries.empty()) << entries[0].name;
}

TEST(RecoverFileEndToEnd, CompositeFontGivesItsCodeWithTheFileWritten) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("cid.pdf"),
                           PlainDocument(1, "<< /Type /Font /Subtype /Type0 /BaseFont /Foo "
                                            "/Encoding /Identity-H /DescendantFonts [] >>"));
    testsupport::WriteFile(dir.File("plain.pdf"), PlainDocument(1));
    EXPECT_EQ(docmend::RecoverFile(dir.File("cid.pdf").c_str(), dir.File("a").c_str(), "", NoText,
                                   NoPercent, 0, nullptr),
              status::kType0Font);
    EXPECT_FALSE(e2e::OnlyFile(dir.File("a")).empty());
    EXPECT_EQ(docmend::RecoverFile(dir.File("plain.pdf").c_str(), dir.File("b").c_str(), "", NoText,
                                   NoPercent, 0, nullptr),
              status::kOk);
    EXPECT_FALSE(e2e::OnlyFile(dir.File("b")).empty());
}

} // namespace
