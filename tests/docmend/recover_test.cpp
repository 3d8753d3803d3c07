#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"

namespace {

std::vector<std::string> g_texts;
std::vector<int> g_percents;

void DOCMEND_CALL Text(const char* text, int) {
    g_texts.push_back(text);
}
void DOCMEND_CALL Percent(const char*, int percent, int) {
    g_percents.push_back(percent);
}

int Recover(const std::string& source, const std::string& output) {
    g_texts.clear();
    g_percents.clear();
    return docmend::RecoverFile(source.c_str(), output.c_str(), "", Text, Percent, 0, nullptr);
}

std::string GoodFile() {
    using pdfbuild::Obj;
    return "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           Obj(2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 10 10] >>") +
           Obj(3, "<< /Type /Page /Contents 4 0 R >>") + pdfbuild::Stream(4, "0 0 m S") +
           pdfbuild::Trailer(1);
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
        if (c.content) testsupport::WriteFile(source, c.content);
        EXPECT_EQ(Recover(source, dir.File("out")), c.status) << c.label;
    }
    EXPECT_EQ(g_texts, std::vector<std::string>{"Pass 1: opening file..."});
    EXPECT_TRUE(g_percents.empty());
}

TEST(RecoverFile, ParsedFileReachesTheWriter) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("good.pdf"), GoodFile());
    EXPECT_EQ(Recover(dir.File("good.pdf"), dir.File("out")), status::kOk);
    EXPECT_EQ(Count(g_texts, "Pass 4: writing recovered data..."), 1);
    EXPECT_EQ(g_texts.back(), "done");
    ASSERT_FALSE(g_percents.empty());
    EXPECT_EQ(g_percents.back(), 100);
}

TEST(RecoverFile, CancelBeforeTheCall) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("good.pdf"), GoodFile());
    volatile char flag = 1;
    control::InstallCancelFlag(&flag);
    int result = Recover(dir.File("good.pdf"), dir.File("out"));
    control::InstallCancelFlag(nullptr);
    EXPECT_EQ(result, status::kCancelled);
    EXPECT_EQ(Count(g_texts, "done"), 1);
    EXPECT_EQ(g_texts.back(), "Pass 2: parsing file...");
    // 10 percent after pass 1; the scan's own report (10 + 20 * offset / size) may come first.
    ASSERT_FALSE(g_percents.empty());
    EXPECT_EQ(g_percents.front(), 10);
    for (int p : g_percents)
        EXPECT_LE(p, 30);
}

} // namespace
