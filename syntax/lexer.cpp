/*
 * Steps over PDF tokens, decodes strings and numbers, and finds a key's value in a dictionary.
 * SkipToken picks a scanner by the token's first byte; arrays and dictionaries go to a walk that
 * hands strings and comments back to their own scanners, so brackets inside them do not count as
 * nesting. The string scanners report an unclosed string as -1, which SkipToken and the container
 * walk turn into end. OwnValuePos steps from entry to entry with SkipToken and keeps the positions
 * it passes in per-thread slots, resuming there for the next key. The slots hold offsets, not
 * text, so code that changes the bytes in place must call ForgetOwnEntries.
 */
#include "syntax/lexer.h"

#include <climits>
#include <cstring>

namespace PDFParser {

namespace {

// Lets the scanners look ahead without a bounds test of their own: outside the view the answer is
// 0, which matches none of the characters they compare it with.
unsigned char ByteAt(const char* text, Pos p, Pos end) {
    return p >= 0 && p < end ? static_cast<unsigned char>(text[p]) : 0;
}

// The bytes at which the walk over a container has something to decide.
struct CContainerStops {
    // Strings and comments are stops as well as the brackets, because a bracket inside them must
    // not change the depth.
    bool stop[256] = {};
    constexpr CContainerStops() {
        for (unsigned char c : {'(', '%', '<', '>', '[', ']'})
            stop[c] = true;
    }
};
constexpr CContainerStops kContainerStops;

// Past the array or dictionary that opens at p, with everything nested in it; end when it
// does not close.
Pos SkipContainer(const char* text, Pos p, Pos end) {
    // One counter serves both kinds of container, so a "]" or a ">>" closes the innermost level
    // whichever way it was opened. In "<</A[1]>>x" the depth goes 1, 2, 1, 0 and the result is 9,
    // the position of the "x".
    long depth = 0;
    auto stop = [text](Pos k) { return kContainerStops.stop[static_cast<unsigned char>(text[k])]; };
    while (p < end) {
        // Tests four bytes with one branch, hence "|" and not "||". The p + 4 <= end bound keeps
        // the reads inside the view; the loop below finds the stop within the group or walks the
        // last few bytes.
        while (p + 4 <= end && !(stop(p) | stop(p + 1) | stop(p + 2) | stop(p + 3)))
            p += 4;
        while (p < end && !stop(p))
            ++p;
        if (p >= end) break;
        const unsigned char c = static_cast<unsigned char>(text[p]);
        // An unclosed string swallows the rest of the view, so no closing bracket can be found
        // after it.
        if (c == '(') {
            p = ScanLiteralString(text, p, end);
            if (p < 0) return end;
            continue;
        }
        if (c == '%') {
            p = SkipComment(text, p, end);
            continue;
        }
        if (c == '<') {
            // Both bytes are consumed at once; otherwise the second "<" would be taken for the
            // start of a hexadecimal string.
            if (ByteAt(text, p + 1, end) == '<') {
                ++depth;
                p += 2;
                continue;
            }
            p = ScanHexString(text, p, end);
            if (p < 0) return end;
            continue;
        }
        // A lone ">" closes nothing and is passed over as an ordinary byte at the bottom of the
        // loop.
        if (c == '>' && ByteAt(text, p + 1, end) == '>') {
            p += 2;
            if (--depth <= 0) return p;
            continue;
        }
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth <= 0) return p + 1;
        }
        ++p;
    }
    return end;
}

} // namespace

Pos SkipComment(const char* text, Pos p, Pos end) {
    while (p < end && text[p] != '\r' && text[p] != '\n')
        ++p;
    return p;
}

// The walk is the same with or without a body, so measuring and decoding give the same end
// position. For "(a(b)\)c)" the body is "a(b))c" and the result is 9: the inner pair moves the
// depth to 2 and back, while the escaped parenthesis is taken with its backslash and is not
// counted.
Pos ScanLiteralString(const char* text, Pos p, Pos end, std::string* body, LineEnds lineEnds) {
    auto put = [body](unsigned char c) {
        if (body) body->push_back(static_cast<char>(c));
    };
    int depth = 1;
    ++p;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(text[p++]);
        if (c == '\\') {
            if (p >= end) return -1;
            c = static_cast<unsigned char>(text[p++]);
            switch (c) {
            case 'n':
                put('\n');
                break;
            case 'r':
                put('\r');
                break;
            case 't':
                put('\t');
                break;
            case 'b':
                put('\b');
                break;
            case 'f':
                put('\f');
                break;
            case '\r': // a line continuation
                // CR LF is one line end; without this the LF would land in the body.
                if (p < end && text[p] == '\n') ++p;
                break;
            case '\n':
                break;
            default:
                if (IsOctalDigit(c)) {
                    int value = c - '0';
                    // Takes at most two more digits, stopping early at any other byte. Three
                    // digits can exceed a byte, and the mask then drops the high bit: \501 is 321,
                    // stored as 65.
                    for (int k = 0; k < 2 && p < end && IsOctalDigit(text[p]); ++k)
                        value = value * 8 + (text[p++] - '0');
                    put(static_cast<unsigned char>(value & 0xFF));
                } else {
                    put(c); // \( \) \\ and unknown escapes
                }
                break;
            }
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // The outermost ")" returns before put, so the enclosing parentheses are not part of
            // the body.
            if (--depth == 0) return p;
        } else if (c == '\r' && lineEnds == LineEnds::kAsLineFeed) {
            if (p < end && text[p] == '\n') ++p;
            c = '\n';
        }
        put(c);
    }
    return -1;
}

