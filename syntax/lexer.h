// The tokenizer of the reading side: steps over, and where asked decodes, the tokens of PDF text
// in a bounded view [text, text + end). Positions are offsets from text; nothing here reads at
// or past end. The overloads over an element read its window.
#pragma once

#include <cstdint>
#include <string>

#include "syntax/chars.h"
#include "syntax/syntax.h"

namespace PDFParser {

// For a comment that opens at p ("%"): the position of the line-end byte that ends it, or end.
Pos SkipComment(const char* text, Pos p, Pos end);

// The first position at or after p that is neither white space nor inside a comment; end when
// there is none. (Inline: the tokenizers call it between every two tokens.)
inline Pos SkipBlanks(const char* text, Pos p, Pos end) {
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (IsWhite(c)) {
            ++p;
        } else if (c == '%') {
            p = SkipComment(text, p, end);
        } else {
            break;
        }
    }
    return p;
}

// How a literal string's unescaped line ends are decoded.
enum class LineEnds {
    kAsWritten,  // bytes as they stand
    kAsLineFeed, // CR, LF and CR LF each read as one line feed
};

// The literal string that opens at p ("(" there): the position after its closing ")", or -1
// when it does not close before end. With body, the decoded bytes are appended: escapes
// resolved (\n \r \t \b \f \( \) \\, one to three octal digits, a backslash before a line end
// joins the lines, a backslash before any other byte stands for that byte), balanced
// parentheses kept. A string cut by end leaves what was decoded up to the cut.
Pos ScanLiteralString(const char* text, Pos p, Pos end, std::string* body = nullptr,
                      LineEnds lineEnds = LineEnds::kAsWritten);

// Bytes written again as the body of a literal string: \b \t \n \f \r ( ) and the backslash
// escaped, every other byte as it is.
std::string EscapeLiteral(const std::string& bytes);

// The hexadecimal string that opens at p ("<" there, not "<<"): the position after its ">", or
// -1 when it does not close before end. Bytes between the digits are passed over, or, when
// strict, any byte that is neither a digit nor white space gives -1. With bytes, the decoded
// bytes are appended (an odd last digit counts as if followed by 0).
Pos ScanHexString(const char* text, Pos p, Pos end, std::string* bytes = nullptr,
                  bool strict = false);

// The position just after the token at p: a literal or hexadecimal string, an array or
// dictionary with everything nested in it, a comment, a name, or a run of regular bytes (a
// number, a keyword, one part of a reference). At least p + 1, at most end.
Pos SkipToken(const char* text, Pos p, Pos end);

// A decimal integer with an optional sign at p; false when there is none or it does not fit
// 64 bits. *after is the position after its last digit.
bool ScanInteger(const char* text, Pos p, Pos end, int64_t* value, Pos* after = nullptr);

// An indirect reference "n g R" at p, with white space and comments between the parts; the
// number fits an int and the generation is at most 65535. *after is the position after "R".
bool ScanReference(const char* text, Pos p, Pos end, int* number, int* generation,
                   Pos* after = nullptr);

// For a dictionary that opens at 0 ("<<") and does not close before end (a file or a stream
// cut short): the position just after its last whole entry, an entry whose value is followed by
// the next key (or by "endobj" or "stream"), so that a value the cut may have shortened (a
// number, a reference missing its "R") is never taken. -1 when no entry is whole.
Pos WholeEntriesEnd(const char* text, Pos end);
// The same over an element's window.
inline Pos SkipBlanks(const CPDFSyntax& element, Pos p) {
    return SkipBlanks(element.Text(), p, static_cast<Pos>(element.GetLength()));
}
// 0 for a negative position.
inline Pos SkipToken(const CPDFSyntax& element, Pos p) {
    return p < 0 ? 0 : SkipToken(element.Text(), p, static_cast<Pos>(element.GetLength()));
}
inline bool ScanInteger(const CPDFSyntax& element, Pos p, int64_t* value, Pos* after = nullptr) {
    return ScanInteger(element.Text(), p, static_cast<Pos>(element.GetLength()), value, after);
}
inline bool ScanReference(const CPDFSyntax& element, Pos p, int* number, int* generation,
                          Pos* after = nullptr) {
    return ScanReference(element.Text(), p, static_cast<Pos>(element.GetLength()), number,
                         generation, after);
}

// For a dictionary window ("<<" at 0): the value position of the key (given without its slash)
// among the dictionary's own entries, -1 when it has no such entry. Nested dictionaries and
// arrays are stepped over, never searched; comments are passed over.
// The entries found are remembered for the few dictionaries read last (by the element and its
// window serial), so that asking one dictionary for several keys walks it once.
Pos OwnValuePos(const CPDFSyntax& dictionary, const char* key);
// Forgets the remembered entries; for code that writes into text that dictionaries look at.
void ForgetOwnEntries();

// Whether the value at the position is the name (given with its slash) as a whole name.
bool ValueIsName(const CPDFSyntax& element, Pos value, const char* name);

// Where a stream's data starts after its "stream" keyword, which ends at `from`: one
// end-of-line belongs to the keyword (CR LF, LF or a lone CR, which *loneCR tells), and blanks
// written before that end-of-line go with it. Blanks are looked for below `blankLimit` only.
// `at(i)` reads the byte at i, 0 past what it may read.
template <class Index, class ByteAt>
Index StreamDataStart(const ByteAt& at, Index from, Index blankLimit, bool* loneCR) {
    Index start = from;
    Index blanks = start;
    while (blanks < blankLimit && (at(blanks) == ' ' || at(blanks) == '\t'))
        ++blanks;
    if (blanks > start && (at(blanks) == '\n' || at(blanks) == '\r')) start = blanks;
    *loneCR = false;
    if (at(start) == '\r' && at(start + 1) == '\n') {
        start += 2;
    } else if (at(start) == '\n') {
        start += 1;
    } else if (at(start) == '\r') {
        start += 1;
        *loneCR = true;
    }
    return start;
}

} // namespace PDFParser
