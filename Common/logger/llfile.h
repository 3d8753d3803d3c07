// Read-only file wrapper through which the source file is loaded. Every failure is logged and
// thrown as CLLFileError with its number (see errors.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

class LLFile {
public:
    // Opens an existing file for shared reading; throws error 2 when the system refuses.
    explicit LLFile(const char* path);
    ~LLFile();
    LLFile(const LLFile&) = delete;
    LLFile& operator=(const LLFile&) = delete;

    // The size; throws 5 for a file of 4 GiB or more.
    uint64_t Size() const;
    uint64_t Size64() const { return size_; }
    const std::string& Name() const { return name_; }
    bool IsOpen() const { return file_ != nullptr; }

    // n bytes read from the current position into a new zero-filled buffer; the read loops
    // until it has n bytes or the file ends, and what the file does not deliver stays zero.
    // Throws 7 when the buffer cannot be had, 6 without an open file.
    std::vector<char> ReadAll(size_t n);
    // Seeks and reads; the 32-bit forms throw 5 on files of 4 GiB or more.
    void Seek(uint32_t position);
    void Seek64(uint64_t position);
    std::vector<char> ReadAt(uint32_t position, size_t n);
    std::vector<char> ReadAt64(uint64_t position, size_t n); // empty when no memory
    // Reads n bytes into the caller's buffer; false when the system reports an error.
    bool ReadInto(uint32_t position, size_t n, void* buffer);
    bool ReadInto64(uint64_t position, size_t n, void* buffer);
    // Whole items read at the position; 0 on any failure (never throws).
    size_t ReadItems(uint64_t position, size_t itemSize, size_t itemCount, void* buffer);
    // The whole file through a private mapping (platform::File::MapPrivate); null when it
    // cannot be mapped or is not open.
    std::unique_ptr<platform::FileMapping> MapPrivate();
    void Close();

private:
    void Require32() const;
    void RequireOpen(const char* message) const;
    size_t ReadLoop(void* buffer, size_t n, bool* failed = nullptr);

    std::string name_;
    std::unique_ptr<platform::File> file_;
    uint64_t size_ = 0;
};
