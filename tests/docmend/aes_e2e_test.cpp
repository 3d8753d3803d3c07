// Whole recoveries of files that qpdf encrypted with AES-128 and AES-256 (tests/fixtures/encrypted,
// see the READMEs there), opened with the user and with the owner password: the output is
// unencrypted and independent readers find the original's text and title in it. Where the tools
// are missing (under wine) only the recovery itself is checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

void DOCMEND_CALL NoText(const char*, int) {}
void DOCMEND_CALL NoPercent(const char*, int, int) {}

bool HaveTools() {
#if defined(_WIN32)
    return false;
#else
    return std::system("{ command -v qpdf && command -v pdfinfo && command -v pdftotext; } "
                       ">/dev/null 2>&1") == 0;
#endif
}

std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

// Runs the command with its standard output into a file; the exit code and the output.
int RunTool(const std::string& command, std::string* output, const testsupport::TempDir& dir) {
    std::string file = dir.File("command-output.txt");
    int rc = std::system((command + " >" + Quote(file) + " 2>/dev/null").c_str());
    *output = platform::Exists(file) ? testsupport::ReadFile(file) : std::string();
    return rc;
}

// The files a recovery left in the folder.
std::vector<std::string> Written(const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    std::vector<std::string> files;
    if (!platform::ListFolder(folder, &entries)) return files;
    for (const platform::FolderEntry& e : entries)
        files.push_back(folder + platform::kPathSeparator + e.name);
    return files;
}

struct AesCase {
    const char* fixture; // under encrypted/
    const char* password;
};

void PrintTo(const AesCase& c, std::ostream* os) {
    *os << c.fixture << " / \"" << c.password << "\"";
}

class AesRecovery : public ::testing::TestWithParam<AesCase> {};

TEST_P(AesRecovery, OutputIsPlainWithTheOriginalsText) {
    const AesCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath(std::string("encrypted/") + c.fixture);
    const std::string out = dir.File("out");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), c.password, NoText, NoPercent, 0,
                                   nullptr),
              status::kOk);
    const std::vector<std::string> files = Written(out);
    ASSERT_EQ(files.size(), 1u);
    const std::string result = testsupport::ReadFile(files[0]);
    EXPECT_EQ(result.find("/Encrypt"), std::string::npos);
    // The title is decrypted (written as a literal or a hexadecimal string).
    EXPECT_TRUE(result.find("(Plain title)") != std::string::npos ||
                result.find("<506C61696E207469746C65>") != std::string::npos);
    if (!HaveTools()) GTEST_SKIP() << "qpdf or poppler-utils missing";

    std::string report;
    EXPECT_EQ(RunTool("qpdf --check " + Quote(files[0]), &report, dir), 0) << report;
    std::string expected, got;
    const std::string plain = testsupport::FixturePath("encrypted/plain.pdf");
    ASSERT_EQ(RunTool("pdftotext " + Quote(plain) + " -", &expected, dir), 0);
    ASSERT_NE(expected.find("Hello (plain) world"), std::string::npos);
    EXPECT_EQ(RunTool("pdftotext " + Quote(files[0]) + " -", &got, dir), 0);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(RunTool("pdfinfo " + Quote(files[0]), &report, dir), 0);
    EXPECT_NE(report.find("Plain title"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    AesE2E, AesRecovery,
    ::testing::Values(AesCase{"aes-128.pdf", "secret"}, AesCase{"aes-128.pdf", "owner"},
                      AesCase{"aes-128-empty.pdf", ""}, AesCase{"aes-128-empty.pdf", "owner"},
                      AesCase{"aes-256.pdf", "secret"}, AesCase{"aes-256.pdf", "owner"},
                      AesCase{"aes/r5.pdf", "upw"}, AesCase{"aes/r5.pdf", "opw"},
                      AesCase{"aes/r6-empty-user.pdf", ""},
                      AesCase{"aes/r6-empty-user.pdf",
                              "a rather longer owner password, past 32 bytes"},
                      AesCase{"aes/r6-clearmeta.pdf", "opw"}),
    [](const ::testing::TestParamInfo<AesCase>& info) {
        std::string name;
        for (const char* p = info.param.fixture; *p && *p != '.'; ++p)
            name += (*p == '-' || *p == '/') ? '_' : *p;
        return name + "_" + std::to_string(info.index);
    });

TEST(AesRecoveryPassword, WrongPasswordGivesBadPasswordAndNoFile) {
    for (const char* fixture : {"aes-128.pdf", "aes-256.pdf", "aes/r5.pdf"}) {
        testsupport::TempDir dir;
        const std::string source = testsupport::FixturePath(std::string("encrypted/") + fixture);
        const std::string out = dir.File("out");
        EXPECT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "wrong", NoText, NoPercent, 0,
                                       nullptr),
                  status::kBadPassword)
            << fixture;
        EXPECT_TRUE(Written(out).empty()) << fixture;
    }
}

} // namespace
