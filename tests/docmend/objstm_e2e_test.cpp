// Whole recoveries of files whose catalog, page tree, pages, fonts and document information sit
// in an object stream and whose trailer is a cross-reference stream (tests/fixtures/objstm, made
// by qpdf, see make-fixtures.sh there), undamaged, linearized, encrypted, damaged and updated.
// qpdf must accept the result, pdfinfo must show the original's pages and document information
// and pdftotext its text. Where the tools are missing (under wine) only the recovery is checked.
#include <gtest/gtest.h>

#include <cstdlib>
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

bool HaveTools() {
    return e2e::HaveTools({"qpdf", "pdfinfo", "pdftotext"});
}

// The pdfinfo lines that a recovery must keep: page count, each page's size and rotation, and
// the document information that pdfinfo shows.
std::vector<std::string> InfoLines(const std::string& pdf, const testsupport::TempDir& dir,
                                   bool withInfo) {
    return e2e::PdfinfoLines(pdf, dir, withInfo);
}

struct Case {
    const char* fixture;
    const char* password;
    bool infoSurvives; // the trailer that names the document information is intact
    std::vector<const char*> texts;
    std::vector<const char*> absent; // texts that must be gone
};

const char kAlpha[] = "Alpha page of the docmend fixture";
const char kBravo[] = "Bravo page with letter size";
const char kCharlie[] = "Charlie landscape page";

class ObjectStreamFixture : public ::testing::TestWithParam<Case> {};

TEST_P(ObjectStreamFixture, RecoversEveryPageAndItsText) {
    const Case& c = GetParam();
    testsupport::TempDir dir;
    std::string source = testsupport::FixturePath(std::string("objstm/") + c.fixture);
    std::string out = dir.File("out");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), c.password, NoText, NoPercent, 0,
                                   nullptr),
              status::kOk);
    std::string result = e2e::OnlyFile(out);
    ASSERT_FALSE(result.empty()) << "exactly one file is written";
    if (!HaveTools()) GTEST_SKIP() << "qpdf or poppler-utils missing";

    std::string text;
    EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &text), 0) << text;
    std::vector<std::string> expected =
        InfoLines(testsupport::FixturePath("objstm/objstm.pdf"), dir, c.infoSurvives);
    ASSERT_GE(expected.size(), 4u);
    EXPECT_EQ(InfoLines(result, dir, c.infoSurvives), expected);
    EXPECT_EQ(e2e::RunTool("pdftotext " + Quote(result) + " -", dir, &text), 0);
    for (const char* t : c.texts)
        EXPECT_NE(text.find(t), std::string::npos) << "missing text: " << t;
    for (const char* t : c.absent)
        EXPECT_EQ(text.find(t), std::string::npos) << "text that was replaced: " << t;
}

INSTANTIATE_TEST_SUITE_P(
    ObjStmE2E, ObjectStreamFixture,
    ::testing::Values(Case{"objstm.pdf", "", true, {kAlpha, kBravo, kCharlie}, {}},
                      Case{"linearized.pdf", "", true, {kAlpha, kBravo, kCharlie}, {}},
                      Case{"objstm-rc4.pdf", "user", true, {kAlpha, kBravo, kCharlie}, {}},
                      // No trailer survives: the catalog is found inside the object stream.
                      Case{"objstm-xref-junk.pdf", "", false, {kAlpha, kBravo, kCharlie}, {}},
                      Case{"objstm-shifted.pdf", "", true, {kAlpha, kBravo, kCharlie}, {}},
                      Case{"objstm-startxref-wrong.pdf", "", true, {kAlpha, kBravo, kCharlie}, {}},
                      Case{"objstm-junk-in-front.pdf", "", true, {kAlpha, kBravo, kCharlie}, {}},
                      // The third page, a member of the object stream, replaced by an update.
                      Case{"objstm-update.pdf",
                           "",
                           true,
                           {kAlpha, kBravo, "Delta page from the update"},
                           {kCharlie}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.fixture; *p && *p != '.'; ++p)
            name += (*p == '-') ? '_' : *p;
        return name;
    });

TEST(ObjStmE2E, EncryptedWithAWrongPasswordFails) {
    testsupport::TempDir dir;
    std::string source = testsupport::FixturePath("objstm/objstm-rc4.pdf");
    EXPECT_EQ(docmend::RecoverFile(source.c_str(), dir.File("out").c_str(), "wrong", NoText,
                                   NoPercent, 0, nullptr),
              status::kBadPassword);
    EXPECT_TRUE(e2e::OnlyFile(dir.File("out")).empty());
}

} // namespace
