/*
 * Opens a regular file, notes its size once and serves positioned reads from it. A positioned read
 * checks that the file is open, seeks, then runs the loop that the reading methods share; the
 * 32-bit forms check the size before that. The position is state of the open file and no lock is
 * taken, so two threads must not use one object at the same time.
 */
#include "Common/logger/llfile.h"

#include <new>
#include <stdexcept>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"

namespace {

constexpr uint64_t k4GiB = uint64_t(1) << 32;
// One system read asks for at most this much.
constexpr size_t kReadChunk = size_t(1) << 30;

const char* const kNotOpened = "File not opened";
const char* const kSeekNotOpened = "LLFile: cannot do Seek because file is not opened";

// A zero-filled buffer of n bytes; error 7 when it cannot be had.
std::vector<char> ZeroBuffer(size_t n) {
    try {
        return std::vector<char>(n, '\0');
    } catch (const std::exception&) {
        // Number 7 equals status::kNoMemory, which IsFatal accepts, so the failure still passes
        // through item handlers after this conversion.
        throw CLLFileError(7);
    }
}

} // namespace

LLFile::LLFile(const char* path) {
    if (!path) LogErrorNumber("A.F. String invalid [name] File [Common/logger/logger] Line ", 1069);
    LogInfoValue("LLFile: File to open:", path);
    if (!path) throw CLLFileError(2);
    name_ = path;
    // A FIFO or a device would wait for a writer, or never end: only a regular file is read.
    file_ = platform::OpenFile(name_, platform::OpenMode::kReadRegular);
    if (!file_) {
        name_.clear();
        throw CLLFileError(2);
    }
    LogInfo("File opened.");
    int64_t size = file_->Size();
    // Tested before the cast below, which would turn a negative result into a huge size.
    if (size < 0) {
        file_.reset();
        name_.clear();
        throw CLLFileError(2);
    }
    size_ = static_cast<uint64_t>(size);
}

LLFile::~LLFile() = default;

std::unique_ptr<platform::FileMapping> LLFile::MapPrivate() {
    return file_ ? file_->MapPrivate(size_) : nullptr;
}

void LLFile::Require32() const {
    // A size of 4294967295 passes and 4294967296 throws. After Close the size is 0, so this passes
    // and RequireOpen is what stops the call.
    if (size_ >= k4GiB) {
        LogError("LLFile: error: 32 bit function used to access >2GB file");
        throw CLLFileError(5);
    }
}

void LLFile::RequireOpen(const char* message) const {
    if (!file_) {
        LogError(message);
        throw CLLFileError(6);
    }
}

uint64_t LLFile::Size() const {
    Require32();
    return size_;
}

size_t LLFile::ReadLoop(void* buffer, size_t n, bool* failed) {
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t ask = n - done < kReadChunk ? n - done : kReadChunk;
        int64_t got = file_->Read(out + done, ask);
        // A negative count is an error and 0 is the end of the file. Both stop the loop, and only
        // `failed` tells them apart.
        if (got < 0 && failed) *failed = true;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

std::vector<char> LLFile::ReadAll(size_t n) {
    std::vector<char> buffer = ZeroBuffer(n);
    RequireOpen(kNotOpened);
    // The count is dropped: after an error or a short read the rest of the buffer is simply zeros.
    ReadLoop(buffer.data(), n);
    return buffer;
}

void LLFile::Seek(uint32_t position) {
    Require32();
    RequireOpen(kSeekNotOpened);
    if (file_->Seek(position) != static_cast<int64_t>(position)) {
        LogError("Seek failed: res != pos!");
        throw CLLFileError(3);
    }
}

void LLFile::Seek64(uint64_t position) {
    RequireOpen(kSeekNotOpened);
    int64_t reached = file_->Seek(position);
    // The sign is tested first because -1 cast to unsigned would equal the largest position.
    if (reached < 0 || static_cast<uint64_t>(reached) != position) {
        LogError("Seek failed:res != pos!");
        throw CLLFileError(3);
    }
}

std::vector<char> LLFile::ReadAt(uint32_t position, size_t n) {
    Require32();
    Seek(position);
    return ReadAll(n);
}

std::vector<char> LLFile::ReadAt64(uint64_t position, size_t n) {
    Seek64(position);
    std::vector<char> buffer;
    try {
        buffer.assign(n, '\0');
    } catch (const std::exception&) {
        // An n of 0 gives an empty vector too. The seek has already moved the position.
        return std::vector<char>();
    }
    RequireOpen(kNotOpened);
    ReadLoop(buffer.data(), n);
    return buffer;
}

bool LLFile::ReadInto(uint32_t position, size_t n, void* buffer) {
    Require32();
    Seek(position);
    RequireOpen(kNotOpened);
    // A null buffer is accepted for n = 0, where the loop never touches it.
    if (!buffer && n > 0) return false;
    bool failed = false;
    ReadLoop(buffer, n, &failed);
    return !failed;
}

bool LLFile::ReadInto64(uint64_t position, size_t n, void* buffer) {
    Seek64(position);
    RequireOpen(kNotOpened);
    if (!buffer && n > 0) return false;
    bool failed = false;
    ReadLoop(buffer, n, &failed);
    return !failed;
}

size_t LLFile::ReadItems(uint64_t position, size_t itemSize, size_t itemCount, void* buffer) {
    // The division rejects a product that would overflow size_t before it is computed below.
    if (itemSize == 0 || !buffer || itemCount > SIZE_MAX / itemSize) return 0;
    try {
        Seek64(position);
        // Only whole items count: 10 bytes read with an item size of 4 give 2.
        return ReadLoop(buffer, itemSize * itemCount) / itemSize;
    } catch (...) {
        return 0;
    }
}

void LLFile::Close() {
    LogInfoValue("LLFile: closing file ", name_.c_str());
    file_.reset();
    name_.clear();
    size_ = 0;
}
