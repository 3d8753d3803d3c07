#include "syntax/contentclean.h"

#include <algorithm>
#include <cstring>

#include "syntax/chars.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

enum class Kind : unsigned char {
    kNumber,
    kName,
    kString,
    kNumberArray, // an array of numbers only (also the empty array)
    kTextArray,   // an array of strings and numbers, at least one string
    kArray,       // any other array of operands
    kDictionary,
    kOther, // true, false, null
};

struct COperand {
    Kind kind;
    Pos begin;
    Pos end;
};

// How an operator is checked.
enum class Check : unsigned char {
    kShape,   // its operands match the shape exactly
    kColour,  // SC, sc: 1 to 32 numbers
    kPattern, // SCN, scn: up to 32 numbers and an optional name, at least one operand
    kInline,  // BI: an inline image
    kNever,   // ID and EI outside an inline image
};

enum Role : unsigned char {
    kPlain,
    kInText,      // text showing and positioning: only inside BT/ET
    kSave,        // q
    kRestore,     // Q
    kBeginText,   // BT
    kEndText,     // ET
    kBeginMarked, // BMC, BDC
    kEndMarked,   // EMC
    kBeginCompat, // BX
    kEndCompat,   // EX
    kFont,        // Tf: records its name
    kState,       // gs
    kColourSpace, // CS, cs
    kPatternUse,  // SCN, scn
    kXObject,     // Do
    kShading,     // sh
    kProperties,  // DP: records its property list when it is a name
};

struct COperatorShape {
    const char* word;
    // n number, N name, s string, T text array (strings and numbers), D number array,
    // P name or dictionary (a property list).
    const char* operands;
    Check check;
    Role role;
};

const COperatorShape kShapes[] = {
    {"w", "n", Check::kShape, kPlain},         {"J", "n", Check::kShape, kPlain},
    {"j", "n", Check::kShape, kPlain},         {"M", "n", Check::kShape, kPlain},
    {"d", "Dn", Check::kShape, kPlain},        {"ri", "N", Check::kShape, kPlain},
    {"i", "n", Check::kShape, kPlain},         {"gs", "N", Check::kShape, kState},
    {"q", "", Check::kShape, kSave},           {"Q", "", Check::kShape, kRestore},
    {"cm", "nnnnnn", Check::kShape, kPlain},   {"m", "nn", Check::kShape, kPlain},
    {"l", "nn", Check::kShape, kPlain},        {"c", "nnnnnn", Check::kShape, kPlain},
    {"v", "nnnn", Check::kShape, kPlain},      {"y", "nnnn", Check::kShape, kPlain},
    {"h", "", Check::kShape, kPlain},          {"re", "nnnn", Check::kShape, kPlain},
    {"S", "", Check::kShape, kPlain},          {"s", "", Check::kShape, kPlain},
    {"f", "", Check::kShape, kPlain},          {"F", "", Check::kShape, kPlain},
    {"f*", "", Check::kShape, kPlain},         {"B", "", Check::kShape, kPlain},
    {"B*", "", Check::kShape, kPlain},         {"b", "", Check::kShape, kPlain},
    {"b*", "", Check::kShape, kPlain},         {"n", "", Check::kShape, kPlain},
    {"W", "", Check::kShape, kPlain},          {"W*", "", Check::kShape, kPlain},
    {"BT", "", Check::kShape, kBeginText},     {"ET", "", Check::kShape, kEndText},
    {"Tc", "n", Check::kShape, kPlain},        {"Tw", "n", Check::kShape, kPlain},
    {"Tz", "n", Check::kShape, kPlain},        {"TL", "n", Check::kShape, kPlain},
    {"Tf", "Nn", Check::kShape, kFont},        {"Tr", "n", Check::kShape, kPlain},
    {"Ts", "n", Check::kShape, kPlain},        {"Td", "nn", Check::kShape, kInText},
    {"TD", "nn", Check::kShape, kInText},      {"Tm", "nnnnnn", Check::kShape, kInText},
    {"T*", "", Check::kShape, kInText},        {"Tj", "s", Check::kShape, kInText},
    {"TJ", "T", Check::kShape, kInText},       {"'", "s", Check::kShape, kInText},
    {"\"", "nns", Check::kShape, kInText},     {"d0", "nn", Check::kShape, kPlain},
    {"d1", "nnnnnn", Check::kShape, kPlain},   {"CS", "N", Check::kShape, kColourSpace},
    {"cs", "N", Check::kShape, kColourSpace},  {"SC", "", Check::kColour, kPlain},
    {"SCN", "", Check::kPattern, kPatternUse}, {"sc", "", Check::kColour, kPlain},
    {"scn", "", Check::kPattern, kPatternUse}, {"G", "n", Check::kShape, kPlain},
    {"g", "n", Check::kShape, kPlain},         {"RG", "nnn", Check::kShape, kPlain},
    {"rg", "nnn", Check::kShape, kPlain},      {"K", "nnnn", Check::kShape, kPlain},
    {"k", "nnnn", Check::kShape, kPlain},      {"sh", "N", Check::kShape, kShading},
    {"BI", "", Check::kInline, kPlain},        {"ID", "", Check::kNever, kPlain},
    {"EI", "", Check::kNever, kPlain},         {"Do", "N", Check::kShape, kXObject},
    {"MP", "N", Check::kShape, kPlain},        {"DP", "NP", Check::kShape, kProperties},
    {"BMC", "N", Check::kShape, kBeginMarked}, {"BDC", "NP", Check::kShape, kBeginMarked},
    {"EMC", "", Check::kShape, kEndMarked},    {"BX", "", Check::kShape, kBeginCompat},
    {"EX", "", Check::kShape, kEndCompat},
};

