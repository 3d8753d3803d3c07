/*
 * Turns a tree of output objects into PDF text: values, arrays, dictionaries and streams append
 * themselves to a memory block through GetPDF. Containers hand their values to WriteValue, which
 * chooses between a reference, the text in place and null. The write context attached to the block
 * carries the state that values share during a write: nesting depth, clock, registry, and whether
 * a referenced object is still to come. Dictionaries and streams hold their contents in stages, so
 * that memory can be given back early: pairs can be frozen into text, stream data can be packed
 * and sealed, and ReleaseBody drops what is left after writing.
 */
#include "stuffer/pdfobject.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "platform/platform.h"

namespace PDFStuffer {

namespace {

// Nesting beyond this is a fault of the creator; it fails the object instead of the stack.
constexpr int kMaxValueDepth = 200;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The '#' is excluded too, so AppendNameBody escapes it unless it already begins an escape. The
// range test comes first because strchr would also find a zero byte, at the end of the delimiter
// list.
bool IsRegularNameByte(unsigned char c) {
    if (c < 0x21 || c > 0x7e) return false;
    return std::strchr("()<>[]{}/%#", c) == nullptr;
}

// The high four bits come first: a blank, 0x20, becomes "#20".
void AppendHexEscape(CPDFMemBlock& block, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    char text[3] = {'#', kHex[c >> 4], kHex[c & 15]};
    block.AddData(text, 3);
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void CivilFromDays(long long days, long long* year, int* month, int* day) {
    // Counting years from March puts the leap day at the end of a year, so month lengths need no
    // leap-year case. Day 0 becomes 719468: era 4, day 135080 of it, year 369 of the era, day 306
    // of that year, mp 10, hence 1 January; the year is 369 + 1600 + 1 = 1970.
    days += 719468; // days from 0000-03-01 to 1970-01-01
    // Division truncates toward zero, so days before the epoch of the eras are shifted first to
    // round down; otherwise dayOfEra would be negative.
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097; // 0..146096
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100); // 0..365
    // Months run from March as 0 to February as 11. Five months from March make 153 days, which is
    // where the factors 5 and 153 come from.
    long long mp = (5 * dayOfYear + 2) / 153;                                             // 0..11
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// Pads with zeros on the left, so 7 in width 2 gives "07". A longer value is not cut, and a minus
// sign would end up behind the zeros: callers pass values from zero up that fit the width.
void AppendDigits(CPDFMemBlock& block, long long value, int width) {
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, value);
    int len = static_cast<int>(r.ptr - text);
    for (int i = len; i < width; ++i)
        block.AddChar('0');
    block.AddData(text, static_cast<size_t>(len));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Write context

std::time_t CPDFWriteContext::Now() const {
    // The clock set on the context wins, which lets a caller fix the dates of an output.
    return clock_ ? clock_() : platform::Now();
}

// Decides whether a reference to the target would point at that very object in the registry. The
// target is noted before any test, so a caller collecting references also sees the ones refused
// here. Without a registry, having a number is enough.
bool CPDFWriteContext::MayReferTo(const CPDFObject* target) const {
    if (noted_ && target) noted_->push_back(target);
    const uint32_t n = target ? target->GetObjNum() : 0;
    if (n == 0) return false;
    if (registry_ == nullptr) return true;
    // With a bound set, the answer depends on the bound and not on the registry's current size:
    // with bound 50, object 51 is refused even when 60 are registered by now. Text made on a
    // worker thread thus stays the same whatever is registered meanwhile.
    if (bound_ != kNoBound ? n > bound_ : n > registry_->size()) return false;
    const CPDFObject* entry = (*registry_)[n - 1].get();
    // Comparing the entry, not just the number, rejects an object numbered in another registry. A
    // written object may have given its place to a smaller one with the same number, which then
    // answers for it.
    return entry == target || (entry != nullptr && entry->StandsFor(target));
}

// The count is taken back before the throw because the destructor does not run for an object whose
// constructor throws. Without that, a fault contained further up would leave the depth one too
// high for the values after it.
CPDFWriteContext::Nesting::Nesting(CPDFWriteContext& context) : context_(context) {
    if (++context_.depth_ > kMaxValueDepth) {
        --context_.depth_;
        throw CSerializeError("output objects nested too deeply");
    }
}

// ---------------------------------------------------------------------------------------------
// Text helpers

void AppendInteger(CPDFMemBlock& block, long long value) {
    // 24 characters hold any 64-bit value with its sign, at most 20, so the conversion has no
    // failure to test for. It also ignores the locale.
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, value);
    block.AddData(text, static_cast<size_t>(r.ptr - text));
}

void AppendUnsigned(CPDFMemBlock& block, unsigned long long value) {
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, value);
    block.AddData(text, static_cast<size_t>(r.ptr - text));
}

// Writes two decimals when they read back as exactly the same double, otherwise the shortest fixed
// form that does. 0.5 gives "0.50"; 0.125 does not survive two decimals and gives "0.125".
void AppendReal(CPDFMemBlock& block, double value) {
    // PDF has no notation for infinity or NaN, so these become 0.
    if (!std::isfinite(value)) value = 0.0;
    // Large enough for any double in fixed notation (about 310 integer digits, 1075 decimals).
    char text[1100];
    char* end = text;
    auto two = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    if (two.ec == std::errc()) {
        double back = 0.0;
        auto parsed = std::from_chars(text, two.ptr, back);
        if (parsed.ec == std::errc() && back == value) end = two.ptr;
    }
    if (end == text) {
        // The fixed format is named because PDF numbers may not have an exponent, which the
        // default form could choose for very large or small values.
        auto shortest = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
        if (shortest.ec != std::errc()) throw CSerializeError("real number not formatted");
        end = shortest.ptr;
    }
    size_t len = static_cast<size_t>(end - text);
    // Blanks on the left bring the number to at least ten characters: "0.50" gets six. Blanks
    // between PDF tokens do not change the value.
    for (size_t i = len; i < 10; ++i)
        block.AddChar(' ');
    block.AddData(text, len);
}

// Copies stretches of allowed bytes in one piece and puts escapes between them. "A B" becomes
// "A#20B", while "A#20B" passes unchanged, so a name taken over in escaped form is not escaped
// twice.
void AppendNameBody(CPDFMemBlock& block, const char* bytes, size_t length) {
    size_t run = 0; // start of the current run of bytes copied as they are
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        bool keep = IsRegularNameByte(c);
        // "#00" is not taken as an escape because it would stand for a zero byte. Its '#' is
        // escaped instead, so "A#00" becomes "A#2300". The length test keeps both digits inside
        // the input.
        if (c == '#' && i + 2 < length && IsHexDigit(bytes[i + 1]) && IsHexDigit(bytes[i + 2]) &&
            !(bytes[i + 1] == '0' && bytes[i + 2] == '0')) {
            keep = true; // an escape that is already there
        }
        if (keep) continue;
        block.AddData(bytes + run, i - run);
        if (c != 0) AppendHexEscape(block, c); // a name cannot hold a zero byte at all
        run = i + 1;
    }
    // Writes what follows the last escaped byte, or the whole name when nothing needed escaping.
    block.AddData(bytes + run, length - run);
}

