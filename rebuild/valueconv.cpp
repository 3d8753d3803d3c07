#include "rebuild/valueconv.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>

namespace PDFParser {

namespace {

bool IsRegular(unsigned char c) {
    return !CPDFSyntax::IsDelimiter(c);
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// One element of an array's text.
struct CToken {
    enum Kind { kEnd, kNumber, kBoolean, kOther } kind = kEnd;
    Pos start = 0;
    Pos end = 0; // after the element
};

class CArrayWalk {
public:
    explicit CArrayWalk(const CArray& array)
        : array_(array), length_(static_cast<Pos>(array.GetLength())) {
        position_ = array_.At(0) == '[' ? 1 : 0;
    }

    // The next element, or kEnd at the closing bracket or the end of the text.
    CToken Next() {
        CToken token;
        position_ = SkipWhite(position_);
        if (position_ >= length_ || array_.At(position_) == ']') {
            token.kind = CToken::kEnd;
            return token;
        }
        token.start = position_;
        const unsigned char c = array_.At(position_);
        if (c == '(' || c == '<' || c == '[' || c == '/' || c == '{' || c == '>' || c == ')' ||
            c == '}') {
            position_ = SkipValue(position_);
            token.kind = CToken::kOther;
            token.end = position_;
            return token;
        }
        const Pos end = RegularEnd(position_);
        token.end = end;
        position_ = end;
        const std::string text = Text(token.start, end);
        if (text == "true" || text == "false") {
            token.kind = CToken::kBoolean;
        } else if (IsNumber(text)) {
            token.kind = CToken::kNumber;
            // "n g R" is a reference, not two numbers.
            if (IsUnsigned(text)) {
                const Pos second = SkipWhite(end);
                const Pos secondEnd = RegularEnd(second);
                if (secondEnd > second && IsUnsigned(Text(second, secondEnd))) {
                    const Pos third = SkipWhite(secondEnd);
                    const Pos thirdEnd = RegularEnd(third);
                    if (Text(third, thirdEnd) == "R") {
                        token.kind = CToken::kOther;
                        token.end = thirdEnd;
                        position_ = thirdEnd;
                    }
                }
            }
        } else {
            token.kind = CToken::kOther;
        }
        return token;
    }

    std::string Text(Pos start, Pos end) const {
        if (start < 0 || end <= start || end > length_) return std::string();
        return std::string(array_.Text() + start, static_cast<size_t>(end - start));
    }

    static bool IsUnsigned(const std::string& text) {
        if (text.empty() || text.size() > 10) return false;
        for (char c : text)
            if (!IsDigit(static_cast<unsigned char>(c))) return false;
        return true;
    }

    // [+-] digits [. digits] or [+-] . digits, nothing else.
    static bool IsNumber(const std::string& text) {
        size_t i = 0;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        bool digits = false;
        bool point = false;
        for (; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (IsDigit(c)) {
                digits = true;
            } else if (c == '.' && !point) {
                point = true;
            } else {
                return false;
            }
        }
        return digits;
    }

private:
    Pos SkipWhite(Pos p) const {
        while (p < length_) {
            const unsigned char c = array_.At(p);
            if (CPDFSyntax::IsWhite(c)) {
                ++p;
            } else if (c == '%') {
                while (p < length_ && array_.At(p) != '\r' && array_.At(p) != '\n')
                    ++p;
            } else {
                break;
            }
        }
        return p;
    }

    Pos RegularEnd(Pos p) const {
        while (p < length_ && IsRegular(array_.At(p)))
            ++p;
        return p;
    }

    // After a literal string that opens at p.
    Pos SkipLiteral(Pos p) const {
        int depth = 0;
        for (; p < length_; ++p) {
            const unsigned char c = array_.At(p);
            if (c == '\\') {
                ++p;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return p + 1;
            }
        }
        return length_;
    }

    // After the value that opens at p with a delimiter: a string, a name, or a nested array or
    // dictionary (with everything inside it). A stray closing delimiter is one byte.
    Pos SkipValue(Pos p) const {
        const unsigned char c = array_.At(p);
        if (c == '(') return SkipLiteral(p);
        if (c == '/') return RegularEnd(p + 1);
        if (c == '<' && array_.At(p + 1) != '<') {
            while (p < length_ && array_.At(p) != '>')
                ++p;
            return p < length_ ? p + 1 : length_;
        }
        if (c != '[' && c != '<') return p + 1;
        int depth = 0;
        while (p < length_) {
            const unsigned char b = array_.At(p);
            if (b == '(') {
                p = SkipLiteral(p);
                continue;
            }
            if (b == '%') {
                p = SkipWhite(p);
                continue;
            }
            if (b == '[' || (b == '<' && array_.At(p + 1) == '<')) {
                ++depth;
                p += b == '[' ? 1 : 2;
            } else if (b == ']' || (b == '>' && array_.At(p + 1) == '>')) {
                --depth;
                p += b == ']' ? 1 : 2;
            } else if (b == '<') {
                while (p < length_ && array_.At(p) != '>')
                    ++p;
                ++p;
            } else {
                ++p;
            }
            if (depth <= 0) return p;
        }
        return length_;
    }

    const CArray& array_;
    const Pos length_;
    Pos position_ = 0;
};

double NumberValue(const std::string& text) {
    size_t skip = (!text.empty() && text[0] == '+') ? 1 : 0;
    double value = 0.0;
    const char* begin = text.data() + skip;
    const char* end = text.data() + text.size();
    // "-.5" and ".5" read as written; from_chars needs a digit before the point.
    std::string withZero;
    if (begin < end && (*begin == '.' || (*begin == '-' && begin + 1 < end && begin[1] == '.'))) {
        withZero =
            *begin == '-' ? "-0" + std::string(begin + 1, end) : "0" + std::string(begin, end);
        begin = withZero.data();
        end = withZero.data() + withZero.size();
    }
    auto r = std::from_chars(begin, end, value, std::chars_format::fixed);
    if (r.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

} // namespace

void CopyNumberArray(const CArray& source, PDFStuffer::CPDFArray& target) {
    if (!source.Text() || source.GetLength() == 0) return;
    CArrayWalk walk(source);
    for (CToken token = walk.Next(); token.kind != CToken::kEnd; token = walk.Next()) {
        if (token.kind == CToken::kBoolean) {
            target.AppendOwned(std::make_unique<PDFStuffer::CPDFBool>(
                walk.Text(token.start, token.end) != "false"));
        } else if (token.kind == CToken::kNumber) {
            target.AppendOwned(
                PDFStuffer::CPDFNumber::Real(NumberValue(walk.Text(token.start, token.end))));
        }
    }
}

std::vector<double> ReadNumberArray(const CArray& source) {
    std::vector<double> numbers;
    if (!source.Text() || source.GetLength() == 0) return numbers;
    CArrayWalk walk(source);
    for (CToken token = walk.Next(); token.kind != CToken::kEnd; token = walk.Next()) {
        if (token.kind == CToken::kNumber)
            numbers.push_back(NumberValue(walk.Text(token.start, token.end)));
    }
    return numbers;
}

void CopyArrayTokens(const CArray& source, PDFStuffer::CPDFArray& target) {
    const size_t length = source.GetLength();
    if (!source.Text() || length < 2) return;
    // The text after the opening bracket; its last byte (the closing bracket) ends it.
    const char* rest = source.Text() + 1;
    const size_t end = length - 2; // position of the closing bracket within rest
    if (end == 0) return;          // "[]"
    auto isSeparator = [](char c) {
        return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '\0';
    };
    size_t start = 0;
    while (start < end) {
        size_t stop = start;
        while (stop < end && !isSeparator(rest[stop]))
            ++stop;
        target.AppendOwned(std::make_unique<PDFStuffer::CPDFArray::CPDFArrayItem>(
            std::string(rest + start, stop - start)));
        start = stop + 1;
    }
}

} // namespace PDFParser
