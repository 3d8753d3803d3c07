#include "syntax/keywords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace PDFParser {

namespace {

// The first position in [start, end) where the word (n bytes, n > 0) stands, or -1; the word
// must fit in the text's length bytes.
Pos FindForward(const char* text, Pos length, const char* word, size_t n, Pos start, Pos end) {
    end = std::min(end, length - static_cast<Pos>(n) + 1);
    const unsigned char first = static_cast<unsigned char>(word[0]);
    Pos p = start;
    while (p < end) {
        const void* hit = std::memchr(text + p, first, static_cast<size_t>(end - p));
        if (!hit) return -1;
        p = static_cast<const char*>(hit) - text;
        if (std::memcmp(text + p, word, n) == 0) return p;
        ++p;
    }
    return -1;
}

// Whether one of the eight bytes of word equals the byte that every byte of pattern holds.
bool HasByte(uint64_t word, uint64_t pattern) {
    const uint64_t v = word ^ pattern;
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// The last position in (stop, from] whose byte is first, or -1; eight bytes at a time where
// none of them is.
Pos FindByteBackward(const char* text, Pos from, Pos stop, unsigned char first) {
    const uint64_t pattern = 0x0101010101010101ull * first;
    Pos p = from;
    while (p - 7 > stop) {
        uint64_t eight;
        std::memcpy(&eight, text + p - 7, sizeof eight);
        if (HasByte(eight, pattern)) {
            for (Pos q = p; q > p - 8; --q)
                if (static_cast<unsigned char>(text[q]) == first) return q;
        }
        p -= 8;
    }
    for (; p > stop; --p)
        if (static_cast<unsigned char>(text[p]) == first) return p;
    return -1;
}

} // namespace

void CStreamData::AddKnown(Pos begin, Pos end) {
    Add(begin, end, end);
}

void CStreamData::AddBracketed(Pos begin, Pos limit) {
    Add(begin, limit, kNotLooked);
}

void CStreamData::Add(Pos begin, Pos limit, Pos end) {
    if (begin < 0 || limit <= begin || static_cast<uint64_t>(limit) >= kNoEnd) return;
    const CSpan span{static_cast<uint32_t>(begin), static_cast<uint32_t>(limit),
                     static_cast<uint32_t>(end)};
    // The scan adds in file order; a span that would overlap another one is left out (its
    // keywords are then taken for structure, as they were before any span was known).
    auto after = std::upper_bound(spans_.begin(), spans_.end(), span.begin,
                                  [](uint32_t at, const CSpan& s) { return at < s.begin; });
    if (after != spans_.end() && after->begin < span.limit) return;
    if (after != spans_.begin() && std::prev(after)->limit > span.begin) return;
    spans_.insert(after, span);
}

bool CStreamData::Holds(const char* text, Pos length, Pos position, Pos* begin, Pos* end) const {
    if (position < 0 || static_cast<uint64_t>(position) >= kNoEnd) return false;
    const uint32_t at = static_cast<uint32_t>(position);
    auto after = std::upper_bound(spans_.begin(), spans_.end(), at,
                                  [](uint32_t p, const CSpan& s) { return p < s.begin; });
    if (after == spans_.begin()) return false;
    const CSpan& span = *std::prev(after);
    if (at >= span.limit) return false;
    if (span.end == kNotLooked) {
        const Pos found = text && span.limit <= length
                              ? FindForward(text, length, "endstream", 9, span.begin, span.limit)
                              : -1;
        span.end = found < 0 ? kNoEnd : static_cast<uint32_t>(found);
    }
    if (span.end == kNoEnd || at >= span.end) return false;
    *begin = span.begin;
    *end = span.end;
    return true;
}

Pos FindKeyword(const CPDFSyntax& window, const CStreamData* data, const char* word, Pos start,
                Pos limit, int step) {
    const char* text = window.Text();
    const size_t n = word ? std::strlen(word) : 0;
    if (!text || n == 0 || step == 0) return -1;
    const Pos length = static_cast<Pos>(window.GetLength());
    Pos spanBegin = 0;
    Pos spanEnd = 0;
    if (step > 0) {
        if (start < 0) return -1;
        Pos p = start;
        while (p < limit) {
            p = FindForward(text, length, word, n, p, limit);
            if (p < 0) return -1;
            if (!data || !data->Holds(text, length, p, &spanBegin, &spanEnd)) return p;
            p = spanEnd; // past the data (spanEnd > p)
        }
        return -1;
    }
    if (start >= length) return -1;
    const unsigned char first = static_cast<unsigned char>(word[0]);
    const Pos stop = std::max<Pos>(limit, -1);
    Pos p = std::min(start, length - static_cast<Pos>(n));
    while (p > stop) {
        p = FindByteBackward(text, p, stop, first);
        if (p < 0) return -1;
        if (std::memcmp(text + p, word, n) == 0) {
            if (!data || !data->Holds(text, length, p, &spanBegin, &spanEnd)) return p;
            p = spanBegin - 1; // before the data (spanBegin <= p)
            continue;
        }
        --p;
    }
    return -1;
}

} // namespace PDFParser
