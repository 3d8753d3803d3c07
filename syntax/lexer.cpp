#include "syntax/lexer.h"

#include <climits>
#include <cstring>

namespace PDFParser {

namespace {

unsigned char ByteAt(const char* text, Pos p, Pos end) {
    return p >= 0 && p < end ? static_cast<unsigned char>(text[p]) : 0;
}

// The bytes at which the walk over a container has something to decide.
struct CContainerStops {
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
    long depth = 0;
    while (p < end) {
        while (p < end && !kContainerStops.stop[static_cast<unsigned char>(text[p])])
            ++p;
        if (p >= end) break;
        const unsigned char c = static_cast<unsigned char>(text[p]);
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
            if (ByteAt(text, p + 1, end) == '<') {
                ++depth;
                p += 2;
                continue;
            }
            p = ScanHexString(text, p, end);
            if (p < 0) return end;
            continue;
        }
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

Pos SkipBlanks(const char* text, Pos p, Pos end) {
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (c == '%') {
            p = SkipComment(text, p, end);
        } else if (IsWhite(c)) {
            ++p;
        } else {
            break;
        }
    }
    return p;
}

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
                if (p < end && text[p] == '\n') ++p;
                break;
            case '\n':
                break;
            default:
                if (IsOctalDigit(c)) {
                    int value = c - '0';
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
            if (--depth == 0) return p;
        } else if (c == '\r' && lineEnds == LineEnds::kAsLineFeed) {
            if (p < end && text[p] == '\n') ++p;
            c = '\n';
        }
        put(c);
    }
    return -1;
}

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

Pos ScanHexString(const char* text, Pos p, Pos end, std::string* bytes, bool strict) {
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
        while (after < end && IsRegular(text[after]))
            ++after;
        break;
    default:
        while (after < end && IsRegular(text[after]))
            ++after;
        break;
    }
    if (after < 0) return end;
    return after > p ? after : p + 1;
}

Pos WholeEntriesEnd(const char* text, Pos end) {
    if (end < 2 || text[0] != '<' || text[1] != '<') return -1;
    auto keywordAt = [&](Pos p, const char* word) {
        const Pos n = static_cast<Pos>(std::strlen(word));
        return end - p > n && std::memcmp(text + p, word, static_cast<size_t>(n)) == 0 &&
               !IsRegular(text[p + n]);
    };
    Pos whole = -1;
    Pos p = SkipBlanks(text, 2, end);
    while (p < end && text[p] == '/') {
        const Pos value = SkipBlanks(text, SkipToken(text, p, end), end);
        if (value >= end || text[value] == '>') break;
        int number = 0, generation = 0;
        Pos valueEnd = 0;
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
    if (!IsDigit(ByteAt(text, p, end)) || !ScanInteger(text, p, end, &num, &q)) return false;
    if (!IsWhite(ByteAt(text, q, end))) return false;
    q = SkipBlanks(text, q, end);
    if (!IsDigit(ByteAt(text, q, end)) || !ScanInteger(text, q, end, &gen, &q)) return false;
    if (!IsWhite(ByteAt(text, q, end))) return false;
    q = SkipBlanks(text, q, end);
    if (ByteAt(text, q, end) != 'R' || IsRegular(ByteAt(text, q + 1, end))) return false;
    if (num > INT_MAX || gen > 65535) return false;
    *number = static_cast<int>(num);
    *generation = static_cast<int>(gen);
    if (after) *after = q + 1;
    return true;
}

Pos OwnValuePos(const CPDFSyntax& dictionary, const char* key) {
    const char* text = dictionary.Text();
    const Pos end = static_cast<Pos>(dictionary.GetLength());
    if (!key || end < 2 || text[0] != '<' || text[1] != '<') return -1;
    const size_t keyLength = std::strlen(key);
    Pos p = 2;
    while (true) {
        p = SkipBlanks(text, p, end);
        if (p >= end || (text[p] == '>' && ByteAt(text, p + 1, end) == '>')) return -1;
        if (text[p] != '/') {
            p = SkipToken(text, p, end); // damage: a value without its key
            continue;
        }
        const Pos nameEnd = SkipToken(text, p, end);
        const bool same = static_cast<size_t>(nameEnd - p - 1) == keyLength &&
                          std::memcmp(text + p + 1, key, keyLength) == 0;
        const Pos value = SkipBlanks(text, nameEnd, end);
        if (value >= end) return -1;
        if (same) return value;
        p = SkipToken(text, value, end);
    }
}

bool ValueIsName(const CPDFSyntax& element, Pos value, const char* name) {
    if (value < 0 || !name) return false;
    const size_t n = std::strlen(name);
    if (static_cast<size_t>(value) + n > element.GetLength() ||
        std::memcmp(element.Text() + value, name, n) != 0)
        return false;
    const unsigned char after = element.At(value + static_cast<Pos>(n));
    return after == 0 || IsDelimiter(after);
}

} // namespace PDFParser
