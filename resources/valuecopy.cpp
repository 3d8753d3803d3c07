/*
 * Finds values in the text of a source PDF and rebuilds them as objects of an output file.
 * ResolveValue follows references to the place where a value stands, the Value functions read
 * simple values from there, and CValueCopier walks arrays and dictionaries recursively to build
 * the copy. Values behind references are copied in place, except streams, which are registered in
 * the output once and referred to from then on. The cache passed to the copier holds the
 * registered objects and the numbers of objects being copied, which stops cycles. The copier also
 * tracks which source object holds the current text, because strings of an encrypted source are
 * copied with that object's number.
 */
#include "resources/valuecopy.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"

namespace PDFParser {

namespace {

// Eight references in a row still lead to a value; a ninth gives an empty one. An object whose
// value is a reference to itself ends this way too.
constexpr int kMaxReferenceChain = 8;
// Depth 0 to 32 is copied. Anything deeper yields null, which makes the arrays and dictionaries
// around it fail as well.
constexpr int kMaxCopyDepth = 32;
// A value read outside the object table is a number, a boolean, a string or null: its window
// need not reach further than this.
constexpr size_t kViewWindow = size_t(1) << 16;

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Skips white space and comments from the position; the window's length when nothing follows.
Pos SkipBlank(const CPDFSyntax& element, Pos p) {
    const Pos length = static_cast<Pos>(element.GetLength());
    while (p < length) {
        const unsigned char c = element.At(p);
        if (CPDFSyntax::IsWhite(c)) {
            ++p;
        } else if (c == '%') {
            // Stops on the line end, which the next round of the outer loop skips as white space.
            while (p < length && element.At(p) != '\r' && element.At(p) != '\n')
                ++p;
        } else {
            break;
        }
    }
    return p;
}

// Returns the position of the first delimiter at or after p, or the window's length. When p
// already stands on a delimiter the result is p, so callers step over a leading slash or first
// character themselves.
Pos TokenEnd(const CPDFSyntax& element, Pos p) {
    const Pos length = static_cast<Pos>(element.GetLength());
    while (p < length && !CPDFSyntax::IsDelimiter(element.At(p)))
        ++p;
    return p;
}

// Gives an empty string for a reversed range, so the -1 that ElementEnd returns on failure can be
// passed as the end. Otherwise the end must lie within the window.
std::string Slice(const CPDFSyntax& element, Pos begin, Pos end) {
    if (begin < 0 || end <= begin) return std::string();
    return std::string(element.Text() + begin, static_cast<size_t>(end - begin));
}

// A name body with its #xx escapes resolved, for comparisons.
std::string Unescaped(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        // Both digits must lie inside the body: "A#20B" becomes "A B", while "A#2" and "A#zz" keep
        // their '#' as an ordinary character.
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

// Maps a filter name found in the source to the name declared in the output.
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

// Exact, case-sensitive comparison. Null makes ReadFilters mark the whole chain as unknown.
const char* FullFilterName(const std::string& name) {
    for (const CFilterName& entry : kFilterNames)
        if (name == entry.name) return entry.full;
    return nullptr;
}

// Leaves a cycle guard when the scope ends, however it ends.
class CActiveGuard {
public:
    CActiveGuard(CCopyCache& cache, int number, int generation)
        : cache_(cache), number_(number), generation_(generation),
          entered_(cache.Enter(number, generation)) {}
    ~CActiveGuard() {
        // A guard that was refused must not leave: the mark belongs to an outer guard for the same
        // object, and erasing it would let the cycle run on.
        if (entered_) cache_.Leave(number_, generation_);
    }
    bool Entered() const { return entered_; }

private:
    CCopyCache& cache_;
    int number_;
    int generation_;
    bool entered_;
};

} // namespace

CTextView::CTextView(const char* text, size_t length, size_t extent) {
    SetWindow(text, length, extent);
}

// Returns the position just behind the element at p, or -1 when p is outside the window or the
// element is not recognised. Callers that walk a container test for end <= p, which catches the -1
// and also guarantees that they advance. Unclosed strings throw instead.
Pos ElementEnd(const CPDFSyntax& element, Pos p) {
    const Pos length = static_cast<Pos>(element.GetLength());
    if (p < 0 || p >= length) return -1;
    const size_t room = static_cast<size_t>(length - p);
    switch (element.GetElementType(p)) {
    case kElementArray: {
        // The array finds its own closing bracket within the room left, so its length is the size
        // of the element, nested values included.
        CArray array(element.Text() + p, room);
        return p + static_cast<Pos>(array.GetLength());
    }
    case kElementDictionary: {
        CDictionary dictionary(element.Text() + p, room);
        return p + static_cast<Pos>(dictionary.GetLength());
    }
    case kElementName:
        // Starts behind the slash, which is itself a delimiter and would end the token at once.
        return TokenEnd(element, p + 1);
    case kElementReference: {
        // Each round skips one number and the white space after it. For "12 0 R" at position 0, q
        // is 3 after the first round and 5 after the second, on the R, and the result is 6.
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
        // Parentheses may nest, and a backslash hides the byte after it. In "(a(b)\))" the depth
        // goes 1, 2, 1, the escaped parenthesis at 6 is passed over, and the one at 7 brings the
        // depth to 0, so the end is 8.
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
        // Covers the six letters of the keyword only, not the data behind it.
        return p + 6;
    case kElementUnrecognised:
        return -1;
    default: // numbers, booleans, null
        return TokenEnd(element, p + 1);
    }
}

// Splits a reference such as "12 0 R" into 12 and 0. The outputs are written only on success, so a
// caller's starting values survive a false result.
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

// Follows references from the position until something else stands there. The result's number and
// generation are those of the last reference followed, not the first. Its holder is the given
// element, an object of the document's table or a view that the result owns; in the first case the
// element must outlive the result. An empty value means a position outside the window, a missing
// object or too long a chain.
CValueAt ResolveValue(const CPDFSyntax& element, Pos position, CPDFDocument& document) {
    CValueAt value;
    if (position < 0 || position >= static_cast<Pos>(element.GetLength())) return value;
    const CPDFSyntax* holder = &element;
    Pos at = position;
    std::unique_ptr<CTextView> view;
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
        value.number = number;
        value.generation = generation;
        const CPDFSyntax* object = document.Objects().Find(number, generation);
        if (object && object->Text()) {
            holder = object;
            // The text of an object in the table starts with its value, so reading goes on at 0. A
            // view from an earlier hop is no longer needed once the holder points elsewhere.
            at = 0;
            view.reset();
            continue;
        }
        const char* text = nullptr;
        size_t limit = 0;
        if (!document.ObjectValueText(number, generation, &text, &limit) || !text || limit == 0)
            return CValueAt();
        // Two sizes are passed: with 200000 bytes readable the window is 65536, while the extent
        // stays 200000.
        auto next = std::make_unique<CTextView>(text, std::min(limit, kViewWindow), limit);
        // Text from outside the table may begin with white space or comments. Text made of nothing
        // else counts as no value.
        const Pos start = SkipBlank(*next, 0);
        if (start >= static_cast<Pos>(next->GetLength())) return CValueAt();
        view = std::move(next);
        holder = view.get();
        at = start;
    }
    return CValueAt();
}

// An absent key gives a negative position, which ResolveValue turns into an empty value. To tell
// an absent key from one whose reference leads nowhere, test ValuePos as ReadFilters does.
CValueAt KeyValue(const CPDFSyntax& dictionary, const char* key, CPDFDocument& document) {
    return ResolveValue(dictionary, dictionary.ValuePos(key), document);
}

bool ValueNumber(const CValueAt& value, double* out) {
    if (!value || value.type != kElementNumber) return false;
    const Pos end = ElementEnd(*value.holder, value.position);
    // strtod needs a terminated string and the window does not end at the number, hence the copy.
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
    // The bound lies below 2^53, so whole numbers within it are exact in a double and the cast
    // cannot overflow. The cast cuts fractions towards zero: 3.7 gives 3 and -3.7 gives -3.
    if (number > 9e15 || number < -9e15) return false;
    *out = static_cast<long long>(number);
    return true;
}

bool ValueBoolean(const CValueAt& value, bool* out) {
    if (!value || value.type != kElementBoolean) return false;
    *out = value.holder->At(value.position) == 't';
    return true;
}

// Returns the name as written, without its slash and with #xx escapes unresolved; comparisons need
// Unescaped on top. An empty result stands both for a value that is no name and for a bare slash.
std::string ValueName(const CValueAt& value) {
    if (!value || value.type != kElementName) return std::string();
    return Slice(*value.holder, value.position + 1, TokenEnd(*value.holder, value.position + 1));
}

// The array is laid over the holder's text from the value onwards, so positions found in it count
// from its own bracket and not from the start of the holder.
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

// Returns where each item starts, relative to the array's text, with or without an opening bracket
// there. "[1 /A(b)]" gives 1, 3 and 5. References are listed as they stand, not followed.
std::vector<Pos> ArrayItems(const CArray& array) {
    std::vector<Pos> items;
    const Pos length = static_cast<Pos>(array.GetLength());
    Pos p = array.At(0) == '[' ? 1 : 0;
    for (;;) {
        p = SkipBlank(array, p);
        if (p >= length || array.At(p) == ']') break;
        const Pos end = ElementEnd(array, p);
        if (end <= p) throw CFormatFault("Incorrect object type");
        items.push_back(p);
        p = end;
    }
    return items;
}

// Lists the entries in the order of the text, duplicates included, with positions relative to the
// dictionary. "<</A 1/B(x)>>" gives A with key 2 and value 5, and B with key 6 and value 8. Names
// keep their #xx escapes.
std::vector<CDictEntry> DictionaryEntries(const CDictionary& dictionary) {
    std::vector<CDictEntry> entries;
    const Pos length = static_cast<Pos>(dictionary.GetLength());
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
        // A last key without a value is dropped without an error, so "<</A>>" has no entries.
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
    // The window of the object ends with its dictionary, so the keyword is looked for behind it,
    // through AtExtent. The search passes at most 256 white-space bytes and stops at a zero byte.
    Pos p = static_cast<Pos>(object.GetLength());
    for (int n = 0; n < 256 && CPDFSyntax::IsWhite(object.AtExtent(p)) && object.AtExtent(p); ++n)
        ++p;
    return object.GetElementType(p) == kElementStream;
}

// Starts from the data range that the stream found itself and replaces the length only when an
// indirect Length is confirmed by the text. On any doubt the first range stands.
void StreamRawData(const CStream& stream, CPDFDocument& document, const char** data,
                   size_t* length) {
    *data = stream.RawData();
    *length = stream.RawLength();
    const CDictionary* dictionary = stream.Dictionary();
    if (!dictionary) return;
    CValueAt value = KeyValue(*dictionary, "Length", document);
    long long stated = 0;
    if (value.number < 0 || !ValueInteger(value, &stated) || stated < 0) return;
    const size_t window = stream.GetLength();
    const size_t start = static_cast<size_t>(stream.RawStart());
    // Written as a subtraction so that a huge stated length cannot overflow the sum. With a window
    // of 500 and a start of 120, anything above 380 is refused.
    if (start > window || static_cast<size_t>(stated) > window - start) return;
    Pos p = static_cast<Pos>(start + static_cast<size_t>(stated));
    while (CPDFSyntax::IsWhite(stream.At(p)) && p < static_cast<Pos>(window))
        ++p;
    // The stated length counts only if "endstream" follows the data, white space aside. A start of
    // 120 and a length of 300 put the search at 420, and the nine letters must fit before the
    // window ends.
    if (p + 9 <= static_cast<Pos>(window) && std::memcmp(stream.Text() + p, "endstream", 9) == 0)
        *length = static_cast<size_t>(stated);
}

// Builds two parallel lists: names[i] is a full filter name and parms[i] its parameters, or empty.
// Callers must check known first, since a failing chain keeps the names read before the failure.
// Parameters may point into the stream dictionary, which therefore has to outlive the chain.
CFilterChain ReadFilters(const CPDFSyntax& streamDictionary, CPDFDocument& document) {
    CFilterChain chain;
    CValueAt filter = KeyValue(streamDictionary, "Filter", document);
    if (!filter) {
        // The key is there but leads nowhere. Treating this as an unfiltered stream would declare
        // encoded data as plain, so the chain is marked unknown.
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
            // An item that is no name still takes its slot, which keeps the indices in step with
            // the parameters; the placeholder matches no filter, so the chain ends as unknown.
            names.push_back(one.type == kElementName ? Unescaped(ValueName(one)) : "(not a name)");
        }
    } else if (filter.type != kElementNull) {
        chain.known = false;
        chain.unknown = "(not a name)";
        return chain;
    }

