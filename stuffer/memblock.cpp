/*
 * Grows and fills one heap buffer in which size_ never exceeds capacity_. An append asks Reserve
 * for room, Reserve picks a step and GrowBlock reallocates. A failed append adds none of its
 * bytes, but a later, smaller one may still succeed, so the text can have a gap that only Failed()
 * reveals.
 */
#include "stuffer/memblock.h"

#include <cstring>
#include <limits>

#include "Common/logger/logger.h"

bool CPDFMemBlock::GrowBlock(size_t n) {
    if (n == 0) return true;
    // Keeping the new total within half the size_t range means capacity_ + n cannot wrap to a
    // small number.
    const size_t maxSize = std::numeric_limits<size_t>::max() / 2;
    bool ok = n <= maxSize && capacity_ <= maxSize - n;
    size_t total = ok ? capacity_ + n : std::numeric_limits<size_t>::max();
    if (ok && limit_ != 0 && total > limit_) ok = false;
    char* grown = nullptr;
    if (ok) {
        grown = static_cast<char*>(std::realloc(data_.get(), total));
        ok = grown != nullptr;
    }
    if (!ok) {
        LogErrorF("CPDFMemBlock::GrowBlock: error wile reallocating 0x%llx bytes",
                  static_cast<unsigned long long>(total));
        return false;
    }
    (void)data_.release(); // realloc took over (or freed) the old block
    data_.reset(grown);
    capacity_ = total;
    return true;
}

bool CPDFMemBlock::Reserve(size_t n) {
    if (Free() >= n) return true;
    size_t shortfall = n - Free();
    // Geometric growth: at least double, at least what is missing, never tiny.
    size_t grow = capacity_ > shortfall ? capacity_ : shortfall;
    // A full block of 300 bytes that needs 10 more grows by 300 to 600; an empty one that needs 10
    // gets 256.
    if (grow < 256) grow = 256;
    if (GrowBlock(grow)) return true;
    return GrowBlock(shortfall); // the exact need may still fit
}

void CPDFMemBlock::Commit(size_t n) {
    if (n > Free()) n = Free();
    size_ += n;
}

// The bytes must not lie in this block's own buffer, since Reserve may move it before the copy.
void CPDFMemBlock::AddData(const void* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return;
    if (!Reserve(length)) {
        LogError("CPDFMemBlock::AddData: cold not add data");
        failed_ = true;
        return;
    }
    std::memcpy(data_.get() + size_, bytes, length);
    size_ += length;
}

void CPDFMemBlock::AddData(const CPDFMemBlock* other) {
    if (other == nullptr || other == this) return;
    if (other->failed_) failed_ = true;
    AddData(other->Data(), other->Size());
}

void CPDFMemBlock::AddText(const char* text) {
    if (text != nullptr) AddData(text, std::strlen(text));
}

void CPDFMemBlock::Reset() {
    data_.reset();
    capacity_ = 0;
    size_ = 0;
    failed_ = false;
}

void CPDFMemBlock::Clear() {
    size_ = 0;
    failed_ = false;
}

void CPDFMemBlock::Truncate(size_t size) {
    if (size < size_) size_ = size;
}
