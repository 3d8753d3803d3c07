/*
 * Turns positions in the text of a PDF into usable values. ResolveValue follows references until
 * it reaches a direct element and records its holder, position and type; the typed readers check
 * that type and then read the holder's text. ElementEnd measures one element and is the step by
 * which the array and dictionary walkers move from item to item. StreamRawData and ReadFilters
 * build on these for a stream's length and filters. A value points into its holder, which must
 * outlive it unless the value carries its own view. Values that are absent or of another kind come
 * back empty or false, while malformed text raises CFormatFault.
 */
#include "resources/valueread.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"

namespace PDFParser {

namespace {

// Also what ends a chain of references that loops back on itself.
constexpr int kMaxReferenceChain = 8;
constexpr int kMaxCopyDepth = 32;
// A value read outside the object table is a number, a boolean, a string or null: its window
// need not reach further than this.
constexpr size_t kViewWindow = size_t(1) << 16;

// Skips white space and comments from the position; the window's length when nothing follows.
Pos SkipBlank(const CPDFSyntax& element, Pos p) {
    const Pos length = static_cast<Pos>(element.GetLength());
    while (p < length) {
        const unsigned char c = element.At(p);
        if (CPDFSyntax::IsWhite(c)) {
            ++p;
        } else if (c == '%') {
            // Stops on the line end itself; the outer loop then steps over it as white space.
            while (p < length && element.At(p) != '\r' && element.At(p) != '\n')
                ++p;
        } else {
            break;
        }
    }
    return p;
}

// A name body with its #xx escapes resolved, for comparisons.
std::string Unescaped(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        // Both characters after the # must be hex digits, otherwise the # is kept as it stands. In
        // Fl#61te the digits 6 and 1 give 6 * 16 + 1 = 97, the letter a, so the result is Flate.
        if (body[i] == '#' && i + 2 < body.size()) {
            const int high = HexDigitValue(static_cast<unsigned char>(body[i + 1]));
            const int low = HexDigitValue(static_cast<unsigned char>(body[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(body[i]);
    }
    return out;
}

// Pairs a spelling accepted in the source with the one handed on, so Fl and FlateDecode both come
// out as FlateDecode.
struct CFilterName {
    const char* name;
    const char* full;
};
// Full names and the abbreviations some writers use in stream dictionaries too.
const CFilterName kFilterNames[] = {
    {"ASCIIHexDecode", "ASCIIHexDecode"},
    {"ASCII85Decode", "ASCII85Decode"},
    {"LZWDecode", "LZWDecode"},
    {"FlateDecode", "FlateDecode"},
    {"RunLengthDecode", "RunLengthDecode"},
    {"CCITTFaxDecode", "CCITTFaxDecode"},
    {"JBIG2Decode", "JBIG2Decode"},
    {"DCTDecode", "DCTDecode"},
    {"JPXDecode", "JPXDecode"},
    {"AHx", "ASCIIHexDecode"},
    {"A85", "ASCII85Decode"},
    {"LZW", "LZWDecode"},
    {"Fl", "FlateDecode"},
    {"RL", "RunLengthDecode"},
    {"CCF", "CCITTFaxDecode"},
    {"DCT", "DCTDecode"},
};

const char* FullFilterName(const std::string& name) {
    // The match is exact and case-sensitive. The result points to a string literal, so it stays
    // valid; null makes ReadFilters mark the chain as unknown.
    for (const CFilterName& entry : kFilterNames)
        if (name == entry.name) return entry.full;
    return nullptr;
}

} // namespace

// Returns p itself when p is already on a delimiter. A slash is one, which is why callers pass the
// position after the slash of a name.
Pos TokenEnd(const CPDFSyntax& element, Pos p) {
    const Pos length = static_cast<Pos>(element.GetLength());
    while (p < length && !CPDFSyntax::IsDelimiter(element.At(p)))
        ++p;
    return p;
}

std::string Slice(const CPDFSyntax& element, Pos begin, Pos end) {
    // A failed ElementEnd gives -1 as the end; this test turns it into an empty string before the
    // subtraction could become a huge size.
    if (begin < 0 || end <= begin) return std::string();
    return std::string(element.Text() + begin, static_cast<size_t>(end - begin));
}

CTextView::CTextView(const char* text, size_t length, size_t extent) {
    SetWindow(text, length, extent);
}

Pos ElementEnd(const CPDFSyntax& element, Pos p) {
    const Pos length = static_cast<Pos>(element.GetLength());
    if (p < 0 || p >= length) return -1;
    const size_t room = static_cast<size_t>(length - p);
    switch (element.GetElementType(p)) {
    case kElementArray: {
        // Built over all the text that is left, the array finds its own closing bracket, and its
        // length then gives the end. The dictionary case works the same way.
        CArray array(element.Text() + p, room);
        return p + static_cast<Pos>(array.GetLength());
    }
    case kElementDictionary: {
        CDictionary dictionary(element.Text() + p, room);
        return p + static_cast<Pos>(dictionary.GetLength());
    }
    case kElementName:
        return TokenEnd(element, p + 1);
    case kElementReference: {
        // Two rounds of digits and white space lead to the R. For "12 0 R" at position 0 the first
        // round stops at 3 and the second at 5, so the end is 6.
        Pos q = p;
        for (int part = 0; part < 2; ++part) {
            while (q < length && IsDigit(element.At(q)))
                ++q;
            while (q < length && CPDFSyntax::IsWhite(element.At(q)))
                ++q;
        }
        return q < length ? q + 1 : length; // the R
    }
    case kElementString: {
        if (element.At(p) == '<') {
            Pos q = p + 1;
            while (q < length && element.At(q) != '>')
                ++q;
            if (q >= length) throw CFormatFault("Unclosed hexadecimal string");
            return q + 1;
        }
        // Brackets nest, and a backslash hides the character after it from the count. In
        // "(a(b)\))" the depth goes 1, 2, 1, the escaped bracket is skipped, and the last one
        // brings it to 0, giving the end 8.
        int depth = 0;
        for (Pos q = p; q < length; ++q) {
            const unsigned char c = element.At(q);
            if (c == '\\') {
                ++q;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return q + 1;
            }
        }
        throw CFormatFault("Unclosed string");
    }
    case kElementStream:
        // The length of the keyword stream itself; the data after it is not measured here.
        return p + 6;
    case kElementUnrecognised:
        return -1;
    default: // numbers, booleans, null
        // The first character is taken without a test, so the end lies beyond p and a walk over
        // elements moves forward.
        return TokenEnd(element, p + 1);
    }
}

// Both outputs are left untouched when the result is false, so callers must not read them then.
bool ReferenceNumbers(const CPDFSyntax& element, Pos position, int* number, int* generation) {
    if (element.GetElementType(position) != kElementReference) return false;
    const Pos length = static_cast<Pos>(element.GetLength());
    Pos q = position;
    const Pos numberStart = q;
    while (q < length && IsDigit(element.At(q)))
        ++q;
    const Pos numberEnd = q;
    while (q < length && CPDFSyntax::IsWhite(element.At(q)))
        ++q;
    const Pos generationStart = q;
    while (q < length && IsDigit(element.At(q)))
        ++q;
    if (numberEnd == numberStart || q == generationStart) return false;
    *number =
        DecimalValue(element.Text() + numberStart, static_cast<size_t>(numberEnd - numberStart));
    *generation =
        DecimalValue(element.Text() + generationStart, static_cast<size_t>(q - generationStart));
    return true;
}

CValueAt ResolveValue(const CPDFSyntax& element, Pos position, CPDFDocument& document) {
    CValueAt value;
    if (position < 0 || position >= static_cast<Pos>(element.GetLength())) return value;
    const CPDFSyntax* holder = &element;
    Pos at = position;
    std::unique_ptr<CTextView> view;
    // Nine rounds for eight references: the last round is there to look at the value behind the
    // eighth. If that is a reference too, the loop runs out and the result is empty.
    for (int hop = 0; hop <= kMaxReferenceChain; ++hop) {
        const int type = holder->GetElementType(at);
        if (type != kElementReference) {
            value.holder = holder;
            value.position = at;
            value.type = type;
            value.view = std::move(view);
            return value;
        }
        int number = 0;
        int generation = 0;
        if (!ReferenceNumbers(*holder, at, &number, &generation)) return CValueAt();
        // Overwritten at each hop, so the value ends up with the number of the last object in the
        // chain. It stays -1 for a direct value, which StreamRawData relies on.
        value.number = number;
        value.generation = generation;
        const CPDFSyntax* object = document.Objects().Find(number, generation);
        if (object && object->Text()) {
            holder = object;
            at = 0;
            view.reset();
            continue;
        }
        const char* text = nullptr;
        size_t limit = 0;
        if (!document.ObjectValueText(number, generation, &text, &limit) || !text || limit == 0)
            return CValueAt();
        // The window is cut to the cap, but the extent keeps the full limit, so reads through
        // AtExtent can still go past the window.
        auto next = std::make_unique<CTextView>(text, std::min(limit, kViewWindow), limit);
        const Pos start = SkipBlank(*next, 0);
        if (start >= static_cast<Pos>(next->GetLength())) return CValueAt();
        // Frees the earlier view, which holder may still point to. The reference must therefore be
        // read before this line, and holder set again right after it.
        view = std::move(next);
        holder = view.get();
        at = start;
    }
    return CValueAt();
}

CValueAt KeyValue(const CPDFSyntax& dictionary, const char* key, CPDFDocument& document) {
    // For a key that is not there the position is negative, which ResolveValue answers with an
    // empty value.
    return ResolveValue(dictionary, dictionary.ValuePos(key), document);
}

bool ValueNumber(const CValueAt& value, double* out) {
    if (!value || value.type != kElementNumber) return false;
    const Pos end = ElementEnd(*value.holder, value.position);
    // A copy is needed because strtod reads up to a terminating zero, which the window does not
    // guarantee.
    std::string text = Slice(*value.holder, value.position, end);
    if (text.empty()) return false;
    char* stop = nullptr;
    const double number = std::strtod(text.c_str(), &stop);
    if (stop == text.c_str() || !std::isfinite(number)) return false;
    *out = number;
    return true;
}

bool ValueInteger(const CValueAt& value, long long* out) {
    double number = 0;
    if (!ValueNumber(value, &number)) return false;
    // Below 2^53, about 9.007e15, a double holds every integer exactly. The cast then drops the
    // fraction towards zero: 3.7 gives 3 and -3.7 gives -3.
    if (number > 9e15 || number < -9e15) return false;
    *out = static_cast<long long>(number);
    return true;
}

bool ValueBoolean(const CValueAt& value, bool* out) {
    if (!value || value.type != kElementBoolean) return false;
    *out = value.holder->At(value.position) == 't';
    return true;
}

std::string ValueName(const CValueAt& value) {
    if (!value || value.type != kElementName) return std::string();
    // Bounded by the extent, not the window: a name object of the table may have a window that
    // ends early (at a "-").
    const CPDFSyntax& holder = *value.holder;
    const Pos extent = static_cast<Pos>(holder.Extent());
    // Starts after the slash, which would itself end the name. A zero byte ends it too.
    Pos end = value.position + 1;
    while (end < extent && !CPDFSyntax::IsDelimiter(holder.AtExtent(end)) && holder.AtExtent(end))
        ++end;
    return std::string(holder.Text() + value.position + 1,
                       static_cast<size_t>(end - value.position - 1));
}

std::unique_ptr<CArray> ValueArray(const CValueAt& value) {
    if (!value || value.type != kElementArray) return nullptr;
    return std::make_unique<CArray>(value.holder->Text() + value.position,
                                    value.holder->GetLength() -
                                        static_cast<size_t>(value.position));
}

std::unique_ptr<CDictionary> ValueDictionary(const CValueAt& value) {
    if (!value || value.type != kElementDictionary) return nullptr;
    auto dictionary = std::make_unique<CDictionary>(value.holder->Text() + value.position,
                                                    value.holder->GetLength() -
                                                        static_cast<size_t>(value.position));
    dictionary->SetDocument(value.holder->Document());
    return dictionary;
}

std::vector<Pos> ArrayItems(const CArray& array) {
    std::vector<Pos> items;
    const Pos length = static_cast<Pos>(array.GetLength());
    Pos p = array.At(0) == '[' ? 1 : 0;
    for (;;) {
        p = SkipBlank(array, p);
        if (p >= length || array.At(p) == ']') break;
        const Pos end = ElementEnd(array, p);
        // Covers the -1 of an unrecognised element and also guarantees progress, without which the
        // loop could run forever. A reference counts as one item: "[1 0 R 5]" gives the positions
        // 1 and 7.
        if (end <= p) throw CFormatFault("Incorrect object type");
        items.push_back(p);
        p = end;
    }
    return items;
}

std::vector<CDictEntry> DictionaryEntries(const CDictionary& dictionary) {
    std::vector<CDictEntry> entries;
    const Pos length = static_cast<Pos>(dictionary.GetLength());
    // Past the opening "<<". Values are stepped over whole, so the keys of nested dictionaries do
    // not appear, and a repeated key is listed each time. "<</A 1/B(x)>>" gives A with key 2 and
    // value 5, then B with key 6 and value 8.
    Pos p = 2;
    for (;;) {
        p = SkipBlank(dictionary, p);
        if (p >= length || dictionary.At(p) == '>') break;
        if (dictionary.At(p) != '/') throw CFormatFault("Incorrect dictionary format");
        CDictEntry entry;
        entry.key = p;
        const Pos keyEnd = TokenEnd(dictionary, p + 1);
        entry.name = Slice(dictionary, p + 1, keyEnd);
        const Pos value = SkipBlank(dictionary, keyEnd);
        // A last key without a value is dropped rather than treated as a fault.
        if (value >= length || dictionary.At(value) == '>') break;
        const Pos end = ElementEnd(dictionary, value);
        if (end <= value) throw CFormatFault("Incorrect object type");
        entry.value = value;
        entries.push_back(std::move(entry));
        p = end;
    }
    return entries;
}

bool IsStreamObject(const CPDFSyntax& object) {
    if (!object.Text() || object.GetElementType(0) != kElementDictionary) return false;
    // The window ends with the dictionary, so the keyword is looked for beyond it through
    // AtExtent, across at most 256 white characters and stopping at a zero byte.
    Pos p = static_cast<Pos>(object.GetLength());
    for (int n = 0; n < 256 && CPDFSyntax::IsWhite(object.AtExtent(p)) && object.AtExtent(p); ++n)
        ++p;
    return object.GetElementType(p) == kElementStream;
}

void StreamRawData(const CStream& stream, CPDFDocument& document, const char** data,
                   size_t* length) {
    *data = stream.RawData();
    *length = stream.RawLength();
    const CDictionary* dictionary = stream.Dictionary();
    if (!dictionary) return;
    CValueAt value = KeyValue(*dictionary, "Length", document);
    long long stated = 0;
    // A direct length has number -1 and leaves the stream's own raw length in place, as does a
    // value that is not a number or is negative.
    if (value.number < 0 || !ValueInteger(value, &stated) || stated < 0) return;
    const size_t window = stream.GetLength();
    const size_t start = static_cast<size_t>(stream.RawStart());
    // The start is tested first so that the subtraction cannot wrap, and subtracting instead of
    // adding keeps a huge stated length from overflowing.
    if (start > window || static_cast<size_t>(stated) > window - start) return;
    Pos p = static_cast<Pos>(start + static_cast<size_t>(stated));
    while (CPDFSyntax::IsWhite(stream.At(p)) && p < static_cast<Pos>(window))
        ++p;
    // The stated length is believed only if endstream follows it after optional white space. With
    // data starting at 40 and a length of 100, the search begins at 140.
    if (p + 9 <= static_cast<Pos>(window) && std::memcmp(stream.Text() + p, "endstream", 9) == 0)
        *length = static_cast<size_t>(stated);
}

// The parameters in the result may point into streamDictionary or objects of the document, so both
// must outlive the chain. Callers must check known before using the names, since a failure can
// leave the filters before it in the list.
CFilterChain ReadFilters(const CPDFSyntax& streamDictionary, CPDFDocument& document) {
    CFilterChain chain;
    CValueAt filter = KeyValue(streamDictionary, "Filter", document);
    if (!filter) {
        // Tells a key that is present but cannot be followed from one that is absent; the latter
        // means a stream without filters, which is a known chain.
        if (streamDictionary.ValuePos("Filter") >= 0) {
            chain.known = false;
            chain.unknown = "(unreadable)";
        }
        return chain;
    }
    std::vector<std::string> names;
    if (filter.type == kElementName) {
        names.push_back(Unescaped(ValueName(filter)));
    } else if (filter.type == kElementArray) {
        std::unique_ptr<CArray> array = ValueArray(filter);
        for (Pos item : ArrayItems(*array)) {
            CValueAt one = ResolveValue(*array, item, document);
            // The placeholder matches no entry of the filter table, so the loop at the end reports
            // it as the unknown filter.
            names.push_back(one.type == kElementName ? Unescaped(ValueName(one)) : "(not a name)");
        }
    } else if (filter.type != kElementNull) {
        chain.known = false;
        chain.unknown = "(not a name)";
        return chain;
    }

    std::vector<CValueAt> parms(names.size());
    CValueAt decode = KeyValue(streamDictionary, "DecodeParms", document);
    if (decode.type == kElementDictionary && !names.empty()) {
        // A single dictionary belongs to the first filter, even when there are several.
        parms[0] = std::move(decode);
    } else if (decode.type == kElementArray) {
        std::unique_ptr<CArray> array = ValueArray(decode);
        const std::vector<Pos> items = ArrayItems(*array);
        // Parameters pair with filters by index. Surplus items are ignored, and filters without a
        // dictionary keep an empty value.
        for (size_t i = 0; i < items.size() && i < names.size(); ++i) {
            CValueAt one = ResolveValue(*array, items[i], document);
            // The array's window must outlive the value: keep a view of its own.
            if (one.type == kElementDictionary && one.holder == array.get()) {
                const size_t room = array->GetLength() - static_cast<size_t>(items[i]);
                one.view = std::make_unique<CTextView>(array->Text() + items[i], room, room);
                one.holder = one.view.get();
                // The new view begins at the item itself, so its position there is 0.
                one.position = 0;
            }
            if (one.type == kElementDictionary) parms[i] = std::move(one);
        }
    }

    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == "Crypt") {
            // Only the identity crypt filter can be carried: it leaves the data as it is, so
            // it is simply not declared in the output, which is not encrypted.
            std::string cryptName = "Identity";
            // Only dictionaries were stored in parms, so ValueDictionary cannot return null here.
            // A Name that is not a name reads as an empty string and so fails the Identity test.
            if (parms[i]) {
                std::unique_ptr<CDictionary> d = ValueDictionary(parms[i]);
                CValueAt n = KeyValue(*d, "Name", document);
                if (n) cryptName = Unescaped(ValueName(n));
            }
            if (cryptName == "Identity") continue;
            chain.known = false;
            chain.unknown = "Crypt";
            return chain;
        }
        const char* full = FullFilterName(name);
        if (!full) {
            chain.known = false;
            chain.unknown = name;
            return chain;
        }
        // Names and parameters are added together, so a skipped Crypt does not shift the pairs:
        // for Crypt and FlateDecode with null and a dictionary, the result is FlateDecode with
        // that dictionary.
        chain.names.push_back(full);
        chain.parms.push_back(std::move(parms[i]));
    }
    return chain;
}

} // namespace PDFParser
