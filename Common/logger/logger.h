// The process-wide diagnostic log.
//
// Until the host names a log file, lines go to a temporary log inside the temporary storage;
// OpenAt copies that temporary log to the head of the named file and logging goes on there.
// Every line has the form "%6s %s | %s %s\n": level name, time (only on the first line of a
// minute), text, and an error suffix for ASSERT lines. Bytes of the text below 0x20 and 0x7f
// are written as \xHH so that text copied from a damaged file can neither break nor forge a line.
// Logging never fails the caller.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Common/logger/tempstore.h"
#include "platform/platform.h"

enum LogLevel { kLogAll = 0, kLogDebug = 1, kLogInfo = 2, kLogError = 3, kLogAssert = 4 };

#if defined(__GNUC__)
#define DM_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define DM_PRINTF(fmt, first)
#endif

class CLogWriter;

class CLogStream {
public:
    static constexpr int kProductNumber = 33;

    // A log stream for the product: reads the level from the companion library at
    // `companionPath` (none when empty), prepares the temporary storage and opens the temporary
    // log. `tempBase` overrides the environment for the storage's base folder (tests). When the
    // temporary storage cannot be prepared, the stream has no file and stays disabled until
    // OpenAt names one.
    CLogStream(int productNumber, const std::string& companionPath,
               const std::string& tempBase = std::string());
    ~CLogStream();
    CLogStream(const CLogStream&) = delete;
    CLogStream& operator=(const CLogStream&) = delete;

    // The process-wide stream, constructed on first use (never while a loader lock is held).
    static CLogStream& Instance();
    // The stream the free Log* functions write to: the test stream when one is set, otherwise
    // the process-wide stream; null once the process-wide stream has been destroyed.
    static CLogStream* Target();
    // Sends the free Log* functions to `stream` instead of the process-wide one (null: back).
    static void SetTestTarget(CLogStream* stream);

    void Write(int level, const char* text);
    // A line gathered on another thread (CLogLines), with the system error it was made with.
    void WriteGathered(int level, const char* text, size_t length, uint32_t lastError);
    // Formats into the shared message buffer (cut at kMessageBuffer - 1 characters) and writes
    // the result. Without `always`, nothing is formatted unless the line would be written.
    // Returns the length of the formatted text, 0 when nothing was formatted.
    int WriteV(int level, bool always, const char* format, va_list args);
    int WriteF(int level, const char* format, ...) DM_PRINTF(3, 4);
    // "%s [%s]" ("%s [null]" for a null text) and "%s [%ld]", cut at kValueBuffer - 1.
    void WriteValue(int level, const char* label, const char* text);
    void WriteNumber(int level, const char* label, long number);
    void Enable();
    void Disable();
    bool Enabled() const { return enabled_; }
    // While lines are held, they are gathered and written to the file in large pieces instead
    // of one write per line: when kHeldBytes have gathered, at every error line, before the
    // file changes, and when holding ends (see CLogHold). `inBackground`: the gathered pieces
    // are written by a thread of the stream's own while the caller goes on; an error line is
    // still in the file when its call returns, and everything is written before the file
    // changes, at Disable and when holding ends. Without it the caller writes them.
    void HoldLines(bool hold, bool inBackground = false);
    void OpenAt(const char* path);
    bool WouldWrite(int level) const;
    int Threshold() const { return threshold_; }
    void SetThreshold(int level) { threshold_ = level; }
    // Applies a configuration word ("assert", "error", "info", "debug", "all", any case);
    // any other word leaves the threshold unchanged.
    void ApplyLevelWord(const char* word);
    void DumpBytes(int level, const void* address, size_t count, int unit, bool base);
    void WriteMachineInfo();
    // The path of the temporary log while it is in use, empty otherwise.
    const std::string& TemporaryLogPath() const { return tempLogPath_; }
    bool TemporaryLogActive() const { return tempLogActive_; }
    bool HasFile() const { return current_ != nullptr; }
    CTempStorage& Storage() { return storage_; }

