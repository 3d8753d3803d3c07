#include "Common/logger/logger.h"
#include "Common/logger/settings.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "Common/logger/errors.h"
#include "Common/logger/logformat.h"

namespace {

// One table of names indexed by product number. The entries below 32 name the logs of other
// products of the family and are not used here; 32 to 36 double as the level names.
constexpr int kLevelNameBase = 32;
const char* const kLevelNames[] = {"ALL", "DEBUG", "INFO", "ERROR", "ASSERT"};
constexpr int kLevelCount = 5;

const char* const kEquals = "====================================================";

std::atomic<CLogStream*> g_testTarget{nullptr};
std::atomic<bool> g_instanceGone{false};

using InitializeEntry = int (*)(int);
using ReadProfileStringEntry = int (*)(const char*, const char*, const char*, char*, int, int);

bool SameMinute(const platform::LocalTime& a, const platform::LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute;
}

// Bytes that could break or forge a line are written as \xHH.
char* PutByte(char* out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    if (c < 0x20 || c == 0x7f) {
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0x0f];
    } else {
        *out++ = static_cast<char>(c);
    }
    return out;
}

// Whether none of the eight bytes is below 0x20 or 0x7f.
bool Plain(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    const uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;
    const uint64_t del = word ^ (kOnes * 0x7f);
    return (below | ((del - kOnes) & ~del & kHighs)) == 0;
}

// Writes the text escaped to `out`, which has room for four bytes per byte of the text, and
// returns the end of what it wrote.
char* PutEscaped(char* out, const char* text, size_t n) {
    size_t i = 0;
    for (;;) {
        // Eight bytes at a time while they need nothing.
        while (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, text + i, 8);
            if (!Plain(word)) break;
            std::memcpy(out, text + i, 8);
            out += 8;
            i += 8;
        }
        if (i == n) return out;
        if (n - i < 8) break;
        // A word with a byte to escape: byte by byte.
        for (const size_t stop = i + 8; i < stop; ++i)
            out = PutByte(out, static_cast<unsigned char>(text[i]));
    }
    // Fewer than eight left: when the last eight bytes need nothing, the ones before the rest
    // were written as they are, and the last word goes over them.
    if (n >= 8) {
        uint64_t word;
        std::memcpy(&word, text + n - 8, 8);
        if (Plain(word)) {
            std::memcpy(out - (8 - (n - i)), text + n - 8, 8);
            return out + (n - i);
        }
    }
    for (; i < n; ++i)
        out = PutByte(out, static_cast<unsigned char>(text[i]));
    return out;
}

// The level name right-aligned in six columns, as "%6s" writes it (the names are at most six
// characters long); the last one for any other level.
constexpr size_t kColumn = 6;
const char* const kLevelColumns[] = {"   ALL", " DEBUG", "  INFO", " ERROR", "ASSERT", "      "};

const char* LevelColumn(int level) {
    return kLevelColumns[level >= 0 && level < kLevelCount ? level : kLevelCount];
}

std::string FolderOf(const std::string& path) {
    size_t cut = path.size();
    while (cut > 0 && !platform::IsPathSeparator(path[cut - 1]))
        --cut;
    return path.substr(0, cut);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || platform::IsPathSeparator(folder.back())) return folder + name;
    return folder + platform::kPathSeparator + name;
}

// Owns the process-wide stream; marks it gone before it is destroyed, so that lines logged
// from later static destructors are dropped instead of reaching a dead object.
struct CInstanceHolder {
    CLogStream stream;
    explicit CInstanceHolder(const std::string& companion)
        : stream(CLogStream::kProductNumber, companion) {}
    ~CInstanceHolder() { g_instanceGone = true; }
};

std::string& CompanionFolder() {
    static std::string folder;
    return folder;
}

std::string CompanionPath() {
    if (!CompanionFolder().empty())
        return JoinPath(CompanionFolder(), platform::LibraryFileName("tvcmn"));
    std::string module;
    if (!platform::ModulePath(reinterpret_cast<const void*>(&CompanionPath), &module))
        return std::string();
    std::string folder = FolderOf(module);
    if (folder.empty()) return std::string();
    return folder + platform::LibraryFileName("tvcmn");
}