// Takes the bytes as the inside of a literal string, with its escapes already in place, and adds a
// backslash just where the string would otherwise end too early or too late. "a(b" becomes "a\(b",
// while "(a)" stays as it is because balanced parentheses need no escape.
void AppendLiteralStringBody(CPDFMemBlock& block, const char* bytes, size_t length) {
    // Find the parentheses that have no partner: escape pairs are skipped, a ")" with no open
    // "(" and every "(" still open at the end.
    std::vector<size_t> open;
    std::vector<size_t> unmatched;
    for (size_t i = 0; i < length; ++i) {
        char c = bytes[i];
        // The byte after a backslash is skipped, so "\(" counts neither as an opening parenthesis
        // nor as something to escape again.
        if (c == '\\') {
            ++i;
        } else if (c == '(') {
            open.push_back(i);
        } else if (c == ')') {
            if (open.empty()) {
                unmatched.push_back(i);
            } else {
                open.pop_back();
            }
        }
    }
    // An odd number of backslashes at the end leaves the last one without a partner, and it would
    // escape the closing parenthesis that the caller writes next. Two at the end are a complete
    // pair and need nothing.
    bool loneBackslash = false;
    {
        size_t trailing = 0;
        for (size_t i = length; i > 0 && bytes[i - 1] == '\\'; --i)
            ++trailing;
        loneBackslash = (trailing % 2) == 1;
    }
    // Parentheses still open at the end join the closing ones that had no partner; both are
    // escaped in the same way.
    unmatched.insert(unmatched.end(), open.begin(), open.end());
    if (unmatched.empty() && !loneBackslash) {
        block.AddData(bytes, length);
        return;
    }
    std::sort(unmatched.begin(), unmatched.end());
    size_t run = 0;
    // The run restarts at the parenthesis itself, not behind it, so the next copy writes it after
    // its backslash.
    for (size_t pos : unmatched) {
        block.AddData(bytes + run, pos - run);
        block.AddChar('\\');
        run = pos;
    }
    block.AddData(bytes + run, length - run);
    // Doubling the last backslash turns it into an escaped backslash.
    if (loneBackslash) block.AddChar('\\');
}

// ---------------------------------------------------------------------------------------------
// Base

void CPDFObject::WriteItems(CPDFMemBlock& block) const {
    // Calls GetPDF directly and not WriteValue, so a registered item contributes its body here and
    // not a reference. Null items are skipped.
    for (const CPDFObject* item : items_) {
        if (item) item->GetPDF(block);
    }
}

// Gives, for example, "12 0 R". The number is not checked against a registry as CPDFIndirectRef
// does, so the object must have been registered before.
void CPDFObject::GetRefString(std::string& out) const {
    out = std::to_string(GetObjNum()) + " " + std::to_string(generation_) + " R";
}

std::string CPDFObject::GetRefString() const {
    std::string text;
    GetRefString(text);
    return text;
}

namespace {

// Writes a direct value one level deeper: a block written outside a document's write gets a
// context for its outermost value.
template <class WriteTheValue> void WriteNested(CPDFMemBlock& block, WriteTheValue&& write) {
    // The scope and the nesting count are declared after the context they use, so they are undone
    // before it is destroyed. Values further inside find the context on the block and count on in
    // it, which makes the depth limit work without a document too.
    std::optional<CPDFWriteContext> own;
    std::optional<CPDFWriteScope> scope;
    if (block.WriteContext() == nullptr) {
        own.emplace();
        scope.emplace(block, *own);
    }
    CPDFWriteContext::Nesting depth(*block.WriteContext());
    write();
}

} // namespace

