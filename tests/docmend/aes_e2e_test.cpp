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
#include "tests/docmend/tools.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;
using e2e::Quote;

// Called only once the recovery's own checks are done, so a machine without these programs still
// tests the driver and skips just the comparison with other readers.
bool HaveTools() {
    return e2e::HaveTools({"qpdf", "pdfinfo", "pdftotext"});
}

struct AesCase {
    const char* fixture; // under encrypted/
    const char* password;
};

// GoogleTest prints a parameter through this function; without it a failure would show the raw
// bytes of the struct, which are two pointers. The quotes keep an empty password visible.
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
    const std::vector<std::string> files = e2e::FilesIn(out);
    // The checks below read files[0], so a wrong count has to end the test here.
    ASSERT_EQ(files.size(), 1u);
    const std::string result = testsupport::ReadFile(files[0]);
    // This searches the raw bytes of the file, so it needs no other program. The title below is
    // matched the same way, in hexadecimal only with upper-case digits.
    EXPECT_EQ(result.find("/Encrypt"), std::string::npos);
    // The title is decrypted (written as a literal or a hexadecimal string).
    EXPECT_TRUE(result.find("(Plain title)") != std::string::npos ||
                result.find("<506C61696E207469746C65>") != std::string::npos);
    // The skip returns from the test body, but failures recorded above still count.
    if (!HaveTools()) GTEST_SKIP() << "qpdf or poppler-utils missing";

    std::string report;
    EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(files[0]), dir, &report), 0) << report;
    std::string expected, got;
    const std::string plain = testsupport::FixturePath("encrypted/plain.pdf");
    ASSERT_EQ(e2e::RunTool("pdftotext " + Quote(plain) + " -", dir, &expected), 0);
    // Both texts come from the same pdftotext, so its layout cancels out in the comparison. This
    // line makes sure the reference holds real text: two empty outputs would also be equal.
    ASSERT_NE(expected.find("Hello (plain) world"), std::string::npos);
    EXPECT_EQ(e2e::RunTool("pdftotext " + Quote(files[0]) + " -", dir, &got), 0);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(e2e::RunTool("pdfinfo " + Quote(files[0]), dir, &report), 0);
    EXPECT_NE(report.find("Plain title"), std::string::npos) << report;
}

// One fixture appears with several passwords, since each password has to lead to the same text.
// The long one has 45 bytes, so code that kept only the first 32 would not be using all of it.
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
        // GoogleTest wants unique names of letters, digits and underscores. The name stops at the
        // first dot and the index tells apart cases that share a fixture: the first two become
        // aes_128_0 and aes_128_1, and aes/r6-empty-user.pdf at index 8 becomes
        // aes_r6_empty_user_8.
        std::string name;
        for (const char* p = info.param.fixture; *p && *p != '.'; ++p)
            name += (*p == '-' || *p == '/') ? '_' : *p;
        return name + "_" + std::to_string(info.index);
    });

TEST(AesRecoveryPassword, WrongPasswordGivesBadPasswordAndNoFile) {
    for (const char* fixture : {"aes-128.pdf", "aes-256.pdf", "aes/r5.pdf"}) {
        // A new folder for each fixture, so a file left by one round cannot be counted in the
        // next.
        testsupport::TempDir dir;
        const std::string source = testsupport::FixturePath(std::string("encrypted/") + fixture);
        const std::string out = dir.File("out");
        EXPECT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "wrong", NoText, NoPercent, 0,
                                       nullptr),
                  status::kBadPassword)
            << fixture;
        EXPECT_TRUE(e2e::FilesIn(out).empty()) << fixture;
    }
}

} // namespace
