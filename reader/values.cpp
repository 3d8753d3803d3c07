#include "reader/values.h"

#include <climits>
#include <cstring>

namespace PDFParser {

namespace {

bool IsRegular(unsigned char c) {
    return !CPDFSyntax::IsDelimiter(c);
}

// Past the literal string that opens at the position: balanced parentheses, escapes.
Pos SkipLiteral(const CPDFSyntax& e, Pos p, Pos end) {
    int depth = 0;
    for (; p < end; ++p) {
        unsigned char c = e.At(p);
        if (c == '\\') {
            ++p;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return p + 1;
        }
    }
    return end;
}

Pos SkipHexString(const CPDFSyntax& e, Pos p, Pos end) {
    for (++p; p < end; ++p)
        if (e.At(p) == '>') return p + 1;
    return end;
}

Pos SkipComment(const CPDFSyntax& e, Pos p, Pos end) {
    for (; p < end; ++p)
        if (e.At(p) == '\r' || e.At(p) == '\n') return p + 1;
    return end;
}

// Past the array or dictionary that opens at the position, with everything nested in it.
Pos SkipBracketed(const CPDFSyntax& e, Pos p, Pos end) {
    long depth = 0;
    while (p < end) {
        unsigned char c = e.At(p);
        if (c == '(') {
            p = SkipLiteral(e, p, end);
            continue;
        }
        if (c == '%') {
            p = SkipComment(e, p, end);
            continue;
        }
        if (c == '<') {
            if (e.At(p + 1) == '<' && p + 1 < end) {
                ++depth;
                p += 2;
                continue;
            }
            p = SkipHexString(e, p, end);
            continue;
        }
        if (c == '>' && e.At(p + 1) == '>' && p + 1 < end) {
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

Pos SkipElement(const CPDFSyntax& element, Pos position) {
    const Pos end = static_cast<Pos>(element.GetLength());
    if (position < 0) return 0;
    if (position >= end) return end;
    unsigned char c = element.At(position);
    Pos p = position;
    switch (c) {
    case '(':
        p = SkipLiteral(element, position, end);
        break;
    case '[':
        p = SkipBracketed(element, position, end);
        break;
    case '<':
        p = element.At(position + 1) == '<' ? SkipBracketed(element, position, end)
                                            : SkipHexString(element, position, end);
        break;
    case '%':
        p = SkipComment(element, position, end);
        break;
    case '/':
        p = position + 1;
        while (p < end && IsRegular(element.At(p)))
            ++p;
        break;
    default:
        while (p < end && IsRegular(element.At(p)))
            ++p;
        break;
    }
    return p > position ? p : position + 1;
}

Pos OwnValuePos(const CPDFSyntax& dictionary, const char* key) {
    const Pos end = static_cast<Pos>(dictionary.GetLength());
    if (!key || dictionary.At(0) != '<' || dictionary.At(1) != '<') return -1;
    const size_t keyLength = std::strlen(key);
    Pos p = 2;
    while (p < end) {
        p = dictionary.SkipWhite(p, end, +1);
        if (p < 0) return -1;
        unsigned char c = dictionary.At(p);
        if (c == '>' && dictionary.At(p + 1) == '>') return -1;
        if (c != '/') {
            p = SkipElement(dictionary, p); // damage: a value without its key
            continue;
        }
        Pos nameEnd = SkipElement(dictionary, p);
        bool same = static_cast<size_t>(nameEnd - p - 1) == keyLength &&
                    std::memcmp(dictionary.Text() + p + 1, key, keyLength) == 0;
        Pos value = dictionary.SkipWhite(nameEnd, end, +1);
        if (same) return value;
        if (value < 0) return -1;
        p = SkipElement(dictionary, value);
    }
    return -1;
}

std::string WindowText(const CPDFSyntax& element, Pos position, Pos end) {
    const Pos length = static_cast<Pos>(element.GetLength());
    if (position < 0) position = 0;
    if (end > length) end = length;
    if (end <= position) return std::string();
    return std::string(element.Text() + position, static_cast<size_t>(end - position));
}

bool ParseDecimal(const char* text, size_t length, int* value) {
    long long result = 0;
    size_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        result = result * 10 + (text[i] - '0');
        if (result > INT_MAX) return false;
    }
    if (i == 0) return false;
    *value = static_cast<int>(result);
    return true;
}

} // namespace PDFParser
