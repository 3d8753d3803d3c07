// Whole recoveries of files with annotations and forms (good files of the corpus and the files
// of tests/fixtures/annots, one of them encrypted, each as it is and damaged: junk in front and
// a wrong startxref), compared with their originals as qpdf reads them: the same annotations of
// each subtype on each page with the same texts, every link to the same page, URI or named
// destination (Widgets and Popups, and the form's field names and values, only with full
// fidelity).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "Common/logger/errors.h"
#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::Quote;

struct CAnnotCase {
    const char* fixture; // under tests/fixtures
    bool fullFidelity;
    const char* password = "";
};

void PrintTo(const CAnnotCase& c, std::ostream* os) {
    *os << c.fixture << (c.fullFidelity ? " (full fidelity)" : "");
}

// Junk before the header shifts every offset, and startxref points nowhere.
std::string Damaged(std::string pdf) {
    const size_t startxref = pdf.rfind("startxref");
    if (startxref != std::string::npos) {
        size_t p = startxref + 9;
        while (p < pdf.size() && (pdf[p] == '\r' || pdf[p] == '\n' || pdf[p] == ' '))
            ++p;
        size_t end = p;
        while (end < pdf.size() && pdf[end] >= '0' && pdf[end] <= '9')
            ++end;
        pdf.replace(p, end - p, "17");
    }
    return "garbage that no reader expects here\n" + pdf;
}

std::string Summary(const std::string& pdf, bool full, const std::string& password,
                    const testsupport::TempDir& dir) {
    const std::string script = std::string(DOCMEND_SOURCE_DIR) + "/tests/docmend/annot_summary.py";
    std::string out;
    std::string errors;
    std::string options = full ? " --texts --all --fields " : " --texts ";
    if (!password.empty()) options += "--password=" + password + " ";
    EXPECT_EQ(e2e::RunTool("python3 " + Quote(script) + options + Quote(pdf), dir, &out, &errors),
              0)
        << errors;
    return out;
}

class AnnotsEndToEnd : public ::testing::TestWithParam<CAnnotCase> {
protected:
    void TearDown() override { settings::SetFullFidelity(false); }
};

TEST_P(AnnotsEndToEnd, SameAnnotationsAsTheOriginal) {
    const CAnnotCase& c = GetParam();
    if (!e2e::HaveTools({"qpdf", "python3"})) GTEST_SKIP() << "qpdf or python3 missing";
    testsupport::TempDir dir;
    const std::string original = testsupport::FixturePath(c.fixture);
    const std::string expected = Summary(original, c.fullFidelity, c.password, dir);
    for (bool damage : {false, true}) {
        const std::string source = dir.File(damage ? "damaged.pdf" : "good.pdf");
        std::string bytes = testsupport::ReadFile(original);
        testsupport::WriteFile(source, damage ? Damaged(bytes) : bytes);
        const std::string out = dir.File(damage ? "out-damaged" : "out-good");
        settings::SetFullFidelity(c.fullFidelity);
        ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), c.password, e2e::NoText,
                                       e2e::NoPercent, 0, nullptr),
                  status::kOk);
        settings::SetFullFidelity(false);
        const std::string result = e2e::OnlyFile(out);
        ASSERT_FALSE(result.empty());
        std::string text;
        EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &text), 0) << text;
        EXPECT_EQ(Summary(result, c.fullFidelity, "", dir), expected)
            << (damage ? "damaged" : "as it is");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, AnnotsEndToEnd,
    ::testing::Values(CAnnotCase{"corpus/good/link-annots.pdf", false},
                      CAnnotCase{"corpus/good/form-fields-and-annotations.pdf", false},
                      CAnnotCase{"corpus/good/field-types.pdf", false},
                      CAnnotCase{"corpus/good/sample-form.pdf", false},
                      CAnnotCase{"corpus/good/add-attachments-1.pdf", false},
                      CAnnotCase{"annots/annotated.pdf", false},
                      CAnnotCase{"annots/annotated-aes.pdf", false, "user"},
                      CAnnotCase{"corpus/good/link-annots.pdf", true},
                      CAnnotCase{"corpus/good/form-fields-and-annotations.pdf", true},
                      CAnnotCase{"corpus/good/field-types.pdf", true},
                      CAnnotCase{"corpus/good/sample-form.pdf", true},
                      CAnnotCase{"annots/annotated.pdf", true}),
    [](const ::testing::TestParamInfo<CAnnotCase>& info) {
        std::string name;
        const char* base = std::strrchr(info.param.fixture, '/');
        for (const char* p = base ? base + 1 : info.param.fixture; *p && *p != '.'; ++p)
            name += (*p == '-') ? '_' : *p;
        return name + (info.param.fullFidelity ? "_full" : "");
    });

} // namespace