// Colour operands: a DeviceN space has at most 32 components.
constexpr size_t kMaxComponents = 32;
// More operands than any operator takes: the operation is damaged.
constexpr size_t kMaxOperands = 64;
// Arrays and dictionaries nested deeper are taken as damage.
constexpr int kMaxNesting = 32;

// The shapes by the first byte of their operator, with each operator's length.
struct CShapeIndex {
    struct CEntry {
        const COperatorShape* shape;
        size_t length;
    };
    std::vector<CEntry> byFirst[256];
    CShapeIndex() {
        for (const COperatorShape& shape : kShapes)
            byFirst[static_cast<unsigned char>(shape.word[0])].push_back(
                {&shape, std::strlen(shape.word)});
    }
};

const COperatorShape* FindShape(const char* word, size_t length) {
    static const CShapeIndex index;
    if (length == 0 || length > 3) return nullptr;
    for (const CShapeIndex::CEntry& e : index.byFirst[static_cast<unsigned char>(word[0])]) {
        if (e.length == length && std::memcmp(e.shape->word, word, length) == 0) return e.shape;
    }
    return nullptr;
}

// A number: an optional sign, digits with at most one period, at least one digit.
bool IsNumber(const char* text, Pos begin, Pos end) {
    Pos p = begin;
    if (p < end && (text[p] == '+' || text[p] == '-')) ++p;
    bool digits = false;
    bool period = false;
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (IsDigit(c)) {
            digits = true;
        } else if (c == '.' && !period) {
            period = true;
        } else {
            return false;
        }
    }
    return digits;
}

bool IsWord(const char* text, Pos begin, Pos end, const char* word) {
    const size_t n = std::strlen(word);
    return static_cast<size_t>(end - begin) == n && std::memcmp(text + begin, word, n) == 0;
}