// Formats into `buffer` (cut at its size - 1): our own formatter, else vsnprintf for what it
// does not take. The formatted length (as vsnprintf gives it, before the cut) and *length the
// characters in the buffer; -1 when neither can format it.
int FormatInto(std::vector<char>& buffer, const char* format, va_list args, size_t* length) {
    va_list copy;
    va_copy(copy, args);
    int n = logformat::Format(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    *length = static_cast<size_t>(n);
    if (n < 0) {
        n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        buffer.back() = '\0';
        if (n < 0) return -1;
        *length = std::strlen(buffer.data());
    }
    return n;
}

} // namespace

void SetCompanionFolder(const std::string& folder) {
    CompanionFolder() = folder;
}

const char* LogBaseName(int productNumber) {
    int index = productNumber - kLevelNameBase;
    if (index < 0 || index >= kLevelCount) return "";
    return kLevelNames[index];
}

const char* LogLevelName(int level) {
    return LogBaseName(kLevelNameBase + level);
}

// Writes the pieces of held lines handed to it, in the order they came, on a thread of its own.
// It has two buffers of its own: the caller waits only when both are still on their way to the
// file; Drain waits until all of them are written. A failed write is ignored, as the caller's
// own writes are.
class CLogWriter {
public:
    // Throws when the thread cannot be started.
    CLogWriter(size_t capacity, void (*pause)()) : pause_(pause) {
        for (CPiece& slot : slots_)
            slot.bytes.resize(capacity);
        thread_ = std::thread([this] { Run(); });
    }
    ~CLogWriter() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // Takes the first n bytes of `piece` to write to `file`; `piece` becomes a free buffer of
    // at least its former size. When no buffer can be made that large, nothing has changed.
    void Hand(std::vector<char>* piece, size_t n, platform::File* file) {
        std::unique_lock<std::mutex> guard(mutex_);
        done_.wait(guard, [this] { return queued_ < kSlots; });
        CPiece& slot = slots_[(first_ + queued_) % kSlots];
        if (slot.bytes.size() < piece->size()) slot.bytes.resize(piece->size());
        slot.bytes.swap(*piece);
        slot.n = n;
        slot.file = file;
        ++queued_;
        guard.unlock();
        work_.notify_one();
    }

    // Returns when every piece handed is in its file.
    void Drain() {
        std::unique_lock<std::mutex> guard(mutex_);
        done_.wait(guard, [this] { return queued_ == 0; });
    }

private:
    static constexpr size_t kSlots = 2;
    struct CPiece {
        std::vector<char> bytes;
        size_t n = 0;
        platform::File* file = nullptr;
    };

