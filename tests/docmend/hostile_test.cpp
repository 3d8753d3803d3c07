// Hostile inputs made at run time: small files whose streams decode to far more than the file
// and are used many times over, and a font with an absurd character range. Each recovery must
// end with its status and an output of bounded size; the decode budget and the sharing of
// decoded streams are checked through the log and the document's counters (nothing is timed).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "syntax/stream.h"
#include "tests/docmend/hostile_shapes.h"
#include "tests/docmend/tools.h"
#include "tests/reader/pdf_builder.h"

namespace {

constexpr size_t kMiB = size_t(1) << 20;
// More than the decoder's own limit for these small files (64 MiB): every use of the bomb
// decodes to that limit.
constexpr size_t kBomb = 80 * kMiB;
// The budget the recoveries here run with (the default is at least 768 MiB).
constexpr uint64_t kBudget = uint64_t{256} << 20;

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override { settings::SetDecodeBudget(kBudget); }
    void TearDown() override { settings::SetDecodeBudget(0); }

    struct Result {
        int status = 0;
        std::string output; // the recovered file, empty when none was written
        std::string log;
    };

    Result Recover(const std::string& name, const std::string& bytes) {
        const std::string source = dir_.File(name + ".pdf");
        const std::string folder = dir_.File(name + "-out");
        const std::string log = dir_.File(name + ".log");
        testsupport::WriteFile(source, bytes);
        Result result;
        result.status = docmend::RecoverFile(source.c_str(), folder.c_str(), "", e2e::NoText,
                                             e2e::NoPercent, 0, log.c_str());
        const std::string written = e2e::OnlyFile(folder);
        if (!written.empty()) result.output = testsupport::ReadFile(written);
        if (platform::Exists(log)) result.log = testsupport::ReadFile(log);
        if (!written.empty() && e2e::HaveTools({"qpdf"})) {
            std::string report;
            EXPECT_EQ(
                e2e::RunTool("qpdf --check " + e2e::Quote(written), dir_, &report, nullptr, true),
                0)
                << name << ": " << report;
        }
        return result;
    }

