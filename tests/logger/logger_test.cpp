/*
 * Drives the log stream and the free logging functions and compares the resulting files with
 * expected text. Most tests take a mark with TempLogSize, log something and read back what follows
 * the mark, which keeps the machine-info header out of the comparison. The time comes from the
 * settable Now, so the times on the lines are predictable. Other tests cover lines held back or
 * gathered on another thread, the move from the temporary log to a named file or a fallback
 * folder, and what is left once a stream is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "log_fixture.h"
#include "platform/platform.h"
#include "support/test_support.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using logtest::Clock;
using logtest::kMinuteStart;
using logtest::LogTest;
using logtest::Now;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

using testsupport::Count;

} // namespace

TEST(LogNames, BaseAndLevelNames) {
    EXPECT_STREQ(LogBaseName(33), "DEBUG");
    const char* names[] = {"ALL", "DEBUG", "INFO", "ERROR", "ASSERT"};
    for (int level = 0; level < 5; ++level)
        EXPECT_STREQ(LogLevelName(level), names[level]);
    // EXPECT_STREQ tells null from empty, so a level outside 0 to 4 must give an empty string, not
    // a null pointer.
    EXPECT_STREQ(LogLevelName(5), "");
    EXPECT_STREQ(LogLevelName(-1), "");
}

TEST_F(LogTest, TimeIsShownOnTheFirstLineOfEachMinute) {
    size_t mark = TempLogSize();
    log->Write(kLogInfo, "one");
    Now() = kMinuteStart + 59;
    log->Write(kLogError, "two");
    Now() = kMinuteStart + 60;
    log->Write(kLogDebug, "three");
    log->Write(kLogDebug, "four"); // the same second
    Now() = kMinuteStart + 120;
    log->Write(kLogInfo, "five");
    // The level is right-aligned in six columns. Second 59 is still in the minute of "one", so
    // "two" has an empty time field; second 60 begins the next minute, so "three" shows its time
    // although only one second has passed.
    std::string expected = "  INFO " + Clock(kMinuteStart) + " | one \n" + " ERROR  | two \n" +
                           " DEBUG " + Clock(kMinuteStart + 60) + " | three \n" +
                           " DEBUG  | four \n" + "  INFO " + Clock(kMinuteStart + 120) +
                           " | five \n";
    EXPECT_EQ(TempLog(mark), expected);
}

TEST_F(LogTest, HeldLinesReachTheFileInOrderAtAnErrorOrWhenHoldingEnds) {
    const size_t mark = TempLogSize();
    log->HoldLines(true);
    log->Write(kLogInfo, "one");
    log->Write(kLogDebug, "two");
    EXPECT_EQ(TempLog(mark), "");
    // An error may not wait, and the lines held before it have to go out first, or the file would
    // lose its order.
    log->Write(kLogError, "three");
    EXPECT_EQ(TempLog(mark),
              "  INFO " + Clock(kMinuteStart) + " | one \n DEBUG  | two \n" + " ERROR  | three \n");
    log->Write(kLogInfo, "four");
    // Eight such lines fill the held bytes even without their prefixes, so nine must force a write
    // while holding is still on. That is why "four" can be found below with no error and no end of
    // holding.
    const std::string line(CLogStream::kHeldBytes / 8, 'x');
    for (int i = 0; i < 9; ++i) // more than the held bytes: written without waiting
        log->Write(kLogInfo, line.c_str());
    EXPECT_NE(TempLog(mark).find("| four \n"), std::string::npos);
    log->Write(kLogInfo, "five");
    log->HoldLines(false);
    // Exactly nine: no line may be lost or written twice when the buffer overflows and is later
    // emptied.
    EXPECT_EQ(Count(TempLog(mark), line), 9u);
    EXPECT_NE(TempLog(mark).find("| five \n"), std::string::npos);
    log->Write(kLogInfo, "six"); // not held any more
    EXPECT_NE(TempLog(mark).find("| six \n"), std::string::npos);
}

// A process that ends while its log's writer is writing a piece (a host that exits in the
// middle of a recovery) ends with its own status, neither hanging nor crashing as the log's
// static object goes.
TEST(LogExit, AProcessEndsWhileItsWriterIsBusy) {
    testsupport::TempDir dir;
    std::unique_ptr<platform::Process> child = platform::StartProcess(
        DOCMEND_EXIT_CHILD, {"exit_child"}, dir.Path() + "/out", dir.Path() + "/err");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(), 7);
}

// The same few thousand lines of every form, held in the background or written one by one,
// give the same file; each error line is in the file when its call returns, and the file is
// complete at Disable, before OpenAt moves the log on and when holding ends.
TEST_F(LogTest, LinesHeldInTheBackgroundGiveTheSameFile) {
    // The second stream gets a folder of its own, so the two temporary logs stay apart while both
    // streams are alive.
    testsupport::TempDir otherDir;
    CLogStream held(CLogStream::kProductNumber, "", otherDir.Path());
    held.SetClockForTesting(logtest::FixedClock);
    // The pause slows the background writer down, so the caller gets ahead of it and lines really
    // do pile up.
    held.SetWriterPauseForTesting([] { platform::SleepMilliseconds(2); });
    // Plays one fixed script on the given stream and returns what it logged. The two calls must
    // differ in nothing but the stream, the target file and the holding, since their results are
    // compared byte for byte.
    auto run = [](CLogStream* stream, const std::string& moved, bool background) {
        // The clock is shared by both runs and moved on inside the loop; without this reset the
        // second run would show other times.
        Now() = kMinuteStart;
        const size_t mark = ReadFile(stream->TemporaryLogPath()).size();
        if (background) stream->HoldLines(true, true);
        const std::string longText(20000, 'L'); // more than a piece in one line
        const unsigned char bytes[40] = {1, 2, 0x7f, 'a'};
        for (int i = 0; i < 6000; ++i) {
            // 61 seconds always cross a minute boundary, whatever the second. It happens at 0, 700
            // and so on up to 5600, nine times in a run.
            if (i % 700 == 0) Now() += 61; // a new minute: a time on the line
            // Lengths run from 0 to 599, so the empty text (i = 0) is covered too, and line ends
            // fall at ever-changing places in the held pieces.
            const std::string filler(static_cast<size_t>(i * 37 % 600), 'a' + i % 26);
            switch (i % 5) {
            case 0:
                stream->WriteF(kLogInfo, "Found object Type=%u, ID=%08d, Gen=0x%08x, %s", 5u, i,
                               static_cast<unsigned>(i) * 211u, filler.c_str());
                break;
            case 1:
                stream->Write(kLogDebug, (filler + "\x01\n").c_str());
                break;
            case 2:
                stream->WriteValue(kLogInfo, "FontName", filler.c_str());
                break;
            case 3:
                stream->WriteNumber(kLogDebug, "Page", -i);
                break;
            default:
                // This branch sees i % 5 == 4, which both conditions satisfy: the dump comes at 4,
                // 1004 up to 5004, six times, and the long text at 9, 1509, 3009 and 4509.
                if (i % 1000 == 4) stream->DumpBytes(kLogDebug, bytes, sizeof bytes, 1, false);
                if (i % 1500 == 9) stream->Write(kLogInfo, longText.c_str());
                break;
            }
            if (i % 1000 == 999) {
                const std::string error = "error " + std::to_string(i);
                stream->WriteF(kLogError, "%s", error.c_str());
                const std::string file = ReadFile(stream->TemporaryLogPath());
                const std::string end = "| " + error + " \n";
                // The error has to be the very last thing in the file: everything held before it
                // is written, and nothing follows. The size check comes first because the
                // subtraction would wrap on a shorter file.
                EXPECT_TRUE(file.size() >= end.size() &&
                            file.compare(file.size() - end.size(), end.size(), end) == 0)
                    << i;
            }
        }
        stream->Write(kLogInfo, "last held");
        stream->Disable();
        // The file is read while the stream is off and before anything else could push the line
        // out, so Disable itself must have written it.
        EXPECT_NE(ReadFile(stream->TemporaryLogPath()).find("| last held \n", mark),
                  std::string::npos);
        stream->Enable();
        stream->Write(kLogInfo, "before the move");
        stream->OpenAt(moved.c_str()); // the temporary log is copied whole to the named file
        stream->Write(kLogInfo, "after the move");
        // Holding must end before the file is read, or "after the move" could still be waiting in
        // memory.
        if (background) stream->HoldLines(false);
        // The named file is new and receives the temporary log from its first byte, so the mark
        // taken in the temporary log is valid here as well. It cuts off the header, which may
        // differ between the streams.
        return ReadFile(moved).substr(mark);
    };
    const std::string one = run(log.get(), dir.File("one.log"), false);
    const std::string two = run(&held, otherDir.File("two.log"), true);
    // Errors are logged at i = 999, 1999 up to 5999, hence six.
    EXPECT_EQ(Count(one, "| error "), 6u);
    EXPECT_EQ(Count(one, "binary data ends."), 6u);
    EXPECT_NE(one.find("| after the move \n"), std::string::npos);
    // Guards the test itself: with less text than this the held bytes would hardly fill up, and
    // equal files would prove little.
    EXPECT_GT(one.size(), 8 * CLogStream::kHeldBytes);
    // Compared as a bool so that a failure prints the two sizes instead of both whole files.
    EXPECT_TRUE(one == two) << one.size() << " " << two.size();
}

TEST_F(LogTest, TemporaryLogStartsWithMachineInfo) {
    std::string text = TempLog();
    const std::string equals(52, '=');
    EXPECT_EQ(text.find("  INFO "), 0u);
    EXPECT_NE(text.find("| " + equals + " \n"), std::string::npos);
    EXPECT_NE(text.find("| ============== LOGGER MACHINE INFO ================= \n"),
              std::string::npos);
    EXPECT_NE(text.find("| __DATE__ ["), std::string::npos);
    EXPECT_NE(text.find("| __TIME__ ["), std::string::npos);
    EXPECT_NE(text.find(" DEBUG  | Today is ["), std::string::npos);
    EXPECT_NE(text.find("| GetTempPath ["), std::string::npos);
    EXPECT_NE(text.find("| GetComputerName ["), std::string::npos);
    // The title line also has '=' on both sides, but the pattern asks for 52 of them and the line
    // end, so only the three plain rules count.
    EXPECT_EQ(Count(text, "| " + equals + " \n"), 3u);
    // The temporary log of a new folder is tmp_G/tmp_0/tmp_<pid>_1.dat.
    std::string name = "tmp_G" + std::string(1, platform::kPathSeparator) + "tmp_0" +
                       platform::kPathSeparator + "tmp_" + std::to_string(platform::ProcessId()) +
                       "_1.dat";
    EXPECT_EQ(log->TemporaryLogPath(), dir.File(name));
}

// Lines start at level 1, so thresholds 0 and 1 both let everything through, while 4 leaves only
// ASSERT lines.
TEST_F(LogTest, ThresholdDecidesWhichLevelsAreWritten) {
    for (int threshold = 0; threshold <= 4; ++threshold) {
        log->SetThreshold(threshold);
        for (int level = 1; level <= 4; ++level) {
            size_t mark = TempLogSize();
            log->Write(level, "x");
            EXPECT_EQ(!TempLog(mark).empty(), level >= threshold)
                << "threshold " << threshold << " level " << level;
        }
    }
}

TEST_F(LogTest, LevelWords) {
    struct Case {
        const char* word;
        int expected;
    } cases[] = {{"assert", 4},  {"ERROR", 3}, {"Info", 2},  {"debug", 1}, {"ALL", 0},
                 {"warning", 2}, {"", 2},      {"info ", 2}, {"inf", 2},   {nullptr, 2}};
    for (const Case& c : cases) {
        // Set anew for each word, so that no case inherits the level of the one before it. Case in
        // the words does not matter: "Info" and "ERROR" are recognised.
        log->SetThreshold(2);
        log->ApplyLevelWord(c.word);
        // Streaming a null char pointer is undefined, so the null case needs a word of its own in
        // the message.
        EXPECT_EQ(log->Threshold(), c.expected) << (c.word ? c.word : "null");
    }
}

TEST_F(LogTest, AssertLinesCarryTheSystemErrorText) {
    std::string text;
    ASSERT_TRUE(platform::ErrorText(2, &text));
    // Keeps the first line only, as system messages on Windows end in a line break. Without a
    // break find_first_of gives npos and the whole text stays.
    text = text.substr(0, text.find_first_of("\r\n"));
    size_t mark = TempLogSize();
    // A failed open leaves error 2 (no such file) on both systems.
    EXPECT_EQ(platform::OpenFile(dir.File("missing"), platform::OpenMode::kReadShared), nullptr);
    // A condition that holds writes nothing and must leave the pending system error alone, since
    // the next call is expected to report it.
    LogAssert(true, "not written");
    LogAssert(false, "failed");
    // With no pending error the suffix in braces is left out and the line ends like those of the
    // other levels.
    platform::ClearLastError();
    LogAssert(false, "clean");
    LogError("error");
    std::string expected = "ASSERT " + Clock(kMinuteStart) + " | failed {0x00000002| " + text +
                           "}\n" + "ASSERT  | clean \n" + " ERROR  | error \n";
    EXPECT_EQ(TempLog(mark), expected);
}

TEST_F(LogTest, ControlBytesAreEscaped) {
    size_t mark = TempLogSize();
    // Bytes below 0x20 and 0x7F become \x and two capital hex digits, the tab included, so a
    // message cannot break its line. Bytes from 0x80 up pass unchanged.
    LogInfo("a\nb\r\x01\x1f\x7f\tc \x80\xff~");
    EXPECT_EQ(TempLog(mark), "  INFO " + Clock(kMinuteStart) +
                                 " | a\\x0Ab\\x0D\\x01\\x1F\\x7F\\x09c \x80\xff~ \n");
}

TEST_F(LogTest, FormattedAndLabelledForms) {
    log->SetThreshold(kLogInfo);
    size_t mark = TempLogSize();
    // The formatted forms return the length of the message without its prefix, or 0 if the level
    // is not written: "count 12" gives 8.
    EXPECT_EQ(LogDebugF("hidden %d", 1), 0);
    EXPECT_EQ(LogInfoF("count %d", 12), 8);
    LogDebugValue("hidden", "x");
    LogInfoValue("label", "text");
    LogErrorValue("label", nullptr);
    LogInfoNumber("number", -5);
    LogErrorNumber("big", 1234567);
    LogAssertValue(false, "av", "t");
    LogAssertNumber(false, "an", 3);
    LogAssertNumber(true, "skipped", 3);
    EXPECT_EQ(LogAssertF(true, "skipped"), 0);
    EXPECT_EQ(LogAssertF(false, "af %s", "x"), 4);
    EXPECT_TRUE(CheckString("ok", "check", 1));
    // A null text is reported as an error line with the label and the number given, here "check
    // [7]", and the result is false.
    EXPECT_FALSE(CheckString(nullptr, "check", 7));
    EXPECT_THROW(RaiseStatus("Not enough disk space", -20), CStatusError);
    std::string expected =
        "  INFO " + Clock(kMinuteStart) + " | count 12 \n" + "  INFO  | label [text] \n" +
        " ERROR  | label [null] \n" + "  INFO  | number [-5] \n" + " ERROR  | big [1234567] \n" +
        "ASSERT  | av [t] \n" + "ASSERT  | an [3] \n" + "ASSERT  | af x \n" +
        " ERROR  | check [7] \n" + " ERROR  | Not enough disk space. Exiting with rc = -20 \n";
    std::string got = TempLog(mark);
    // ASSERT lines may carry a suffix from an earlier system error; drop it for the comparison.
    std::string cleaned;
    // Goes line by line, relying on every line to end in '\n'. Cutting at brace + 1 keeps the
    // space before the brace, so "av [t] {0x...}" becomes "av [t] ", the ending a line without a
    // suffix has.
    for (size_t at = 0; at < got.size();) {
        size_t end = got.find('\n', at);
        std::string line = got.substr(at, end - at);
        size_t brace = line.find(" {0x");
        if (line.compare(0, 6, "ASSERT") == 0 && brace != std::string::npos)
            line = line.substr(0, brace + 1);
        cleaned += line + "\n";
        at = end + 1;
    }
    EXPECT_EQ(cleaned, expected);
}

// Lines gathered on a worker thread come out, when the owner writes them, as they would have
// been written there: same forms, same levels, the same return values, in the order made.
TEST_F(LogTest, GatheredLinesAreWrittenLaterAsTheyWouldHaveBeen) {
    log->SetThreshold(kLogInfo);
    // Run once on this thread and once on a worker. The hidden debug line adds 0, "count 12" adds
    // 8 and "error x" adds 7, so both runs should return 15.
    const auto logSome = [] {
        int lengths = 0;
        lengths += LogDebugF("hidden %d", 1);
        lengths += LogInfoF("count %d", 12);
        lengths += LogErrorF("error %s", "x");
        LogDebugValue("hidden", "x");
        LogInfoValue("label", "text");
        LogErrorNumber("big", 1234567);
        LogInfo("plain");
        return lengths;
    };
    size_t mark = TempLogSize();
    const int direct = logSome();
    // Starts at the first separator, which drops the level and time of the first line. The later
    // copy falls in the same minute and shows no time there, so that part would differ.
    const std::string expected = TempLog(mark).substr(TempLog(mark).find(" | "));
    CLogLines lines;
    int gathered = 0;
    // The level is read here by the owner and handed over, so the worker can skip hidden lines
    // just as a direct call would.
    const int threshold = CLogGather::WritingLevel();
    EXPECT_EQ(threshold, kLogInfo);
    std::thread worker([&] {
        // While this object lives, the logging calls of the worker thread go into lines and not
        // into the file. It ends with the lambda, before join returns.
        CLogGather gather(lines, threshold);
        gathered = logSome();
    });
    worker.join();
    EXPECT_EQ(gathered, direct);
    // Five of the seven calls are kept: the two debug calls are below the threshold.
    ASSERT_EQ(lines.Count(), 5u);
    EXPECT_TRUE(lines.Complete());
    mark = TempLogSize();
    // The arguments are a first index and an end index that is not included. Writing in two parts
    // must give the same text as writing in one go.
    lines.Write(0, 2);
    lines.Write(2, lines.Count());
    EXPECT_EQ(" | " + TempLog(mark).substr(TempLog(mark).find(" | ") + 3), expected);

    // A dump of bytes cannot be kept: the work is to be done again by the owner.
    CLogLines dumped;
    std::thread dumper([&] {
        CLogGather gather(dumped, threshold);
        const char bytes[4] = {1, 2, 3, 4};
        DumpBytes(kLogInfo, bytes, sizeof bytes, 1, false);
    });
    dumper.join();
    EXPECT_FALSE(dumped.Complete());
}

TEST_F(LogTest, ErrorFormsFormatEvenWhenNotWritten) {
    log->SetThreshold(kLogAssert);
    size_t mark = TempLogSize();
    // Error forms return the length even below the threshold, "error 5" being 7, whereas the info
    // form returns 0. Likewise RaiseStatus must throw whether or not its line is written.
    EXPECT_EQ(LogErrorF("error %d", 5), 7);
    EXPECT_EQ(LogInfoF("info %d", 5), 0);
    EXPECT_EQ(TempLog(mark), "");
    try {
        RaiseStatus("Seek failed", 3);
        FAIL() << "no exception";
    } catch (const CStatusError& e) {
        EXPECT_EQ(e.Code(), 3);
        EXPECT_STREQ(e.what(), "Seek failed");
    }
}

TEST_F(LogTest, LongMessagesAreCut) {
    std::string big(100 * 1024, 'm');
    size_t mark = TempLogSize();
    // The result is the length after the cut, not the length the whole text would have had, as
    // snprintf would report.
    EXPECT_EQ(LogInfoF("%s", big.c_str()), 16383);
    LogInfoValue("label", big.c_str());
    std::string text = TempLog(mark);
    size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    std::string prefix = "  INFO " + Clock(kMinuteStart) + " | ";
    EXPECT_EQ(text.substr(0, first), prefix + std::string(16383, 'm') + " ");
    std::string second = text.substr(first + 1);
    // Labelled lines have a lower limit of 4095 characters that includes the label: "label ["
    // takes 7, which leaves 4088 for the value, and the closing bracket is cut off too.
    EXPECT_EQ(second, "  INFO  | label [" + std::string(4095 - 7, 'm') + " \n");
}

TEST_F(LogTest, DisabledStreamWritesNothing) {
    size_t mark = TempLogSize();
    log->Disable();
    LogError("off");
    log->DumpBytes(kLogError, "ab", 2, 1, false);
    log->Enable();
    LogError("on");
    // The dropped line must not use up the time of the minute: "on" is the first line really
    // written and still shows it.
    EXPECT_EQ(TempLog(mark), " ERROR " + Clock(kMinuteStart) + " | on \n");
}

TEST_F(LogTest, DumpBytesInBytesAndWords) {
    const unsigned char bytes[] = {'0', '1', '2', '3', '4', '5', '6', '7',  '8',  '9',
                                   'A', 'B', 'C', 'D', 'E', 'F', 1,   0xff, 0x7f, 'z'};
    size_t mark = TempLogSize();
    log->DumpBytes(kLogDebug, bytes, sizeof bytes, 1, false);
    std::string row1 =
        "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46   0123456789ABCDEF" + std::string(61, ' ');
    std::string row2 = "01 FF 7F 7A " + std::string(38, ' ') + "...z" + std::string(73, ' ');
    ASSERT_EQ(row1.size(), 127u);
    ASSERT_EQ(row2.size(), 127u);
    EXPECT_EQ(TempLog(mark), " DEBUG " + Clock(kMinuteStart) + " | binary data starts...\n" +
                                 "  00000000 " + row1 + "\n" + "  00000010 " + row2 + "\n" +
                                 " DEBUG  | binary data ends.\n\n");

    const uint32_t words[] = {0x11223344u, 0xAABBCCDDu, 1, 2, 3};
    mark = TempLogSize();
    // The count is in elements, not bytes: five words of four bytes. Four words make a row, so the
    // second row starts at offset 0x10, and this form has no text column.
    log->DumpBytes(kLogDebug, words, 5, 4, false);
    EXPECT_EQ(TempLog(mark), std::string(" DEBUG  | binary data starts...\n") +
                                 "\n  00000000:\t11223344  AABBCCDD  00000001  00000002  " +
                                 "\n  00000010:\t00000003  \n" + " DEBUG  | binary data ends.\n\n");

    mark = TempLogSize();
    // A null pointer gives an explanation in the log and is not read, even with a count above
    // zero.
    log->DumpBytes(kLogDebug, nullptr, 4, 1, false);
    EXPECT_NE(TempLog(mark).find("The binary data here seems to be an invalid memory block\n"
                                 "There is no way to show it, the pointer was 0x00000000\n"),
              std::string::npos);
    log->SetThreshold(kLogError);
    mark = TempLogSize();
    DumpBytes(kLogDebug, bytes, 4, 1, false);
    EXPECT_EQ(TempLog(mark), "");
}

TEST_F(LogTest, OpenAtCopiesTheTemporaryLogAndGoesOnThere) {
    LogInfo("before");
    std::string temp = TempLog();
    std::string first = dir.File("first.log");
    // The named file already has content, which must survive: the temporary log is appended after
    // its five bytes.
    WriteFile(first, "kept\n");
    log->OpenAt(first.c_str());
    EXPECT_FALSE(log->TemporaryLogActive());
    EXPECT_TRUE(log->TemporaryLogPath().empty());
    EXPECT_TRUE(log->Enabled());
    LogInfo("after");
    std::string text = ReadFile(first);
    EXPECT_EQ(text.substr(0, 5 + temp.size()), "kept\n" + temp);
    // No time on this line: the move to another file does not start the minute afresh.
    EXPECT_EQ(text.substr(5 + temp.size()), "  INFO  | after \n");

    // A second log file starts with the machine-info header, the first one gets no more lines.
    std::string second = dir.File("second.log");
    log->OpenAt(second.c_str());
    LogInfo("third");
    std::string text2 = ReadFile(second);
    // The temporary log is gone after the first move, so a new header is written here rather than
    // copied.
    EXPECT_EQ(text2.find("  INFO  |   \n"), 0u);
    EXPECT_NE(text2.find("LOGGER MACHINE INFO"), std::string::npos);
    EXPECT_EQ(text2.find("before"), std::string::npos);
    EXPECT_NE(text2.find("  INFO  | third \n"), std::string::npos);
    EXPECT_EQ(ReadFile(first), text);
}

TEST_F(LogTest, UnopenablePathFallsBackToDEBUGLogInADefaultFolder) {
    testsupport::TempDir other;
    std::string fallback = other.File("DEBUG.log");
    WriteFile(fallback, "old\n");
    // The folders are tried in order. The first does not exist, so the log must land in the
    // second, behind the content already there.
    log->SetDefaultFoldersForTesting({dir.File("no-such-folder"), other.Path()});
    LogInfo("early");
    log->OpenAt(dir.File("missing/folder/log.txt").c_str());
    ASSERT_TRUE(log->HasFile());
    LogInfo("late");
    std::string text = ReadFile(fallback);
    EXPECT_EQ(text.find("old\n"), 0u);
    EXPECT_NE(text.find("LOGGER MACHINE INFO"), std::string::npos);
    EXPECT_LT(text.find("early"), text.find("late"));
}

TEST_F(LogTest, NoFallbackFolderLeavesTheStreamDisabled) {
    log->SetDefaultFoldersForTesting({dir.File("none")});
    // A null path goes straight to the fallback folders, and the only one given is missing.
    log->OpenAt(nullptr);
    EXPECT_FALSE(log->HasFile());
    EXPECT_FALSE(log->Enabled());
    // Enable has no effect without a file, otherwise the stream would claim to be on with nowhere
    // to write.
    log->Enable();
    EXPECT_FALSE(log->Enabled());
    LogError("nowhere"); // a no-op
    log->OpenAt(dir.File("later.log").c_str());
    log->Enable();
    EXPECT_TRUE(log->Enabled());
    // The temporary log was never copied, so the new file gets it now.
    EXPECT_NE(ReadFile(dir.File("later.log")).find("LOGGER MACHINE INFO"), std::string::npos);
}

TEST_F(LogTest, FallbackSkipsAPlantedLink) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
    testsupport::TempDir planted;
    testsupport::TempDir good;
    std::string victim = dir.File("victim.txt");
    WriteFile(victim, "victim\n");
    // The fallback name in the first folder is a link to another file. Opening it by name would
    // append the log to that file, so the folder must be passed over for the next one.
    ASSERT_EQ(::symlink(victim.c_str(), planted.File("DEBUG.log").c_str()), 0);
    log->SetDefaultFoldersForTesting({planted.Path(), good.Path()});
    log->OpenAt("");
    LogInfo("line");
    EXPECT_EQ(ReadFile(victim), "victim\n");
    EXPECT_NE(ReadFile(good.File("DEBUG.log")).find("line"), std::string::npos);
#endif
}

TEST(LogStreamStorage, UnusableStorageMeansNoTemporaryLog) {
    testsupport::TempDir dir;
    WriteFile(dir.File("tmp_G"), "a file where the folder belongs");
    {
        CLogStream log(CLogStream::kProductNumber, "", dir.Path());
        EXPECT_FALSE(log.HasFile());
        EXPECT_FALSE(log.Enabled());
        EXPECT_TRUE(log.TemporaryLogPath().empty());
        log.Write(kLogError, "dropped");
        // OpenAt alone brings the stream to life here, with no call to Enable, and writes the
        // header itself as there is no temporary log to copy.
        log.OpenAt(dir.File("named.log").c_str());
        log.Write(kLogError, "kept");
    }
    std::string text = ReadFile(dir.File("named.log"));
    EXPECT_NE(text.find("LOGGER MACHINE INFO"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("| kept \n"), std::string::npos);
}

TEST(LogStreamStorage, DestructionRemovesTheTemporaryLog) {
    testsupport::TempDir dir;
    std::string temp;
    {
        // The inner scope makes the destructor run before the checks. It must take the file and
        // its emptied subfolder away but leave the product folder.
        CLogStream log(CLogStream::kProductNumber, "", dir.Path());
        temp = log.TemporaryLogPath();
        ASSERT_TRUE(platform::Exists(temp));
    }
    EXPECT_FALSE(platform::Exists(temp));
    EXPECT_FALSE(platform::Exists(dir.File("tmp_G/tmp_0")));
    EXPECT_TRUE(platform::IsFolder(dir.File("tmp_G")));
}

TEST_F(LogTest, EscapesEveryByteWhereverItStands) {
    // Texts of lengths around whole words of eight bytes, with each kind of byte at each place.
    const unsigned char kBytes[] = {0x00, 0x01, 0x0a, 0x1f, 0x20, 0x7e, 0x7f, 0x80, 0x9f, 0xff};
    for (size_t length = 1; length <= 19; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (unsigned char b : kBytes) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(b);
                // With the zero at place 0 the text is empty, and the line is still written with
                // nothing but its prefix and ending.
                if (b == 0) text.resize(at); // the line ends at a zero
                std::string expected;
                // Read as unsigned char: as a signed char, 0x80 and up would be negative, pass the
                // test for control bytes and print as eight hex digits.
                for (unsigned char c : text) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    expected += (c < 0x20 || c == 0x7f) ? std::string(hex)
                                                        : std::string(1, static_cast<char>(c));
                }
                const size_t mark = TempLogSize();
                log->Write(kLogInfo, text.c_str());
                std::string got = TempLog(mark);
                got = got.substr(got.find(" | ") + 3);
                EXPECT_EQ(got, expected + " \n") << "length " << length << " at " << at;
            }
        }
    }
}