    void Run() {
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            work_.wait(guard, [this] { return stop_ || queued_ > 0; });
            if (queued_ == 0) return; // stopping, nothing left
            // The first slot stays the writer's until it is counted out.
            const CPiece& slot = slots_[first_];
            guard.unlock();
            if (pause_) pause_();
            slot.file->Write(slot.bytes.data(), slot.n);
            slot.file->Flush();
            guard.lock();
            first_ = (first_ + 1) % kSlots;
            --queued_;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_; // a piece came, or the writer is to stop
    std::condition_variable done_; // a piece was written
    CPiece slots_[kSlots];         // slots_[first_] and the queued_ - 1 after it, in order
    size_t first_ = 0;
    size_t queued_ = 0;
    bool stop_ = false;
    void (*pause_)();
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// Construction

CLogStream::CLogStream(int productNumber, const std::string& companionPath,
                       const std::string& tempBase)
    : product_(productNumber), message_(kMessageBuffer, '\0'), held_(2 * kHeldBytes) {
    ReadConfiguredLevel(companionPath);
    storage_.SetLog(this);
    try {
        storage_.Prepare(product_, tempBase);
    } catch (const std::exception&) {
        return; // no temporary log: lines are dropped until OpenAt names a file
    }
    // Created through the storage's checked folder, never by a path that could lead elsewhere.
    std::string path;
    tempFile_ = storage_.CreateTempFile(&path);
    if (!tempFile_) return;
    tempLogPath_ = path;
    current_ = tempFile_.get();
    enabled_ = true;
    WriteMachineInfo();
    tempLogActive_ = true;
}

CLogStream::~CLogStream() {
    {
        platform::LockGuard guard(lock_);
        WriteHeld();
        writer_.reset();
        enabled_ = false;
        current_ = nullptr;
        namedFile_.reset();
        tempFile_.reset();
    }
    storage_.CleanUp();
    storage_.SetLog(nullptr);
    if (g_testTarget.load() == this) g_testTarget = nullptr;
}

CLogStream& CLogStream::Instance() {
    static CInstanceHolder holder(CompanionPath());
    return holder.stream;
}

namespace {
thread_local CLogMute* t_mute = nullptr;
} // namespace

CLogMute::CLogMute() : outer_(t_mute) {
    t_mute = this;
}

CLogMute::~CLogMute() {
    t_mute = outer_;
}

namespace {
thread_local CLogGather* t_gather = nullptr;

// The gather of the calling thread, unless a mute made inside it mutes the thread.
CLogGather* Gathering() {
    const uint32_t lastError = platform::LastError();
    CLogGather* const gather = t_mute ? nullptr : t_gather;
    platform::RestoreLastError(lastError);
    return gather;
}
} // namespace

CLogGather::CLogGather(CLogLines& lines, int threshold)
    : lines_(lines), threshold_(threshold), outer_(t_gather) {
    t_gather = this;
}

CLogGather::~CLogGather() {
    t_gather = outer_;
}

int CLogGather::WritingLevel() {
    CLogStream* stream = CLogStream::Target();
    if (!stream || !stream->HasFile() || !stream->Enabled()) return kLogAssert + 1;
    return stream->Threshold();
}

int CLogGather::AddV(int level, bool always, const char* format, va_list args) {
    if (!format) return 0;
    const uint32_t lastError = platform::LastError();
    if (!always && level < threshold_) return 0;
    if (message_.empty()) message_.resize(CLogStream::kMessageBuffer);
    size_t length = 0;
    const int n = FormatInto(message_, format, args, &length);
    if (n < 0) return 0;
    if (level >= threshold_) {
        lines_.Add(level, lastError, message_.data(), length);
    }
    const int most = static_cast<int>(CLogStream::kMessageBuffer - 1);
    return n > most ? most : n;
}

void CLogGather::Add(int level, const char* text) {
    const uint32_t lastError = platform::LastError();
    if (level < threshold_ || !text) return;
    const size_t length = std::strlen(text);
    lines_.Add(level, lastError, text, length);
}

void CLogLines::Add(int level, uint32_t lastError, const char* text, size_t length) {
    char* at = nullptr;
    if (length > kBlock / 4) {
        // A long text has a block of its own, put before the last so that its room stays.
        blocks_.emplace_back(new char[length]);
        at = blocks_.back().get();
        if (blocks_.size() > 1) std::swap(blocks_.back(), blocks_[blocks_.size() - 2]);
    } else {
        if (blocks_.empty() || length > room_) {
            blocks_.emplace_back(new char[kBlock]);
            room_ = kBlock;
        }
        at = blocks_.back().get() + (kBlock - room_);
        room_ -= length;
    }
    if (length > 0) std::memcpy(at, text, length);
    lines_.push_back(CLine{level, lastError, at, length});
}

void CLogLines::Write(size_t from, size_t to) const {
    CLogStream* stream = CLogStream::Target();
    if (!stream) return;
    for (size_t i = from; i < to && i < lines_.size(); ++i) {
        const CLine& line = lines_[i];
        stream->WriteGathered(line.level, line.text, line.length, line.lastError);
    }
}

CLogStream* CLogStream::Target() {
    // Reaching a thread-local variable may reset the thread's last system error (the MinGW
    // runtime's thread-local storage calls TlsGetValue, which does), and an ASSERT line is
    // written with that error: it is kept across the look.
    const uint32_t lastError = platform::LastError();
    CLogMute* const mute = t_mute;
    platform::RestoreLastError(lastError);
    if (mute) {
        ++mute->lines_;
        return nullptr;
    }
    if (CLogStream* test = g_testTarget.load()) return test;
    if (g_instanceGone.load()) return nullptr;
    try {
        return &Instance();
    } catch (...) {
        return nullptr;
    }
}

void CLogStream::SetTestTarget(CLogStream* stream) {
    g_testTarget = stream;
}

void CLogStream::ReadConfiguredLevel(const std::string& companionPath) {
    if (companionPath.empty() || product_ < 0) return;
    std::unique_ptr<platform::Library> library = platform::LoadLibraryAt(companionPath);
    if (!library) return;
    auto initialize = reinterpret_cast<InitializeEntry>(library->Entry("Initialize"));
    auto readProfile =
        reinterpret_cast<ReadProfileStringEntry>(library->Entry("ReadProfileString"));
    if (!initialize || !readProfile) return;
    char word[256];
    std::memset(word, 0, sizeof word);
    initialize(product_ + 256);
    readProfile("", "LogLevel", "", word, static_cast<int>(sizeof word), 0);
    word[sizeof word - 1] = '\0';
    ApplyLevelWord(word);
    // The other settings live in the same file, one key each.
    for (const char* const* key = settings::kKeys; *key; ++key) {
        std::memset(word, 0, sizeof word);
        readProfile("", *key, "", word, static_cast<int>(sizeof word), 0);
        word[sizeof word - 1] = '\0';
        if (word[0]) settings::Apply(*key, word);
    }
}

void CLogStream::ApplyLevelWord(const char* word) {
    if (!word) return;
    static const struct {
        const char* word;
        int level;
    } kWords[] = {{"assert", kLogAssert},
                  {"error", kLogError},
                  {"info", kLogInfo},
                  {"debug", kLogDebug},
                  {"all", kLogAll}};
    for (const auto& entry : kWords) {
        size_t i = 0;
        for (; entry.word[i] != '\0'; ++i) {
            char c = word[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != entry.word[i]) break;
        }
        if (entry.word[i] == '\0' && word[i] == '\0') {
            threshold_ = entry.level;
            return;
        }
    }
}

void CLogStream::SetDefaultFoldersForTesting(const std::vector<std::string>& folders) {
    defaultFolders_ = folders;
    foldersOverridden_ = true;
}

// ---------------------------------------------------------------------------------------------
// Lines

bool CLogStream::WouldWrite(int level) const {
    return current_ != nullptr && enabled_ && level >= threshold_;
}

size_t CLogStream::TimeText(char* out) {
    // Within the second of the last line the minute is the stamped one: no time to convert.
    const std::time_t clock = clock_();
    if (haveStamp_ && haveClock_ && clock == lastClock_) return 0;
    platform::LocalTime now;
    if (!platform::ToLocalTime(clock, &now)) {
        if (!inTimeFailure_) {
            inTimeFailure_ = true;
            Write(kLogAssert, "`newtime' shall be a non-NULL pointer");
            inTimeFailure_ = false;
        }
        return 0;
    }
    lastClock_ = clock;
    haveClock_ = true;
    if (haveStamp_ && SameMinute(lastStamp_, now)) return 0;
    lastStamp_ = now;
    haveStamp_ = true;
    const int n = std::snprintf(out, kTimeText, "%02d:%02d:%02d", now.hour, now.minute, now.second);
    return n > 0 ? std::min(static_cast<size_t>(n), kTimeText - 1) : 0;
}

char* CLogStream::LineRoom(size_t n) {
    if (held_.size() - heldBytes_ < n) {
        PassHeld();
        if (held_.size() < n) held_.resize(n);
    }
    return held_.data() + heldBytes_;
}

void CLogStream::LineDone(char* end, bool now) {
    heldBytes_ = static_cast<size_t>(end - held_.data());
    if (now || !holding_)
        WriteHeld();
    else if (heldBytes_ >= kHeldBytes)
        PassHeld();
}

void CLogStream::Emit(const char* text, size_t n) {
    if (!current_) return;
    char* at = LineRoom(n);
    std::memcpy(at, text, n);
    LineDone(at + n, false);
}

void CLogStream::WriteHeld() {
    // What the writer has comes first in the file.
    if (writer_) writer_->Drain();
    if (heldBytes_ == 0) return;
    if (current_) {
        current_->Write(held_.data(), heldBytes_);
        current_->Flush();
    }
    heldBytes_ = 0;
}

void CLogStream::PassHeld() {
    if (!writer_) {
        WriteHeld();
        return;
    }
    if (heldBytes_ == 0) return;
    if (current_) writer_->Hand(&held_, heldBytes_, current_);
    heldBytes_ = 0;
}

void CLogStream::HoldLines(bool hold, bool inBackground) {
    platform::LockGuard guard(lock_);
    WriteHeld();
    writer_.reset();
    if (hold && inBackground) {
        try {
            writer_ = std::make_unique<CLogWriter>(held_.size(), writerPause_);
        } catch (const std::system_error&) {
            // No thread: the held lines are written by the callers, as without it.
        }
    }
    holding_ = hold;
}

void CLogStream::Write(int level, const char* text) {
    // Read first: anything below may change the thread's error code.
    const uint32_t lastError = platform::LastError();
    if (!current_ || !enabled_) return;
    platform::LockGuard guard(lock_);
    if (level < threshold_ || !text) return;
    WriteLine(level, text, std::strlen(text), lastError);
}

void CLogStream::WriteLine(int level, const char* text, size_t length, uint32_t lastError) {
    char suffix[kSuffixBuffer];
    size_t suffixLength = 0;
    if (level == kLogAssert && lastError != 0) {
        std::string message;
        int n;
        if (platform::ErrorText(lastError, &message)) {
            size_t cut = message.find_first_of("\r\n");
            if (cut != std::string::npos) message.resize(cut);
            if (message.size() > kSuffixBuffer - 1) message.resize(kSuffixBuffer - 1);
            n = std::snprintf(suffix, sizeof suffix, "{0x%08x| %s}",
                              static_cast<unsigned>(lastError), message.c_str());
        } else {
            n = std::snprintf(suffix, sizeof suffix, "{0x%08x| <FormatMessage fail>}",
                              static_cast<unsigned>(lastError));
        }
        suffixLength = n > 0 ? std::min(static_cast<size_t>(n), sizeof suffix - 1) : 0;
    }
    char time[kTimeText];
    const size_t timeLength = TimeText(time);
    // Each byte escaped takes four.
    char* at = LineRoom(kColumn + 1 + timeLength + 3 + 4 * length + 1 + 4 * suffixLength + 1);
    std::memcpy(at, LevelColumn(level), kColumn);
    at += kColumn;
    *at++ = ' ';
    std::memcpy(at, time, timeLength);
    at += timeLength;
    std::memcpy(at, " | ", 3);
    at += 3;
    at = PutEscaped(at, text, length);
    *at++ = ' ';
    if (suffixLength > 0) at = PutEscaped(at, suffix, suffixLength);
    *at++ = '\n';
    LineDone(at, level >= kLogError); // errors reach the file at once
}

int CLogStream::WriteV(int level, bool always, const char* format, va_list args) {
    if (!format) return 0;
    const uint32_t lastError = platform::LastError();
    if (!always && !WouldWrite(level)) return 0;
    platform::LockGuard guard(lock_);
    size_t length = 0;
    const int n = FormatInto(message_, format, args, &length);
    if (n < 0) return 0;
    if (current_ && enabled_ && level >= threshold_)
        WriteLine(level, message_.data(), length, lastError);
    return n > static_cast<int>(kMessageBuffer - 1) ? static_cast<int>(kMessageBuffer - 1) : n;
}

int CLogStream::WriteF(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = WriteV(level, true, format, args);
    va_end(args);
    return n;
}

namespace {

// Appends to a text of at most `capacity - 1` bytes, as snprintf cuts it.
struct CCutText {
    char* text;
    size_t capacity;
    size_t length = 0;

    void Add(const char* part, size_t n) {
        const size_t room = capacity - 1 - length;
        if (n > room) n = room;
        std::memcpy(text + length, part, n);
        length += n;
        text[length] = '\0';
    }
    void Add(const char* part) { Add(part, std::strlen(part)); }
};

} // namespace

namespace {

// "%s [%s]" ("%s [null]" for a null text), cut at kValueBuffer - 1.
void ValueLine(char* buffer, const char* label, const char* text) {
    CCutText line{buffer, CLogStream::kValueBuffer};
    buffer[0] = '\0';
    line.Add(label ? label : "");
    line.Add(" [", 2);
    line.Add(text ? text : "null");
    line.Add("]", 1);
}

// "%s [%ld]", cut at kValueBuffer - 1.
void NumberLine(char* buffer, const char* label, long number) {
    CCutText line{buffer, CLogStream::kValueBuffer};
    buffer[0] = '\0';
    line.Add(label ? label : "");
    line.Add(" [", 2);
    char digits[32];
    char* end = digits + sizeof digits;
    char* first = end;
    unsigned long magnitude =
        number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) *--first = '-';
    line.Add(first, static_cast<size_t>(end - first));
    line.Add("]", 1);
}

} // namespace

void CLogStream::WriteValue(int level, const char* label, const char* text) {
    if (!WouldWrite(level)) return;
    char buffer[kValueBuffer];
    ValueLine(buffer, label, text);
    Write(level, buffer);
}

void CLogStream::WriteNumber(int level, const char* label, long number) {
    if (!WouldWrite(level)) return;
    char buffer[kValueBuffer];
    NumberLine(buffer, label, number);
    Write(level, buffer);
}

void CLogStream::WriteGathered(int level, const char* text, size_t length, uint32_t lastError) {
    if (!current_ || !enabled_ || !text) return;
    platform::LockGuard guard(lock_);
    if (level < threshold_) return;
    WriteLine(level, text, length, lastError);
}

void CLogStream::Enable() {
    if (current_) enabled_ = true;
}

void CLogStream::Disable() {
    platform::LockGuard guard(lock_);
    WriteHeld();
    enabled_ = false;
}

// ---------------------------------------------------------------------------------------------
// Files

void CLogStream::WriteMachineInfo() {
    Write(kLogInfo, " ");
    Write(kLogInfo, kEquals);
    Write(kLogInfo, "============== LOGGER MACHINE INFO =================");
    Write(kLogInfo, kEquals);
    WriteValue(kLogInfo, "__DATE__", __DATE__);
    WriteValue(kLogInfo, "__TIME__", __TIME__);
    platform::LocalTime now;
    if (platform::ToLocalTime(clock_(), &now)) {
        char today[64];
        std::snprintf(today, sizeof today, "%02d.%02d.%04d %02d:%02d:%02d", now.day, now.month,
                      now.year, now.hour, now.minute, now.second);
        WriteValue(kLogDebug, "Today is", today);
    }
    std::string value;
    if (platform::CurrentFolder(&value)) WriteValue(kLogInfo, "GetCurrentDirectory", value.c_str());
    if (platform::SystemFolder(&value)) WriteValue(kLogInfo, "GetSystemDirectory", value.c_str());
    if (platform::WindowsFolder(&value)) WriteValue(kLogInfo, "GetWindowsDirectory", value.c_str());
    if (platform::TempFolder(&value)) WriteValue(kLogInfo, "GetTempPath", value.c_str());
    if (platform::GetEnv("TORVANETMP", &value))
        WriteValue(kLogInfo, "%%TORVANETMP%%", value.c_str());
    if (platform::ComputerName(&value)) WriteValue(kLogInfo, "GetComputerName", value.c_str());
    Write(kLogInfo, kEquals);
}

void CLogStream::AdoptFile(std::unique_ptr<platform::File> file) {
    WriteHeld();
    namedFile_ = std::move(file);
    if (tempLogActive_) {
        if (tempFile_ && tempFile_->Seek(0) == 0) {
            char buffer[65536];
            for (;;) {
                int64_t got = tempFile_->Read(buffer, sizeof buffer);
                if (got <= 0) break;
                if (!namedFile_->Write(buffer, static_cast<size_t>(got))) break;
            }
            namedFile_->Flush();
        }
        tempFile_.reset();
        tempLogPath_.clear();
        tempLogActive_ = false;
        current_ = namedFile_.get();
        return;
    }
    current_ = namedFile_.get();
    enabled_ = true;
    WriteMachineInfo();
    // The lines of a refused storage went nowhere; the reason is told now.
    if (!storage_.Refusal().empty()) Write(kLogError, storage_.Refusal().c_str());
}

bool CLogStream::OpenDefaultLog() {
    std::vector<std::string> folders;
    if (foldersOverridden_) {
        folders = defaultFolders_;
    } else if (!platform::DefaultLogFolders(&folders)) {
        platform::WarningBox("Warning",
                             "GetLogicalDriveStrings() failed.\nPlease report software "
                             "manufacturers.\nThe program will now continue, but no log file "
                             "could be created.");
        return false;
    }
    std::string name = std::string(LogBaseName(product_)) + ".log";
    for (const std::string& folder : folders) {
        std::string path = JoinPath(folder, name);
        // A planted link must not redirect the log into another file.
        platform::EntryKind kind = platform::Inspect(path);
        if (kind != platform::EntryKind::kNone && kind != platform::EntryKind::kFile) continue;
        uint64_t freeBytes = 0;
        if (!platform::FreeSpace(folder, &freeBytes) || freeBytes < kMinimumFreeSpace) continue;
        std::unique_ptr<platform::File> file =
            platform::OpenFile(path, platform::OpenMode::kAppend);
        if (!file) continue;
        AdoptFile(std::move(file));
        return true;
    }
    return false;
}

void CLogStream::OpenAt(const char* path) {
    platform::LockGuard guard(lock_);
    WriteHeld();
    current_ = nullptr;
    namedFile_.reset();
    if (path && *path) {
        std::unique_ptr<platform::File> file =
            platform::OpenFile(path, platform::OpenMode::kAppend);
        if (file) {
            AdoptFile(std::move(file));
            return;
        }
    }
    OpenDefaultLog();
    if (!current_) enabled_ = false;
}

// ---------------------------------------------------------------------------------------------
// Dumps

void CLogStream::DumpBytes(int level, const void* address, size_t count, int unit, bool base) {
    if (!WouldWrite(level)) return;
    platform::LockGuard guard(lock_);
    const char* column = LevelColumn(level);
    char line[256];
    char time[kTimeText];
    time[TimeText(time)] = '\0';
    Emit(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%s %s | %s\n", column, time,
                                                 "binary data starts...")));
    unsigned long long origin =
        base ? static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)) : 0;
    size_t width = unit == 4 ? 4 : 1;
    if (!address || count > SIZE_MAX / width) {
        Emit("The binary data here seems to be an invalid memory block\n");
        std::snprintf(line, sizeof line, "There is no way to show it, the pointer was 0x%08llX\n",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
        Emit(line);
    } else if (width == 1) {
        const unsigned char* bytes = static_cast<const unsigned char*>(address);
        static const char kHex[] = "0123456789ABCDEF";
        for (size_t row = 0; row < count; row += 16) {
            char text[128];
            std::memset(text, ' ', 127);
            text[127] = '\0';
            for (size_t i = 0; i < 16 && row + i < count; ++i) {
                unsigned char c = bytes[row + i];
                text[3 * i] = kHex[c >> 4];
                text[3 * i + 1] = kHex[c & 0x0f];
                text[50 + i] = (c < 0x20 || c >= 0x7f) ? '.' : static_cast<char>(c);
            }
            std::snprintf(line, sizeof line, "  %08llX %s\n",
                          static_cast<unsigned long long>(origin + row), text);
            Emit(line);
        }
    } else {
        const unsigned char* bytes = static_cast<const unsigned char*>(address);
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            if (i % 4 == 0) {
                std::snprintf(line, sizeof line, "\n  %08llX:\t",
                              static_cast<unsigned long long>(origin + i * 4));
                out.append(line);
            }
            uint32_t word;
            std::memcpy(&word, bytes + i * 4, sizeof word);
            std::snprintf(line, sizeof line, "%08X  ", static_cast<unsigned>(word));
            out.append(line);
        }
        out.push_back('\n');
        Emit(out);
    }
    time[TimeText(time)] = '\0';
    Emit(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%s %s | %s\n", column, time,
                                                 "binary data ends.\n")));
}