void AddDistinct(std::vector<std::string>& list, const char* text, const COperand& name) {
    // The operand includes its "/".
    if (name.end - name.begin < 2) return;
    std::string value(text + name.begin + 1, static_cast<size_t>(name.end - name.begin - 1));
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// Reads the content token by token.
class CCleaner {
public:
    CCleaner(const char* text, Pos length, bool strict)
        : text_(text), end_(length), strict_(strict) {}

    CCleanedContent Run();

private:
    // What reading an operand at a position gave.
    enum class Read {
        kOperand, // an operand, in *operand; the position moved past it
        kBad,     // a malformed token; the position moved past it
        kWord,    // a run of regular bytes that is no operand (an operator); position unmoved
        kEnd,     // the content ends here for readers: an unclosed string, or the end
    };
    Read ReadOperand(Pos* p, COperand* operand, int depth);
    Pos SkipBlanksFrom(Pos p) const { return SkipBlanks(text_, p, end_); }
    Pos WordEnd(Pos p) const {
        while (p < end_ && IsRegular(static_cast<unsigned char>(text_[p])))
            ++p;
        return p;
    }
    bool ShapeFits(const COperatorShape& shape) const;
    // An inline image whose BI ends at p: the position after its EI, -1 when the content ends
    // inside it, -2 when its dictionary is malformed (then *p is where reading goes on).
    Pos InlineImageEnd(Pos* p);
    // The state change of a kept operation; false when the operation does not fit the state.
    bool Enter(const COperatorShape& shape);
    void Emit(Pos operationBegin, Pos operationEnd);
    void Drop() {
        // Until the first drop the kept text is the data itself up to the last kept
        // operation; it is copied only now.
        if (!anyDropped_) result_.text.assign(text_, static_cast<size_t>(copied_));
        anyDropped_ = true;
        ++result_.droppedOperations;
        dropped_ = true;
    }

    const char* text_;
    Pos end_;
    bool strict_;
    std::vector<COperand> operands_;
    size_t operandCount_ = 0; // counted also beyond kMaxOperands
    bool spoilt_ = false;     // a malformed token since the last operator
    size_t saved_ = 0;
    size_t marked_ = 0;
    size_t compat_ = 0;
    bool inText_ = false;
    bool dropped_ = false;    // something was dropped since the last kept operation
    bool anyDropped_ = false; // something was dropped at all (result_.text is being built)
    Pos copied_ = 0;          // the end of the last kept operation
    CCleanedContent result_;
};

CCleaner::Read CCleaner::ReadOperand(Pos* p, COperand* operand, int depth) {
    const Pos begin = *p;
    const unsigned char c = static_cast<unsigned char>(text_[begin]);
    operand->begin = begin;
    switch (c) {
    case '(': {
        const Pos after = ScanLiteralString(text_, begin, end_);
        if (after < 0) return Read::kEnd;
        operand->kind = Kind::kString;
        operand->end = *p = after;
        return Read::kOperand;
    }
    case '<': {
        if (begin + 1 < end_ && text_[begin + 1] == '<') {
            if (depth >= kMaxNesting) {
                *p = begin + 2;
                return Read::kBad;
            }
            Pos q = SkipBlanksFrom(begin + 2);
            while (q < end_ && !(text_[q] == '>' && q + 1 < end_ && text_[q + 1] == '>')) {
                COperand key;
                COperand value;
                Read r = ReadOperand(&q, &key, depth + 1);
                if (r == Read::kEnd) return r;
                if (r != Read::kOperand || key.kind != Kind::kName) {
                    *p = begin + 2;
                    return Read::kBad;
                }
                q = SkipBlanksFrom(q);
                if (q >= end_) return Read::kEnd;
                r = ReadOperand(&q, &value, depth + 1);
                if (r == Read::kEnd) return r;
                if (r != Read::kOperand) {
                    *p = begin + 2;
                    return Read::kBad;
                }
                q = SkipBlanksFrom(q);
            }
            if (q >= end_) return Read::kEnd;
            operand->kind = Kind::kDictionary;
            operand->end = *p = q + 2;
            return Read::kOperand;
        }
        // Digits and white space up to ">"; at any other byte the string is damaged, and
        // reading goes on at that byte.
        Pos q = begin + 1;
        while (q < end_) {
            const unsigned char h = static_cast<unsigned char>(text_[q]);
            if (h == '>') break;
            if (!IsHexDigit(h) && !IsWhite(h)) {
                *p = q;
                return Read::kBad;
            }
            ++q;
        }
        if (q >= end_) return Read::kEnd;
        operand->kind = Kind::kString;
        operand->end = *p = q + 1;
        return Read::kOperand;
    }
    case '[': {
        if (depth >= kMaxNesting) {
            *p = begin + 1;
            return Read::kBad;
        }
        bool numbers = true;
        bool strings = false;
        bool text = true;
        Pos q = SkipBlanksFrom(begin + 1);
        while (q < end_ && text_[q] != ']') {
            COperand item;
            const Read r = ReadOperand(&q, &item, depth + 1);
            if (r == Read::kEnd) return r;
            if (r != Read::kOperand) {
                // A keyword or a malformed token: the "[" is the damage, and what follows it
                // is read again as operations.
                *p = begin + 1;
                return Read::kBad;
            }
            numbers = numbers && item.kind == Kind::kNumber;
            strings = strings || item.kind == Kind::kString;
            text = text && (item.kind == Kind::kNumber || item.kind == Kind::kString);
            q = SkipBlanksFrom(q);
        }
        if (q >= end_) return Read::kEnd;
        operand->kind = numbers             ? Kind::kNumberArray
                        : (text && strings) ? Kind::kTextArray
                                            : Kind::kArray;
        operand->end = *p = q + 1;
        return Read::kOperand;
    }
    case '/': {
        const Pos after = WordEnd(begin + 1);
        *p = after;
        // A "#" stands before two hexadecimal digits.
        for (Pos k = begin + 1; k < after; ++k) {
            if (text_[k] != '#') continue;
            if (k + 2 >= after || !IsHexDigit(static_cast<unsigned char>(text_[k + 1])) ||
                !IsHexDigit(static_cast<unsigned char>(text_[k + 2])))
                return Read::kBad;
            k += 2;
        }
        operand->kind = Kind::kName;
        operand->end = after;
        return Read::kOperand;
    }
    case ')':
    case '>':
    case ']':
    case '{':
    case '}':
        *p = begin + 1;
        return Read::kBad;
    default:
        break;
    }
    const Pos after = WordEnd(begin);
    if (IsNumber(text_, begin, after)) {
        operand->kind = Kind::kNumber;
    } else if ((c == 't' || c == 'f' || c == 'n') &&
               (IsWord(text_, begin, after, "true") || IsWord(text_, begin, after, "false") ||
                IsWord(text_, begin, after, "null"))) {
        operand->kind = Kind::kOther;
    } else {
        return Read::kWord;
    }
    operand->end = *p = after;
    return Read::kOperand;
}

bool CCleaner::ShapeFits(const COperatorShape& shape) const {
    if (operandCount_ != operands_.size()) return false;
    switch (shape.check) {
    case Check::kShape: {
        const size_t n = std::strlen(shape.operands);
        if (operands_.size() != n) return false;
        for (size_t i = 0; i < n; ++i) {
            const Kind kind = operands_[i].kind;
            switch (shape.operands[i]) {
            case 'n':
                if (kind != Kind::kNumber) return false;
                break;
            case 'N':
                if (kind != Kind::kName) return false;
                break;
            case 's':
                if (kind != Kind::kString) return false;
                break;
            case 'T':
                if (kind != Kind::kTextArray && kind != Kind::kNumberArray) return false;
                break;
            case 'D':
                if (kind != Kind::kNumberArray) return false;
                break;
            case 'P':
                if (kind != Kind::kName && kind != Kind::kDictionary) return false;
                break;
            default:
                return false;
            }
        }
        return true;
    }
    case Check::kColour:
        if (operands_.empty() || operands_.size() > kMaxComponents) return false;
        return std::all_of(operands_.begin(), operands_.end(),
                           [](const COperand& o) { return o.kind == Kind::kNumber; });
    case Check::kPattern: {
        if (operands_.empty()) return false;
        size_t numbers = operands_.size();
        if (operands_.back().kind == Kind::kName) --numbers;
        if (numbers > kMaxComponents) return false;
        for (size_t i = 0; i < numbers; ++i)
            if (operands_[i].kind != Kind::kNumber) return false;
        return true;
    }
    case Check::kInline:
        return operands_.empty();
    case Check::kNever:
        return false;
    }
    return false;
}

Pos CCleaner::InlineImageEnd(Pos* p) {
    // Its dictionary: names and their values, up to the operator ID.
    Pos q = SkipBlanksFrom(*p);
    for (;;) {
        if (q >= end_) return -1;
        COperand key;
        COperand value;
        Read r = ReadOperand(&q, &key, 1);
        if (r == Read::kEnd) return -1;
        if (r == Read::kWord) {
            const Pos after = WordEnd(q);
            if (!IsWord(text_, q, after, "ID")) {
                *p = q;
                return -2;
            }
            q = after;
            break;
        }
        if (r != Read::kOperand || key.kind != Kind::kName) {
            *p = q;
            return -2;
        }
        q = SkipBlanksFrom(q);
        if (q >= end_) return -1;
        r = ReadOperand(&q, &value, 1);
        if (r == Read::kEnd) return -1;
        if (r != Read::kOperand) {
            *p = q;
            return -2;
        }
        q = SkipBlanksFrom(q);
    }
    // The data after one white-space byte, up to an EI that white space or a delimiter other
    // than "/" stands before and white space, a delimiter or the end stands after (vertical
    // tab counted as white space).
    for (Pos k = q + 1; k + 1 < end_; ++k) {
        const void* e = std::memchr(text_ + k, 'E', static_cast<size_t>(end_ - 1 - k));
        if (!e) break;
        k = static_cast<const char*>(e) - text_;
        if (text_[k + 1] != 'I') continue;
        const unsigned char before = static_cast<unsigned char>(text_[k - 1]);
        if (before != 11 && !(IsDelimiter(before) && before != '/')) continue;
        const unsigned char after = k + 2 < end_ ? static_cast<unsigned char>(text_[k + 2]) : 0;
        if (after != 11 && !IsDelimiter(after)) continue;
        return k + 2;
    }
    return -1;
}

bool CCleaner::Enter(const COperatorShape& shape) {
    switch (shape.role) {
    case kInText:
        return inText_;
    case kSave:
        if (saved_ >= kMaxCleanDepth) return false;
        ++saved_;
        return true;
    case kRestore:
        if (saved_ == 0) return false;
        --saved_;
        return true;
    case kBeginText:
        if (inText_) return false;
        inText_ = true;
        return true;
    case kEndText:
        if (!inText_) return false;
        inText_ = false;
        return true;
    case kBeginMarked:
        if (marked_ >= kMaxCleanDepth) return false;
        ++marked_;
        if (operands_.size() == 2 && operands_[1].kind == Kind::kName)
            AddDistinct(result_.properties, text_, operands_[1]);
        return true;
    case kProperties:
        if (operands_[1].kind == Kind::kName) AddDistinct(result_.properties, text_, operands_[1]);
        return true;
    case kEndMarked:
        if (marked_ == 0) return false;
        --marked_;
        return true;
    case kBeginCompat:
        if (compat_ >= kMaxCleanDepth) return false;
        ++compat_;
        return true;
    case kEndCompat:
        if (compat_ == 0) return false;
        --compat_;
        return true;
    case kFont:
        AddDistinct(result_.fonts, text_, operands_[0]);
        return true;
    case kState:
        AddDistinct(result_.graphicStates, text_, operands_[0]);
        return true;
    case kColourSpace:
        AddDistinct(result_.colorSpaces, text_, operands_[0]);
        return true;
    case kPatternUse:
        if (operands_.back().kind == Kind::kName)
            AddDistinct(result_.patterns, text_, operands_.back());
        return true;
    case kXObject:
        AddDistinct(result_.xObjects, text_, operands_[0]);
        return true;
    case kShading:
        AddDistinct(result_.shadings, text_, operands_[0]);
        return true;
    case kPlain:
        return true;
    }
    return true;
}

void CCleaner::Emit(Pos operationBegin, Pos operationEnd) {
    // After a drop the kept operation starts at its first operand; otherwise the white space
    // and comments before it go with it.
    ++result_.keptOperations;
    if (!anyDropped_) {
        copied_ = operationEnd;
        return;
    }
    const Pos from = dropped_ ? operationBegin : copied_;
    std::string& out = result_.text;
    if (!out.empty() && !IsWhite(static_cast<unsigned char>(out.back())) &&
        !IsWhite(static_cast<unsigned char>(text_[from])))
        out.push_back('\n');
    out.append(text_ + from, static_cast<size_t>(operationEnd - from));
    copied_ = operationEnd;
    dropped_ = false;
}

CCleanedContent CCleaner::Run() {
    Pos p = 0;
    Pos operationBegin = -1;
    auto reset = [&] {
        operands_.clear();
        operandCount_ = 0;
        spoilt_ = false;
        operationBegin = -1;
    };
    while (true) {
        p = SkipBlanksFrom(p);
        if (p >= end_) break;
        COperand operand;
        const Pos tokenBegin = p;
        const Read r = ReadOperand(&p, &operand, 0);
        if (r == Read::kEnd) {
            result_.cut = true;
            break;
        }
        if (operationBegin < 0) operationBegin = tokenBegin;
        if (r == Read::kBad) {
            spoilt_ = true;
            continue;
        }
        if (r == Read::kOperand) {
            // Operands are checked only by the strict cleaning; the other counts them.
            if (++operandCount_ <= kMaxOperands && strict_) operands_.push_back(operand);
            continue;
        }
        // An operator.
        const Pos wordEnd = WordEnd(p);
        p = wordEnd;
        const COperatorShape* shape =
            FindShape(text_ + tokenBegin, static_cast<size_t>(wordEnd - tokenBegin));
        if (shape && shape->check == Check::kInline && !spoilt_ && operandCount_ == 0) {
            Pos at = p;
            const Pos imageEnd = InlineImageEnd(&at);
            if (imageEnd == -1) {
                result_.cut = true;
                Drop();
                reset();
                break;
            }
            if (imageEnd == -2) {
                // A malformed image dictionary: the image goes, reading goes on after BI.
                Drop();
                reset();
                continue;
            }
            Emit(operationBegin, imageEnd);
            p = imageEnd;
            reset();
            continue;
        }
        bool keep = false;
        if (!spoilt_ && !strict_) {
            keep = true;
        } else if (!spoilt_) {
            if (shape) {
                keep = ShapeFits(*shape) && Enter(*shape);
            } else {
                // Operators of later versions inside BX/EX are kept for readers that know them.
                keep = compat_ > 0;
            }
        }
        if (keep)
            Emit(operationBegin, wordEnd);
        else
            Drop();
        reset();
    }
    if (operationBegin >= 0) Drop(); // operands without their operator
    // Content that the lenient cleaning leaves as it is keeps no copy.
    if (!strict_ && !anyDropped_ && !result_.cut) return std::move(result_);
    if (!anyDropped_) result_.text.assign(text_, static_cast<size_t>(copied_));
    std::string closing;
    if (inText_) closing += "\nET";
    for (size_t i = 0; i < marked_; ++i)
        closing += "\nEMC";
    for (size_t i = 0; i < saved_; ++i)
        closing += "\nQ";
    for (size_t i = 0; i < compat_; ++i)
        closing += "\nEX";
    if (!closing.empty()) result_.text += closing + "\n";
    return std::move(result_);
}

} // namespace

CCleanedContent CleanContent(const char* data, size_t length, bool strict) {
    if (!data || length == 0) return CCleanedContent();
    CCleaner cleaner(data, static_cast<Pos>(length), strict);
    return cleaner.Run();
}

} // namespace PDFParser
