#include "syntax/syntax.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "regex/regex.h"
#include "syntax/lexer.h"
#include "syntax/objects.h"

namespace PDFParser {

namespace {

// Compiled search patterns, keyed by their text. The cache is process-wide, like the fixed
// patterns: it is used under the recovery lock only (one recovery at a time), and it is emptied
// when it grows past a bound, since some searched texts are built from names read in the file.
// It must not be thread_local: with the MinGW runtime, a thread-local object with a destructor
// is destroyed at thread exit after its storage has been freed, and that destructor writes into
// the freed block (heap corruption in any host that recovers on a thread that then ends).
constexpr size_t kPatternCacheBound = 4096;

// A search pattern: its compiled form, and for a pattern that is a plain literal (the common
// case: keys and keywords) the literal, compared directly.
class CSearchPattern {
public:
    explicit CSearchPattern(const std::string& text) : regex_(text.c_str()) {
        literal_ = !text.empty();
        for (size_t i = 0; i < text.size() && literal_; ++i) {
            char c = text[i];
            if (c == '\\') {
                char next = i + 1 < text.size() ? text[i + 1] : '\0';
                if (next == '\0' || next == '<' || next == '>') literal_ = false;
                lit_.push_back(next);
                ++i;
            } else if (std::strchr("^$.[]()|*+?", c)) {
                literal_ = false;
            } else {
                lit_.push_back(c);
            }
        }
        valid_ = literal_ || regex_.IsCompiled();
        first_ = literal_ ? static_cast<unsigned char>(lit_[0]) : regex_.FirstByte();
        if (first_ >= 0) {
            starts_[first_] = true;
            hasStarts_ = true;
        } else {
            ReadLeadingSet(text);
        }
    }
    // Whether a match can begin with the byte (always true when that is not known).
    bool CanStart(unsigned char c) const { return !hasStarts_ || starts_[c]; }
    // The bytes at which KeyPos's walk over a dictionary stops: the brackets, the opening of a
    // string and the first byte of a match (when it is known). Made when first asked for.
    const bool* KeyStops() {
        if (!keyStops_) {
            keyStops_ = std::make_unique<bool[]>(256);
            for (unsigned char b : {'(', '<', '>', '[', ']'})
                keyStops_[b] = true;
            if (first_ >= 0) keyStops_[static_cast<unsigned char>(first_)] = true;
        }
        return keyStops_.get();
    }
    bool Valid() const { return valid_; }
    // The byte every match begins with, or -1.
    int First() const { return first_; }
    // Anchored match at s over [s, s + room); stores the match length.
    bool MatchAt(const char* s, size_t room, size_t* length) {
        if (literal_) {
            const size_t n = lit_.size();
            // The second and the last byte first: most places tried differ there already (a
            // name of another length, another name with the same first byte).
            if (room < n || (n >= 2 && (s[1] != lit_[1] || s[n - 1] != lit_[n - 1])) ||
                std::memcmp(s, lit_.data(), n) != 0)
                return false;
            *length = n;
            return true;
        }
        if (!regex_.MatchHere(s, room)) return false;
        *length = static_cast<size_t>(std::max(0, regex_.GetGroupLength(0)));
        return true;
    }

private:
    // A pattern that begins with a plain bracket set repeated at least once ("[0-9]+ ..."), and
    // has no alternative: the bytes of that set are the only ones a match can begin with.
    void ReadLeadingSet(const std::string& text) {
        if (text.size() < 3 || text[0] != '[' || text[1] == '^' || text[1] == ']' ||
            text.find('|') != std::string::npos)
            return;
        size_t close = text.find(']', 1);
        if (close == std::string::npos) return;
        if (close + 1 < text.size() && std::strchr("*?", text[close + 1])) return;
        bool set[256] = {};
        for (size_t i = 1; i < close; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\\') return;
            if (i + 2 < close && text[i + 1] == '-') {
                unsigned char to = static_cast<unsigned char>(text[i + 2]);
                for (unsigned v = c; v <= to; ++v)
                    set[v] = true;
                i += 2;
            } else {
                set[c] = true;
            }
        }
        std::memcpy(starts_, set, sizeof set);
        hasStarts_ = true;
    }