    // Test hooks: the clock that time-stamps lines, and the folders tried for the default log
    // file instead of the system's list.
    void SetClockForTesting(std::time_t (*clock)()) { clock_ = clock; }
    void SetDefaultFoldersForTesting(const std::vector<std::string>& folders);
    // Called by the background writer before each piece it writes (a slow disk), from the next
    // HoldLines on.
    void SetWriterPauseForTesting(void (*pause)()) { writerPause_ = pause; }

    // Shared message buffer bounds.
    static constexpr size_t kMessageBuffer = 16384;
    static constexpr size_t kValueBuffer = 4096;
    static constexpr size_t kSuffixBuffer = 1024;
    static constexpr uint64_t kMinimumFreeSpace = 1000000;
    static constexpr size_t kHeldBytes = 65536;
    static constexpr size_t kTimeText = 16;

private:
    void ReadConfiguredLevel(const std::string& companionPath);
    void AdoptFile(std::unique_ptr<platform::File> file);
    bool OpenDefaultLog();
    // Writes the time of a line that starts a minute to out[0, kTimeText) and returns its
    // length; 0 for the other lines.
    size_t TimeText(char* out);
    // The line of a level (the lock held, the line to be written); `length` bytes of text.
    void WriteLine(int level, const char* text, size_t length, uint32_t lastError);
    // Room for n bytes at the end of the gathered lines, and the end of the line written there:
    // the lines reach the file at once unless they are held, then when kHeldBytes have gathered
    // or when `now`.
    char* LineRoom(size_t n);
    void LineDone(char* end, bool now);
    void Emit(const char* text, size_t n);
    void Emit(const char* text) { Emit(text, std::strlen(text)); }
    void Emit(const std::string& text) { Emit(text.data(), text.size()); }
    // Every gathered line to the file before it returns.
    void WriteHeld();
    // The gathered lines on their way: handed to the writer thread when there is one,
    // otherwise written at once.
    void PassHeld();

    int product_;
    int threshold_ = 0;
    bool enabled_ = false;
    bool tempLogActive_ = false;
    bool haveStamp_ = false;
    bool inTimeFailure_ = false;
    bool foldersOverridden_ = false;
    platform::LocalTime lastStamp_;
    std::time_t lastClock_ = 0; // the clock of the last line, converted
    bool haveClock_ = false;
    platform::File* current_ = nullptr; // points at tempFile_ or namedFile_
    std::unique_ptr<platform::File> tempFile_;
    std::unique_ptr<platform::File> namedFile_;
    std::string tempLogPath_;
    std::vector<std::string> defaultFolders_;
    std::time_t (*clock_)() = platform::Now;
    std::vector<char> message_;
    std::vector<char> held_; // the lines not yet written: held_[0, heldBytes_)
    size_t heldBytes_ = 0;
    bool holding_ = false;
    std::unique_ptr<CLogWriter> writer_; // while lines are held in the background
    void (*writerPause_)() = nullptr;
    CTempStorage storage_;
    platform::RecursiveLock lock_;
};

// Holds the lines of the stream the Log* functions write to while it lives, written in the
// background (a recovery: its many lines then cost a few large writes on another thread).
class CLogHold {
public:
    CLogHold() : stream_(CLogStream::Target()) {
        if (stream_) stream_->HoldLines(true, true);
    }
    ~CLogHold() {
        if (stream_) stream_->HoldLines(false);
    }
    CLogHold(const CLogHold&) = delete;
    CLogHold& operator=(const CLogHold&) = delete;

private:
    CLogStream* stream_;
};

// While it lives, the Log* functions of the thread that made it write nothing: they count the
// lines they were given instead. A worker thread holds one, so that the log stays the calling
// thread's alone; what a worker would have logged is left for the caller to redo.
class CLogMute {
public:
    CLogMute();
    ~CLogMute();
    CLogMute(const CLogMute&) = delete;
    CLogMute& operator=(const CLogMute&) = delete;
    // The lines the Log* functions were given since the mute began or the last Reset.
    size_t Lines() const { return lines_; }
    void Reset() { lines_ = 0; }

private:
    friend class CLogStream;
    size_t lines_ = 0;
    CLogMute* outer_;
};

