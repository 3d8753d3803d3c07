// Whole recoveries of files with outlines, named destinations and actions, made by others (the
// corpus) and made here, damaged as a real file gets damaged, compared with the original by
// what qpdf reads of them: the outline titles in the same tree shape, each destination on the
// same page number, the same named destinations.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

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
    return e2e::HaveTools({"qpdf", "python3"});
}

// The outline and named destinations of the file as qpdf reads them, one line each.
std::string Summary(const std::string& pdf, const testsupport::TempDir& dir) {
    std::string script = std::string(DOCMEND_SOURCE_DIR) + "/tests/docmend/outline_summary.py";
    std::string out;
    EXPECT_EQ(e2e::RunTool("python3 " + Quote(script) + " " + Quote(pdf), dir, &out), 0);
    return out;
}

// The file's cross-reference table overwritten with junk of the same length.
std::string XrefJunk(const std::string& bytes) {
    size_t start = bytes.rfind("\nxref");
    size_t end = start == std::string::npos ? start : bytes.find("trailer", start);
    if (end == std::string::npos) return std::string();
    std::string out = bytes;
    for (size_t i = start + 1; i < end; ++i)
        out[i] = static_cast<char>((i * 37 + 11) % 94 + 33);
    return out;
}

// startxref pointing into the middle of an object.
std::string StartxrefWrong(const std::string& bytes) {
    size_t at = bytes.rfind("startxref");
    if (at == std::string::npos) return std::string();
    size_t digits = bytes.find_first_of("0123456789", at);
    size_t end = bytes.find_first_not_of("0123456789", digits);
    if (digits == std::string::npos || end == std::string::npos) return std::string();
    long value = std::stol(bytes.substr(digits, end - digits));
    return bytes.substr(0, digits) + std::to_string(value / 3) + bytes.substr(end);
}

// Recovers the bytes (written to a file in dir) into dir/out; the recovered file's path.
std::string Recover(const std::string& bytes, const testsupport::TempDir& dir) {
    std::string source = dir.File("damaged.pdf");
    testsupport::WriteFile(source, bytes);
    std::string out = dir.File("out");
    EXPECT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", NoText, NoPercent, 0, nullptr),
              status::kOk);
    return e2e::OnlyFile(out);
}

struct Case {
    const char* corpusFile;
    const char* damage;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.corpusFile << " " << c.damage;
}

class OutlinesE2E : public ::testing::TestWithParam<Case> {};

TEST_P(OutlinesE2E, KeepsTheOutlineAndTheNamedDestinations) {
    const Case& c = GetParam();
    testsupport::TempDir dir;
    const std::string original = testsupport::CorpusPath(c.corpusFile);
    const std::string bytes = testsupport::ReadFile(original);
    const std::string damaged =
        std::string(c.damage) == "xref-junk" ? XrefJunk(bytes) : StartxrefWrong(bytes);
    ASSERT_FALSE(damaged.empty());
    const std::string result = Recover(damaged, dir);
    ASSERT_FALSE(result.empty());
    if (!HaveTools()) GTEST_SKIP() << "qpdf or python3 missing";
    std::string text;
    EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &text), 0) << text;
    const std::string expected = Summary(original, dir);
    ASSERT_NE(expected.find("outline 0 "), std::string::npos) << expected;
    EXPECT_EQ(Summary(result, dir), expected);
}

INSTANTIATE_TEST_SUITE_P(Corpus, OutlinesE2E,
                         ::testing::Values(Case{"good/outlines-with-actions.pdf", "xref-junk"},
                                           Case{"good/outlines-with-actions.pdf", "startxref"},
                                           Case{"good/page-labels-and-outlines.pdf", "xref-junk"},
                                           Case{"good/page-labels-and-outlines.pdf", "startxref"}));

// Titles, names and URIs of an encrypted document (qpdf encrypts the corpus file here) are
// decrypted: the recovered file reads as the original.
TEST(OutlinesE2EEncrypted, StringsAreDecrypted) {
    if (!HaveTools()) GTEST_SKIP() << "qpdf or python3 missing";
    const std::string original = testsupport::CorpusPath("good/outlines-with-actions.pdf");
    for (const char* bits : {"128 --use-aes=y", "256"}) {
        testsupport::TempDir dir;
        const std::string encrypted = dir.File("encrypted.pdf");
        std::string text;
        ASSERT_EQ(e2e::RunTool(std::string("qpdf --encrypt user owner ") + bits + " -- " +
                                   Quote(original) + " " + Quote(encrypted),
                               dir, &text),
                  0)
            << bits;
        std::string out = dir.File("out");
        ASSERT_EQ(docmend::RecoverFile(encrypted.c_str(), out.c_str(), "user", NoText, NoPercent, 0,
                                       nullptr),
                  status::kOk)
            << bits;
        const std::string result = e2e::OnlyFile(out);
        ASSERT_FALSE(result.empty()) << bits;
        EXPECT_EQ(Summary(result, dir), Summary(original, dir)) << bits;
    }
}

