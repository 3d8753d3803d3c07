// The object scan shared out among worker threads gives the recovery of one thread: each
// fixture is recovered with one thread, then with eight whose stretches of the image are a few
// bytes long (so that their ends fall in headers, strings, stream data and comments) and a few
// thousand bytes long, and the files and the logs are compared byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "reader/pdffile.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

struct CRun {
    int status = 0;
    std::string file;
    std::string log;
};

CRun Recover(const std::string& source, const char* password, unsigned threads, size_t chunk,
             const testsupport::TempDir& dir) {
    settings::SetThreads(threads);
    PDFParser::CPDFFile::SetScanChunkForTesting(chunk);
    const std::string run = std::to_string(threads) + "-" + std::to_string(chunk);
    const std::string out = dir.File("out-" + run);
    const std::string logPath = dir.File("log-" + run + ".txt");
    CRun result;
    result.status = docmend::RecoverFile(source.c_str(), out.c_str(), password, e2e::NoText,
                                         e2e::NoPercent, 0, logPath.c_str());
    PDFParser::CPDFFile::SetScanChunkForTesting(0);
    settings::SetThreads(0);
    result.log = testsupport::LogTexts(testsupport::ReadFile(logPath));
    const std::string file = e2e::OnlyFile(out);
    if (!file.empty()) result.file = e2e::WithoutDates(testsupport::ReadFile(file));
    return result;
}

struct ScanCase {
    const char* fixture;
    const char* password;
};

class ScanStretches : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanStretches, SeveralThreadsRecoverWhatOneRecovers) {
    const ScanCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath(c.fixture);
    const CRun one = Recover(source, c.password, 1, 0, dir);
    ASSERT_NE(one.log.find("F: PDFParser::CPDFFile::FindFileObjects()"), std::string::npos);
    ASSERT_FALSE(one.file.empty());
    for (size_t chunk : {1u, 13u, 509u, 4096u}) {
        SCOPED_TRACE(chunk);
        const CRun several = Recover(source, c.password, 8, chunk, dir);
        EXPECT_EQ(one.status, several.status);
        EXPECT_TRUE(one.file == several.file) << c.fixture;
        EXPECT_TRUE(one.log == several.log) << c.fixture;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ScanStretches,
    ::testing::Values(ScanCase{"e2e/original.pdf", ""}, ScanCase{"e2e/truncated-70.pdf", ""},
                      ScanCase{"e2e/junk-in-front.pdf", ""}, ScanCase{"salvage/classic.pdf", ""},
                      ScanCase{"salvage/objstm-last.pdf", ""}, ScanCase{"salvage/objstm.pdf", ""},
                      ScanCase{"objstm/objstm-update.pdf", ""},
                      ScanCase{"encrypted/aes-256.pdf", "secret"},
                      ScanCase{"corpus/damaged/damaged-stream.pdf", ""},
                      ScanCase{"corpus/damaged/incremental-1.pdf", ""},
                      ScanCase{"corpus/damaged/eof-reading-token.pdf", ""}),
    [](const ::testing::TestParamInfo<ScanCase>& info) {
        std::string name;
        for (const char* p = info.param.fixture; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

} // namespace