    // One slot for each name. Slots stay empty where the parameters are missing or are not a
    // dictionary.
    std::vector<CValueAt> parms(names.size());
    CValueAt decode = KeyValue(streamDictionary, "DecodeParms", document);
    if (decode.type == kElementDictionary && !names.empty()) {
        // A single dictionary belongs to the first filter, even when Filter is an array.
        parms[0] = std::move(decode);
    } else if (decode.type == kElementArray) {
        std::unique_ptr<CArray> array = ValueArray(decode);
        const std::vector<Pos> items = ArrayItems(*array);
        for (size_t i = 0; i < items.size() && i < names.size(); ++i) {
            CValueAt one = ResolveValue(*array, items[i], document);
            // The array's window must outlive the value: keep a view of its own.
            if (one.type == kElementDictionary && one.holder == array.get()) {
                const size_t room = array->GetLength() - static_cast<size_t>(items[i]);
                one.view = std::make_unique<CTextView>(array->Text() + items[i], room, room);
                one.holder = one.view.get();
                // The new view begins at the item itself, so the position changes from items[i] to
                // 0.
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
            if (parms[i]) {
                std::unique_ptr<CDictionary> d = ValueDictionary(parms[i]);
                CValueAt n = KeyValue(*d, "Name", document);
                // Without parameters or without a Name the filter counts as Identity. A Name of
                // another type reads as empty and fails the comparison below.
                if (n) cryptName = Unescaped(ValueName(n));
            }
            // Skips the name and its parameters together, so both lists stay aligned.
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
        chain.names.push_back(full);
        chain.parms.push_back(std::move(parms[i]));
    }
    return chain;
}

// ---- CCopyCache ----

uint64_t CCopyCache::Key(int number, int generation) {
    // The number fills the upper 32 bits and the generation the lower: 5 and 2 give 5 * 2^32 + 2 =
    // 21474836482. Going through uint32_t keeps a negative generation from spreading its sign into
    // the number's half.
    return (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32) |
           static_cast<uint32_t>(generation);
}

const PDFStuffer::CPDFObject* CCopyCache::Find(int number, int generation) const {
    auto it = objects_.find(Key(number, generation));
    return it == objects_.end() ? nullptr : it->second;
}

void CCopyCache::Add(int number, int generation, const PDFStuffer::CPDFObject* object) {
    // Null is not stored, so an entry found later always stands for an object that can be referred
    // to.
    if (object) objects_[Key(number, generation)] = object;
}

bool CCopyCache::Enter(int number, int generation) {
    // False when the object is already being copied, that is, when the copy has come back to it.
    return active_.insert(Key(number, generation)).second;
}

void CCopyCache::Leave(int number, int generation) {
    active_.erase(Key(number, generation));
}

// ---- CValueCopier ----

CValueCopier::CValueCopier(CPDFDocument& source, PDFStuffer::CPDFFile& output, CCopyCache& cache)
    : source_(source), output_(output), cache_(cache) {}

std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::Copy(const CPDFSyntax& element,
                                                           Pos position) {
    // The holder numbers name the source object whose text is being copied; CopyString needs them
    // when the source is encrypted. They are put back afterwards because copies nest.
    const int savedNumber = holderNumber_;
    const int savedGeneration = holderGeneration_;
    const CReference* self = element.SelfReference();
    if (self && self->HasNumbers()) {
        holderNumber_ = self->Number();
        holderGeneration_ = self->Generation();
    }
    std::unique_ptr<PDFStuffer::CPDFObject> out = CopyAt(element, position, 0);
    holderNumber_ = savedNumber;
    holderGeneration_ = savedGeneration;
    return out;
}

std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::Copy(const CValueAt& value) {
    if (!value) return nullptr;
    const int savedNumber = holderNumber_;
    const int savedGeneration = holderGeneration_;
    // A value that was reached without a reference keeps the current holder. This is how direct
    // filter parameters are copied under the number of their stream, which CopyStream has set.
    if (value.number >= 0) {
        holderNumber_ = value.number;
        holderGeneration_ = value.generation;
    }
    std::unique_ptr<PDFStuffer::CPDFObject> out = CopyAt(*value.holder, value.position, 0);
    holderNumber_ = savedNumber;
    holderGeneration_ = savedGeneration;
    return out;
}

// Builds the output object for the element at the position and calls itself for nested values.
// Null from any nested value gives null for the whole container, so a result is complete or
// absent.
std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::CopyAt(const CPDFSyntax& element,
                                                             Pos position, int depth) {
    if (depth > kMaxCopyDepth || position < 0) return nullptr;
    const Pos length = static_cast<Pos>(element.GetLength());
    if (position >= length) return nullptr;
    switch (element.GetElementType(position)) {
    case kElementBoolean:
        return std::make_unique<PDFStuffer::CPDFBool>(element.At(position) == 't');
    case kElementNumber:
        // The number is passed on as written, without conversion, so its digits do not change.
        return std::make_unique<PDFStuffer::CPDFDestValue>(
            Slice(element, position, TokenEnd(element, position + 1)));
    case kElementNull:
        return std::make_unique<PDFStuffer::CPDFDestValue>("null");
    case kElementName:
        return std::make_unique<PDFStuffer::CPDFName>(
            Slice(element, position + 1, TokenEnd(element, position + 1)));
    case kElementString:
        return CopyString(element, position);
    case kElementArray: {
        CArray array(element.Text() + position, static_cast<size_t>(length - position));
        auto out = std::make_unique<PDFStuffer::CPDFArray>(false);
        // Item positions count from the new array, so the recursion must be given that array and
        // not the outer element.
        for (Pos item : ArrayItems(array)) {
            std::unique_ptr<PDFStuffer::CPDFObject> value = CopyAt(array, item, depth + 1);
            if (!value) return nullptr;
            out->AppendOwned(std::move(value));
        }
        return out;
    }
    case kElementDictionary: {
        CDictionary dictionary(element.Text() + position, static_cast<size_t>(length - position));
        auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
        for (const CDictEntry& entry : DictionaryEntries(dictionary)) {
            std::unique_ptr<PDFStuffer::CPDFObject> value =
                CopyAt(dictionary, entry.value, depth + 1);
            if (!value) return nullptr;
            out->AddItem(entry.name.c_str(), std::move(value));
        }
        return out;
    }
    case kElementReference:
        return CopyReference(element, position, depth);
    default:
        return nullptr;
    }
}

// Tries three ways in turn: a reference to an object already in the cache, a reference to a stream
// copied now, or the value itself in place of the reference. With the last, an object referred to
// twice is written out twice.
std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::CopyReference(const CPDFSyntax& element,
                                                                    Pos position, int depth) {
    int number = 0;
    int generation = 0;
    if (!ReferenceNumbers(element, position, &number, &generation)) return nullptr;
    if (const PDFStuffer::CPDFObject* done = cache_.Find(number, generation))
        return std::make_unique<PDFStuffer::CPDFIndirectRef>(done);
    const CPDFSyntax* object = source_.Objects().Find(number, generation);
    // Must come before the guard below: CopyStream enters the same number itself and would be
    // refused if it were already active here.
    if (object && IsStreamObject(*object)) {
        const PDFStuffer::CPDFObject* stream = CopyStream(number, generation);
        if (!stream) return nullptr;
        return std::make_unique<PDFStuffer::CPDFIndirectRef>(stream);
    }
    CActiveGuard guard(cache_, number, generation);
    if (!guard.Entered()) return nullptr; // the value reaches itself
    CValueAt value = ResolveValue(element, position, source_);
    if (!value) return nullptr;
    const int savedNumber = holderNumber_;
    const int savedGeneration = holderGeneration_;
    // Uses the last object of the reference chain, since its text holds the strings that are about
    // to be copied.
    holderNumber_ = value.number;
    holderGeneration_ = value.generation;
    std::unique_ptr<PDFStuffer::CPDFObject> out = CopyAt(*value.holder, value.position, depth + 1);
    holderNumber_ = savedNumber;
    holderGeneration_ = savedGeneration;
    return out;
}

// The result includes the brackets of the string. With an unencrypted source it is the source text
// unchanged; otherwise CopyBracketed produces it, given the holder's reference or null when no
// holder is known.
std::unique_ptr<PDFStuffer::CPDFObject> CValueCopier::CopyString(const CPDFSyntax& element,
                                                                 Pos position) {
    const Pos end = ElementEnd(element, position);
    if (!source_.IsEncrypted())
        return std::make_unique<PDFStuffer::CPDFSourceString>(Slice(element, position, end));
    const bool hex = element.At(position) == '<';
    std::string text;
    std::unique_ptr<CReference> reference;
    // Declared outside the block below so that the characters last as long as the reference built
    // on them.
    std::string referenceText;
    if (holderNumber_ >= 0) {
        referenceText =
            std::to_string(holderNumber_) + " " + std::to_string(holderGeneration_) + " R";
        reference = std::make_unique<CReference>(referenceText.c_str(), referenceText.size());
    }
    if (!source_.CopyBracketed(element, position, hex ? '<' : '(', hex ? '>' : ')', text,
                               reference.get()))
        return nullptr;
    return std::make_unique<PDFStuffer::CPDFSourceString>(text);
}

bool CValueCopier::DeclareFilters(const CFilterChain& chain,
                                  PDFStuffer::CPDFDictionary& dictionary) {
    std::unique_ptr<PDFStuffer::CPDFObject> filter;
    std::unique_ptr<PDFStuffer::CPDFObject> parms;
    // Both objects are complete before either is added, so a failure leaves the dictionary
    // untouched.
    if (!DeclareFilters(chain, &filter, &parms)) return false;
    if (filter) dictionary.AddItem("Filter", std::move(filter));
    if (parms) dictionary.AddItem("DecodeParms", std::move(parms));
    return true;
}

// Makes the Filter and DecodeParms objects of a chain. An empty chain is a success with both null.
// After a false result the filter may already be set and must not be used.
bool CValueCopier::DeclareFilters(const CFilterChain& chain,
                                  std::unique_ptr<PDFStuffer::CPDFObject>* filter,
                                  std::unique_ptr<PDFStuffer::CPDFObject>* parms) {
    filter->reset();
    parms->reset();
    if (chain.names.empty()) return true;
    if (chain.names.size() == 1) {
        *filter = std::make_unique<PDFStuffer::CPDFName>(chain.names[0]);
    } else {
        auto names = std::make_unique<PDFStuffer::CPDFArray>(false);
        for (const std::string& name : chain.names)
            names->AppendOwned(std::make_unique<PDFStuffer::CPDFName>(name));
        *filter = std::move(names);
    }
    bool anyParms = false;
    for (const CValueAt& value : chain.parms)
        anyParms = anyParms || static_cast<bool>(value);
    // No DecodeParms at all when no filter has parameters.
    if (!anyParms) return true;
    if (chain.names.size() == 1) {
        *parms = Copy(chain.parms[0]);
        return static_cast<bool>(*parms);
    }
    auto array = std::make_unique<PDFStuffer::CPDFArray>(false);
    for (const CValueAt& value : chain.parms) {
        // The null keeps the place of a filter without parameters. For ASCII85Decode followed by a
        // FlateDecode with parameters, the array is null and then the dictionary.
        if (!value) {
            array->AppendOwned(std::make_unique<PDFStuffer::CPDFDestValue>("null"));
            continue;
        }
        std::unique_ptr<PDFStuffer::CPDFObject> one = Copy(value);
        if (!one) return false;
        array->AppendOwned(std::move(one));
    }
    *parms = std::move(array);
    return true;
}

// Copies a stream with its data still encoded, which is why the filters have to be declared again.
// Returns the registered object, the same one on later calls, or null. Failures are not
// remembered, so another reference to the stream tries again.
const PDFStuffer::CPDFObject* CValueCopier::CopyStream(int number, int generation) {
    if (const PDFStuffer::CPDFObject* done = cache_.Find(number, generation)) return done;
    const CPDFSyntax* object = source_.Objects().Find(number, generation);
    if (!object || !IsStreamObject(*object)) return nullptr;
    CActiveGuard guard(cache_, number, generation);
    if (!guard.Entered()) return nullptr;
    // Given the whole extent and not just the window, because the data lie behind the dictionary.
    CStream stream(object->Text(), object->Extent(), &source_, CStream::RawOnly{});
    const CDictionary& dictionary = *stream.Dictionary();
    const CFilterChain chain = ReadFilters(dictionary, source_);
    if (!chain.known) {
        LogErrorF("Stream %d %d: filter %s cannot be declared, the stream is left out", number,
                  generation, chain.unknown.c_str());
        return nullptr;
    }
    const int savedNumber = holderNumber_;
    const int savedGeneration = holderGeneration_;
    holderNumber_ = number;
    holderGeneration_ = generation;
    auto out = std::make_unique<PDFStuffer::CPDFStream>();
    bool good = DeclareFilters(chain, out->Dictionary());
    if (good) {
        for (const CDictEntry& entry : DictionaryEntries(dictionary)) {
            const std::string& key = entry.name;
            // Filter and DecodeParms were declared above from the resolved chain. Length and DL
            // state sizes for the source's stream, and the F keys describe data kept in an
            // external file, while the copy carries its own data.
            if (key == "Length" || key == "Filter" || key == "DecodeParms" || key == "F" ||
                key == "FFilter" || key == "FDecodeParms" || key == "DL")
                continue;
            std::unique_ptr<PDFStuffer::CPDFObject> value = CopyAt(dictionary, entry.value, 1);
            // Unlike in CopyAt, an entry that cannot be copied is left out and the stream goes on.
            // If two streams refer to each other, the inner one loses its entry for the outer one,
            // which is active but not yet in the cache.
            if (value) out->Dictionary().AddItem(key.c_str(), std::move(value));
        }
    }
    // Restored before the test of good, so that the failing path leaves the holder as it was too.
    holderNumber_ = savedNumber;
    holderGeneration_ = savedGeneration;
    if (!good) return nullptr;
    const char* data = nullptr;
    size_t size = 0;
    StreamRawData(stream, source_, &data, &size);
    out->AppendData(data, size);
    // The output takes over the stream; the pointer it returns is the one that later references
    // use. Only then is it entered in the cache.
    const PDFStuffer::CPDFObject* registered = output_.Register(std::move(out));
    cache_.Add(number, generation, registered);
    return registered;
}

} // namespace PDFParser
