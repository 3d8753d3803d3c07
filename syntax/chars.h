// The classes of bytes in PDF text: white space, delimiters, regular bytes and digits. Every
// reader of the syntax layer and above asks these, so that a byte means the same to all of them.
#pragma once

namespace PDFParser {

// The class of every byte, looked up by the tests below (the readers ask them for nearly every
// byte they pass over).
struct CByteClasses {
    enum : unsigned char { kWhite = 1, kDelimiter = 2 };
    unsigned char of[256] = {};
    constexpr CByteClasses() {
        for (unsigned char c : {0, 9, 10, 12, 13, 32})
            of[c] = kWhite | kDelimiter;
        for (unsigned char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'})
            of[c] = kDelimiter;
    }
};
inline constexpr CByteClasses kByteClasses;

// The six PDF white-space bytes: 0, 9, 10, 12, 13, 32.
constexpr bool IsWhite(unsigned char c) {
    return (kByteClasses.of[c] & CByteClasses::kWhite) != 0;
}

// White space or one of the delimiters % ( ) / < > [ ] { }.
constexpr bool IsDelimiter(unsigned char c) {
    return (kByteClasses.of[c] & CByteClasses::kDelimiter) != 0;
}

// A byte that continues a name, number or keyword: neither white space nor a delimiter.
constexpr bool IsRegular(unsigned char c) {
    return !IsDelimiter(c);
}

constexpr bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

constexpr bool IsOctalDigit(unsigned char c) {
    return c >= '0' && c <= '7';
}

constexpr bool IsHexDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit (either case), -1 for any other byte.
constexpr int HexDigitValue(unsigned char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace PDFParser
