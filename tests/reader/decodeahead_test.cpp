// Pages read with streams decoded ahead give what they give without: the same content, the same
// facts about it, the same budget spent and the same log, whatever the streams do (decode,
// fail, or not fit in the budget).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/settings.h"
#include "logger/log_fixture.h"
#include "support/test_support.h"
#include "syntax/decodeahead.h"
#include "syntax/filters.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Deflated;
using pdfbuild::Obj;

std::string FlateStream(int number, const std::string& packed) {
    return Obj(number, "<< /Length " + std::to_string(packed.size()) +
                           " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream");
}

// Pages 3..: each page object followed by its content stream. Among them: content that
// decodes, zlib data cut short, bytes that are no zlib data, content too large for the
// budget, a page that names the stream of an earlier one, and one stream without /Length.
std::string PagesFile() {
    std::vector<std::string> contents;
    for (int i = 0; i < 12; ++i)
        contents.push_back(Deflated("0 0 m " + std::to_string(i) + " 10 l S\n"));
    const std::string cut = Deflated("BT /F1 9 Tf (cut short) Tj ET 1 1 m 5 5 l S\n");
    contents[3] = cut.substr(0, cut.size() - 8);
    contents[5] = "these bytes are no zlib data";
    std::string large;
    while (large.size() < (size_t(96) << 10))
        large += "1 0 0 1 0 0 cm 0 0 m 10 10 l S\n";
    contents[7] = Deflated(large);

    std::string kids;
    std::string body;
    int number = 3;
    for (size_t i = 0; i < contents.size(); ++i, number += 2) {
        kids += std::to_string(number) + " 0 R ";
        const int content = i == 9 ? 6 : number + 1; // page 10 shows page 2's content
        body += Obj(number, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(content) +
                                " 0 R >>");
        if (i == 11)
            body += Obj(number + 1,
                        "<< /Filter /FlateDecode >>\nstream\n" + contents[i] + "\nendstream");
        else
            body += FlateStream(number + 1, contents[i]);
    }
    return "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 12 /MediaBox [0 0 10 10] >>") +
           body + pdfbuild::Trailer(1);
}

struct CRead {
    std::vector<std::string> pages; // per page: its content and facts
    uint64_t budgetUsed = 0;
    size_t refusals = 0;
    size_t taken = 0;
    size_t dropped = 0;
    size_t checksTaken = 0;
    std::string log;
};

class DecodeAheadPages : public logtest::LogTest {
protected:
    // Reads the file with the thread setting and decoding ahead on or off; with workers, the
    // pages are read once they have decoded all they may.
    CRead Read(const std::string& text, unsigned threads, bool decodeAhead = true) {
        settings::SetThreads(threads);
        settings::SetDecodeAhead(decodeAhead);
        const size_t mark = TempLogSize();
        CRead read;
        auto file = PDFParser::CPDFFile::FromBytes(text.data(), text.size());
        EXPECT_EQ(file->RunParsingPass(""), 0);
        PDFParser::CDecodeAhead* ahead = file->DecodedStreams().Ahead();
        EXPECT_EQ(ahead != nullptr, threads != 1 && decodeAhead);
        if (ahead) ahead->WaitForEveryHint();
        EXPECT_EQ(file->Parse(), 0);
        for (const auto& record : file->Pages()) {
            std::string page;
            if (record->storedContent)
                page = "stored " + std::string(record->storedContent, record->storedContentLength);
            else if (record->content && record->content->DecodedData())
                page = "decoded " + std::string(record->content->DecodedData(),
                                                record->content->DecodedLength());
            page += record->contentLost ? " lost" : "";
            read.pages.push_back(page);
        }
        read.budgetUsed = file->Budget().Used();
        read.refusals = file->Budget().Refusals();
        if (ahead) read.taken = ahead->Taken();
        if (ahead) read.dropped = ahead->Dropped();
        if (ahead) read.checksTaken = ahead->ChecksTaken();
        file.reset();
        settings::SetThreads(0);
        settings::SetDecodeAhead(true); // the default
        read.log = testsupport::LogTexts(TempLog(mark));
        return read;
    }
};

TEST_F(DecodeAheadPages, PagesReadTheSameWithWorkers) {
    const std::string text = PagesFile();
    settings::SetDecodeBudget(64 << 10);
    const CRead one = Read(text, 1);
    for (unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(threads);
        const CRead several = Read(text, threads);
        EXPECT_EQ(several.pages, one.pages);
        EXPECT_EQ(several.budgetUsed, one.budgetUsed);
        EXPECT_EQ(several.refusals, one.refusals);
        EXPECT_EQ(several.log, one.log);
        // Every page's stream was hinted by the page tree, decoded ahead and asked for (the
        // shared one once); nothing decoded ahead went unused.
        EXPECT_EQ(several.taken, 11u);
        EXPECT_EQ(several.dropped, 0u);
    }
    // Off, several threads decode nothing ahead and read the same.
    const CRead off = Read(text, 4, false);
    EXPECT_EQ(off.pages, one.pages);
    EXPECT_EQ(off.log, one.log);
    EXPECT_EQ(off.taken, 0u);
    settings::SetDecodeBudget(0);
    ASSERT_EQ(one.pages.size(), 12u);
    // The large content did not fit; the cut one kept what decoded.
    EXPECT_EQ(one.refusals, 1u);
    EXPECT_NE(one.log.find("Decode budget of 65536 bytes spent"), std::string::npos);
    EXPECT_NE(one.pages[3].find("cut short"), std::string::npos);
    EXPECT_EQ(one.pages[9], one.pages[1]);
}

