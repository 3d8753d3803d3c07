#include "syntax/content.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "syntax/contentclean.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

// In the order of ContentOperator.
const char* const kOperators[] = {
    "w",  "J",  "j",  "M",  "d",  "ri", "i",  "gs",  "q",   "Q",   "cm",  "m",  "l",  "c",  "v",
    "y",  "h",  "re", "S",  "s",  "f",  "F",  "f*",  "B",   "B*",  "b",   "b*", "n",  "W",  "W*",
    "BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Tr",  "Ts",  "Td",  "TD",  "Tm", "T*", "Tj", "TJ",
    "'",  "\"", "d0", "d1", "CS", "cs", "SC", "SCN", "sc",  "scn", "G",   "g",  "RG", "rg", "K",
    "k",  "sh", "BI", "ID", "EI", "Do", "MP", "DP",  "BMC", "BDC", "EMC", "BX", "EX",
};
static_assert(sizeof kOperators / sizeof kOperators[0] == kOpNone, "one text per operator");

// For each byte, the operators that begin with it, in table order, with their lengths.
struct COperatorIndex {
    struct CEntry {
        int op;
        int length;
    };
    static constexpr int kMaxPerByte = 16;
    CEntry entries[256][kMaxPerByte] = {};
    int counts[256] = {};
    bool starts[256] = {};
    // The bytes at which the content check has something to decide: the first bytes of the
    // operators, and those that open or close strings, comments, arrays and dictionaries.
    bool checks[256] = {};
    COperatorIndex() {
        for (int op = 0; op < kOpNone; ++op) {
            const unsigned char first = static_cast<unsigned char>(kOperators[op][0]);
            if (counts[first] == kMaxPerByte) continue; // never: at most 13 share a byte
            entries[first][counts[first]++] = {op, static_cast<int>(std::strlen(kOperators[op]))};
            starts[first] = true;
            checks[first] = true;
        }
        for (unsigned char c : {'(', ')', '<', '%', '[', ']'})
            checks[c] = true;
    }
};

const COperatorIndex& Index() {
    static const COperatorIndex index;
    return index;
}

// A byte that may stand right before an operator: white space (vertical tab included) or a
// delimiter that does not begin a name.
bool EndsToken(unsigned char c) {
    return c == 11 || (IsDelimiter(c) && c != '/');
}

