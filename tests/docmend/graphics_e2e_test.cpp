// Whole recoveries of a damaged file whose gradients, mesh, tiling patterns, line styles,
// transparency and marked content Ghostscript wrote (tests/fixtures/graphics, see
// make-fixtures.sh there). qpdf finds the result sound and poppler renders every page without
// an unknown resource. With full fidelity every page renders like the original's (mean
// absolute difference under 1 %). By default the differences are where the fixed stub and
// default state stand: Ghostscript writes its gradients and its mesh as shading patterns and
// its tilings as tiling patterns, which become the empty stub (pages 1 to 3 lose them), and
// the transparency of page 4 is a graphic state, which becomes the opaque default state; the
// property list of page 4 keeps its escaped Title, Creator and AIType.
#include <gtest/gtest.h>

#include <string>

#include "Common/logger/errors.h"
#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "support/test_support.h"
#include "tests/docmend/render.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;
using e2e::Quote;

class DamagedGraphics : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { settings::SetFullFidelity(false); }
};

TEST_P(DamagedGraphics, PagesRenderWithEveryResource) {
    const bool fidelity = GetParam();
    settings::SetFullFidelity(fidelity);
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath("graphics/graphics.pdf");
    const std::string original = testsupport::FixturePath("graphics/graphics-original.pdf");
    const std::string out = dir.File("out");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", NoText, NoPercent, 0, nullptr),
              status::kOk);
    const std::string result = e2e::OnlyFile(out);
    ASSERT_FALSE(result.empty()) << "exactly one file is written";
    const std::string pdf = testsupport::ReadFile(result);
    EXPECT_NE(pdf.find("/Title (Layer \\(one\\) \\\\ caf"), std::string::npos);
    EXPECT_NE(pdf.find("/AIType /Layer"), std::string::npos);
    EXPECT_EQ(pdf.find("/UCR "), std::string::npos);
    if (!e2e::HaveTools({"pdftoppm", "qpdf"})) GTEST_SKIP() << "poppler-utils or qpdf missing";

    std::string report;
    EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &report), 0) << report;

    for (int page = 1; page <= 4; ++page) {
        std::string errors;
        std::string originalErrors;
        const e2e::Pixmap before = e2e::Render(original, page, dir, "before", &originalErrors);
        const e2e::Pixmap after = e2e::Render(result, page, dir, "after", &errors);
        EXPECT_EQ(errors.find("nknown"), std::string::npos) << errors;
        EXPECT_EQ(errors, originalErrors) << "page " << page;
        const double difference = e2e::MeanDifference(before, after);
        if (fidelity) {
            EXPECT_LT(difference, 1.0) << "page " << page;
        } else {
            // The stub patterns and the default state paint less than the original.
            EXPECT_GT(difference, 1.0) << "page " << page;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Graphics, DamagedGraphics, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FullFidelity")
                                               : std::string("Default");
                         });

} // namespace
