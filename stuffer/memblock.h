// The growable byte buffer into which output objects write their PDF text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace PDFStuffer {
class CPDFWriteContext;
}

// Held bytes are the first Size() bytes of Data(). Growth is geometric. A block that cannot grow
// logs the failure, keeps what it held and remembers the failure (Failed()) so that the writer
// never takes an incomplete text for a complete one; appending another block carries its
// failure over.
//
// A block that output objects write into carries the write context of the document being
// written (see stuffer/pdfobject.h); the block does not own it, and emptying the block keeps it.
class CPDFMemBlock {
public:
    CPDFMemBlock() = default;
    virtual ~CPDFMemBlock() = default;
    CPDFMemBlock(const CPDFMemBlock&) = delete;
    CPDFMemBlock& operator=(const CPDFMemBlock&) = delete;

    // Appends `length` bytes; nothing when the pointer is null or the length is 0.
    void AddData(const void* bytes, size_t length);
    // Appends the held bytes of another block (nothing when it is null or empty).
    void AddData(const CPDFMemBlock* other);
    void AddData(const CPDFMemBlock& other) { AddData(&other); }
    void AddText(const char* text);
    void AddText(const std::string& text) { AddData(text.data(), text.size()); }
    void AddChar(char c) { AddData(&c, 1); }

    // Enlarges the allocation by n bytes; false (logged, nothing changed) when it cannot.
    bool GrowBlock(size_t n);
    // Makes room for at least n more bytes without changing what is held.
    bool Reserve(size_t n);
    // The writable room after the held bytes (Free() bytes) and how to take some of it.
    char* End() { return data_.get() + size_; }
    void Commit(size_t n);

    // Frees the buffer and returns the block to empty (the failure mark is cleared).
    void Reset();
    // Empties the block but keeps its allocation (the failure mark is cleared).
    void Clear();
    // Drops held bytes after the first `size` (a no-op when fewer are held).
    void Truncate(size_t size);

    const char* Data() const { return data_.get(); }
    size_t Size() const { return size_; }
    size_t Capacity() const { return capacity_; }
    size_t Free() const { return capacity_ - size_; }
    bool Empty() const { return size_ == 0; }
    bool Failed() const { return failed_; }
    void MarkFailed() { failed_ = true; }
    std::string Text() const { return std::string(data_.get() ? data_.get() : "", size_); }

    // The write context of the text being written into this block; null outside a write.
    PDFStuffer::CPDFWriteContext* WriteContext() const { return context_; }
    void SetWriteContext(PDFStuffer::CPDFWriteContext* context) { context_ = context; }

    // Test hook: the block refuses to grow beyond this many bytes (0: no limit of its own).
    void SetCapacityLimitForTesting(size_t limit) { limit_ = limit; }

private:
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeDeleter> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    size_t limit_ = 0;
    bool failed_ = false;
    PDFStuffer::CPDFWriteContext* context_ = nullptr;
};