void AddDistinct(std::vector<std::string>& list, const std::string& name) {
    if (name.empty()) return;
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// The operator whose text starts at the position of [text, text + length) (see
// CContentStream::OperatorAt).
int OperatorIn(const char* text, Pos length, Pos position) {
    if (position < 0 || position >= length) return kOpNone;
    if (position > 0 && !EndsToken(static_cast<unsigned char>(text[position - 1]))) return kOpNone;
    const COperatorIndex& index = Index();
    const unsigned char first = static_cast<unsigned char>(text[position]);
    for (int k = 0; k < index.counts[first]; ++k) {
        const COperatorIndex::CEntry& entry = index.entries[first][k];
        const char* word = kOperators[entry.op];
        const Pos n = entry.length;
        if (position + n > length) continue;
        bool same = true;
        for (Pos j = 1; j < n && same; ++j)
            same = text[position + j] == word[j];
        if (!same) continue;
        if (position + n == length) return entry.op;
        const unsigned char after = static_cast<unsigned char>(text[position + n]);
        if (after == 11 || IsDelimiter(after)) return entry.op;
    }
    return kOpNone;
}

// The name operand of the operator at the position: the nearest "/" at most
// CContentStream::kOperandReach positions back (the operator's own position included, never
// before the data's start) that begins a name; empty when there is none.
std::string NameOperandIn(const char* text, Pos length, Pos position) {
    const Pos floor = std::max<Pos>(0, position - (CContentStream::kOperandReach - 1));
    for (Pos p = std::min(position, length - 1); p >= floor; --p) {
        if (text[p] != '/') continue;
        Pos end = p + 1;
        while (end < length && IsRegular(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > p + 1) return std::string(text + p + 1, static_cast<size_t>(end - p - 1));
    }
    return std::string();
}

// The name standing right before the operator at the position (white space between them
// only); empty when the last operand is not a name.
std::string LastNameOperandIn(const char* text, Pos position) {
    Pos p = position - 1;
    while (p >= 0 && IsWhite(static_cast<unsigned char>(text[p])))
        --p;
    const Pos end = p + 1;
    while (p >= 0 && IsRegular(static_cast<unsigned char>(text[p])))
        --p;
    if (p < 0 || text[p] != '/' || end <= p + 1) return std::string();
    return std::string(text + p + 1, static_cast<size_t>(end - p - 1));
}

} // namespace

CContentStream::CContentStream() = default;
CContentStream::~CContentStream() = default;

int CContentStream::OperatorAt(Pos position) const {
    return OperatorIn(Text(), static_cast<Pos>(GetLength()), position);
}

Pos CContentStream::FindNextOperator(Pos position) const {
    const Pos length = static_cast<Pos>(GetLength());
    const COperatorIndex& index = Index();
    for (Pos p = std::max<Pos>(position, 0); p < length; ++p) {
        if (!index.starts[static_cast<unsigned char>(Text()[p])]) continue;
        if (OperatorAt(p) != kOpNone) return p;
    }
    return -1;
}

CContentCheck CheckContentData(const char* data, size_t size, bool unclean) {
    CContentCheck check;
    check.unclean = unclean;
    if (!data || size == 0) return check;
    const Pos length = static_cast<Pos>(size);
    const char* text = data;
    CCleanedContent found; // its name lists only

    // The scan steps over what cannot hold operators: literal and hexadecimal strings,
    // comments and the data of inline images. A string that does not close before the end is
    // taken as a stray byte, and from then on no "(" (or, for hexadecimal strings, "<") is
    // taken as the start of one: that keeps the scan linear on damaged data.
    const COperatorIndex& index = Index();
    bool any = false;
    bool literalStrings = true;
    bool hexStrings = true;
    // Damage: a string that does not close, a hexadecimal string with other bytes, a stray ")"
    // or "]", an array that does not close, inline image data without its EI. Dictionaries and
    // inline images are stepped over unread here: content that holds them is read through by the
    // cleaning, which changes it only where it finds damage.
    bool damaged = false;
    bool unread = false;
    size_t brackets = 0; // arrays open
    Pos p = 0;
    while (p < length) {
        // Numbers, white space and the other bytes that decide nothing are passed at once.
        while (!index.checks[static_cast<unsigned char>(text[p])])
            if (++p == length) break;
        if (p == length) break;
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (c == '(' && literalStrings) {
            const Pos next = ScanLiteralString(text, p, length);
            if (next >= 0) {
                p = next;
                continue;
            }
            literalStrings = false;
            damaged = true;
        }
        if (c == '<' && p + 1 < length && text[p + 1] == '<') {
            p += 2; // a dictionary operand
            unread = true;
            continue;
        }
        if (c == '<' && hexStrings) {
            const void* close = std::memchr(text + p, '>', static_cast<size_t>(length - p));
            if (close) {
                const Pos end = static_cast<const char*>(close) - text;
                for (Pos k = p + 1; k < end && !damaged; ++k) {
                    const unsigned char h = static_cast<unsigned char>(text[k]);
                    damaged = !(IsWhite(h) || (h >= '0' && h <= '9') ||
                                ((h | 0x20) >= 'a' && (h | 0x20) <= 'f'));
                }
                p = end + 1;
                continue;
            }
            hexStrings = false;
            damaged = true;
        }
        if (c == '%') {
            p = SkipComment(text, p, length);
            continue;
        }
        if (!index.starts[c]) {
            if (c == ')') {
                damaged = true;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                damaged = damaged || brackets == 0;
                brackets -= brackets > 0 ? 1 : 0;
            }
            ++p;
            continue;
        }
        const int op = OperatorIn(text, length, p);
        if (op == kOpNone) {
            // No operator starts in the rest of the word: each of its bytes follows a regular
            // byte other than the vertical tab.
            ++p;
            while (p < length && IsRegular(static_cast<unsigned char>(text[p - 1])) &&
                   text[p - 1] != 11 && IsRegular(static_cast<unsigned char>(text[p])))
                ++p;
            continue;
        }
        any = true;
        switch (op) {
        case kOpgs:
            AddDistinct(found.graphicStates, NameOperandIn(text, length, p));
            break;
        case kOpTf:
            AddDistinct(found.fonts, NameOperandIn(text, length, p));
            break;
        case kOpCS:
        case kOpcs:
            AddDistinct(found.colorSpaces, NameOperandIn(text, length, p));
            break;
        case kOpSCN:
        case kOpscn:
            AddDistinct(found.patterns, LastNameOperandIn(text, p));
            break;
        case kOpDo:
            AddDistinct(found.xObjects, NameOperandIn(text, length, p));
            break;
        case kOpsh:
            AddDistinct(found.shadings, NameOperandIn(text, length, p));
            break;
        case kOpBDC:
        case kOpDP:
            AddDistinct(found.properties, LastNameOperandIn(text, p));
            break;
        default:
            break;
        }
        p += static_cast<Pos>(std::strlen(kOperators[op]));
        if (op == kOpID) {
            // Inline image data: binary up to the operator EI.
            ++p;
            while (p < length) {
                const void* e = std::memchr(text + p, 'E', static_cast<size_t>(length - p));
                if (!e) {
                    p = length;
                    break;
                }
                p = static_cast<const char*>(e) - text;
                if (OperatorIn(text, length, p) == kOpEI) break;
                ++p;
            }
            unread = true;
            if (p >= length) damaged = true;
        }
    }
    check.anyOperator = any;
    const std::vector<std::string>* const lists[] = {
        &found.graphicStates, &found.colorSpaces, &found.fonts,     &found.patterns,
        &found.xObjects,      &found.shadings,    &found.properties};
    for (size_t kind = 0; kind < 7; ++kind) {
        for (const std::string& name : *lists[kind]) {
            check.found += static_cast<char>(kind + 1);
            check.found += name;
            check.found += '\0';
        }
    }
    if (!any) return check;
    if (brackets > 0) damaged = true;
    // Damaged content, or content of a stream that did not decode to its end, is cleaned: only
    // its well-formed operations are kept. Other content passes through as it is.
    const bool strict = damaged || unclean;
    if (!strict && !unread) return check;
    check.strict = strict;
    check.cleaned = CleanContent(data, size, strict);
    const CCleanedContent& cleaned = check.cleaned;
    // Content that is not known to be damaged is replaced only when the cleaning drops
    // something.
    check.cleans = strict || cleaned.droppedOperations > 0 || cleaned.cut;
    if (!check.cleans) check.cleaned = CCleanedContent();
    return check;
}

bool CContentStream::CheckContent() {
    if (!DecodedData()) return false;
    SetWindow(DecodedData(), DecodedLength(), DecodedLength());
    const bool unclean = uncleanStreams_ > 0;
    // A check made ahead over these very bytes (see CDecodedStream::contentCheck) stands for
    // the one made here.
    std::unique_ptr<CContentCheck> ahead = TakeContentCheck();
    if (ahead && ahead->unclean == unclean) {
        Apply(std::move(*ahead));
        return true;
    }
    Apply(CheckContentData(DecodedData(), DecodedLength(), unclean));
    return false;
}

void CContentStream::Apply(CContentCheck&& check) {
    std::vector<std::string>* const lists[] = {
        &graphicStates_, &colorSpaces_, &fonts_, &patterns_, &xObjects_, &shadings_, &properties_};
    const std::string& found = check.found;
    for (size_t at = 0; at < found.size();) {
        const size_t end = std::min(found.find('\0', at), found.size());
        const size_t kind = static_cast<unsigned char>(found[at]);
        if (kind >= 1 && kind <= 7)
            AddDistinct(*lists[kind - 1], found.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    if (!check.anyOperator) RaiseStatus("Empty stream", status::kFormat);
    if (!check.cleans) return;
    CCleanedContent& cleaned = check.cleaned;
    if (cleaned.keptOperations == 0) RaiseStatus("Empty stream", status::kFormat);
    LogInfoF("The content is damaged; %llu operations kept, %llu dropped%s",
             static_cast<unsigned long long>(cleaned.keptOperations),
             static_cast<unsigned long long>(cleaned.droppedOperations),
             cleaned.cut ? ", the rest after an unclosed string or image cut off" : "");
    KeepDecodedPrefix(0);
    AppendData(cleaned.text.data(), cleaned.text.size());
    SetWindow(DecodedData(), DecodedLength(), DecodedLength());
    // The names that the kept operations select; content read only for its tokens keeps the
    // names found by the scan.
    if (!check.strict) return;
    fonts_ = std::move(cleaned.fonts);
    graphicStates_ = std::move(cleaned.graphicStates);
    colorSpaces_ = std::move(cleaned.colorSpaces);
    patterns_ = std::move(cleaned.patterns);
    xObjects_ = std::move(cleaned.xObjects);
    shadings_ = std::move(cleaned.shadings);
    properties_ = std::move(cleaned.properties);
}

void CContentStream::AddColorSpaceName(const std::string& name) {
    AddDistinct(colorSpaces_, name);
}

// Whether the stored data of a content stream looks like ciphertext: Flate data that does not
// begin with a zlib header, or unfiltered data of which more than a quarter is binary. A
// damaged stream keeps its header and its text; an encrypted one has neither.
bool LooksCiphered(const CStream& stream) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(stream.RawData());
    const size_t length = stream.RawLength();
    if (!data || length < 2) return false;
    const int types = stream.GetFilterTypes();
    if (types == kFilterFlate) return (data[0] & 0x0f) != 8 || (data[0] * 256 + data[1]) % 31 != 0;
    if (types != kFilterNone) return false;
    size_t binary = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        if ((c < 0x20 && !CPDFSyntax::IsWhite(c)) || c >= 0x7f) ++binary;
    }
    return binary * 4 > length;
}

void CContentStream::NoteGathered(const CStream& other) {
    ++gatheredStreams_;
    if (!other.DecodedCleanly()) ++uncleanStreams_;
    // A stream that decodes cleanly to nothing (an empty page, compressed) is empty, not lost.
    if (!(other.DecodedCleanly() && other.DecodedLength() == 0))
        gatheredSourceBytes_ += other.RawLength();
    if (LooksCiphered(other)) ++cipheredStreams_;
}

void CContentStream::ForgetNames() {
    for (std::vector<std::string>* list : {&graphicStates_, &colorSpaces_, &fonts_, &patterns_,
                                           &xObjects_, &shadings_, &properties_})
        std::vector<std::string>().swap(*list);
}

void CContentStream::MergeFrom(const CContentStream& other) {
    AppendFrom(other);
    for (const std::string& name : other.fonts_)
        AddDistinct(fonts_, name);
}

CContentNames::CContentNames(const CContentStream& content) {
    size_t size = 0;
    for (const auto* list : {&content.GraphicStateNames(), &content.ColorSpaceNames(),
                             &content.FontNames(), &content.PatternNames(), &content.XObjectNames(),
                             &content.ShadingNames(), &content.PropertyNames()}) {
        for (const std::string& name : *list)
            size += name.size() + 2;
    }
    buffer_.reserve(size);
    Add(kGraphicStates, content.GraphicStateNames());
    Add(kColorSpaces, content.ColorSpaceNames());
    Add(kFonts, content.FontNames());
    Add(kPatterns, content.PatternNames());
    Add(kXObjects, content.XObjectNames());
    Add(kShadings, content.ShadingNames());
    Add(kProperties, content.PropertyNames());
}

void CContentNames::Add(Kind kind, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // A name never holds a zero byte; one that did would end early, so it is left out
        // rather than kept cut.
        if (name.find('\0') != std::string::npos) continue;
        buffer_ += static_cast<char>(kind);
        buffer_ += name;
        buffer_ += '\0';
    }
}

std::vector<std::string> CContentNames::Names(Kind kind) const {
    std::vector<std::string> names;
    const char* p = buffer_.data();
    const char* end = p + buffer_.size();
    while (p < end) {
        const size_t length = std::strlen(p + 1);
        if (*p == kind) names.emplace_back(p + 1, length);
        p += length + 2;
    }
    return names;
}

bool CContentNames::Has(Kind kind) const {
    const char* p = buffer_.data();
    const char* end = p + buffer_.size();
    while (p < end) {
        if (*p == kind) return true;
        p += std::strlen(p + 1) + 2;
    }
    return false;
}

} // namespace PDFParser