// ---------------------------------------------------------------------------------------------
// Free functions

namespace {

int WriteFormatted(int level, bool always, const char* format, va_list args) {
    if (CLogGather* gather = Gathering()) return gather->AddV(level, always, format, args);
    CLogStream* stream = CLogStream::Target();
    if (!stream) return 0;
    return stream->WriteV(level, always, format, args);
}

void WriteLine(int level, const char* text) {
    if (CLogGather* gather = Gathering()) return gather->Add(level, text);
    if (CLogStream* stream = CLogStream::Target()) stream->Write(level, text);
}

void WriteValueLine(int level, const char* label, const char* text) {
    if (CLogGather* gather = Gathering()) {
        if (level < gather->Threshold()) return;
        char buffer[CLogStream::kValueBuffer];
        ValueLine(buffer, label, text);
        return gather->Add(level, buffer);
    }
    if (CLogStream* stream = CLogStream::Target()) stream->WriteValue(level, label, text);
}

void WriteNumberLine(int level, const char* label, long number) {
    if (CLogGather* gather = Gathering()) {
        if (level < gather->Threshold()) return;
        char buffer[CLogStream::kValueBuffer];
        NumberLine(buffer, label, number);
        return gather->Add(level, buffer);
    }
    if (CLogStream* stream = CLogStream::Target()) stream->WriteNumber(level, label, number);
}

} // namespace

