// The log of whole recoveries, line for line: a few fixtures are recovered at the default level
// and their logs compared with the texts kept under tests/fixtures/logs (the time column, the
// source path and the free space left out). A change of the log's text or order shows here.
// DOCMEND_UPDATE_LOGS=1 rewrites the kept texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

struct LogCase {
    const char* fixture; // under tests/fixtures
    const char* password;
    int status;
    const char* kept; // under tests/fixtures/logs
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.fixture;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The recovery's lines from "S: FileRecover()" on, each without its time, with the source path
// as SOURCE and the free space as N.
std::string Comparable(const std::string& log, const std::string& source) {
    const std::string start = "| S: FileRecover() \n";
    size_t from = log.rfind(start);
    if (from == std::string::npos) return "no recovery in the log\n";
    from = log.rfind('\n', from);
    from = from == std::string::npos ? 0 : from + 1;
    std::string out;
    for (size_t at = from; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        // "%6s %s | ": the level, then a time on the first line of a minute.
        const size_t bar = line.find(" | ");
        if (line.size() > 7 && bar != std::string::npos && bar >= 6)
            line = line.substr(0, 6) + line.substr(bar);
        if (line.find("| Free space - ") != std::string::npos)
            line = line.substr(0, line.find("- ") + 2) + "N bytes ";
        out += ReplaceAll(line, source, "SOURCE") + "\n";
    }
    return out;
}

class KeptLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(KeptLog, RecoveryLogsTheKeptLines) {
    const LogCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath(c.fixture);
    const std::string out = dir.File("out");
    const std::string log = dir.File("recover.log");
    ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), c.password, e2e::NoText,
                                   e2e::NoPercent, 0, log.c_str()),
              c.status);
    const std::string got = Comparable(testsupport::ReadFile(log), source);
    const std::string kept = testsupport::FixturePath(std::string("logs/") + c.kept);
    const char* update = std::getenv("DOCMEND_UPDATE_LOGS");
    if (update && std::string(update) == "1") testsupport::WriteFile(kept, got);
    EXPECT_EQ(got, testsupport::ReadFile(kept));
}

const LogCase kCases[] = {
    {"e2e/truncated-70.pdf", "", status::kOk, "truncated-70.log"},
    {"objstm/objstm-update.pdf", "", status::kOk, "objstm-update.log"},
    {"fonts/type3.pdf", "", status::kOk, "type3.log"},
    {"annots/annotated.pdf", "", status::kOk, "annotated.log"},
    {"encrypted/aes-256.pdf", "secret", status::kOk, "aes-256.log"},
    {"salvage/rc4-cut.pdf", "", status::kEncryptionLost, "rc4-cut.log"},
};

INSTANTIATE_TEST_SUITE_P(Logs, KeptLog, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                             std::string n = info.param.kept;
                             n = n.substr(0, n.find('.'));
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

} // namespace