// The outline's loop (an item's /Next back to an earlier one) is cut where it closes: every
// item once, in the original's order up to the loop.
TEST(OutlinesE2ELoop, ALoopIsCutWhereItCloses) {
    testsupport::TempDir dir;
    const std::string original = testsupport::CorpusPath("damaged/outlines-with-loop.pdf");
    const std::string result = Recover(testsupport::ReadFile(original), dir);
    ASSERT_FALSE(result.empty());
    if (!HaveTools()) GTEST_SKIP() << "qpdf or python3 missing";
    std::string text;
    EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &text), 0) << text;
    const std::string summary = Summary(result, dir);
    std::vector<std::string> lines;
    for (size_t p = 0; p < summary.size();) {
        size_t end = summary.find('\n', p);
        if (end == std::string::npos) end = summary.size();
        if (summary.compare(p, 8, "outline ") == 0) lines.push_back(summary.substr(p, end - p));
        p = end + 1;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "outline 0 Potato 1 -> 5: /XYZ null null null open -> 6");
    EXPECT_EQ(lines.back(), "outline 0 Salad 2 -> 15: /XYZ 66 756 3 open -> 16");
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = i + 1; j < lines.size(); ++j)
            EXPECT_NE(lines[i], lines[j]) << "an item written twice";
}

// A file made here, without a cross-reference table: a flat outline of 50,000 items, the first
// with a chain of 10,000 /Next actions, and 1,000 named destinations. (Under the sanitizers
// this shows that no walk recurses.)
TEST(OutlinesE2ELarge, FlatOutlineAndLongActionChain) {
    using pdfbuild::Obj;
    const int items = 50000;
    const int actions = 10000;
    const int names = 1000;
    std::string text =
        "%PDF-1.4\n" +
        Obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Names << /Dests "
               "30 0 R >> >>") +
        Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>") +
        Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>") +
        Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>") +
        Obj(20, "<< /Type /Outlines /First 100000 0 R /Count " + std::to_string(items) + " >>");
    std::string pairs;
    for (int i = 0; i < names; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%04d", i);
        pairs += "(" + std::string(name) + ") [" + (i % 2 ? "4" : "3") + " 0 R /Fit] ";
    }
    text += Obj(30, "<< /Names [" + pairs + "] >>");
    for (int i = 0; i < items; ++i) {
        std::string item = "<< /Title (Item " + std::to_string(i) + ") /Parent 20 0 R";
        item += i == 0 ? " /A 200000 0 R"
                       : std::string(" /Dest [") + (i % 2 ? "4" : "3") + " 0 R /XYZ 0 792 0]";
        if (i + 1 < items) item += " /Next " + std::to_string(100001 + i) + " 0 R";
        text += Obj(100000 + i, item + " >>");
    }
    for (int i = 0; i < actions; ++i) {
        std::string next =
            i + 1 < actions ? " /Next " + std::to_string(200001 + i) + " 0 R" : std::string();
        text += Obj(200000 + i, "<< /S /GoTo /D [4 0 R /Fit]" + next + " >>");
    }
    text += pdfbuild::Trailer(1);
    testsupport::TempDir dir;
    const std::string result = Recover(text, dir);
    ASSERT_FALSE(result.empty());
    if (!HaveTools()) GTEST_SKIP() << "qpdf or python3 missing";
    const std::string summary = Summary(result, dir);
    EXPECT_NE(summary.find("outline 0 Item 0 open -> 2\n"), std::string::npos);
    EXPECT_NE(summary.find("outline 0 Item 49999 open -> 2\n"), std::string::npos);
    EXPECT_NE(summary.find("outline 0 Item 49998 open -> 1\n"), std::string::npos);
    EXPECT_NE(summary.find("dest n0000 -> 1\ndest n0001 -> 2\n"), std::string::npos);
    EXPECT_NE(summary.find("dest n0999 -> 2"), std::string::npos);
    // The chain: 10,000 actions in the file, each but the last with its Next.
    const std::string bytes = testsupport::ReadFile(result);
    size_t gotos = 0;
    for (size_t p = bytes.find("/S /GoTo"); p != std::string::npos;
         p = bytes.find("/S /GoTo", p + 1))
        ++gotos;
    EXPECT_EQ(gotos, static_cast<size_t>(actions));
}

} // namespace
