/*
 * Turns the text of PDF arrays and direct values into output objects. Arrays are split into tokens
 * by CArrayWalk, which the array functions share, while ReadDirectValue descends recursively
 * through a value of any direct kind. Numbers from both routes end in NumberValue, and where a
 * source document is at hand, a reference in an array is replaced by the number its object holds.
 * Number arrays and CID widths are collected first and reach the target only if the reading
 * succeeds, whereas differences are appended as they are read and unusable entries are skipped.
 */
#include "rebuild/valueconv.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "Common/logger/logger.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

using PDFStuffer::CPDFArray;
using PDFStuffer::CPDFNumber;
using PDFStuffer::CPDFObject;
using Values = std::vector<std::unique_ptr<CPDFObject>>;

// One value of an array's text.
struct CToken {
    // kEnd is the default, so a token returned before anything was recognised means the end of the
    // array.
    enum Kind {
        kEnd,
        kNumber,
        kBoolean,
        kNull,
        kName,
        kString,
        kArray,
        kDictionary,
        kReference,
        kOther, // a keyword or a stray delimiter: no value
    } kind = kEnd;
    Pos start = 0;
    Pos end = 0;        // after the value
    int number = 0;     // of a reference
    int generation = 0; // of a reference
};

// [+-] digits [. digits] or [+-] . digits, nothing else.
bool IsNumber(const std::string& text) {
    // At least one digit is required, so "5." and "-.5" pass while "-", "." and "1e5" do not.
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

// Expects text that IsNumber accepted. The leading plus is skipped because from_chars takes a
// minus sign but not a plus.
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
        // The range now points into withZero, which is why that string is declared outside this
        // block: it must live until from_chars has run.
        begin = withZero.data();
        end = withZero.data() + withZero.size();
    }
    auto r = std::from_chars(begin, end, value, std::chars_format::fixed);
    // A number too large for a double gives 0.0 instead of a failure, so callers cannot tell it
    // from a written zero.
    if (r.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

// An integer when the text is one that fits, a real otherwise.
std::unique_ptr<CPDFNumber> NumberObject(const std::string& text) {
    const double value = NumberValue(text);
    // The spelling decides as well as the size: "7" becomes an integer, "7.0" a real, and
    // "3000000000" a real because it exceeds INT32_MAX.
    if (text.find('.') == std::string::npos && value >= INT32_MIN && value <= INT32_MAX)
        return CPDFNumber::Integer(static_cast<int32_t>(value));
    return CPDFNumber::Real(value);
}

// The values of an array's text, read through the tokenizer. The walk starts after the opening
// bracket and ends at the closing one (or the end of the text).
class CArrayWalk {
public:
    // Null text gets length 0 whatever length was passed, so the first Next() returns kEnd without
    // reading anything.
    CArrayWalk(const char* text, Pos length) : text_(text), length_(text ? length : 0) {
        position_ = length_ > 0 && text_[0] == '[' ? 1 : 0;
    }
    explicit CArrayWalk(const CPDFSyntax& array)
        : CArrayWalk(array.Text(), static_cast<Pos>(array.GetLength())) {}

    CToken Next() {
        CToken token;
        const Pos p = SkipBlanks(text_, position_, length_);
        position_ = p;
        // The position stays on the closing bracket, so calling Next() again after the end returns
        // kEnd again.
        if (p >= length_ || text_[p] == ']') return token;
        token.start = p;
        // Starting as a one-byte kOther guarantees that the walk moves forward even on input that
        // no branch below recognises, such as a stray '>'.
        token.kind = CToken::kOther;
        token.end = p + 1;
        const unsigned char c = static_cast<unsigned char>(text_[p]);
        if (c == '/') {
            token.kind = CToken::kName;
            token.end = SkipToken(text_, p, length_);
        } else if (c == '(') {
            const Pos end = ScanLiteralString(text_, p, length_);
            // A string that is never closed stays kOther, and the walk resumes right after its
            // opening parenthesis.
            if (end >= 0) {
                token.kind = CToken::kString;
                token.end = end;
            }
        } else if (c == '<' && p + 1 < length_ && text_[p + 1] == '<') {
            token.kind = CToken::kDictionary;
            token.end = SkipToken(text_, p, length_);
        } else if (c == '<') {
            const Pos end = ScanHexString(text_, p, length_, nullptr, true);
            if (end >= 0) {
                token.kind = CToken::kString;
                token.end = end;
            }
        } else if (c == '[') {
            token.kind = CToken::kArray;
            token.end = SkipToken(text_, p, length_);
        } else if (IsRegular(c)) {
            Pos after = 0;
            // A reference must be tried before a number, since "12 0 R" would otherwise be read as
            // the numbers 12 and 0 followed by a keyword.
            if (IsDigit(c) &&
                ScanReference(text_, p, length_, &token.number, &token.generation, &after)) {
                token.kind = CToken::kReference;
                token.end = after;
            } else {
                token.end = SkipToken(text_, p, length_);
                const std::string word = Text(token);
                if (IsNumber(word)) {
                    token.kind = CToken::kNumber;
                } else if (word == "true" || word == "false") {
                    token.kind = CToken::kBoolean;
                } else if (word == "null") {
                    token.kind = CToken::kNull;
                }
            }
        }
        position_ = token.end;
        return token;
    }

    std::string Text(const CToken& token) const {
        // Also covers the kEnd token, whose start and end are both 0, and a token that reaches
        // past the text; each gives an empty string.
        if (token.start < 0 || token.end <= token.start || token.end > length_) return {};
        return std::string(text_ + token.start, static_cast<size_t>(token.end - token.start));
    }
    // A walk over a nested array token.
    CArrayWalk Nested(const CToken& token) const {
        // The nested walk reads the same buffer without copying it, so that text has to outlive
        // both walks. The token starts at its '[', which the constructor skips.
        return CArrayWalk(text_ + token.start, token.end - token.start);
    }

private:
    const char* text_;
    Pos length_;
    Pos position_ = 0;
};

// The text of the number that the object (number, generation) holds; false when its latest
// definition is not a number (or there is none).
bool ReferencedNumber(CPDFDocument* source, const CToken& reference, std::string* number) {
    const char* text = nullptr;
    size_t limit = 0;
    if (!source || !source->ObjectValueText(reference.number, reference.generation, &text, &limit))
        return false;
    const Pos end = static_cast<Pos>(limit);
    const Pos p = SkipBlanks(text, 0, end);
    int referredNumber = 0, referredGeneration = 0;
    // Only one step is followed: an object that itself holds a reference is refused. Without this
    // test, "12 0 R" would be taken for the number 12.
    if (p >= end || ScanReference(text, p, end, &referredNumber, &referredGeneration)) return false;
    const Pos after = SkipToken(text, p, end);
    std::string word(text + p, static_cast<size_t>(after - p));
    if (!IsNumber(word)) return false;
    // The caller's string is changed only on success.
    number->swap(word);
    return true;
}

void LogNotANumber(const char* what, const CToken& reference) {
    LogErrorF("/%s: %d %d R does not hold a number; the array is left out", what, reference.number,
              reference.generation);
}

// Moves the objects out, leaving null pointers behind in `values`, so the list must not be used
// again.
void AppendAll(Values& values, CPDFArray& target) {
    for (std::unique_ptr<CPDFObject>& value : values)
        target.AppendOwned(std::move(value));
}

// The numbers of a /W array or of one of its nested arrays; false at anything else.
bool ReadCIDWidths(CArrayWalk walk, CPDFDocument* source, bool nested, Values& values) {
    // For "[10 [500 600] 20 30 700]" the values are 10, an array of 500 and 600, then 20, 30 and
    // 700. Only the kinds of the entries are checked, not whether they form proper groups.
    for (CToken token = walk.Next(); token.kind != CToken::kEnd; token = walk.Next()) {
        std::string number;
        if (token.kind == CToken::kNumber) {
            number = walk.Text(token);
        } else if (token.kind == CToken::kReference) {
            if (!ReferencedNumber(source, token, &number)) {
                LogNotANumber("W", token);
                return false;
            }
        } else if (token.kind == CToken::kArray && !nested) {
            Values widths;
            // `nested` is true for the inner call, so an array inside a width array falls to the
            // error branch and recursion stops at one level.
            if (!ReadCIDWidths(walk.Nested(token), source, true, widths)) return false;
            auto array = std::make_unique<CPDFArray>(false);
            AppendAll(widths, *array);
            values.push_back(std::move(array));
            continue;
        } else {
            LogErrorF("/W: %s is not a width; the array is left out",
                      walk.Text(token).substr(0, 40).c_str());
            return false;
        }
        values.push_back(NumberObject(number));
    }
    return true;
}

// The outermost value has depth 0, so a value at depth 16 is still read; one at depth 17 gives
// null, and with it the whole value.
constexpr int kMaxDirectDepth = 16;

// The direct value at p of [text, end) as an output value (see CopyDirectValue); *after is the
// position after it.
std::unique_ptr<CPDFObject> ReadDirectValue(const char* text, Pos p, Pos end, int depth,
                                            Pos* after) {
    // All or nothing: a part that cannot be read returns null through every level, and the partly
    // built containers are freed on the way. *after is meaningful only when a value is returned.
    p = SkipBlanks(text, p, end);
    if (p >= end || depth > kMaxDirectDepth) return nullptr;
    const unsigned char c = static_cast<unsigned char>(text[p]);
    if (c == '/') {
        *after = SkipToken(text, p, end);
        return std::make_unique<PDFStuffer::CPDFName>(
            std::string(text + p + 1, static_cast<size_t>(*after - p - 1)));
    }
    if (c == '<' && p + 1 < end && text[p + 1] == '<') {
        auto dictionary = std::make_unique<PDFStuffer::CPDFDictionary>();
        Pos q = p + 2;
        while (true) {
            q = SkipBlanks(text, q, end);
            if (q + 1 < end && text[q] == '>' && text[q + 1] == '>') break;
            // A key has to be a name. Running out of text before the closing ">>" ends here too,
            // so the loop cannot go past `end`.
            if (q >= end || text[q] != '/') return nullptr;
            const Pos keyEnd = SkipToken(text, q, end);
            auto key = std::make_unique<PDFStuffer::CPDFName>(
                std::string(text + q + 1, static_cast<size_t>(keyEnd - q - 1)));
            std::unique_ptr<CPDFObject> value = ReadDirectValue(text, keyEnd, end, depth + 1, &q);
            if (!value) return nullptr;
            dictionary->AddItem(std::move(key), std::move(value));
        }
        *after = q + 2;
        return dictionary;
    }
    if (c == '[') {
        auto array = std::make_unique<CPDFArray>(false);
        Pos q = p + 1;
        while (true) {
            q = SkipBlanks(text, q, end);
            if (q < end && text[q] == ']') break;
            // q is passed by value as the start and by address to receive the position after the
            // element. At the end of the text the call returns null, which is what ends the loop
            // when the closing bracket is absent.
            std::unique_ptr<CPDFObject> value = ReadDirectValue(text, q, end, depth + 1, &q);
            if (!value) return nullptr;
            array->AppendOwned(std::move(value));
        }
        *after = q + 1;
        return array;
    }
    // -1 means that no string was read. A failed scan falls through to the IsRegular test below,
    // which refuses '(' and '<' and gives null.
    Pos stringEnd = -1;
    if (c == '(') stringEnd = ScanLiteralString(text, p, end);
    if (c == '<') stringEnd = ScanHexString(text, p, end, nullptr, true);
    if (stringEnd >= 0) {
        *after = stringEnd;
        // The string keeps its source spelling, delimiters and escapes included; nothing is
        // decoded.
        return std::make_unique<PDFStuffer::CPDFSourceString>(
            std::string(text + p, static_cast<size_t>(stringEnd - p)));
    }
    int number = 0, generation = 0;
    // A reference is not a direct value, so it gives null, also when it sits deep inside an array
    // or dictionary.
    if (!IsRegular(c) || (IsDigit(c) && ScanReference(text, p, end, &number, &generation)))
        return nullptr;
    *after = SkipToken(text, p, end);
    const std::string word(text + p, static_cast<size_t>(*after - p));
    if (IsNumber(word)) return NumberObject(word);
    if (word == "true" || word == "false")
        return std::make_unique<PDFStuffer::CPDFBool>(word == "true");
    if (word == "null") return std::make_unique<PDFStuffer::CPDFDestValue>(word);
    return nullptr;
}

} // namespace