// A missing value becomes null, a registered object a reference, and anything else is written in
// place, one level deeper.
void WriteValue(CPDFMemBlock& block, const CPDFObject* value) {
    if (value == nullptr) {
        block.AddText("null");
        return;
    }
    const CPDFWriteContext* context = block.WriteContext();
    // A value numbered after the context's bound is treated as not yet registered and written in
    // place, as it would have been at the moment the bound stands for.
    if (value->IsRegistered() && !(context && context->NumberedLater(value->GetObjNum()))) {
        CPDFIndirectRef(value).GetPDF(block);
        return;
    }
    // PDF allows streams as indirect objects only. The exception leaves it to the caller whether a
    // pair or the whole object is given up.
    if (value->RequiresIndirect()) {
        LogError("WriteValue: a stream that is not registered stands inside another object");
        throw CSerializeError("unregistered stream used as a value");
    }
    WriteNested(block, [&] { value->GetPDF(block); });
}

// ---------------------------------------------------------------------------------------------
// Values

void CPDFName::GetPDF(CPDFMemBlock& block) const {
    TraceFault("Excaption in CPDFName::GetPDF", [&] {
        block.AddChar('/');
        AppendNameBody(block, name_.data(), name_.size());
    });
}

std::unique_ptr<CPDFNumber> CPDFNumber::Integer(int32_t value) {
    auto n = std::make_unique<CPDFNumber>();
    n->SetInteger(value);
    return n;
}

std::unique_ptr<CPDFNumber> CPDFNumber::Real(double value) {
    auto n = std::make_unique<CPDFNumber>();
    n->SetReal(value);
    return n;
}

void CPDFNumber::GetPDF(CPDFMemBlock& block) const {
    if (isInteger) {
        AppendInteger(block, intValue);
    } else {
        AppendReal(block, realValue);
    }
}

// Copies the bytes, zero bytes included. Null or no bytes clear the raw form, and GetPDF then
// falls back to the text.
void CPDFString::SetRawString(const void* bytes, size_t length) {
    raw_.clear();
    if (bytes != nullptr && length > 0) {
        const char* p = static_cast<const char*>(bytes);
        raw_.assign(p, p + length);
    }
}

void CPDFString::GetPDF(CPDFMemBlock& block) const {
    block.AddChar('(');
    if (!raw_.empty()) {
        AppendLiteralStringBody(block, raw_.data(), raw_.size());
    } else {
        AppendLiteralStringBody(block, text_.data(), text_.size());
    }
    block.AddChar(')');
}

void CPDFArray::CPDFArrayItem::GetPDF(CPDFMemBlock& block) const {
    block.AddText(text_);
}

void CPDFDestValue::GetPDF(CPDFMemBlock& block) const {
    block.AddText(text_);
}

// Keeps a string that already has PDF delimiters in its form and wraps other text in parentheses.
// "(a(b)" becomes "(a\(b)", "<48 65>" stays, and "<4G>", not being hexadecimal, becomes "(<4G>)".
// Empty text writes nothing, which makes a dictionary leave out the whole pair.
void CPDFSourceString::GetPDF(CPDFMemBlock& block) const {
    const size_t n = text_.size();
    if (n == 0) return;
    if (n >= 2 && text_[0] == '(' && text_[n - 1] == ')') {
        block.AddChar('(');
        AppendLiteralStringBody(block, text_.data() + 1, n - 2);
        block.AddChar(')');
        return;
    }
    if (n >= 2 && text_[0] == '<' && text_[n - 1] == '>') {
        bool hex = true;
        for (size_t i = 1; i + 1 < n && hex; ++i) {
            char c = text_[i];
            hex = IsHexDigit(c) || c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f';
        }
        if (hex) {
            block.AddText(text_);
            return;
        }
    }
    block.AddChar('(');
    AppendLiteralStringBody(block, text_.data(), n);
    block.AddChar(')');
}

void CPDFRect::GetPDF(CPDFMemBlock& block) const {
    TraceFault("Excatption in CPDFRect::GetPDF", [&] {
        block.AddChar('[');
        for (int i = 0; i < 4; ++i) {
            if (i) block.AddChar(' ');
            AppendInteger(block, coords[i]);
        }
        block.AddChar(']');
    });
}

// Writes a reference if the target passes the context's test, and null otherwise, so that the text
// stays valid PDF. A block without a context can only check that the target has a number.
void CPDFIndirectRef::GetPDF(CPDFMemBlock& block) const {
    TraceFault("Exception in CPDFIndirectRef::GetPDF", [&] {
        if (target == nullptr) {
            block.AddText("null");
            return;
        }
        const uint32_t n = target->GetObjNum();
        CPDFWriteContext* context = block.WriteContext();
        const bool ok = context ? context->MayReferTo(target) : n != 0;
        // During an early write, a target that has no number yet, or one beyond the bound, is no
        // error: it may still be registered. The object is marked as not ready, and the null
        // merely lets the rest of its text be made.
        if (!ok && (n == 0 || (context && context->NumberedLater(n))) && context &&
            context->EarlyWrite()) {
            context->MarkNotReady(); // registered later, and written then
            block.AddText("null");
            return;
        }
        if (!ok) {
            LogErrorF("CPDFIndirectRef::GetPDF: the target (number %u) is not a registered object",
                      n);
            // A reference refused for good is counted, so that the document can tell how many it
            // lost.
            if (context) context->CountBadReference();
            block.AddText("null");
            return;
        }
        AppendUnsigned(block, n);
        block.AddChar(' ');
        AppendUnsigned(block, target->GetGeneration());
        block.AddText(" R");
    });
}