void LogDebug(const char* text) {
    WriteLine(kLogDebug, text);
}
void LogInfo(const char* text) {
    WriteLine(kLogInfo, text);
}
void LogError(const char* text) {
    WriteLine(kLogError, text);
}
void LogAssert(bool condition, const char* text) {
    if (!condition) WriteLine(kLogAssert, text);
}

int LogDebugF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = WriteFormatted(kLogDebug, false, format, args);
    va_end(args);
    return n;
}

int LogInfoF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = WriteFormatted(kLogInfo, false, format, args);
    va_end(args);
    return n;
}

int LogErrorF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = WriteFormatted(kLogError, true, format, args);
    va_end(args);
    return n;
}

int LogAssertF(bool condition, const char* format, ...) {
    if (condition) return 0;
    va_list args;
    va_start(args, format);
    int n = WriteFormatted(kLogAssert, true, format, args);
    va_end(args);
    return n;
}

void LogDebugValue(const char* label, const char* text) {
    WriteValueLine(kLogDebug, label, text);
}
void LogInfoValue(const char* label, const char* text) {
    WriteValueLine(kLogInfo, label, text);
}
void LogErrorValue(const char* label, const char* text) {
    WriteValueLine(kLogError, label, text);
}
void LogAssertValue(bool condition, const char* label, const char* text) {
    if (!condition) WriteValueLine(kLogAssert, label, text);
}
void LogInfoNumber(const char* label, long number) {
    WriteNumberLine(kLogInfo, label, number);
}
void LogErrorNumber(const char* label, long number) {
    WriteNumberLine(kLogError, label, number);
}
void LogAssertNumber(bool condition, const char* label, long number) {
    if (!condition) WriteNumberLine(kLogAssert, label, number);
}

void LogSystemError() {
    uint32_t code = platform::LastError();
    if (code == 0) return;
    std::string text;
    if (!platform::ErrorText(code, &text)) text.clear();
    LogErrorF("GetLastError() = 0x%08x, %s", static_cast<unsigned>(code), text.c_str());
}

void DumpBytes(int level, const void* address, size_t count, int unit, bool base) {
    if (CLogGather* gather = Gathering()) {
        // Its lines are not kept: the work is done again where the log is written.
        if (level >= gather->Threshold()) gather->Lose();
        return;
    }
    if (CLogStream* stream = CLogStream::Target())
        stream->DumpBytes(level, address, count, unit, base);
}

bool CheckString(const char* text, const char* label, long number) {
    if (text) return true;
    LogErrorNumber(label, number);
    return false;
}
