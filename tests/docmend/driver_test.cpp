/*
 * Checks how the driver names its output, from a source path, a folder and a start time, without
 * recovering any document. Start times are built from local calendar fields, so the expected dates
 * hold in whatever time zone the tests run. The length tests pass their own limits and take the
 * reserved room from PDFStuffer, so their expected lengths follow that constant when it changes.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "docmend/driver.h"
#include "platform/platform.h"
#include "stuffer/pdffile.h"

namespace {

// Takes the calendar values as people write them and shifts them to what std::tm wants: March 2007
// becomes tm_year 107 and tm_mon 2.
std::time_t LocalTimeOf(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies; 0 would claim
    // standard time and could move a summer time by an hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The source's folder is dropped, the day comes before the month, and single digits are padded: 7
// March, 9:05:03 gives 07-03-2007 09.05.03.
TEST(OutputFileName, NamesTheSourceAndTheStartTime) {
    std::string sep(1, platform::kPathSeparator);
    std::time_t start = LocalTimeOf(2007, 3, 7, 9, 5, 3);
    EXPECT_EQ(docmend::OutputFileName("out", ("in" + sep + "report.pdf").c_str(), start),
              "out" + sep + "Recovered report 07-03-2007 09.05.03.pdf");
}

TEST(OutputName, LongNamesAreShortenedInTheBaseOnly) {
    const std::string sep(1, platform::kPathSeparator);
    const std::time_t start = LocalTimeOf(2026, 12, 24, 18, 30, 5);
    const std::string date = " 24-12-2026 18.30.05";
    const size_t room = PDFStuffer::kTemporarySuffixRoom;
    platform::NameLimits limits;
    limits.component = 255;
    limits.path = 400;

    // The fixed parts take 34 bytes: 10 for "Recovered " with its space, 20 for the date with its
    // leading space, 4 for ".pdf". A counter such as " (2)" adds 4, hence 38. In the long folder
    // case the folder and separator take 301 of 400, leaving 65 - room for the base, tighter than
    // the 221 - room of the component limit.
    struct Case {
        const char* label;
        std::string folder;
        std::string base;
        unsigned n;
        size_t keep; // bytes of the base that stay; npos: no name fits
    } cases[] = {
        {"short", "out", "report", 1, 6},
        {"name at the component limit", "out", std::string(300, 'n'), 1, 255 - room - 34},
        {"the counter takes room from the base", "out", std::string(300, 'n'), 2, 255 - room - 38},
        {"long folder: the path limit", std::string(300, 'f'), std::string(100, 'n'), 1,
         400 - 301 - room - 34},
        {"folder too long for any name", std::string(350, 'f'), "report", 1, std::string::npos},
        {"past the last counter", "out", "report", docmend::COutputName::kMaxCounter + 1,
         std::string::npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        docmend::COutputName names(c.folder, (c.base + ".pdf").c_str(), start, limits);
        std::string name = names.Candidate(c.n);
        // When no name is possible the result is an empty string, not a name cut further.
        if (c.keep == std::string::npos) {
            EXPECT_EQ(name, "");
            continue;
        }
        // The counter is written only from 2 on; the first candidate has none.
        std::string tail = date + (c.n > 1 ? " (" + std::to_string(c.n) + ")" : "") + ".pdf";
        EXPECT_EQ(name, c.folder + sep + "Recovered " + c.base.substr(0, c.keep) + tail);
        // Without the folder and its separator this is the file name alone; the room for the
        // temporary suffix must still fit under both limits.
        EXPECT_LE(name.size() - c.folder.size() - 1 + room, limits.component);
        EXPECT_LE(name.size() + room, limits.path);
    }
}

TEST(OutputName, FolderSeparatorAndCharacterBoundaries) {
    const std::string sep(1, platform::kPathSeparator);
    const std::time_t start = LocalTimeOf(2026, 12, 24, 18, 30, 5);
    // A folder that ends in a separator gets no second one.
    EXPECT_EQ(docmend::OutputFileName(("out" + sep).c_str(), "a.pdf", start),
              "out" + sep + "Recovered a 24-12-2026 18.30.05.pdf");
    EXPECT_EQ(docmend::COutputName("out", "a.pdf", start).Candidate(3),
              "out" + sep + "Recovered a 24-12-2026 18.30.05 (3).pdf");
#if !defined(_WIN32)
    // A two-byte UTF-8 character is kept whole or left out whole.
    platform::NameLimits limits;
    // 10 bytes of prefix and 24 of date and extension leave 3 for the base. The third byte is the
    // first half of the two-byte character, so only "ab" stays; with one byte more the character
    // fits and just the "z" goes.
    limits.component = 10 + 24 + PDFStuffer::kTemporarySuffixRoom + 3;
    std::string base = "ab\xC3\xA9z";
    std::string name =
        docmend::COutputName("", (base + ".pdf").c_str(), start, limits).Candidate(1);
    EXPECT_EQ(name, "Recovered ab 24-12-2026 18.30.05.pdf");
    limits.component += 1;
    name = docmend::COutputName("", (base + ".pdf").c_str(), start, limits).Candidate(1);
    EXPECT_EQ(name, "Recovered ab\xC3\xA9 24-12-2026 18.30.05.pdf");
#endif
}

// Only the last extension goes, and a dot in a folder name does not count as one.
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