void CPDFBool::GetPDF(CPDFMemBlock& block) const {
    block.AddText(value ? "true" : "false");
}

void CPDFDate::GetPDF(CPDFMemBlock& block) const {
    TraceFault("Excatption in CPDFDate::GetPDF", [&] {
        const CPDFWriteContext* context = block.WriteContext();
        // A time of its own comes first, then the context's clock, then the system's.
        const std::time_t when = time ? *time : context ? context->Now() : platform::Now();
        long long t = static_cast<long long>(when);
        long long days = t / 86400;
        long long seconds = t % 86400;
        // Remainders of negative times are negative. For -1 the division gives day 0 and second
        // -1, which becomes day -1 and second 86399: 1969-12-31, 23:59:59.
        if (seconds < 0) {
            seconds += 86400;
            --days;
        }
        long long year = 0;
        int month = 1;
        int day = 1;
        CivilFromDays(days, &year, &month, &day);
        // The date format has exactly four digits for the year.
        if (year < 0 || year > 9999) throw CSerializeError("date out of range");
        block.AddText("(D:");
        AppendDigits(block, year, 4);
        AppendDigits(block, month, 2);
        AppendDigits(block, day, 2);
        AppendDigits(block, seconds / 3600, 2);
        AppendDigits(block, seconds / 60 % 60, 2);
        AppendDigits(block, seconds % 60, 2);
        block.AddText("Z)");
    });
}

// Swapping with an empty vector gives the memory back, which clear would not do. The items are
// plain pointers and are not deleted here.
void CPDFObject::ReleaseBody() {
    std::vector<CPDFObject*>().swap(items_);
}

// The base class has no frozen form; false tells the caller that the object still holds its parts
// as they were.
bool CPDFObject::FreezeBody(CPDFMemBlock&) {
    return false;
}

// The list of pointers goes first, then the objects it pointed to: those passed in by AppendOwned
// and the values made in blocks.
void CPDFArray::ReleaseBody() {
    CPDFObject::ReleaseBody();
    std::vector<std::unique_ptr<CPDFObject>>().swap(owned_);
    held_.reset();
}

// Made at the first value that needs it, so arrays of owned or foreign objects do not carry the
// block storage.
CPDFArray::CHeldValues& CPDFArray::Held() {
    if (!held_) held_ = std::make_unique<CHeldValues>();
    return *held_;
}

// Hands out the next value of the current block and lists it in the array. The array keeps
// pointers to these values, so a full block is never enlarged or moved; another block is added
// instead.
template <class Value> Value* CPDFArray::CBlocks<Value>::New(CPDFArray& array) {
    if (used_ == room_) {
        // Blocks grow with the array: short arrays make one small block, long ones few.
        constexpr size_t kLargestBlock = 64;
        // The next block is as large as the array is by now, within the two limits: an array of
        // 200 items gets 64 more.
        Reserve(std::min(kLargestBlock, std::max(kFirstItems, array.Items().size())));
    }
    Value* value = &blocks_.back()[used_++];
    array.AppendItem(value);
    return value;
}

// Values are taken from the last block only, so starting a new one gives up the rest of the old.
// With 2 places left, Reserve(5) adds a block of 5 and the 2 stay unused; Reserve(2) adds nothing.
template <class Value> void CPDFArray::CBlocks<Value>::Reserve(size_t count) {
    if (count <= room_ - used_) return;
    blocks_.push_back(std::make_unique<Value[]>(count));
    used_ = 0;
    room_ = count;
}

void CPDFArray::AppendInteger(int32_t value) {
    Held().numbers.New(*this)->SetInteger(value);
}

void CPDFArray::AppendReal(double value) {
    Held().numbers.New(*this)->SetReal(value);
}

void CPDFArray::AppendName(std::string name) {
    Held().names.New(*this)->SetName(std::move(name));
}

void CPDFArray::AppendVerbatim(std::string text) {
    Held().texts.New(*this)->SetValue(std::move(text));
}

// The first count is for all items of the array, the second for those among them that are numbers,
// which then share one block.
void CPDFArray::Reserve(size_t count, size_t numbers) {
    ReserveItems(count);
    if (numbers != 0) Held().numbers.Reserve(numbers);
}

// A null item is dropped and takes no position in the array, unlike a null put in through
// AppendItem, which is written as "null".
void CPDFArray::AppendOwned(std::unique_ptr<CPDFObject> item) {
    if (!item) return;
    AppendItem(item.get());
    if (owned_.capacity() == 0) owned_.reserve(kFirstItems);
    owned_.push_back(std::move(item));
}

// The array owns a small reference object, not the target. The target's number is read at writing
// time, so it may be registered after this call.
void CPDFArray::AppendReference(const CPDFObject* target) {
    AppendOwned(std::make_unique<CPDFIndirectRef>(target));
}