    CRegPattern regex_;
    bool starts_[256] = {};
    bool hasStarts_ = false;
    std::string lit_;
    std::unique_ptr<bool[]> keyStops_;
    bool literal_ = false;
    bool valid_ = false;
    int first_ = -1;
};

// Search patterns are compiled without a leading "^" (so that the required first byte is known)
// and matched anchored at each position tried.
// In front of the cache, the patterns asked for last by the address of their text (most are
// literals of the code, asked for again and again), each checked against its text.
struct CRecentPattern {
    const char* text;
    const std::string* key; // the cache's key, stable while the entry lives
    CSearchPattern* pattern;
};
constexpr size_t kRecentPatterns = 64;

CSearchPattern& CachedPattern(const char* text) {
    static std::unordered_map<std::string, std::unique_ptr<CSearchPattern>> cache;
    static CRecentPattern recent[kRecentPatterns] = {};
    if (text && text[0] == '^') ++text;
    CRecentPattern* slot = nullptr;
    if (text) {
        slot = &recent[(reinterpret_cast<uintptr_t>(text) >> 3) % kRecentPatterns];
        if (slot->text == text && std::strcmp(slot->key->c_str(), text) == 0) return *slot->pattern;
    }
    std::string key(text ? text : "");
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= kPatternCacheBound) {
            cache.clear();
            for (CRecentPattern& r : recent)
                r = CRecentPattern{};
        }
        auto pattern = std::make_unique<CSearchPattern>(key);
        it = cache.emplace(std::move(key), std::move(pattern)).first;
    }
    if (slot) *slot = {text, &it->first, it->second.get()};
    return *it->second;
}

// A byte that continues a key: regular and above the control bytes.
bool IsKeyByte(unsigned char c) {
    return c >= 33 && IsRegular(c);
}

// Whether [p, end) begins with the literal word.
bool HasWord(const char* p, const char* end, const char* word) {
    size_t n = std::strlen(word);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// The words of each kind of brackets, in the order of CBrackets.
struct CBracketWords {
    const char* opening;
    const char* closing;
    const char* otherClosing;
};

const CBracketWords& BracketWordsOf(CBrackets brackets) {
    static const CBracketWords kWords[] = {
        {nullptr, nullptr, nullptr},     // kNone
        {"<<", ">>", nullptr},           // kDictionary
        {"[", "]", nullptr},             // kArray
        {nullptr, "R", "obj"},           // kReference
        {nullptr, "endstream", nullptr}, // kStream
    };
    return kWords[static_cast<unsigned char>(brackets)];
}

} // namespace

CPDFSyntax::CPDFSyntax() = default;

CPDFSyntax::~CPDFSyntax() = default;