    testsupport::TempDir dir_;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const char kBudgetSpent[] = "Decode budget of 268435456 bytes spent";

// 200 pages, each with the same bomb five times in its /Contents: without sharing and a total,
// this held tens of gigabytes.
TEST_F(HostileTest, OneBombAsEveryPagesContents) {
    const Result r = Recover("contents", hostile::SharedContents(200, 5, kBomb));
    EXPECT_EQ(r.status, status::kOk);
    ASSERT_FALSE(r.output.empty());
    // Every page is written; what did not fit is left out, so the file stays small.
    EXPECT_LT(r.output.size(), 4 * kMiB);
    EXPECT_TRUE(Contains(r.output, "/Count 200")) << r.output.substr(0, 2000);
    EXPECT_TRUE(Contains(r.log, kBudgetSpent)) << r.log.substr(0, 4000);
}

// Forty fonts share one ToUnicode bomb: it is decoded once and copied while the budget lasts.
TEST_F(HostileTest, OneToUnicodeBombForManyFonts) {
    const Result r = Recover("tounicode", hostile::SharedToUnicode(40, kBomb));
    EXPECT_EQ(r.status, status::kOk);
    ASSERT_FALSE(r.output.empty());
    EXPECT_LT(r.output.size(), 4 * kMiB);
    EXPECT_TRUE(Contains(r.log, kBudgetSpent));
}

// A /LastChar of two billion with a million widths: only the codes 32 to 255 get widths.
TEST_F(HostileTest, HugeLastCharKeepsTheCodesThatExist) {
    const Result r = Recover("lastchar", hostile::HugeLastChar(1000000));
    EXPECT_EQ(r.status, status::kOk);
    ASSERT_FALSE(r.output.empty());
    EXPECT_LT(r.output.size(), 64 * 1024u);
    EXPECT_TRUE(Contains(r.output, "/FirstChar 32")) << r.output;
    EXPECT_TRUE(Contains(r.output, "/LastChar 255")) << r.output;
    const size_t widths = r.output.find("/Widths [");
    ASSERT_NE(widths, std::string::npos);
    const size_t end = r.output.find(']', widths);
    ASSERT_NE(end, std::string::npos);
    size_t numbers = 0;
    bool inNumber = false;
    for (size_t i = widths + 9; i < end; ++i) {
        const bool digit = r.output[i] >= '0' && r.output[i] <= '9';
        if (digit && !inNumber) ++numbers;
        inNumber = digit || (inNumber && r.output[i] == '.');
    }
    EXPECT_EQ(numbers, 224u);
}

// The widths of a range that ends past 255 are cut at 255 and counted from /FirstChar; a
// width given by reference counts as one.
TEST_F(HostileTest, WidthsPastTheLastCodeAreCut) {
    std::string body = hostile::StreamObject(4, "BT /F1 12 Tf 10 10 Td (abc) Tj ET");
    body += hostile::Object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Foo /FirstChar 250 "
                               "/LastChar 300 /Widths [100 8 0 R 300 400 500 600 700 800] "
                               "/FontDescriptor 7 0 R >>");
    body += hostile::Object(7, "<< /Type /FontDescriptor /FontName /Foo /Flags 32 /FontBBox "
                               "[0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                               "/CapHeight 700 /StemV 80 >>");
    body += hostile::Object(8, "200");
    body += hostile::Object(10, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << "
                                "/Font << /F1 5 0 R >> >> >>");
    const Result r = Recover("range", hostile::Document(10, 1, body));
    EXPECT_EQ(r.status, status::kOk);
    EXPECT_TRUE(Contains(r.output, "/FirstChar 250")) << r.output;
    EXPECT_TRUE(Contains(r.output, "/LastChar 255"));
    const size_t widths = r.output.find("/Widths [");
    ASSERT_NE(widths, std::string::npos);
    std::string list = r.output.substr(widths + 9, r.output.find(']', widths) - widths - 9);
    std::string squeezed;
    for (char c : list)
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
    EXPECT_EQ(squeezed, "100.00 200.00 300.00 400.00 500.00 600.00 ");
}

// A /W of a million widths from CID 0 keeps the 65536 CIDs that can exist.
TEST_F(HostileTest, WideCidWidthsKeepTheCidsThatExist) {
    const Result r = Recover("cidwidths", hostile::WideCidWidths(1000000));
    EXPECT_EQ(r.status, status::kType0Font);
    ASSERT_FALSE(r.output.empty());
    EXPECT_LT(r.output.size(), kMiB);
    EXPECT_TRUE(Contains(r.log, "The /W array goes past the CIDs that can exist"));
    EXPECT_FALSE(Contains(r.output, "70000"));
}

// The same stream twenty times on one page is decoded once; the page holds it twenty times,
// and counts it, so a smaller budget cuts the page's content short.
TEST_F(HostileTest, AStreamIsDecodedOnceAndEveryUseCounts) {
    const size_t piece = 2 * kMiB;
    const std::string text = hostile::SharedContents(1, 20, piece);
    {
        std::unique_ptr<PDFParser::CPDFFile> file = pdfbuild::Load(text);
        EXPECT_EQ(file->DecodedStreams().Decoded(), 1u);
        EXPECT_EQ(file->DecodedStreams().Shared(), 19u);
        ASSERT_EQ(file->Pages().size(), 1u);
        // Twenty pieces; the bomb ends in a zero byte (white space), so none is separated.
        EXPECT_EQ(file->Pages()[0]->content->DecodedLength(), 20 * piece);
        EXPECT_EQ(file->Budget().Refusals(), 0u);
    }
    settings::SetDecodeBudget(9 * piece);
    {
        std::unique_ptr<PDFParser::CPDFFile> file = pdfbuild::Load(text);
        ASSERT_EQ(file->Pages().size(), 1u);
        // The decoding and its first use count once; the page's own copy of the first piece
        // and each further piece count again: the page keeps 8 pieces.
        EXPECT_EQ(file->Pages()[0]->content->DecodedLength(), 8 * piece);
        EXPECT_LE(file->Budget().Used(), file->Budget().Limit());
        EXPECT_EQ(file->Budget().Refusals(), 12u);
    }
}

// A million references to one stream on one page: the walk ends after the follows of one
// gathering are spent, with one line for it rather than one for each reference left.
TEST_F(HostileTest, MillionsOfReferencesOnOnePage) {
    settings::SetDecodeBudget(32 * kMiB);
    const Result r = Recover("references", hostile::SharedContents(1, 1000000, 4 * kMiB));
    EXPECT_EQ(r.status, status::kOk);
    ASSERT_FALSE(r.output.empty());
    EXPECT_LT(r.output.size(), kMiB);
    EXPECT_TRUE(Contains(r.log, "Decode budget of 33554432 bytes spent"));
    EXPECT_TRUE(Contains(r.log, "Stream array cut after 100000 followed references"));
    EXPECT_FALSE(Contains(r.log, "Reference chain too deep or circular"));
    EXPECT_LT(r.log.size(), 64 * 1024u);
}

// A bomb that is larger than what is left of the budget is not decoded into memory at all.
TEST_F(HostileTest, ADecodingPastTheBudgetIsDropped) {
    settings::SetDecodeBudget(8 * kMiB);
    using pdfbuild::Obj;
    const std::string bomb = hostile::ZeroBomb(hostile::kStrokeHead, 16 * kMiB);
    const std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                             Obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>") +
                             Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>") +
                             pdfbuild::Stream(4, bomb, " /Filter /FlateDecode") +
                             Obj(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>") +
                             pdfbuild::Stream(6, "0 0 m 1 1 l S") + pdfbuild::Trailer(1);
    std::unique_ptr<PDFParser::CPDFFile> file = pdfbuild::Load(text);
    ASSERT_EQ(file->Pages().size(), 2u);
    // The bomb's page is kept blank; the other page keeps its content.
    EXPECT_EQ(file->Pages()[0]->content, nullptr);
    EXPECT_EQ(file->Pages()[1]->content->DecodedLength(), 13u);
    EXPECT_EQ(file->Budget().Refusals(), 1u);
    EXPECT_EQ(file->Budget().Used(), 0u);
}

} // namespace
