// The source seen through a private mapping of the file (the default) or read whole into memory:
// the recovered file, the status and the log are the same either way, with the image given back
// after every page. A source that another process cuts short or writes into while it is being
// read fails the recovery with a line that names the file, and nothing is written.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>

#include "Common/logger/errors.h"
#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "reader/pdffile.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;
using e2e::WithoutDates;

struct MapCase {
    const char* fixture;
    const char* password;
};

class MapSource : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapSource, MappedAndReadWriteTheSameFile) {
    const MapCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath(c.fixture);
    PDFParser::CPDFFile::SetGiveBackPagesForTesting(1);
    std::string files[2], logs[2];
    int statuses[2] = {0, 0};
    for (int mapped = 0; mapped < 2; ++mapped) {
        settings::SetMapSource(mapped == 1);
        const std::string out = dir.File("out-" + std::to_string(mapped));
        const std::string logPath = dir.File("log-" + std::to_string(mapped) + ".txt");
        statuses[mapped] = docmend::RecoverFile(source.c_str(), out.c_str(), c.password, NoText,
                                                NoPercent, 0, logPath.c_str());
        logs[mapped] = testsupport::LogTexts(testsupport::ReadFile(logPath));
        const std::string written = e2e::OnlyFile(out);
        files[mapped] = written.empty() ? "" : WithoutDates(testsupport::ReadFile(written));
    }
    settings::SetMapSource(true);
    PDFParser::CPDFFile::SetGiveBackPagesForTesting(0);
    EXPECT_FALSE(files[0].empty());
    EXPECT_EQ(statuses[0], statuses[1]);
    EXPECT_TRUE(files[0] == files[1]) << c.fixture;
    EXPECT_EQ(logs[0], logs[1]);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MapSource,
                         ::testing::Values(MapCase{"e2e/original.pdf", ""},
                                           MapCase{"e2e/truncated-70.pdf", ""},
                                           MapCase{"encrypted/aes-256.pdf", "secret"},
                                           MapCase{"salvage/classic.pdf", ""},
                                           MapCase{"images/forms.pdf", ""},
                                           MapCase{"fonts/cid.pdf", ""}),
                         [](const ::testing::TestParamInfo<MapCase>& info) {
                             std::string name;
                             for (const char* p = info.param.fixture; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// What the progress callback does to the source when the pass it names begins.
enum class Change { kCutShort, kWrittenOver };
struct ChangeCase {
    const char* pass; // the beginning of the progress text
    Change change;
    bool mapped;
    unsigned giveBackPages; // 0: the default (more than the fixture's pages)
    bool fails;
};
const ChangeCase* g_case = nullptr;
std::string g_source;

void DOCMEND_CALL ChangeSource(const char* text, int) {
    if (!g_case || std::string(text).rfind(g_case->pass, 0) != 0) return;
    if (g_case->change == Change::kCutShort)
        std::filesystem::resize_file(g_source, std::filesystem::file_size(g_source) / 3);
    else
        std::filesystem::last_write_time(g_source, std::filesystem::last_write_time(g_source) +
                                                       std::chrono::seconds(5));
}

TEST(MapSourceChange, ASourceChangedWhileReadFailsTheRecovery) {
    const ChangeCase cases[] = {
#ifndef _WIN32 // a mapped file cannot be cut short on Windows
        // Cut in pass 3: found at the first page.
        {"Pass 3", Change::kCutShort, true, 1, true},
        // Cut in pass 4: found before the finished file takes its name.
        {"Pass 4", Change::kCutShort, true, 0, true},
#endif
        {"Pass 4", Change::kWrittenOver, true, 0, true},
        // Read whole into memory, the image is what the file was when it was read.
        {"Pass 3", Change::kCutShort, false, 1, false},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(std::string(c.pass) + (c.mapped ? " mapped" : " read"));
        testsupport::TempDir dir;
        g_source = dir.File("source.pdf");
        testsupport::WriteFile(g_source,
                               testsupport::ReadFile(testsupport::FixturePath("e2e/original.pdf")));
        const std::string out = dir.File("out.pdf");
        const std::string logPath = dir.File("log.txt");
        settings::SetMapSource(c.mapped);
        PDFParser::CPDFFile::SetGiveBackPagesForTesting(c.giveBackPages);
        g_case = &c;
        const docmend::Recovery recovery =
            docmend::Recover(g_source.c_str(), docmend::OutputFile{out, false}, "", ChangeSource,
                             NoPercent, 0, logPath.c_str());
        g_case = nullptr;
        settings::SetMapSource(true);
        PDFParser::CPDFFile::SetGiveBackPagesForTesting(0);
        const std::string log = testsupport::ReadFile(logPath);
        const std::string line = "The source file changed while it was being read - " + g_source +
                                 ". Exiting with rc = -2";
        if (c.fails) {
            EXPECT_EQ(recovery.status, status::kFailure);
            EXPECT_TRUE(recovery.sourceChanged);
            EXPECT_TRUE(recovery.outputPath.empty());
            EXPECT_NE(log.find(line), std::string::npos) << log.substr(log.size() - 600);
            // Nothing written, no part file left beside it.
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
                if (entry.path().filename() != "source.pdf" && entry.path().filename() != "log.txt")
                    left.push_back(entry.path().filename().string());
            EXPECT_TRUE(left.empty()) << left.front();
        } else {
            EXPECT_EQ(recovery.status, status::kOk);
            EXPECT_FALSE(recovery.sourceChanged);
            EXPECT_EQ(log.find(line), std::string::npos);
            EXPECT_TRUE(std::filesystem::exists(out));
        }
    }
}

} // namespace