// Page contents are checked (and damaged ones cleaned) by the workers that decode them, and the
// reading thread takes those checks for its own: the pages, the names they select and the log
// lines of the cleaning (in their order among the others) are those of one thread reading
// alone.
TEST_F(DecodeAheadPages, ContentCheckedAheadReadsAndLogsTheSame) {
    const struct {
        const char* content;
        const char* logged; // a line only this content logs, when it logs one
    } cases[] = {
        {"0 0 m 10 10 l S ) 5 w BT /F1 9 Tf (x) Tj ET\n",
         "The content is damaged; 7 operations kept, 1 dropped"},
        {"q 1 0 0 1 0 0 cm ] Q\n", "The content is damaged; 2 operations kept, 1 dropped"},
        {"BT /F2 12 Tf (unclosed Tj ET",
         "The content is damaged; 2 operations kept, 0 dropped, the rest after an unclosed "
         "string or image cut off"},
        {"/OC << /A 1 >> BDC /GS1 gs 0 0 m 1 1 l S EMC\n", nullptr}, // read through, kept
        {"no operators at all", "holds no operator"},
        {"/Im1 Do /Sh1 sh 0 0 m 5 5 l S\n", nullptr},
    };
    constexpr size_t kRounds = 5;
    std::string kids;
    std::string body;
    int number = 3;
    for (size_t round = 0; round < kRounds; ++round) {
        for (const auto& c : cases) {
            kids += std::to_string(number) + " 0 R ";
            body += Obj(number, "<< /Type /Page /Parent 2 0 R /Contents " +
                                    std::to_string(number + 1) + " 0 R >>") +
                    FlateStream(number + 1, Deflated(std::string(c.content) + " % page " +
                                                     std::to_string(number) + "\n"));
            number += 2;
        }
    }
    const size_t pages = kRounds * (sizeof cases / sizeof cases[0]);
    const std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                             Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                        std::to_string(pages) + " /MediaBox [0 0 10 10] >>") +
                             body + pdfbuild::Trailer(1);
    const CRead one = Read(text, 1);
    const CRead several = Read(text, 8);
    EXPECT_EQ(several.pages, one.pages);
    EXPECT_EQ(several.log, one.log);
    // Every page with an operator took the check made ahead.
    EXPECT_EQ(several.taken, pages);
    EXPECT_EQ(several.checksTaken, pages - kRounds);
    EXPECT_EQ(one.checksTaken, 0u);
    for (const auto& c : cases) {
        if (!c.logged) continue;
        size_t count = 0;
        for (size_t at = one.log.find(c.logged); at != std::string::npos;
             at = one.log.find(c.logged, at + 1))
            ++count;
        EXPECT_EQ(count, kRounds) << c.logged;
    }
    ASSERT_EQ(one.pages.size(), pages);
    // The cleaned content is what the page keeps; the unclosed string's text object is closed.
    EXPECT_EQ(one.pages[2].rfind("decoded BT /F2 12 Tf\nET\n", 0), 0u) << one.pages[2];
    EXPECT_NE(one.pages[4].find("lost"), std::string::npos);
}

// A cancel while the workers run: reading stops, and the document goes with its workers.
TEST_F(DecodeAheadPages, CancelWhileDecodingAhead) {
    const std::string text = PagesFile();
    settings::SetThreads(4);
    settings::SetDecodeAhead(true);
    auto file = PDFParser::CPDFFile::FromBytes(text.data(), text.size());
    ASSERT_EQ(file->RunParsingPass(""), 0);
    ASSERT_NE(file->DecodedStreams().Ahead(), nullptr);
    volatile char flag = 1;
    control::InstallCancelFlag(&flag);
    EXPECT_EQ(file->Parse(), status::kCancelled);
    file.reset();
    control::InstallCancelFlag(nullptr);
    settings::SetThreads(0);
    settings::SetDecodeAhead(true); // the default
}

// A node with many kids: its pages' contents are told to the workers a stretch at a time as the
// walk reads them, so the hints kept stay few; every content is still decoded ahead.
TEST_F(DecodeAheadPages, HintsKeptStayFew) {
    constexpr int kPages = 1500;
    std::string kids;
    std::string body;
    for (int i = 0; i < kPages; ++i) {
        const int page = 3 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        body += Obj(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                              " 0 R >>") +
                FlateStream(page + 1, Deflated("0 0 m " + std::to_string(i) + " 10 l S\n"));
    }
    const std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                             Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                        std::to_string(kPages) + " /MediaBox [0 0 10 10] >>") +
                             body + pdfbuild::Trailer(1);
    settings::SetThreads(4);
    settings::SetDecodeAhead(true);
    auto file = PDFParser::CPDFFile::FromBytes(text.data(), text.size());
    ASSERT_EQ(file->RunParsingPass(""), 0);
    settings::SetDecodeAhead(true); // the default
    PDFParser::CDecodeAhead* ahead = file->DecodedStreams().Ahead();
    ASSERT_NE(ahead, nullptr);
    ahead->WaitForEveryHint();
    ASSERT_EQ(file->Parse(), 0);
    EXPECT_EQ(file->Pages().size(), static_cast<size_t>(kPages));
    EXPECT_EQ(ahead->Taken(), static_cast<size_t>(kPages));
    EXPECT_LT(ahead->HintsKept(), 300u);
    file.reset();
    settings::SetThreads(0);
}

} // namespace
