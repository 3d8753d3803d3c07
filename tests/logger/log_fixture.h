// A log stream of its own for each test: temporary storage in a fresh folder, a clock the test
// sets, and the free Log* functions routed to it.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "Common/logger/logger.h"
#include "support/test_support.h"

namespace logtest {

// 14 Nov 2023 22:14:00 UTC: the start of a minute in every time zone.
constexpr std::time_t kMinuteStart = 1700000040;

inline std::time_t& Now() {
    static std::time_t now = kMinuteStart;
    return now;
}
inline std::time_t FixedClock() {
    return Now();
}

inline std::string Clock(std::time_t t) {
    platform::LocalTime lt;
    platform::ToLocalTime(t, &lt);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", lt.hour, lt.minute, lt.second);
    return text;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Now() = kMinuteStart;
        log = std::make_unique<CLogStream>(CLogStream::kProductNumber, "", dir.Path());
        log->SetClockForTesting(FixedClock);
        CLogStream::SetTestTarget(log.get());
    }
    void TearDown() override {
        CLogStream::SetTestTarget(nullptr);
        log.reset();
    }
    // The temporary log's text from `mark` on.
    std::string TempLog(size_t mark = 0) const {
        return testsupport::ReadFile(log->TemporaryLogPath()).substr(mark);
    }
    size_t TempLogSize() const { return testsupport::ReadFile(log->TemporaryLogPath()).size(); }

    testsupport::TempDir dir;
    std::unique_ptr<CLogStream> log;
};

} // namespace logtest