// The position is an offset into the element's text, and whatever follows the value there is not
// looked at. Null means the value could not be copied whole.
std::unique_ptr<CPDFObject> CopyDirectValue(const CPDFSyntax& element, Pos position) {
    if (position < 0 || !element.Text()) return nullptr;
    Pos after = 0;
    return ReadDirectValue(element.Text(), position, static_cast<Pos>(element.GetLength()), 0,
                           &after);
}

bool CopyNumberArray(const CArray& array, CPDFArray& target, CPDFDocument* source,
                     const char* what) {
    // An empty array counts as success and leaves the target as it was.
    if (!array.Text() || array.GetLength() == 0) return true;
    CArrayWalk walk(array);
    // The values are read first: the target takes them only when all of them are numbers. The
    // numbers go into the array's own blocks; a boolean (true: 1, false: 0) is an object.
    struct CItem {
        double number;
        int boolean; // -1: a number
    };
    std::vector<CItem> values;
    size_t numbers = 0;
    // Only a reference that does not lead to a number stops the copy. Names, strings, nested
    // arrays and null match no branch and add nothing.
    for (CToken token = walk.Next(); token.kind != CToken::kEnd; token = walk.Next()) {
        if (token.kind == CToken::kBoolean) {
            values.push_back({0.0, walk.Text(token) != "false" ? 1 : 0});
        } else if (token.kind == CToken::kNumber) {
            values.push_back({NumberValue(walk.Text(token)), -1});
            ++numbers;
        } else if (token.kind == CToken::kReference) {
            std::string number;
            if (!ReferencedNumber(source, token, &number)) {
                LogNotANumber(what, token);
                return false;
            }
            values.push_back({NumberValue(number), -1});
            ++numbers;
        }
    }
    // Both counts are needed because booleans take an entry but no number: "[1 true 4 0 R]", with
    // object 4 holding 2.5, reserves 3 entries and 2 numbers.
    target.Reserve(values.size(), numbers);
    for (const CItem& item : values) {
        if (item.boolean < 0) {
            target.AppendReal(item.number);
        } else {
            target.AppendOwned(std::make_unique<PDFStuffer::CPDFBool>(item.boolean != 0));
        }
    }
    return true;
}