// A separator follows the last item as well: the integers 1 and 2 give "[1 2 ]" and a line end.
void CPDFArray::GetPDF(CPDFMemBlock& block) const {
    TraceFault("Excatption in CPDFArray::GetPDF", [&] {
        block.AddChar('[');
        for (const CPDFObject* item : Items()) {
            WriteValue(block, item);
            if (newLineSeparated_) {
                block.AddText("\r\n");
            } else {
                block.AddChar(' ');
            }
        }
        block.AddText("]\r\n");
    });
}

// ---------------------------------------------------------------------------------------------
// Dictionaries

CPDFDictionary::Pair::Pair(const char* k, std::unique_ptr<CPDFObject> v)
    : text(k), keyLength(static_cast<uint32_t>(text.size())), value(std::move(v)) {}

// The length is read from text because k has been moved from by then. This needs text to be
// declared before keyLength, since members are initialised in the order of their declaration.
CPDFDictionary::Pair::Pair(std::string k, std::unique_ptr<CPDFObject> v)
    : text(std::move(k)), keyLength(static_cast<uint32_t>(text.size())), value(std::move(v)) {}

namespace {

// Names that many objects hold, kept as a pointer to the literal when the key and the name
// would not fit in the pair's own text without an allocation.
const char* const kCommonNames[] = {
    "FlateDecode", "DCTDecode", "DeviceRGB", "DeviceGray",     "DeviceCMYK", "XObject",
    "Image",       "Form",      "Font",      "FontDescriptor", "Encoding",   "TrueType",
    "Type1",       "Type0",     "Annot",     "Widget",         "Link",       "Pattern"};

// Returns the table's own pointer and not the argument, so a pair can keep it without owning any
// text.
const char* CommonName(const char* name) {
    for (const char* common : kCommonNames) {
        if (std::strcmp(common, name) == 0) return common;
    }
    return nullptr;
}

} // namespace

// Key and value share one string with a zero byte between them: "Type" and "Font" are held as
// "Type", zero, "Font", with keyLength 4 and the value starting at 5. This saves a second
// allocation per pair.
CPDFDictionary::Pair::Pair(const char* k, const char* value, size_t length, Kind held)
    : text(k), kind(held) {
    keyLength = static_cast<uint32_t>(text.size());
    // The literal is used only when the joined text would outgrow the string's present room. With
    // room for 15 bytes, "Subtype" and "TrueType" need 7 + 1 + 8 = 16 and qualify. The strlen test
    // excludes names with a zero byte inside, which CommonName would compare only up to that byte.
    if (held == kName && text.size() + 1 + length > text.capacity() &&
        std::strlen(value) == length) {
        if (const char* common = CommonName(value)) {
            kind = kStaticName;
            literal = common;
            return;
        }
    }
    text.reserve(text.size() + 1 + length);
    text.push_back('\0');
    text.append(value, length);
}

CPDFDictionary::Pair::Pair(const char* k, Kind held)
    : text(k), keyLength(static_cast<uint32_t>(text.size())), kind(held) {}

// The length is compared first because a value may follow the key in the same string.
bool CPDFDictionary::Pair::KeyIs(const char* k) const {
    return std::strlen(k) == keyLength && std::memcmp(text.data(), k, keyLength) == 0;
}

// Copies the name out of the key object, which is then freed. A null value is accepted and is
// written as "null".
void CPDFDictionary::AddItem(std::unique_ptr<CPDFName> key, std::unique_ptr<CPDFObject> value) {
    if (!key) {
        LogError("CPDFDictionary::AddItem: a pair without a key");
        return;
    }
    if (key->GetName().size() > UINT32_MAX) {
        LogError("CPDFDictionary::AddItem: a key too long to hold");
        return;
    }
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key->GetName(), std::move(value));
}

// Keys are not checked for duplicates: adding one twice writes both pairs, so callers that may
// repeat a key ask HasValue first.
void CPDFDictionary::AddItem(const char* key, std::unique_ptr<CPDFObject> value) {
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", std::move(value));
}

void CPDFDictionary::AddName(const char* key, const char* name) {
    if (!name) name = "";
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", name, std::strlen(name), Pair::kName);
}

void CPDFDictionary::AddName(const char* key, const std::string& name) {
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", name.data(), name.size(), Pair::kName);
}

void CPDFDictionary::AddVerbatim(const char* key, const std::string& text) {
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", text.data(), text.size(), Pair::kVerbatim);
}

// Stores the pointer without looking at it. Whether the target is registered matters only when the
// dictionary is written or frozen.
void CPDFDictionary::AddReference(const char* key, const CPDFObject* target) {
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", Pair::kReference).target = target;
}

void CPDFDictionary::AddInteger(const char* key, int32_t value) {
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", Pair::kInteger).integer = value;
}

void CPDFDictionary::AddReal(const char* key, double value) {
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", Pair::kReal).real = value;
}

void CPDFDictionary::AddBool(const char* key, bool value) {
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", Pair::kBool).boolean = value;
}

// The text is not copied and must outlive the dictionary's pairs, as a string literal does.
void CPDFDictionary::AddLiteral(const char* key, const char* staticText) {
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", Pair::kLiteral).literal = staticText ? staticText : "";
}