// The lines a worker would have written, kept in the order it made them, for the thread that
// owns the log to write later (Write) where the work would have made them on one thread.
class CLogLines {
public:
    // The lines kept so far.
    size_t Count() const { return lines_.size(); }
    // Writes lines [from, to) through the calling thread's Log* functions.
    void Write(size_t from, size_t to) const;
    // False when something was logged that cannot be kept (a dump of bytes): the work is to be
    // done again on the thread that owns the log.
    bool Complete() const { return complete_; }

private:
    friend class CLogGather;
    struct CLine {
        int level;
        uint32_t lastError;
        const char* text;
        size_t length;
    };
    // Keeps a copy of the line's text, which stays where it is.
    void Add(int level, uint32_t lastError, const char* text, size_t length);
    std::vector<CLine> lines_;
    // The texts, one after the other in blocks of kBlock bytes (a longer text has a block of its
    // own): growing never copies what is kept. The blocks are large enough to have pages of
    // their own, which only the bytes written take, and which all go back when they are freed
    // (on another thread than the one that wrote them, too).
    static constexpr size_t kBlock = size_t(256) << 10;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t room_ = 0; // the bytes left in the last block
    bool complete_ = true;
};

// While it lives, the Log* functions of the thread that made it keep the lines at or above
// `threshold` in `lines` instead of writing them (a CLogMute made inside it still mutes).
class CLogGather {
public:
    CLogGather(CLogLines& lines, int threshold);
    ~CLogGather();
    CLogGather(const CLogGather&) = delete;
    CLogGather& operator=(const CLogGather&) = delete;
    // The lowest level that the calling thread's Log* functions write now (above kLogAssert
    // when they write none): the threshold for the workers whose lines it writes later.
    static int WritingLevel();

    int AddV(int level, bool always, const char* format, va_list args);
    void Add(int level, const char* text);
    void Lose() { lines_.complete_ = false; }
    int Threshold() const { return threshold_; }

private:
    CLogLines& lines_;
    int threshold_;
    std::vector<char> message_;
    CLogGather* outer_;
};

// The log base name of a product ("DEBUG" for 33) and the printed name of a level.
const char* LogBaseName(int productNumber);

// For a program that links the library's layers itself (the command): the folder where the
// settings companion is looked for, in place of the folder of the module that holds the log.
// Only a call before the log is first used has an effect.
void SetCompanionFolder(const std::string& folder);
const char* LogLevelName(int level);

void LogDebug(const char* text);
void LogInfo(const char* text);
void LogError(const char* text);
void LogAssert(bool condition, const char* text);
int LogDebugF(const char* format, ...) DM_PRINTF(1, 2);
int LogInfoF(const char* format, ...) DM_PRINTF(1, 2);
int LogErrorF(const char* format, ...) DM_PRINTF(1, 2);
int LogAssertF(bool condition, const char* format, ...) DM_PRINTF(2, 3);
void LogDebugValue(const char* label, const char* text);
void LogInfoValue(const char* label, const char* text);
void LogErrorValue(const char* label, const char* text);
void LogAssertValue(bool condition, const char* label, const char* text);
void LogInfoNumber(const char* label, long number);
void LogErrorNumber(const char* label, long number);
void LogAssertNumber(bool condition, const char* label, long number);
// Writes "GetLastError() = 0x%08x, %s" [ERROR] when the thread's last system error is set.
void LogSystemError();
void DumpBytes(int level, const void* address, size_t count, int unit, bool base);
// Labelled check of a text argument: logs "%s [%ld]" [ERROR] with the label and the number
// and returns false when the text is null.
bool CheckString(const char* text, const char* label, long number);
