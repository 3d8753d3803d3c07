// Whole recoveries of files with annotations and forms (good files of the corpus, and the same
// damaged: junk in front and a wrong startxref), compared with their originals as qpdf reads
// them: the same annotations of each subtype on each page, every link to the same page or URI
// (Widgets and Popups, and the form's field names and values, only with full fidelity).
#include <gtest/gtest.h>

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
    const char* fixture;
    bool fullFidelity;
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

std::string Summary(const std::string& pdf, bool full, const testsupport::TempDir& dir) {
    const std::string script = std::string(DOCMEND_SOURCE_DIR) + "/tests/docmend/annot_summary.py";
    std::string out;
    std::string errors;
    EXPECT_EQ(
        e2e::RunTool("python3 " + Quote(script) + (full ? " --all --fields " : " ") + Quote(pdf),
                     dir, &out, &errors),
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
    const std::string original = testsupport::CorpusPath(std::string("good/") + c.fixture);
    const std::string expected = Summary(original, c.fullFidelity, dir);
    for (bool damage : {false, true}) {
        const std::string source = dir.File(damage ? "damaged.pdf" : "good.pdf");
        std::string bytes = testsupport::ReadFile(original);
        testsupport::WriteFile(source, damage ? Damaged(bytes) : bytes);
        const std::string out = dir.File(damage ? "out-damaged" : "out-good");
        settings::SetFullFidelity(c.fullFidelity);
        ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", e2e::NoText, e2e::NoPercent,
                                       0, nullptr),
                  status::kOk);
        settings::SetFullFidelity(false);
        const std::string result = e2e::OnlyFile(out);
        ASSERT_FALSE(result.empty());
        std::string text;
        EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &text), 0) << text;
        EXPECT_EQ(Summary(result, c.fullFidelity, dir), expected)
            << (damage ? "damaged" : "as it is");
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, AnnotsEndToEnd,
                         ::testing::Values(CAnnotCase{"link-annots.pdf", false},
                                           CAnnotCase{"form-fields-and-annotations.pdf", false},
                                           CAnnotCase{"field-types.pdf", false},
                                           CAnnotCase{"sample-form.pdf", false},
                                           CAnnotCase{"add-attachments-1.pdf", false},
                                           CAnnotCase{"link-annots.pdf", true},
                                           CAnnotCase{"form-fields-and-annotations.pdf", true},
                                           CAnnotCase{"field-types.pdf", true},
                                           CAnnotCase{"sample-form.pdf", true}),
                         [](const ::testing::TestParamInfo<CAnnotCase>& info) {
                             std::string name;
                             for (const char* p = info.param.fixture; *p && *p != '.'; ++p)
                                 name += (*p == '-') ? '_' : *p;
                             return name + (info.param.fullFidelity ? "_full" : "");
                         });

} // namespace
