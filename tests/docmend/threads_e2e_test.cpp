// The recovered file does not depend on how many threads compress its streams and decode them
// ahead: each fixture is recovered with one thread and with several, and the two files are the
// same byte for byte (the dates written at the time of writing aside), with the same status and
// the same log. Cut-off files give streams that fail to decode; a small decode budget gives
// streams that do not fit. A recovery cancelled while streams are decoded ahead ends.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;
using e2e::WithoutDates;

// The recovered file (empty when none) and, in *log, the lines logged.
// With `decodeAhead`, the workers also decode streams ahead of the reading thread; with more
// than one thread they make the texts of finished objects ahead of the writer (the default).
std::string Recover(const std::string& source, const char* password, unsigned threads,
                    bool decodeAhead, const testsupport::TempDir& dir, int* status,
                    std::string* log = nullptr) {
    settings::SetThreads(threads);
    settings::SetDecodeAhead(decodeAhead);
    const std::string run = std::to_string(threads) + (decodeAhead ? "-ahead" : "");
    const std::string out = dir.File("out-" + run);
    const std::string logPath = dir.File("log-" + run + ".txt");
    *status = docmend::RecoverFile(source.c_str(), out.c_str(), password, NoText, NoPercent, 0,
                                   log ? logPath.c_str() : nullptr);
    settings::SetThreads(0);
    settings::SetDecodeAhead(true); // the default
    if (log) {
        // The named log starts with what was logged before the call: LogTexts keeps this
        // call's lines.
        *log = testsupport::LogTexts(testsupport::ReadFile(logPath));
    }
    const std::string result = e2e::OnlyFile(out);
    return result.empty() ? std::string() : WithoutDates(testsupport::ReadFile(result));
}

struct ThreadsCase {
    const char* fixture;
    const char* password;
    uint64_t budget = 0; // the decode budget, 0: the default
};

class ThreadCount : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(ThreadCount, OneThreadAndSeveralWriteTheSameFile) {
    const ThreadsCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath(c.fixture);
    settings::SetDecodeBudget(c.budget);
    int status = 0;
    std::string log;
    const std::string one = Recover(source, c.password, 1, false, dir, &status, &log);
    ASSERT_FALSE(one.empty());
    const struct {
        unsigned threads;
        bool decodeAhead;
    } runs[] = {{3, false}, {3, true}, {8, true}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.decodeAhead ? "decoding ahead" : "no decoding ahead");
        int statusSeveral = 0;
        std::string logSeveral;
        const std::string several = Recover(source, c.password, run.threads, run.decodeAhead, dir,
                                            &statusSeveral, &logSeveral);
        EXPECT_EQ(status, statusSeveral);
        EXPECT_TRUE(one == several) << c.fixture << " with " << run.threads << " threads";
        EXPECT_EQ(log, logSeveral) << c.fixture << " with " << run.threads << " threads";
    }
    if (c.budget != 0) {
        EXPECT_NE(log.find("Decode budget of"), std::string::npos);
    }
    settings::SetDecodeBudget(0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ThreadCount,
    ::testing::Values(ThreadsCase{"fonts/cid.pdf", ""}, ThreadsCase{"fonts/truetype.pdf", ""},
                      ThreadsCase{"fonts/type1.pdf", ""}, ThreadsCase{"e2e/original.pdf", ""},
                      ThreadsCase{"encrypted/aes-256.pdf", "secret"},
                      ThreadsCase{"e2e/truncated-70.pdf", ""},
                      ThreadsCase{"salvage/classic.pdf", ""}, ThreadsCase{"images/forms.pdf", ""},
                      ThreadsCase{"images/forms.pdf", "", 4 << 10},
                      ThreadsCase{"fonts/type1.pdf", "", 4 << 10}),
    [](const ::testing::TestParamInfo<ThreadsCase>& info) {
        std::string name;
        for (const char* p = info.param.fixture; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return info.param.budget ? name + "_small_budget" : name;
    });

volatile char g_cancel = 0;

void DOCMEND_CALL CancelInPass3(const char* text, int) {
    // A host raises its byte with one atomic store; the workers poll it meanwhile.
    if (std::string(text).rfind("Pass 3", 0) == 0) __atomic_store_n(&g_cancel, 1, __ATOMIC_RELAXED);
}

// The workers decoding ahead run from pass 2 on: a cancel in pass 3 ends the recovery with
// them (they stop; the run neither hangs nor leaks), with no file written.
TEST(ThreadCount, CancelWhileDecodingAhead) {
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath("e2e/original.pdf");
    const std::string out = dir.File("out");
    settings::SetThreads(8);
    settings::SetDecodeAhead(true);
    g_cancel = 0;
    control::InstallCancelFlag(&g_cancel);
    const int status =
        docmend::RecoverFile(source.c_str(), out.c_str(), "", CancelInPass3, NoPercent, 0, nullptr);
    control::InstallCancelFlag(nullptr);
    settings::SetThreads(0);
    settings::SetDecodeAhead(true); // the default
    EXPECT_EQ(status, status::kCancelled);
    EXPECT_TRUE(e2e::OnlyFile(out).empty());
}

} // namespace
