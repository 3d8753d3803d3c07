/*
 * Runs whole recoveries on small PDFs written into temporary folders and checks the returned
 * status, the progress reports and, for converter failures, the number of files left. Recover
 * passes callbacks that append to two global vectors and empties both first, so after a call they
 * describe the latest run only. The cancel flag and the converter hook are installed outside that
 * call and stay set until a test withdraws them, which has to happen before the next recovery.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "rebuild/converters.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"

namespace {

// Globals, because the callbacks have no context argument through which a test could pass its own
// storage.
std::vector<std::string> g_texts;
std::vector<int> g_percents;

void DOCMEND_CALL Text(const char* text, int) {
    g_texts.push_back(text);
}
void DOCMEND_CALL Percent(const char*, int percent, int) {
    g_percents.push_back(percent);
}

// The empty string is the password and the final null stands for the log path.
int Recover(const std::string& source, const std::string& output) {
    g_texts.clear();
    g_percents.clear();
    return docmend::RecoverFile(source.c_str(), output.c_str(), "", Text, Percent, 0, nullptr);
}

int Count(const std::vector<std::string>& texts, const std::string& text) {
    int n = 0;
    for (const std::string& t : texts)
        n += t == text;
    return n;
}

TEST(RecoverFile, StatusOfTheReadingPasses) {
    testsupport::TempDir dir;
    struct Case {
        const char* label;
        const char* content; // null: no file
        int status;
    } cases[] = {
        {"empty file", "", status::kFormat},
        {"no object", "%PDF-1.4\n%%EOF\n1 0 R trailer << >>", status::kFormat},
        {"objects but no trailer and no catalog", "1 0 obj << /A 1 >> endobj", status::kFormat},
        {"missing file", nullptr, status::kOpenFailed},
    };
    for (const Case& c : cases) {
        std::string source = dir.File(std::string(c.label) + ".pdf");
        // An empty string still creates a file of zero bytes; only null leaves the path missing,
        // which gives kOpenFailed instead of kFormat.
        if (c.content) testsupport::WriteFile(source, c.content);
        EXPECT_EQ(Recover(source, dir.File("out")), c.status) << c.label;
    }
    // Each Recover call clears the vectors, so these checks see the last case alone, the missing
    // file: it stops inside pass 1, before any percentage. Another case placed last would change
    // what they test.
    EXPECT_EQ(g_texts, std::vector<std::string>{"Pass 1: opening file..."});
    EXPECT_TRUE(g_percents.empty());
}

TEST(RecoverFile, ParsedFileReachesTheWriter) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("good.pdf"), pdfbuild::OnePageFile());
    EXPECT_EQ(Recover(dir.File("good.pdf"), dir.File("out")), status::kOk);
    EXPECT_EQ(Count(g_texts, "Pass 4: writing recovered data..."), 1);
    EXPECT_EQ(g_texts.back(), "done");
    ASSERT_FALSE(g_percents.empty());
    EXPECT_EQ(g_percents.back(), 100);
}

TEST(RecoverFile, CancelBeforeTheCall) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("good.pdf"), pdfbuild::OnePageFile());
    volatile char flag = 1;
    control::InstallCancelFlag(&flag);
    int result = Recover(dir.File("good.pdf"), dir.File("out"));
    // The installed pointer refers to a local variable, so it must be withdrawn before the test
    // returns.
    control::InstallCancelFlag(nullptr);
    EXPECT_EQ(result, status::kCancelled);
    // The single "done" closes pass 1; pass 2 is announced but never finished.
    EXPECT_EQ(Count(g_texts, "done"), 1);
    EXPECT_EQ(g_texts.back(), "Pass 2: parsing file...");
    // 10 percent after pass 1; the scan's own report (10 + 20 * offset / size) may come first.
    ASSERT_FALSE(g_percents.empty());
    // By that formula a scan report lies between 10, at offset 0, and 10 + 20 = 30, at the end of
    // the file.
    EXPECT_EQ(g_percents.front(), 10);
    for (int p : g_percents)
        EXPECT_LE(p, 30);
}

// A page whose content uses a font: the font converter runs for it.
std::string FontFile() {
    using pdfbuild::Obj;
    return "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           Obj(2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 10 10] >>") +
           Obj(3, "<< /Type /Page /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>") +
           pdfbuild::Stream(4, "BT /F1 12 Tf (a) Tj ET") +
           Obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") + pdfbuild::Trailer(1);
}

void FailWithNoMemory(const char*) {
    throw std::bad_alloc();
}
void FailWithFormatFault(const char*) {
    throw CFormatFault("injected");
}

// Out of memory inside a page converter ends the call with a failure and leaves no file; a
// format fault in the same place costs the font only.
TEST(RecoverFile, OutOfMemoryInAConverterFailsTheCall) {
    struct Case {
        const char* label;
        PDFParser::ConverterHook hook;
        int status;
        size_t files;
    } cases[] = {
        {"bad_alloc", FailWithNoMemory, status::kNoMemory, 0},
        {"format fault", FailWithFormatFault, status::kOk, 1},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        testsupport::WriteFile(dir.File("fonts.pdf"), FontFile());
        // Created beforehand so that the listing below has a folder to read even when the recovery
        // writes nothing.
        platform::CreateFolder(dir.File("out"), false);
        PDFParser::SetConverterHook(c.hook);
        const int status = Recover(dir.File("fonts.pdf"), dir.File("out"));
        // Reset ahead of the checks, since a failing ASSERT_TRUE leaves the test at once and would
        // keep the throwing hook installed.
        PDFParser::SetConverterHook(nullptr);
        EXPECT_EQ(status, c.status) << c.label;
        std::vector<platform::FolderEntry> written;
        ASSERT_TRUE(platform::ListFolder(dir.File("out"), &written)) << c.label;
        EXPECT_EQ(written.size(), c.files) << c.label;
    }
}

} // namespace