// The dictionary does not own the value, which must live until the pair is written or frozen. Null
// is stored as an owned null so that HasValue reports it as missing.
void CPDFDictionary::AddBorrowed(const char* key, const CPDFObject* value) {
    if (value == nullptr) {
        AddItem(key, nullptr);
        return;
    }
    if (items_.capacity() == 0) items_.reserve(kFirstItems);
    items_.emplace_back(key ? key : "", Pair::kBorrowed).target = value;
}

// The first pair with the key decides. Pairs that FreezePairs has turned into text are no longer
// found.
bool CPDFDictionary::HasValue(const char* key) const {
    if (!key) key = "";
    for (const Pair& pair : items_) {
        if (pair.KeyIs(key)) return pair.kind != Pair::kOwned || pair.value != nullptr;
    }
    return false;
}

void CPDFDictionary::BeginDictionary(CPDFMemBlock& block) const {
    block.AddText("<<\r\n");
}

// Frozen text comes first because its pairs were added before the ones still held. The key to skip
// is compared with held pairs only; frozen text is copied whole.
void CPDFDictionary::WriteOwnPairs(CPDFMemBlock& block, const char* skipKey) const {
    if (frozen_) block.AddData(frozen_.get(), frozenSize_);
    for (const Pair& pair : items_) {
        if (skipKey && pair.KeyIs(skipKey)) continue;
        WriteHeldPair(block, pair);
    }
}

// Writes each kind of pair as if its value were a separate object, nesting level included, so the
// compact storage does not show in the output.
void CPDFDictionary::WriteHeldPair(CPDFMemBlock& block, const Pair& pair) const {
    const char* key = pair.text.data();
    switch (pair.kind) {
    case Pair::kOwned:
        WriteKeyedPair(block, key, pair.keyLength, [&] { WriteValue(block, pair.value.get()); });
        break;
    case Pair::kName:
        // As a CPDFName value: a direct value one level deeper.
        WriteKeyedPair(block, key, pair.keyLength, [&] {
            WriteNested(block, [&] {
                block.AddChar('/');
                AppendNameBody(block, key + pair.keyLength + 1,
                               pair.text.size() - pair.keyLength - 1);
            });
        });
        break;
    case Pair::kVerbatim:
        WriteKeyedPair(block, key, pair.keyLength, [&] {
            WriteNested(block, [&] {
                block.AddData(key + pair.keyLength + 1, pair.text.size() - pair.keyLength - 1);
            });
        });
        break;
    case Pair::kStaticName:
        WriteKeyedPair(block, key, pair.keyLength, [&] {
            WriteNested(block, [&] {
                block.AddChar('/');
                AppendNameBody(block, pair.literal, std::strlen(pair.literal));
            });
        });
        break;
    case Pair::kReference:
        WriteKeyedPair(block, key, pair.keyLength, [&] {
            // The temporary reference has no number of its own, so WriteValue writes it in place
            // and its checks apply as for any other reference.
            const CPDFIndirectRef reference(pair.target);
            WriteValue(block, &reference);
        });
        break;
    case Pair::kInteger:
        WriteKeyedPair(block, key, pair.keyLength,
                       [&] { WriteNested(block, [&] { AppendInteger(block, pair.integer); }); });
        break;
    case Pair::kReal:
        WriteKeyedPair(block, key, pair.keyLength,
                       [&] { WriteNested(block, [&] { AppendReal(block, pair.real); }); });
        break;
    case Pair::kBool:
        WriteKeyedPair(block, key, pair.keyLength, [&] {
            WriteNested(block, [&] { block.AddText(pair.boolean ? "true" : "false"); });
        });
        break;
    case Pair::kLiteral:
        WriteKeyedPair(block, key, pair.keyLength,
                       [&] { WriteNested(block, [&] { block.AddText(pair.literal); }); });
        break;
    case Pair::kBorrowed:
        WriteKeyedPair(block, key, pair.keyLength, [&] { WriteValue(block, pair.target); });
        break;
    }
}

// Writes the key, then runs the callback for the value, and cuts the block back to where the pair
// began if no usable value came out. A dictionary thus never keeps a key that has lost its value.
template <class WriteTheValue>
void CPDFDictionary::WriteKeyedPair(CPDFMemBlock& block, const char* key, size_t keyLength,
                                    WriteTheValue&& write) const {
    size_t mark = block.Size();
    block.AddChar('/');
    AppendNameBody(block, key, keyLength);
    block.AddChar(' ');
    size_t valueStart = block.Size();
    // With guarding on, a fault in one value costs just that pair and the others are still
    // written. With it off, the exception passes on and the object as a whole fails.
    if (guardValues_) {
        if (!ContainFault("Bad Value", write)) {
            block.Truncate(mark);
            return;
        }
    } else {
        write();
    }
    if (block.Size() == valueStart) {
        // A value without text would leave a key without a value: the pair is left out.
        block.Truncate(mark);
        return;
    }
    block.AddText("\r\n");
}

void CPDFDictionary::WritePair(CPDFMemBlock& block, const CPDFName& key,
                               const CPDFObject* value) const {
    WriteKeyedPair(block, key.GetName().data(), key.GetName().size(),
                   [&] { WriteValue(block, value); });
}

void CPDFDictionary::WritePair(CPDFMemBlock& block, const char* key,
                               const CPDFObject* value) const {
    if (!key) key = "";
    WriteKeyedPair(block, key, std::strlen(key), [&] { WriteValue(block, value); });
}

