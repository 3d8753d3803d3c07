#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "docmend/driver.h"
#include "platform/platform.h"

namespace {

std::time_t LocalTimeOf(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(OutputFileName, NamesTheSourceAndTheStartTime) {
    std::string sep(1, platform::kPathSeparator);
    std::time_t start = LocalTimeOf(2007, 3, 7, 9, 5, 3);
    EXPECT_EQ(docmend::OutputFileName("out", ("in" + sep + "report.pdf").c_str(), start),
              "out" + sep + "Recovered report 07-03-2007 09.05.03.pdf");
}

TEST(OutputFileName, LongNamesAreCutTo259Bytes) {
    std::string folder(300, 'f');
    std::string name = docmend::OutputFileName(folder.c_str(), "a.pdf", std::time(nullptr));
    EXPECT_EQ(name.size(), docmend::kMaxOutputName - 1);
    EXPECT_EQ(name, folder.substr(0, 259));
}

TEST(BaseName, DropsFolderAndExtension) {
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"report.pdf", "report"},
        {"dir/report.final.pdf", "report.final"},
        {"noext", "noext"},
        {"dir.d/noext", "noext"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(docmend::BaseName(c.path), c.base) << c.path;
    }
}

} // namespace