// Escapes parentheses even when balanced, so the text reads back the same without any pairing
// check. Escaping CR matters too: a raw one would be read as LF under kAsLineFeed. The enclosing
// parentheses are left to the caller.
std::string EscapeLiteral(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8 + 2);
    for (char ch : bytes) {
        switch (ch) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '(':
        case ')':
        case '\\':
            out.push_back('\\');
            out.push_back(ch);
            break;
        default:
            out.push_back(ch);
        }
    }
    return out;
}

namespace {

// The bytes a strict hexadecimal string may hold: digits of either case and white space.
struct CHexBytes {
    bool allowed[256] = {};
    constexpr CHexBytes() {
        for (int c = 0; c < 256; ++c)
            allowed[c] = HexDigitValue(static_cast<unsigned char>(c)) >= 0 ||
                         IsWhite(static_cast<unsigned char>(c));
    }
};
constexpr CHexBytes kHexBytes;

} // namespace

Pos ScanHexString(const char* text, Pos p, Pos end, std::string* bytes, bool strict) {
    if (!bytes) {
        // Only stepped over: the string ends at the first ">".
        if (p + 1 >= end) return -1;
        const void* close = std::memchr(text + p + 1, '>', static_cast<size_t>(end - p - 1));
        if (!close) return -1;
        const Pos last = static_cast<const char*>(close) - text;
        if (strict) {
            for (Pos k = p + 1; k < last; ++k)
                if (!kHexBytes.allowed[static_cast<unsigned char>(text[k])]) return -1;
        }
        return last + 1;
    }
    // The first digit of a pair waits here, -1 meaning none is waiting. "<4 1 5>" gives the bytes
    // 0x41 and 0x50, the last digit being paired with 0 at the ">". Bytes already appended stay
    // there if the scan then fails.
    int high = -1;
    for (++p; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (c == '>') {
            if (bytes && high >= 0) bytes->push_back(static_cast<char>(high << 4));
            return p + 1;
        }
        const int v = HexDigitValue(c);
        if (v < 0) {
            if (strict && !IsWhite(c)) return -1;
            continue; // white space (and stray bytes) between the digits
        }
        if (high < 0) {
            high = v;
        } else {
            if (bytes) bytes->push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    return -1;
}

Pos SkipToken(const char* text, Pos p, Pos end) {
    if (p >= end) return end;
    const unsigned char c = static_cast<unsigned char>(text[p]);
    Pos after = p;
    switch (c) {
    case '(':
        after = ScanLiteralString(text, p, end);
        break;
    case '[':
        after = SkipContainer(text, p, end);
        break;
    case '<':
        after = ByteAt(text, p + 1, end) == '<' ? SkipContainer(text, p, end)
                                                : ScanHexString(text, p, end);
        break;
    case '%':
        after = SkipComment(text, p, end);
        break;
    case '/':
        after = p + 1;
        // Starts after the slash, which is itself a delimiter, so that "/A/B" yields "/A" alone.
        while (after < end && IsRegular(text[after]))
            ++after;
        break;
    default:
        while (after < end && IsRegular(text[after]))
            ++after;
        break;
    }
    if (after < 0) return end;
    // A stray ")" or "]" leaves after at p; stepping one byte anyway guarantees progress to the
    // loops that call this.
    return after > p ? after : p + 1;
}

Pos WholeEntriesEnd(const char* text, Pos end) {
    if (end < 2 || text[0] != '<' || text[1] != '<') return -1;
    auto keywordAt = [&](Pos p, const char* word) {
        const Pos n = static_cast<Pos>(std::strlen(word));
        // Asks for a byte after the word, so a keyword that touches the cut is not recognised: it
        // might be the start of a longer one.
        return end - p > n && std::memcmp(text + p, word, static_cast<size_t>(n)) == 0 &&
               !IsRegular(text[p + n]);
    };
    // Moves forward only once the text after a value has been seen. In "<</A 1/B 23" the "/B"
    // confirms the first entry and sets 6; "23" reaches the end, may have lost digits, and is not
    // counted.
    Pos whole = -1;
    Pos p = SkipBlanks(text, 2, end);
    while (p < end && text[p] == '/') {
        const Pos value = SkipBlanks(text, SkipToken(text, p, end), end);
        if (value >= end || text[value] == '>') break;
        int number = 0, generation = 0;
        Pos valueEnd = 0;
        // A reference is tried first, since SkipToken would stop after its first number and the
        // next part would not look like a key.
        if (!ScanReference(text, value, end, &number, &generation, &valueEnd))
            valueEnd = SkipToken(text, value, end);
        if (valueEnd >= end) break;
        const Pos next = SkipBlanks(text, valueEnd, end);
        if (next >= end) break;
        if (text[next] != '/') {
            if (keywordAt(next, "endobj") || keywordAt(next, "stream")) whole = valueEnd;
            break;
        }
        whole = valueEnd;
        p = next;
    }
    return whole;
}

bool ScanInteger(const char* text, Pos p, Pos end, int64_t* value, Pos* after) {
    if (p < 0 || p >= end) return false;
    bool negative = false;
    if (text[p] == '-' || text[p] == '+') negative = text[p++] == '-';
    if (!IsDigit(ByteAt(text, p, end))) return false;
    int64_t v = 0;
    while (p < end && IsDigit(text[p])) {
        // Tested before the multiplication, so that v * 10 plus any digit cannot overflow the
        // signed type. On failure neither output is written.
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (text[p++] - '0');
    }
    *value = negative ? -v : v;
    if (after) *after = p;
    return true;
}

bool ScanReference(const char* text, Pos p, Pos end, int* number, int* generation, Pos* after) {
    int64_t num = 0, gen = 0;
    Pos q = 0;
    // The digit test rejects a sign, which ScanInteger alone would accept.
    if (!IsDigit(ByteAt(text, p, end)) || !ScanInteger(text, p, end, &num, &q)) return false;
    if (!IsWhite(ByteAt(text, q, end))) return false;
    q = SkipBlanks(text, q, end);
    if (!IsDigit(ByteAt(text, q, end)) || !ScanInteger(text, q, end, &gen, &q)) return false;
    if (!IsWhite(ByteAt(text, q, end))) return false;
    q = SkipBlanks(text, q, end);
    // The byte after "R" must not continue the word, so "1 0 RG" is no reference.
    if (ByteAt(text, q, end) != 'R' || IsRegular(ByteAt(text, q + 1, end))) return false;
    // Checked before the casts, which would otherwise narrow the values silently.
    if (num > INT_MAX || gen > 65535) return false;
    *number = static_cast<int>(num);
    *generation = static_cast<int>(gen);
    if (after) *after = q + 1;
    return true;
}

namespace {

// The own entries of the dictionaries read last, learnt as OwnValuePos walks them: a page or an
// annotation is asked for a dozen keys, and each walk would step over the same values again.
// An entry holds the key's name token and the value's position; a walk stopped at a match
// resumes where it stopped. A dictionary is known by its address and its window serial (a new
// window, or a new object at the same address, has a new serial). Per thread, and trivially
// destructible (nothing runs at thread exit).
struct COwnEntry {
    // Offsets into the dictionary's text in 32 bits; OwnValuePos does not record windows too long
    // for them.
    uint32_t name; // the "/"
    uint32_t nameEnd;
    uint32_t value;
};

struct COwnEntries {
    static constexpr size_t kEntries = 48;
    // Only compared, not dereferenced, so it may outlive the element. Null marks a free slot.
    const CPDFSyntax* owner;
    uint32_t serial;
    const char* text;
    Pos length;
    // Stays just after the last recorded entry, even when a walk has gone further.
    Pos resume;     // where the walk goes on
    bool ended;     // the walk reached the dictionary's end
    uint32_t count; // entries learnt (at most kEntries; the walk goes on past them unrecorded)
    COwnEntry entries[kEntries];
};

struct COwnEntriesCache {
    static constexpr size_t kSlots = 4;
    COwnEntries slots[kSlots];
    // The slot to overwrite next, in rotation, regardless of which was used last.
    size_t next;
};

thread_local COwnEntriesCache ownEntries;

// One step of the walk from p: the next entry, or the end (false). *p moves past the entry.
bool NextOwnEntry(const char* text, Pos end, Pos* p, Pos* name, Pos* nameEnd, Pos* value) {
    Pos q = *p;
    while (true) {
        q = SkipBlanks(text, q, end);
        if (q >= end || (text[q] == '>' && ByteAt(text, q + 1, end) == '>')) return false;
        if (text[q] != '/') {
            // References pass here as well: for "/A 5 0 R" the entry ends after "5", and the next
            // call drops "0" and "R" as tokens that are not keys.
            q = SkipToken(text, q, end); // damage: a value without its key
            continue;
        }
        *name = q;
        *nameEnd = SkipToken(text, q, end);
        *value = SkipBlanks(text, *nameEnd, end);
        if (*value >= end) return false;
        *p = SkipToken(text, *value, end);
        return true;
    }
}

bool SameName(const char* text, Pos name, Pos nameEnd, const char* key, size_t keyLength) {
    // The name's length counts its slash, the key's does not. Bytes are compared as written, so a
    // name spelled with # escapes does not match its plain form.
    return static_cast<size_t>(nameEnd - name - 1) == keyLength &&
           std::memcmp(text + name + 1, key, keyLength) == 0;
}

} // namespace

void ForgetOwnEntries() {
    // Clearing the owner is enough for a slot not to match again. Only the calling thread's slots
    // are reached.
    for (COwnEntries& slot : ownEntries.slots)
        slot.owner = nullptr;
}

Pos OwnValuePos(const CPDFSyntax& dictionary, const char* key) {
    const char* text = dictionary.Text();
    const Pos end = static_cast<Pos>(dictionary.GetLength());
    if (!key || end < 2 || text[0] != '<' || text[1] != '<') return -1;
    const size_t keyLength = std::strlen(key);
    Pos name = 0, nameEnd = 0, value = 0;
    if (end > static_cast<Pos>(UINT32_MAX)) { // positions do not fit an entry: walk only
        for (Pos p = 2; NextOwnEntry(text, end, &p, &name, &nameEnd, &value);)
            if (SameName(text, name, nameEnd, key, keyLength)) return value;
        return -1;
    }

    COwnEntriesCache& cache = ownEntries;
    COwnEntries* slot = nullptr;
    for (COwnEntries& s : cache.slots) {
        if (s.owner == &dictionary && s.serial == dictionary.WindowSerial() && s.text == text &&
            s.length == end) {
            slot = &s;
            break;
        }
    }
    if (slot) {
        // Entries are searched in the order they stand in the text, so for a repeated key the
        // first one wins, as it does in a fresh walk.
        for (uint32_t i = 0; i < slot->count; ++i) {
            const COwnEntry& e = slot->entries[i];
            if (SameName(text, e.name, e.nameEnd, key, keyLength)) return e.value;
        }
        // The whole dictionary is recorded, so an absent key is answered without walking.
        if (slot->ended) return -1;
    } else {
        slot = &cache.slots[cache.next];
        cache.next = (cache.next + 1) % COwnEntriesCache::kSlots;
        slot->owner = &dictionary;
        slot->serial = dictionary.WindowSerial();
        slot->text = text;
        slot->length = end;
        slot->resume = 2;
        slot->ended = false;
        slot->count = 0;
    }
    // Past the entries learnt: every entry walked is compared, and learnt while there is room.
    Pos p = slot->resume;
    while (NextOwnEntry(text, end, &p, &name, &nameEnd, &value)) {
        // Recorded before the comparison, so that a matching entry is remembered too and resume
        // lies beyond it. With 50 entries the first 48 are kept, and the last two are walked again
        // whenever the recorded ones do not answer.
        if (slot->count < COwnEntries::kEntries) {
            slot->entries[slot->count++] = {static_cast<uint32_t>(name),
                                            static_cast<uint32_t>(nameEnd),
                                            static_cast<uint32_t>(value)};
            slot->resume = p;
        }
        if (SameName(text, name, nameEnd, key, keyLength)) return value;
    }
    // A full table may have left entries unrecorded; marking it ended would make later calls
    // report those keys as absent.
    if (slot->count < COwnEntries::kEntries) slot->ended = true;
    return -1;
}

bool ValueIsName(const CPDFSyntax& element, Pos value, const char* name) {
    // Accepts the -1 of OwnValuePos, so its result can be passed straight in.
    if (value < 0 || !name) return false;
    const size_t n = std::strlen(name);
    if (static_cast<size_t>(value) + n > element.GetLength() ||
        std::memcmp(element.Text() + value, name, n) != 0)
        return false;
    // The name must stop here: "/Page" does not match a value of "/Pages".
    const unsigned char after = element.At(value + static_cast<Pos>(n));
    return after == 0 || IsDelimiter(after);
}

} // namespace PDFParser