void CPDFDictionary::EndDictionary(CPDFMemBlock& block) const {
    block.AddText(">>\r\n");
}

void CPDFDictionary::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    EndDictionary(block);
}

void CPDFDictionary::ReleaseBody() {
    CPDFObject::ReleaseBody();
    decltype(items_)().swap(items_);
    frozen_.reset();
    frozenSize_ = 0;
}

// Replaces the held pairs by their finished text, using the block as scratch space. On false,
// nothing has changed and the pairs can still be written later. Pairs added afterwards can be
// frozen in turn and go behind the earlier text.
bool CPDFDictionary::FreezePairs(CPDFMemBlock& block) {
    if (items_.empty()) return true;
    block.Clear();
    for (const Pair& pair : items_)
        WriteHeldPair(block, pair);
    const CPDFWriteContext* context = block.WriteContext();
    // Text containing a null for an object that is still to come must not be kept, or the
    // reference would be lost for good.
    if (block.Failed() || (context && context->NotReady())) return false;
    // The subtraction cannot wrap, whereas adding the sizes first could. Their sum must fit the
    // 32-bit frozenSize_.
    if (block.Size() > UINT32_MAX - frozenSize_) return false;
    if (block.Size() != 0) {
        // One allocation that holds the text frozen before and the new one.
        const size_t size = frozenSize_ + block.Size();
        auto text = std::make_unique<char[]>(size);
        if (frozen_) std::memcpy(text.get(), frozen_.get(), frozenSize_);
        std::memcpy(text.get() + frozenSize_, block.Data(), block.Size());
        frozen_ = std::move(text);
        frozenSize_ = static_cast<uint32_t>(size);
    }
    // The pairs go even when they produced no text, since writing them would have left them out as
    // well.
    decltype(items_)().swap(items_);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Streams

void CPDFStream::SetFlateCompression() {
    // The early return keeps a second call from adding a second Filter pair.
    if (compress_) return;
    compress_ = true;
    dictionary_.AddName("Filter", "FlateDecode");
}

void CPDFStream::WriteExtraPairs(CPDFMemBlock&) const {}

// A sealed stream has given up its plain data, so nothing can be added to it. Marking the data as
// failed makes GetPDF throw, so that a stream lacking these bytes is not written as if it were
// complete.
void CPDFStream::AppendData(const void* bytes, size_t length) {
    if (sealed_) {
        LogError("CPDFStream::AppendData: the stream is sealed");
        data_.MarkFailed();
        return;
    }
    // An offer was checked against the data as it stood; after a change it has to be compared
    // again.
    packedChecked_ = false;
    data_.AddData(bytes, length);
}

void CPDFStream::SetData(const void* bytes, size_t length) {
    if (sealed_) {
        LogError("CPDFStream::SetData: the stream is sealed");
        data_.MarkFailed();
        return;
    }
    packedChecked_ = false;
    data_.Clear();
    data_.AddData(bytes, length);
}

// Suggests compressed bytes that are already at hand, to save compressing again. They are not
// copied and must stay valid until the stream is written, released or given its own copy by
// KeepPackedCopy. Null or an empty offer just withdraws the one before.
void CPDFStream::OfferPacked(const void* bytes, size_t length, bool checked) {
    if (!compress_ || sealed_) return;
    packed_.Reset();
    DropView();
    packedChecked_ = false;
    if (!bytes || length == 0) return;
    view_ = static_cast<const char*>(bytes);
    viewLength_ = length;
    // A checked offer is later used without inflating it for comparison, so the caller must know
    // that it yields exactly the stream's data.
    packedChecked_ = checked && !data_.Failed();
}

// Tells whether the offered bytes can stand for the current data, and through `used` how many of
// them to keep. Pack and GetPDF cut the offer to that length.
bool CPDFStream::OfferedPackedFits(size_t* used) const {
    if (PackedSize() == 0) return false;
    if (packedChecked_) {
        *used = PackedSize();
        return true;
    }
    return InflatesTo(PackedData(), PackedSize(), data_.Data(), data_.Size(), used);
}

// Keeps the offer if it matches the data and compresses the data otherwise, then seals the stream.
// Streams without compression return true but stay unsealed, so they can still grow.
bool CPDFStream::Pack() {
    if (!compress_ || sealed_) return true;
    if (data_.Failed()) return false;
    size_t used = 0;
    if (OfferedPackedFits(&used)) {
        if (view_)
            viewLength_ = used;
        else
            packed_.Truncate(used);
    } else {
        DropView();
        packed_.Reset();
        if (!DeflateAppend(packed_, data_.Data(), data_.Size())) {
            packed_.Reset();
            return false;
        }
    }
    // The plain data is freed only once the packed form exists. After a failure it is still there,
    // and GetPDF can try again.
    data_.Reset();
    sealed_ = true;
    return true;
}

// Seals with existing packed bytes after comparing them with the plain ones, neither of which is
// copied. The packed bytes must therefore outlive the stream's use of them. Nothing changes on
// failure, which lets SealWith go on to compress.
bool CPDFStream::SealWithSource(const void* bytes, size_t length, const void* packed,
                                size_t packedLength) {
    if (!compress_ || sealed_ || data_.Failed() || data_.Size() != 0) return false;
    size_t used = 0;
    if (!packed || !InflatesTo(packed, packedLength, bytes, length, &used) || used == 0)
        return false;
    packed_.Reset();
    view_ = static_cast<const char*>(packed);
    viewLength_ = used;
    sealed_ = true;
    return true;
}

// Nothing is inflated here: the caller answers for the packed bytes being complete and matching
// the stream's dictionary. Like SealWithSource, it keeps a view of them and needs a stream without
// data.
bool CPDFStream::SealStored(const void* packed, size_t packedLength) {
    if (!compress_ || sealed_ || data_.Failed() || data_.Size() != 0 || !packed ||
        packedLength == 0)
        return false;
    packed_.Reset();
    view_ = static_cast<const char*>(packed);
    viewLength_ = packedLength;
    sealed_ = true;
    return true;
}

// Prefers the given packed bytes and otherwise compresses the plain ones straight into the
// stream's own buffer, without ever holding a plain copy.
bool CPDFStream::SealWith(const void* bytes, size_t length, const void* packed,
                          size_t packedLength) {
    if (!compress_ || sealed_ || data_.Failed() || data_.Size() != 0) return false;
    if (SealWithSource(bytes, length, packed, packedLength)) return true;
    packed_.Reset(); // an earlier offer
    DropView();
    if (!DeflateAppend(packed_, bytes, length)) {
        LogError("CPDFStream::SealWith: compression failed");
        packed_.Reset();
        return false;
    }
    sealed_ = true;
    return true;
}

// Ends the dependence on foreign memory by copying the viewed bytes; call it before that memory
// goes. If the copy fails, an unsealed stream still has its data and can be compressed later, but
// a sealed one has nothing left to write.
bool CPDFStream::KeepPackedCopy() {
    if (!view_) return true;
    packed_.Reset();
    packed_.AddData(view_, viewLength_);
    DropView();
    if (!packed_.Failed()) return true;
    LogError("CPDFStream::KeepPackedCopy: the stored bytes cannot be held");
    packed_.Reset();
    packedChecked_ = false;
    if (sealed_) data_.MarkFailed(); // sealed without data: written as null
    return false;
}

bool CPDFStream::Seal() {
    if (Pack()) return true;
    LogError("CPDFStream::Seal: compression failed");
    return false;
}

// Chooses the payload first, because Length stands in front of it, and writes the dictionary and
// the bytes afterwards. The stream itself is not changed: an unsealed one is compressed into a
// local block and would be compressed again by another call.
void CPDFStream::GetPDF(CPDFMemBlock& block) const {
    if (data_.Failed() || packed_.Failed()) throw CSerializeError("stream data incomplete");
    // Declared out here because payload may point into it until the bytes are copied at the end.
    CPDFMemBlock packed;
    size_t used = 0;
    const char* payload = data_.Data();
    size_t payloadSize = data_.Size();
    if (sealed_) {
        payload = PackedData();
        payloadSize = PackedSize();
    } else if (compress_ && OfferedPackedFits(&used)) {
        payload = PackedData();
        payloadSize = used;
    } else if (compress_) {
        if (!DeflateAppend(packed, data_.Data(), data_.Size())) {
            LogError("CPDFStream::GetPDF: compression failed");
            throw CSerializeError("stream compression failed");
        }
        payload = packed.Data();
        payloadSize = packed.Size();
    }
    dictionary_.BeginDictionary(block);
    // A Length among the held pairs is skipped, since the real size is the one of the payload
    // chosen above and two entries would contradict each other.
    dictionary_.WriteOwnPairs(block, "Length");
    WriteExtraPairs(block);
    block.AddText("/Length ");
    AppendUnsigned(block, payloadSize);
    block.AddText("\r\n");
    dictionary_.EndDictionary(block);
    block.AddText("stream\r\n");
    // Length counts these bytes alone; the line end before "endstream" is not part of the data.
    block.AddData(payload, payloadSize);
    block.AddText("\r\nendstream\r\n");
}

// Frees the data, both packed forms and the dictionary once the stream has been written. The
// sealed mark is left as it is, so a sealed stream goes on refusing data.
void CPDFStream::ReleaseBody() {
    CPDFObject::ReleaseBody();
    data_.Reset();
    packed_.Reset();
    DropView();
    packedChecked_ = false;
    dictionary_.ReleaseBody();
}

// CPDFStream::GetPDF calls this between the dictionary's own pairs and Length. The first three
// values are copied as they stand, the other three are written as names with escapes. Unset ones
// are left out, and so is an empty one of the first three, because WritePair drops a pair without
// text.
void CPDFMStream::WriteExtraPairs(CPDFMemBlock& block) const {
    const CPDFDictionary& dict = Dictionary();
    const std::pair<const char*, const std::optional<std::string>*> verbatim[] = {
        {"R", &R}, {"C", &C}, {"B", &B}};
    for (const auto& entry : verbatim) {
        if (*entry.second) {
            CPDFDestValue value(**entry.second);
            dict.WritePair(block, entry.first, &value);
        }
    }
    const std::pair<const char*, const std::optional<std::string>*> names[] = {
        {"E", &E}, {"CO", &CO}, {"Type", &Type}};
    for (const auto& entry : names) {
        if (*entry.second) {
            CPDFName value(**entry.second);
            dict.WritePair(block, entry.first, &value);
        }
    }
}

} // namespace PDFStuffer