// Unlike the number arrays, this one drops a bad entry and keeps the rest: "[32 /space 65.5 /A]"
// is written as 32, /space, /A.
void CopyDifferences(const CArray& array, CPDFArray& target, CPDFDocument* source) {
    if (!array.Text() || array.GetLength() == 0) return;
    CArrayWalk walk(array);
    bool misplaced = false;
    for (CToken token = walk.Next(); token.kind != CToken::kEnd; token = walk.Next()) {
        std::string code;
        if (token.kind == CToken::kName) {
            const std::string name = walk.Text(token);
            // The token's text includes the slash, while CPDFName is given the name without it.
            target.AppendOwned(std::make_unique<PDFStuffer::CPDFName>(name.substr(1)));
            continue;
        }
        if (token.kind == CToken::kNumber) {
            code = walk.Text(token);
        } else if (token.kind != CToken::kReference || !ReferencedNumber(source, token, &code)) {
            misplaced = true;
            continue;
        }
        std::unique_ptr<CPDFNumber> number = NumberObject(code);
        // A code must be written as an integer, so "65.0" is left out as well, and so is an
        // integer outside the 32-bit range.
        if (!number->isInteger) {
            misplaced = true;
            continue;
        }
        target.AppendOwned(std::move(number));
    }
    // Logged once after the walk, however many values were left out.
    if (misplaced) LogError("/Differences: values that are neither codes nor names are left out");
}

bool CopyCIDWidths(const CArray& array, CPDFArray& target, CPDFDocument* source) {
    if (!array.Text() || array.GetLength() == 0) return true;
    Values values;
    // Read into a local list, so a failure partway leaves the target without a half-written width
    // array.
    if (!ReadCIDWidths(CArrayWalk(array), source, false, values)) return false;
    AppendAll(values, target);
    return true;
}

std::vector<double> ReadNumberArray(const CArray& array) {
    std::vector<double> numbers;
    if (!array.Text() || array.GetLength() == 0) return numbers;
    CArrayWalk walk(array);
    for (CToken token = walk.Next(); token.kind != CToken::kEnd; token = walk.Next()) {
        // There is no source document to resolve references with, so they are skipped like every
        // other kind. "[1 5 0 R 3]" gives {1, 3}: the result can be shorter than the array, and
        // its indexes need not match the array's.
        if (token.kind == CToken::kNumber) numbers.push_back(NumberValue(walk.Text(token)));
    }
    return numbers;
}

} // namespace PDFParser