namespace {

std::atomic<uint32_t> nextWindowSerial{1};

uint32_t NewWindowSerial() {
    return nextWindowSerial.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void CPDFSyntax::SetWindow(const char* text, size_t length, size_t extent) {
    text_ = text;
    extent_ = text ? std::max(extent, length) : 0;
    length_ = text ? length : 0;
    windowSerial_ = NewWindowSerial();
}

void CPDFSyntax::SetLength(size_t length) {
    length_ = std::min(length, extent_);
    windowSerial_ = NewWindowSerial();
}

Pos CPDFSyntax::SkipWhite(Pos start, Pos limit, int step) const {
    if (step == 0) return -1;
    const Pos length = static_cast<Pos>(length_);
    for (Pos p = start; step > 0 ? p < limit : p > limit; p += step) {
        if (p < 0 || p >= length) return -1;
        if (!IsWhite(static_cast<unsigned char>(text_[p]))) return p;
    }
    return -1;
}

Pos CPDFSyntax::FindPattern(const char* pattern, Pos start, Pos limit, int step,
                            size_t* matchLength) const {
    if (!pattern || !text_ || step == 0) return -1;
    CSearchPattern& compiled = CachedPattern(pattern);
    if (!compiled.Valid()) return -1;
    const int first = compiled.First();
    const Pos length = static_cast<Pos>(length_);
    auto matchAt = [&](Pos p) {
        size_t n = 0;
        if (!compiled.MatchAt(text_ + p, static_cast<size_t>(length - p), &n)) return false;
        if (matchLength) *matchLength = n;
        return true;
    };
    if (step > 0) {
        if (start < 0) return -1;
        Pos end = std::min(limit, length);
        for (Pos p = start; p < end; p += step) {
            if (first >= 0 && step == 1) {
                const void* hit = std::memchr(text_ + p, first, static_cast<size_t>(end - p));
                if (!hit) return -1;
                p = static_cast<const char*>(hit) - text_;
            } else if (!compiled.CanStart(static_cast<unsigned char>(text_[p]))) {
                continue;
            }
            if (matchAt(p)) return p;
        }
        return -1;
    }
    if (start >= length) return -1;
    if (first >= 0 && step == -1) {
        // Backward to each byte that can begin a match, eight bytes at a time between them.
        const Pos floor = std::max<Pos>(limit, -1);
        const uint64_t ones = 0x0101010101010101ull;
        const uint64_t pattern = ones * static_cast<unsigned char>(first);
        for (Pos p = start; p > floor; --p) {
            while (p - 8 >= floor) {
                uint64_t word = 0;
                std::memcpy(&word, text_ + p - 7, sizeof word);
                const uint64_t x = word ^ pattern;
                if (((x - ones) & ~x & (ones << 7)) != 0) break; // the byte is among these
                p -= 8;
            }
            if (p <= floor) break;
            if (static_cast<unsigned char>(text_[p]) == first && matchAt(p)) return p;
        }
        return -1;
    }
    for (Pos p = start; p > limit && p >= 0; p += step) {
        if (!compiled.CanStart(static_cast<unsigned char>(text_[p]))) continue;
        if (matchAt(p)) return p;
    }
    return -1;
}

int CPDFSyntax::GetElementType(Pos position) const {
    if (!text_ || position < 0 || static_cast<uint64_t>(position) >= extent_)
        return kElementUnrecognised;
    const char* p = text_ + position;
    const char* end = text_ + extent_;
    const unsigned char c = static_cast<unsigned char>(*p);
    // Each test below needs its own first byte: the byte is compared before the words.
    if ((c == 't' && HasWord(p, end, "true")) || (c == 'f' && HasWord(p, end, "false")))
        return kElementBoolean;
    if (c == '/') return kElementName;
    if (c == '[') return kElementArray;
    if (c == '<' && HasWord(p, end, "<<")) return kElementDictionary;
    if (c == 's' && HasWord(p, end, "stream")) return kElementStream;
    if (IsDigit(c)) {
        // n g R or n g obj. PDF allows any white space between the parts, and damaged or
        // rewritten files do put line breaks there ("19\r\n0 R" in a /Kids array): read as a
        // number, such a reference would lose the page or resource it names.
        auto blanks = [end](const char* q) {
            const char* start = q;
            while (q < end && *q != 0 && IsWhite(static_cast<unsigned char>(*q)))
                ++q;
            return q > start ? q : nullptr;
        };
        const char* q = p;
        while (q < end && IsDigit(static_cast<unsigned char>(*q)))
            ++q;
        if ((q = blanks(q)) != nullptr) {
            const char* g = q;
            while (q < end && IsDigit(static_cast<unsigned char>(*q)))
                ++q;
            if (q > g && (q = blanks(q)) != nullptr &&
                (HasWord(q, end, "R") || HasWord(q, end, "obj")))
                return kElementReference;
        }
    }
    if (c == 'n' && HasWord(p, end, "null")) return kElementNull;
    {
        // [+-]digits[.digits] or [+-].digits
        const char* q = p;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        if (q < end && IsDigit(static_cast<unsigned char>(*q))) return kElementNumber;
        if (q + 1 < end && *q == '.' && IsDigit(static_cast<unsigned char>(q[1])))
            return kElementNumber;
    }
    if (c == '(' || c == '<') return kElementString;
    return kElementUnrecognised;
}

// The walk keeps a bracket depth that starts at 1 for the element's own opening bracket.
//  - Stream data: the word "stream" (after white space or ">") starts it, "endstream"
//    ends it. Inside it strings are not looked at (the bytes are binary), brackets still are.
//  - Literal strings are stepped over with balanced parentheses and backslash escapes, and
//    hexadecimal strings (only digits and white space up to ">") are stepped over, so that a
//    ">>" or ")" inside a string never closes anything.
//  - For a dictionary, "<<" and ">>" are taken as units, and a run of them directly after one
//    another is taken at once.
Pos CPDFSyntax::FindElementEnd(Pos limit) const {
    const Pos end = std::min<Pos>(limit, static_cast<Pos>(extent_));
    const char* t = text_;
    const bool dictionary = type_ == kElementDictionary;
    const CBracketWords& words = BracketWordsOf(brackets_);
    const char* opening = nestedCount_ ? words.opening : nullptr;
    const char* closing = words.closing;
    const char* otherClosing = words.otherClosing;
    // The words' lengths, measured once: the walk compares them at every byte it stops at.
    const size_t openingLength = opening ? std::strlen(opening) : 0;
    const size_t closingLength = closing ? std::strlen(closing) : 0;
    const size_t otherClosingLength = otherClosing ? std::strlen(otherClosing) : 0;
    auto wordAt = [&](const char* word, size_t n, Pos i) {
        if (n == 0 || t[i] != word[0] || static_cast<size_t>(end - i) < n) return false;
        return n == 1 || (t[i + 1] == word[1] && (n == 2 || std::memcmp(t + i, word, n) == 0));
    };
    auto pairAt = [&](Pos i, char c) { return i + 1 < end && t[i] == c && t[i + 1] == c; };

    // The bytes at which the walk has something to decide; every other byte is passed over.
    // Inside stream data only the brackets and the "e" of endstream count.
    // Outside stream data (bit 1): "stream", strings and the brackets; inside it (bit 2): the
    // "e" of endstream and the brackets.
    unsigned char stops[256] = {};
    for (const char* word : {opening, closing, otherClosing})
        if (word && *word) stops[static_cast<unsigned char>(word[0])] = 3;
    stops[static_cast<unsigned char>('s')] |= 1;
    stops[static_cast<unsigned char>('(')] |= 1;
    stops[static_cast<unsigned char>('<')] |= 1;
    stops[static_cast<unsigned char>('e')] |= 2;
    // Stream data of an element that only endstream closes: searched for its "e" alone.
    const bool onlyEndstream = !opening && !otherClosing && closing && closing[0] == 'e';

    int depth = 1;
    // A run of "<<" and ">>" directly after one another, taken at once.
    auto takePairs = [&](Pos& at) {
        while (depth > 0) {
            if (pairAt(at, '<')) {
                ++depth;
            } else if (pairAt(at, '>')) {
                --depth;
            } else {
                break;
            }
            at += 2;
        }
    };
    bool inStream = false;
    Pos i = (dictionary && pairAt(0, '<')) ? 2 : 1;
    while (t && i < end) {
        if (inStream && onlyEndstream) {
            const void* hit = std::memchr(t + i, 'e', static_cast<size_t>(end - i));
            if (!hit) break;
            i = static_cast<const char*>(hit) - t;
        } else {
            const unsigned char mask = inStream ? 2 : 1;
            auto stop = [&](Pos k) { return stops[static_cast<unsigned char>(t[k])]; };
            while (i + 4 <= end && !((stop(i) | stop(i + 1) | stop(i + 2) | stop(i + 3)) & mask))
                i += 4;
            while (i < end && !(stop(i) & mask))
                ++i;
            if (i >= end) break;
        }
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (!inStream) {
            if (c == 's' && HasWord(t + i, t + end, "stream") &&
                (IsWhite(static_cast<unsigned char>(t[i - 1])) || t[i - 1] == '>')) {
                inStream = true;
                i += 6;
                continue;
            }
            if (c == '(' && t[i - 1] != '\\') {
                Pos next = ScanLiteralString(t, i, end);
                if (next < 0) break;
                i = next;
                continue;
            }
            if (c == '<' && !(i + 1 < end && t[i + 1] == '<')) {
                Pos next = ScanHexString(t, i, end, nullptr, true);
                if (next > 0) {
                    i = next;
                    continue;
                }
            }
        } else if (c == 'e' && HasWord(t + i, t + end, "endstream")) {
            inStream = false; // the closing test below still sees "endstream" here
        }

        if (wordAt(opening, openingLength, i)) {
            ++depth;
            if (dictionary) {
                i += 2;
                takePairs(i);
                if (depth == 0) return i;
            } else {
                ++i;
            }
            continue;
        }
        if (wordAt(closing, closingLength, i) || wordAt(otherClosing, otherClosingLength, i)) {
            --depth;
            if (dictionary) {
                i += 2;
                if (nestedCount_) takePairs(i);
                if (depth == 0) return i;
                continue;
            }
            if (depth == 0) return i;
            ++i;
            continue;
        }
        ++i;
    }
    RaiseStatus("Unclosed element", status::kFormat);
}

bool CPDFSyntax::MatchRegex(CRegPattern* pattern, Pos position) const {
    if (!pattern || !pattern->IsCompiled() || !text_ || position < 0 ||
        static_cast<uint64_t>(position) > length_)
        return false;
    return ContainFaultValue(
        "CPDFSyntax::MatchRegex trap",
        [&] { return pattern->Match(text_ + position, length_ - static_cast<size_t>(position)); },
        kLogDebug);
}

Pos CPDFSyntax::NextElement(Pos position) const {
    const Pos length = static_cast<Pos>(length_);
    Pos p = SkipWhite(position, length, +1);
    if (p < 0 || p >= length - 1 || text_[p] == ']') return -1;
    if (GetElementType(p) == kElementUnrecognised)
        RaiseStatus("Incorrect object type", status::kFormat);
    return p;
}

int CPDFSyntax::ReadInteger(Pos position) const {
    if (position < 0 || static_cast<uint64_t>(position) >= length_) return 0;
    size_t n = 0;
    const char* p = text_ + position;
    const size_t room = length_ - static_cast<size_t>(position);
    while (n < room && (IsDigit(static_cast<unsigned char>(p[n])) || p[n] == ',' || p[n] == '-'))
        ++n;
    return DecimalValue(p, n);
}

std::string CPDFSyntax::ReadLetters(Pos position) const {
    Pos start = position + 1;
    if (position < 0 || static_cast<uint64_t>(start) >= length_) return std::string();
    Pos end = start;
    while (static_cast<uint64_t>(end) < length_) {
        unsigned char c = static_cast<unsigned char>(text_[end]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ',')) break;
        ++end;
    }
    return std::string(text_ + start, static_cast<size_t>(end - start));
}

Pos CPDFSyntax::KeyPos(const char* key, size_t* matchLength) const {
    if (!key || !*key || !text_ || length_ == 0) return -1;
    CSearchPattern& pattern = CachedPattern(key);
    if (!pattern.Valid()) return -1;
    const int first = pattern.First();
    const Pos length = static_cast<Pos>(length_);
    const char* t = text_;

    // A match at p that is a whole name: it does not continue a name before it, and a match
    // that ends in a regular byte is followed by a non-regular one.
    auto wholeAt = [&](Pos p, size_t* len) {
        if (first >= 0 && static_cast<unsigned char>(t[p]) != first) return false;
        size_t matched = 0;
        if (!pattern.MatchAt(t + p, static_cast<size_t>(length - p), &matched)) return false;
        const Pos n = static_cast<Pos>(matched);
        unsigned char head = static_cast<unsigned char>(t[p]);
        if (IsKeyByte(head) && p > 0 && IsKeyByte(static_cast<unsigned char>(t[p - 1])))
            return false;
        if (n > 0 && IsKeyByte(static_cast<unsigned char>(t[p + n - 1])) && p + n < length &&
            IsKeyByte(static_cast<unsigned char>(t[p + n])))
            return false;
        *len = static_cast<size_t>(n);
        return true;
    };

    size_t len = 0;
    if (!(length >= 2 && t[0] == '<' && t[1] == '<')) {
        // Not a dictionary: the first whole match anywhere.
        for (Pos p = 0; p < length; ++p) {
            if (first >= 0) {
                const void* hit = std::memchr(t + p, first, static_cast<size_t>(length - p));
                if (!hit) return -1;
                p = static_cast<const char*>(hit) - t;
            }
            if (wholeAt(p, &len)) {
                if (matchLength) *matchLength = len;
                return p;
            }
        }
        return -1;
    }

    // A dictionary (or several appended ones): the first match at the dictionary's own level,
    // else the first one inside a nested value. Strings are stepped over.
    if (first >= 0) {
        // The walk below takes only positions where the key stands as a whole name: a key that
        // stands so nowhere in the window (most keys asked for are absent) is not walked for.
        bool anywhere = false;
        for (Pos p = 0; p < length && !anywhere; ++p) {
            const void* hit = std::memchr(t + p, first, static_cast<size_t>(length - p));
            if (!hit) break;
            p = static_cast<const char*>(hit) - t;
            anywhere = wholeAt(p, &len);
        }
        if (!anywhere) return -1;
    }
    Pos nested = -1;
    size_t nestedLength = 0;
    int dictDepth = 0;
    int arrayDepth = 0;
    // Only brackets, strings and the key's first byte (when it is known) decide anything.
    const bool* stops = pattern.KeyStops();
    for (Pos p = 0; p < length;) {
        if (first >= 0) {
            auto stop = [&](Pos k) { return stops[static_cast<unsigned char>(t[k])]; };
            while (p + 4 <= length && !(stop(p) | stop(p + 1) | stop(p + 2) | stop(p + 3)))
                p += 4;
            while (p < length && !stop(p))
                ++p;
            if (p >= length) break;
        }
        const char c = t[p];
        if (c == '(') {
            Pos next = ScanLiteralString(t, p, length);
            if (next < 0) break;
            p = next;
            continue;
        }
        if (c == '<' || c == '>') {
            if (p + 1 < length && t[p + 1] == c) {
                dictDepth += c == '<' ? 1 : -1;
                if (dictDepth < 0) dictDepth = 0;
                p += 2;
                continue;
            }
            if (c == '<') {
                Pos next = ScanHexString(t, p, length, nullptr, true);
                if (next > 0) {
                    p = next;
                    continue;
                }
            }
        } else if (c == '[') {
            ++arrayDepth;
        } else if (c == ']') {
            if (arrayDepth > 0) --arrayDepth;
        } else if (wholeAt(p, &len)) {
            if (dictDepth <= 1 && arrayDepth == 0) {
                if (matchLength) *matchLength = len;
                return p;
            }
            if (nested < 0) {
                nested = p;
                nestedLength = len;
            }
        }
        ++p;
    }
    if (nested >= 0 && matchLength) *matchLength = nestedLength;
    return nested;
}

Pos CPDFSyntax::ValuePos(const char* key) const {
    size_t len = 0;
    Pos p = KeyPos(key, &len);
    if (p < 0) return -1;
    return SkipWhite(p + static_cast<Pos>(len), static_cast<Pos>(length_), +1);
}

bool CPDFSyntax::IsKeyValue(const char* key, const char* value) const {
    if (!value) return false;
    Pos p = ValuePos(key);
    if (p < 0) return false;
    CSearchPattern& pattern = CachedPattern(value);
    size_t matched = 0;
    return pattern.Valid() &&
           pattern.MatchAt(text_ + p, length_ - static_cast<size_t>(p), &matched);
}

int DecimalValue(const char* text, size_t length) {
    if (!text) return 0;
    size_t i = 0;
    bool negative = false;
    if (i < length && text[i] == '-') {
        negative = true;
        ++i;
    }
    long long value = 0;
    for (; i < length && IsDigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string DecodeHexDigits(const char* begin, const char* end) {
    std::string bytes;
    int high = -1;
    for (const char* p = begin; p < end; ++p) {
        const int v = HexDigitValue(static_cast<unsigned char>(*p));
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) bytes.push_back(static_cast<char>(high * 16));
    return bytes;
}

} // namespace PDFParser
