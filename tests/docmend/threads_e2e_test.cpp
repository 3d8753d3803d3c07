// The recovered file does not depend on how many threads compress its streams: each fixture is
// recovered with one compression thread and with several, and the two files are the same byte
// for byte (the dates written at the time of writing aside), with the same status.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;
using e2e::WithoutDates;

std::string Recover(const std::string& source, const char* password, unsigned threads,
                    const testsupport::TempDir& dir, int* status) {
    settings::SetThreads(threads);
    const std::string out = dir.File("out-" + std::to_string(threads));
    *status =
        docmend::RecoverFile(source.c_str(), out.c_str(), password, NoText, NoPercent, 0, nullptr);
    settings::SetThreads(0);
    const std::string result = e2e::OnlyFile(out);
    return result.empty() ? std::string() : WithoutDates(testsupport::ReadFile(result));
}

struct ThreadsCase {
    const char* fixture;
    const char* password;
};

class ThreadCount : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(ThreadCount, OneThreadAndSeveralWriteTheSameFile) {
    const ThreadsCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath(c.fixture);
    int status = 0;
    const std::string one = Recover(source, c.password, 1, dir, &status);
    ASSERT_FALSE(one.empty());
    for (unsigned threads : {3u, 8u}) {
        int statusSeveral = 0;
        const std::string several = Recover(source, c.password, threads, dir, &statusSeveral);
        EXPECT_EQ(status, statusSeveral);
        EXPECT_TRUE(one == several) << c.fixture << " with " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ThreadCount,
                         ::testing::Values(ThreadsCase{"fonts/cid.pdf", ""},
                                           ThreadsCase{"fonts/truetype.pdf", ""},
                                           ThreadsCase{"fonts/type1.pdf", ""},
                                           ThreadsCase{"e2e/original.pdf", ""},
                                           ThreadsCase{"encrypted/aes-256.pdf", "secret"}),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) {
                             std::string name;
                             for (const char* p = info.param.fixture; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
