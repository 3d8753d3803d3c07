// Pass 4 over documents parsed from small texts: what each output page receives from its page
// record, the progress it reports, and what a cancellation or a failed write leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "platform/platform.h"
#include "reader/pdffile.h"
#include "rebuild/writeparsed.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"
#include "tests/rebuild/rebuild_support.h"

namespace {

using pdfbuild::Obj;
using pdfbuild::Stream;
using rebuildtest::QpdfAccepts;
using testsupport::Count;

// A document with one page per entry of `pages` (each the extra text of the page dictionary),
// all sharing one content stream and the resources given to the page tree root.
std::string Document(const std::vector<std::string>& pages, const std::string& content,
                     const std::string& rootExtra = "", const std::string& objects = "") {
    std::string kids;
    std::string text = "%PDF-1.4\n";
    int number = 10;
    std::string pageObjects;
    for (const std::string& extra : pages) {
        kids += std::to_string(number) + " 0 R ";
        pageObjects += Obj(number, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R " + extra + " >>");
        ++number;
    }
    text += Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    text += Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                       " " + rootExtra + " >>");
    text += Stream(3, content) + objects + pageObjects;
    return text + pdfbuild::Trailer(1);
}

struct Rebuilt {
    bool written = false;
    bool compositeFont = false; // the source uses a composite font
    std::string bytes;          // the output file, empty when there is none
};

Rebuilt Rebuild(PDFParser::CPDFFile& file, const testsupport::TempDir& dir) {
    Rebuilt result;
    std::string path = dir.File("out.pdf");
    result.written = PDFParser::WriteParsedFile(file, path.c_str());
    result.compositeFont = file.HasCompositeFont();
    if (platform::Exists(path)) result.bytes = testsupport::ReadFile(path);
    return result;
}

Rebuilt Rebuild(const std::string& text) {
    testsupport::TempDir dir;
    auto file = pdfbuild::Load(text);
    return Rebuild(*file, dir);
}

TEST(WriteParsedFile, MediaBoxAndRotation) {
    struct Case {
        const char* label;
        std::string page;      // extra text of the page dictionary
        std::string rootExtra; // extra text of the page tree root
        const char* expected;
    } cases[] = {
        {"no media box anywhere", "", "", "/MediaBox [0 0 595 840]\r\n"},
        {"all four values 0", "/MediaBox [0 0 0 0]", "", "/MediaBox [0 0 595 840]\r\n"},
        {"one value not 0 takes all four", "/MediaBox [0 0 0 792]", "",
         "/MediaBox [0 0 0 792]\r\n"},
        {"inherited from the root", "", "/MediaBox [0 0 200 300]", "/MediaBox [0 0 200 300]\r\n"},
        {"own box over the inherited one", "/MediaBox [10 20 30 40]", "/MediaBox [0 0 200 300]",
         "/MediaBox [10 20 30 40]\r\n"},
        {"rotation", "/Rotate 90", "", "/Rotate 90\r\n"},
        {"inherited rotation", "", "/Rotate 270", "/Rotate 270\r\n"},
    };
    for (const Case& c : cases) {
        Rebuilt out = Rebuild(Document({c.page}, "0 0 m 10 10 l S", c.rootExtra));
        ASSERT_TRUE(out.written) << c.label;
        EXPECT_NE(out.bytes.find(c.expected), std::string::npos) << c.label;
        EXPECT_TRUE(QpdfAccepts(out.bytes)) << c.label;
    }
    Rebuilt plain = Rebuild(Document({""}, "0 0 m 10 10 l S"));
    EXPECT_EQ(plain.bytes.find("/Rotate"), std::string::npos);
}

TEST(WriteParsedFile, PagesInSourceOrderAndDocumentInfo) {
    std::string text =
        Document({"/MediaBox [0 0 1 1]", "/MediaBox [0 0 2 2]", "/MediaBox [0 0 3 3]"}, "0 0 m S",
                 "", Obj(5, "<< /Title (Report \\(draft\\)) /Author <414243> >>"));
    text.insert(text.rfind(" >>\nstartxref"), " /Info 5 0 R");
    Rebuilt out = Rebuild(text);
    ASSERT_TRUE(out.written);
    EXPECT_NE(out.bytes.find("/Count 3\r\n"), std::string::npos);
    size_t first = out.bytes.find("[0 0 1 1]"), second = out.bytes.find("[0 0 2 2]"),
           third = out.bytes.find("[0 0 3 3]");
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(out.bytes.find("/Title (Report \\(draft\\))"), std::string::npos);
    EXPECT_NE(out.bytes.find("/Author <414243>"), std::string::npos);
    EXPECT_NE(out.bytes.find("/Info "), std::string::npos);
    EXPECT_TRUE(QpdfAccepts(out.bytes));
}

// Once the pages and what follows them are made, the source's decoded streams are let go before
// the file is written: nothing decodes them again, and the output holds copies.
TEST(WriteParsedFile, DecodedStreamsGoBeforeTheFileIsWritten) {
    const std::string hex = "3020302030206d203130203130206c2053>"; // "0 0 0 m 10 10 l S"
    std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                       Obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>") +
                       Obj(3, "<< /Length " + std::to_string(hex.size()) +
                                  " /Filter /ASCIIHexDecode >>\nstream\n" + hex + "\nendstream") +
                       Obj(10, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>") +
                       pdfbuild::Trailer(1);
    testsupport::TempDir dir;
    auto file = pdfbuild::Load(text);
    Rebuilt out = Rebuild(*file, dir);
    ASSERT_TRUE(out.written);
    EXPECT_EQ(Count(out.bytes, "/Type /Page\r\n"), 1u);
    EXPECT_GE(file->DecodedStreams().Decoded(), 1u);
    EXPECT_EQ(file->DecodedStreams().RecentBytes(), 0u);
    EXPECT_EQ(file->DecodedStreams().ReleasedKept(), 0u);
    EXPECT_TRUE(QpdfAccepts(out.bytes));
}

TEST(WriteParsedFile, DocumentWithoutPagesIsStillAFile) {
    std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                       Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>") + pdfbuild::Trailer(1);
    Rebuilt out = Rebuild(text);
    ASSERT_TRUE(out.written);
    EXPECT_NE(out.bytes.find("/Count 0\r\n"), std::string::npos);
    EXPECT_EQ(out.bytes.find("/Names"), std::string::npos);
    EXPECT_TRUE(QpdfAccepts(out.bytes));
}

TEST(WriteParsedFile, PagesWithUnreadableContentStayAsBlankPages) {
    // The second page's content is a stream without data, the third's a missing object.
    std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                       Obj(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >>") +
                       Stream(3, "0 0 m 5 5 l S") + Obj(4, "<< /Length 0 >>\nstream\n\nendstream") +
                       Obj(10, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>") +
                       Obj(11, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>") +
                       Obj(12, "<< /Type /Page /Parent 2 0 R /Contents 99 0 R >>") +
                       pdfbuild::Trailer(1);
    Rebuilt out = Rebuild(text);
    ASSERT_TRUE(out.written);
    EXPECT_NE(out.bytes.find("/Count 3\r\n"), std::string::npos);
    EXPECT_EQ(Count(out.bytes, "/Type /Page\r\n"), 3u);
    EXPECT_TRUE(QpdfAccepts(out.bytes));
}

TEST(WriteParsedFile, FontsThatTheContentUsesBecomeStandardFonts) {
    std::string fonts = Obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>") +
                        Obj(6, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Fancy "
                               "/FirstChar 32 /LastChar 33 /Widths [250 300] >>") +
                        Obj(7, "<< /F1 5 0 R /F2 6 0 R /F3 5 0 R >>");
    std::string content = "BT /F1 12 Tf 10 10 Td (Hello) Tj /F2 9 Tf (x) Tj /Missing 8 Tf "
                          "(y) Tj ET";
    Rebuilt out = Rebuild(Document({""}, content, "/Resources << /Font 7 0 R >>", fonts));
    ASSERT_TRUE(out.written);
    EXPECT_NE(out.bytes.find("/BaseFont /Times-Bold"), std::string::npos);
    EXPECT_EQ(Count(out.bytes, "/BaseFont /Helvetica"), 2u); // F2 and Missing
    EXPECT_NE(out.bytes.find("/F1 "), std::string::npos);
    EXPECT_NE(out.bytes.find("/Missing "), std::string::npos);
    EXPECT_EQ(out.bytes.find("/F3 "), std::string::npos); // not used by the content
    EXPECT_FALSE(out.compositeFont);
    EXPECT_TRUE(QpdfAccepts(out.bytes));
}

TEST(WriteParsedFile, CompositeFontRaisesTheFlagAndIsStillWritten) {
    std::string fonts = Obj(5, "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding "
                               "/Identity-H /DescendantFonts [] >>");
    Rebuilt out = Rebuild(Document({""}, "BT /C0 10 Tf <0001> Tj ET",
                                   "/Resources << /Font << /C0 5 0 R >> >>", fonts));
    EXPECT_TRUE(out.written);
    EXPECT_TRUE(out.compositeFont);
}

TEST(WriteParsedFile, ShadingResourcesGetTheirEntry) {
    Rebuilt out = Rebuild(Document({""}, "/Sh0 sh", "/Resources << /Shading << /Sh0 5 0 R >> >>",
                                   Obj(5, "<< /ShadingType 2 /ColorSpace /DeviceRGB >>")));
    ASSERT_TRUE(out.written);
    EXPECT_NE(out.bytes.find("/Shading "), std::string::npos);
    EXPECT_TRUE(QpdfAccepts(out.bytes));
}

std::vector<int> g_percents;
volatile char g_cancel = 0;
int g_cancelAtReport = -1; // the report (counted from 0) at which the cancel byte is set

void Percent(const char*, int percent, int) {
    if (static_cast<int>(g_percents.size()) == g_cancelAtReport) g_cancel = 1;
    g_percents.push_back(percent);
}

class WriteParsedFileProgress : public ::testing::Test {
protected:
    void SetUp() override {
        g_percents.clear();
        g_cancel = 0;
        g_cancelAtReport = -1;
        control::InstallCancelFlag(&g_cancel);
        control::SetProgressHook(Percent, 0);
        saved_ = PDFParser::PageProgressCalls();
    }
    void TearDown() override {
        control::SetProgressHook(nullptr, 0);
        control::InstallCancelFlag(nullptr);
        PDFParser::SetPageProgressCalls(saved_);
    }
    unsigned saved_ = 0;
};

TEST_F(WriteParsedFileProgress, FirstAndEveryThirtiethPage) {
    PDFParser::SetPageProgressCalls(0);
    auto file = pdfbuild::Load(Document(std::vector<std::string>(61, ""), "0 0 m S"));
    ASSERT_EQ(file->Pages().size(), 61u);
    g_percents.clear(); // the object scan reports too
    testsupport::TempDir dir;
    EXPECT_TRUE(Rebuild(*file, dir).written);
    EXPECT_EQ(g_percents, (std::vector<int>{80, 89, 99}));
    EXPECT_EQ(PDFParser::PageProgressCalls(), 61u);

    // The counter goes on from where the last recovery left it.
    auto again = pdfbuild::Load(Document(std::vector<std::string>(5, ""), "0 0 m S"));
    g_percents.clear();
    testsupport::TempDir other; // the writer never replaces the first file
    EXPECT_TRUE(Rebuild(*again, other).written);
    EXPECT_TRUE(g_percents.empty());
}

TEST_F(WriteParsedFileProgress, CancelOnTheThirdPageLeavesNoFile) {
    // With the counter at 28 the third page reports, and the report sets the cancel byte.
    auto file = pdfbuild::Load(Document(std::vector<std::string>(5, ""), "0 0 m S"));
    g_percents.clear();
    PDFParser::SetPageProgressCalls(28);
    g_cancelAtReport = 0;
    testsupport::TempDir dir;
    Rebuilt out = Rebuild(*file, dir);
    EXPECT_FALSE(out.written);
    EXPECT_EQ(g_percents, (std::vector<int>{88}));
    EXPECT_EQ(PDFParser::PageProgressCalls(), 31u); // no page after the third was started
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir.Path(), &entries));
    EXPECT_TRUE(entries.empty());
}

TEST(WriteParsedFile, FailedWriteKeepsThePageMapping) {
    auto file = pdfbuild::Load(Document({"", "", ""}, "0 0 m S"));
    testsupport::TempDir dir;
    std::string path = dir.File("no-such-folder/out.pdf");
    EXPECT_FALSE(PDFParser::WriteParsedFile(*file, path.c_str()));
    EXPECT_FALSE(platform::Exists(path));
    // Catalog 1, page tree 2; each page is followed by its content stream.
    std::vector<int> numbers;
    for (const PDFParser::CPageDescriptor& d : file->PageDescriptors())
        numbers.push_back(d.outputNumber);
    EXPECT_EQ(numbers, (std::vector<int>{3, 5, 7}));

    // A written file no longer needs it.
    EXPECT_TRUE(PDFParser::WriteParsedFile(*file, dir.File("out.pdf").c_str()));
    EXPECT_TRUE(file->PageDescriptors().empty());
}

} // namespace
