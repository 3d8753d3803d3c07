/*
 * Turns raw PDF bytes into typed windows (a pointer, a length and a readable extent) and finds
 * objects by number. A constructor over text of unknown length checks the element type, raises a
 * format error on a mismatch, then walks to the element's end to set the length; the bytes stay in
 * the caller's buffer. The object table takes records in file order and answers with the first one
 * for a pair, while the pool gives such elements their room. Value readers such as FillDictionary
 * hand ReadValue a callback that copies what it finds into the caller's target.
 */
#include "syntax/objects.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "regex/regex.h"
#include "syntax/follow.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

// Group 1 is the object number and group 2 the generation; ReadNumbers asks for them by these
// indexes. LeadingRefNumbers repeats this pattern by hand, so a change to the digits or the white
// space must be made in both.
CFixedPattern kRefNumbers("([0-9]+)[ \t\r\n\f]+([0-9]+)[ \t\r\n\f]+R");
// At least one byte must stand between the parentheses: a lone "()" does not match, and ReadString
// then leaves its output as it was.
CFixedPattern kPlainString("\\((.+)\\)");

// The range from '#' to '+' includes both parentheses, so CName over "/F1(x)" has length 6, while
// "/A-B" ends before the "-" with length 2.
bool IsNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '.' ||
           (c >= '#' && c <= '+');
}

// Decodes the literal string that opens at text[position] ("(") within [0, length) into body.
// Returns the position after the closing ")" (length when the string is cut by the end).
Pos DecodeLiteral(const char* text, Pos position, Pos length, std::string& body) {
    const Pos end = ScanLiteralString(text, position, length, &body);
    return end < 0 ? length : end;
}

} // namespace

// ---- CDictionary ----

CDictionary::CDictionary(const char* text, size_t limit) {
    SetWindow(text, 0, limit);
    if (GetElementType(0) != kElementDictionary)
        RaiseStatus("Incorrect dictionary format", status::kFormat);
    SetType(kElementDictionary);
    SetBrackets(CBrackets::kDictionary);
    // The end found for a dictionary is already its length: 8 for "<</A 1>>". CArray and
    // CReference add 1 because there the end is the index of a byte that still belongs to the
    // element.
    SetLength(static_cast<size_t>(FindElementEnd(static_cast<Pos>(limit))));
}

CDictionary::CDictionary(const char* text, size_t bound, size_t extent) : CDictionary(text, bound) {
    // The length stays the one found within bound; the extent is what changes here.
    SetWindow(text, GetLength(), extent);
}

// Checks nothing and raises no format error: the caller must know that a dictionary starts at text
// and that length includes its ">>". The extent equals the length, so no bytes beyond it count as
// readable.
CDictionary::CDictionary(const char* text, size_t length, CKnownLength) {
    SetWindow(text, length, length);
    SetType(kElementDictionary);
    SetBrackets(CBrackets::kDictionary);
}

// Making state_ here with ownsText set is what lets Append work. A dictionary over a buffer has no
// state_ until NextKey makes one, and its ownsText stays false.
CDictionary::CDictionary() : state_(std::make_unique<CState>()) {
    state_->ownsText = true;
    SetWindow(state_->text.data(), 0, 0);
    SetType(kElementDictionary);
    SetBrackets(CBrackets::kDictionary);
}

CDictionary::~CDictionary() = default;

std::unique_ptr<CDictionary> CDictionary::FromWholeEntries(const char* text, size_t limit) {
    if (!text) return nullptr;
    const Pos end = WholeEntriesEnd(text, static_cast<Pos>(limit));
    if (end < 0) return nullptr;
    std::string closed(text, static_cast<size_t>(end));
    closed += " >>";
    // This view looks into the local string, so Append has to copy the bytes before the function
    // returns. With whole entries ending after "<</A 1", the copied text is "<</A 1 >>".
    CDictionary whole(closed.data(), closed.size());
    auto dictionary = std::make_unique<CDictionary>();
    dictionary->Append(whole);
    return dictionary;
}

void CDictionary::Append(const CDictionary& other) {
    if (!OwnsText() || other.GetLength() == 0 || !other.Text()) return;
    std::string& text = state_->text;
    text.append(other.Text(), other.GetLength());
    // The append may move the string's buffer, so the window is set again and pointers taken from
    // Text() earlier no longer hold. Brackets are kept: two appends can give "<</A 1>><</B 2>>".
    SetWindow(text.data(), text.size(), text.size());
}

void CDictionary::NextKey(Pos* keyPosition, Pos* valuePosition, Pos* keyLength) {
    Pos key = -1;
    Pos value = -1;
    Pos keyLen = -1;
    const Pos length = static_cast<Pos>(GetLength());
    if (!state_) state_ = std::make_unique<CState>();
    Pos& keyCursor = state_->keyCursor;
    // Zero means that the walk has not begun; 2 steps over "<<". ResetKeys relies on this when it
    // writes 0.
    if (keyCursor == 0) keyCursor = 2;
    // In "<</Type /Page>>" the first call has p = 2, q stops at the blank at 7 and the value is at
    // 8, so the key length is 5, slash included. As q begins at p + 1, a call that finds a byte
    // other than ">" moves the cursor on by at least one.
    Pos p = SkipWhite(keyCursor, length, +1);
    if (p >= 0 && At(p) != '>') { // ">" is the dictionary's end
        Pos q = p + 1;            // the "/"
        while (q < length) {
            unsigned char c = At(q);
            if (c < 32 || IsWhite(c) || IsDelimiter(c)) break;
            ++q;
        }
        // The cursor moves even when no value follows and the outputs stay -1. It rests at the
        // key's end, so the next call starts there and not after the value.
        keyCursor = q;
        Pos v = SkipWhite(q, length, +1);
        if (v >= 0) {
            key = p;
            value = v;
            keyLen = q - p;
        }
    }
    if (keyPosition) *keyPosition = key;
    if (valuePosition) *valuePosition = value;
    if (keyLength) *keyLength = keyLen;
}

// ---- CReference ----

CReference::CReference(const char* text, size_t limit) {
    SetWindow(text, 0, limit);
    if (GetElementType(0) != kElementReference)
        RaiseStatus("Incorrect reference format", status::kFormat);
    SetType(kElementReference);
    SetBrackets(CBrackets::kReference);
    // For "1 0 R" the end is index 4 and the length 5. For "1 0 obj" it is the "o", also index 4,
    // and the next line adds the two bytes of "bj" to give 7, after checking that the three
    // compared bytes lie within limit.
    Pos end = FindElementEnd(static_cast<Pos>(limit)) + 1;
    if (end + 2 <= static_cast<Pos>(limit) && std::memcmp(text + end - 1, "obj", 3) == 0) end += 2;
    SetLength(static_cast<size_t>(end));
    // Must follow SetLength: the numbers are looked for within GetLength() bytes, which is 0 until
    // then.
    ReadNumbers();
}

CReference::CReference(std::string text) : ownText_(std::move(text)) {
    // The window looks into the member string, which must therefore stay unchanged. The element
    // type is not checked and no end is searched: the whole string is the reference.
    SetWindow(ownText_.data(), ownText_.size(), ownText_.size());
    SetType(kElementReference);
    SetBrackets(CBrackets::kReference);
    ReadNumbers();
}

CReference::~CReference() = default;

namespace {

// The two digit runs of "n g R" when the window starts with it (white space between the parts:
// space, tab, CR, LF, form feed, as in kRefNumbers); false otherwise. Where it is true, it gives
// the first match of kRefNumbers, since a match that starts at 0 is the first one and each of
// its runs can only be taken whole.
bool LeadingRefNumbers(const char* t, size_t n, size_t* numberEnd, size_t* generationBegin,
                       size_t* generationEnd) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
    };
    // For "12 0 R" the number ends at 2, the generation spans 3 to 4 and the "R" is found at 5.
    // Each test for i == n comes before t[i] is read. On false some outputs may already be set, so
    // the caller must not use them.
    size_t i = 0;
    while (i < n && IsDigit(static_cast<unsigned char>(t[i])))
        ++i;
    if (i == 0 || i == n || !blank(t[i])) return false;
    *numberEnd = i;
    while (i < n && blank(t[i]))
        ++i;
    *generationBegin = i;
    while (i < n && IsDigit(static_cast<unsigned char>(t[i])))
        ++i;
    if (i == *generationBegin || i == n || !blank(t[i])) return false;
    *generationEnd = i;
    while (i < n && blank(t[i]))
        ++i;
    return i < n && t[i] == 'R';
}

} // namespace

// Tries the cheap scan at the window's start first and the pattern second. When both fail,
// hasNumbers_ stays false and both texts stay empty; "7 0 obj" takes that way without running the
// pattern, as it holds no "R".
void CReference::ReadNumbers() {
    size_t numberEnd = 0, generationBegin = 0, generationEnd = 0;
    if (Text() &&
        LeadingRefNumbers(Text(), GetLength(), &numberEnd, &generationBegin, &generationEnd)) {
        number_.assign(Text(), numberEnd);
        generation_.assign(Text() + generationBegin, generationEnd - generationBegin);
        hasNumbers_ = true;
        return;
    }
    // A window that does not start with the reference (an object header "n g obj" has no
    // "R" at all): the pattern search decides.
    if (!Text() || !std::memchr(Text(), 'R', GetLength())) return;
    CRegPattern& pattern = kRefNumbers.Get();
    if (!MatchRegex(&pattern, 0)) return;
    long n = pattern.GroupOffset(1);
    long g = pattern.GroupOffset(2);
    int nl = pattern.GetGroupLength(1);
    int gl = pattern.GetGroupLength(2);
    if (n < 0 || g < 0 || nl <= 0 || gl <= 0) return;
    number_.assign(Text() + n, static_cast<size_t>(nl));
    generation_.assign(Text() + g, static_cast<size_t>(gl));
    hasNumbers_ = true;
}

int CReference::Number() const {
    return DecimalValue(number_.data(), number_.size());
}
int CReference::Generation() const {
    return DecimalValue(generation_.data(), generation_.size());
}

// ---- CName ----

CName::CName(const char* text, size_t limit) {
    SetWindow(text, 0, limit);
    if (GetElementType(0) != kElementName) RaiseStatus("Incorrect name format", status::kFormat);
    SetType(kElementName);
    size_t n = 1;
    while (n < limit && IsNameByte(static_cast<unsigned char>(text[n])))
        ++n;
    SetLength(n > 1 ? n : 0);
}

CName::~CName() = default;

// Escapes are returned as written: "/A#20B" gives "A#20B".
std::string CName::Value() const {
    if (GetLength() <= 1) return std::string();
    return std::string(Text() + 1, GetLength() - 1);
}

// ---- CArray ----

CArray::CArray(const char* text, size_t limit, bool nestedCount) {
    SetWindow(text, 0, limit);
    if (GetElementType(0) != kElementArray) RaiseStatus("Incorrect array format", status::kFormat);
    SetType(kElementArray);
    SetNestedCount(nestedCount);
    SetBrackets(CBrackets::kArray);
    // For "[1 2]" the end found is index 4, the "]", which makes the length 5.
    SetLength(static_cast<size_t>(FindElementEnd(static_cast<Pos>(limit)) + 1));
}

CArray::CArray(const char* text, size_t bound, size_t extent, bool nestedCount)
    : CArray(text, bound, nestedCount) {
    SetWindow(text, GetLength(), extent);
}

CArray::CArray() {
    SetType(kElementArray);
    SetBrackets(CBrackets::kArray);
}

CArray::~CArray() = default;

void CArray::AppendItems(const CArray& other) {
    const char* t = other.Text();
    if (!t) return;
    auto white = [](char c) { return IsWhite(static_cast<unsigned char>(c)); };
    // The items: without the outer white space, one "[" and one "]".
    size_t begin = 0;
    size_t end = other.GetLength();
    while (begin < end && white(t[begin]))
        ++begin;
    // One bracket is dropped on each side, so inner arrays survive: "[[1] 2]" contributes "[1] 2".
    if (begin < end && t[begin] == '[') ++begin;
    while (end > begin && white(t[end - 1]))
        --end;
    if (end > begin && t[end - 1] == ']') --end;
    while (begin < end && white(t[begin]))
        ++begin;
    while (end > begin && white(t[end - 1]))
        --end;
    // The choice rests on owned_ and not on the window, so this suits an array that was built
    // empty.
    if (!owned_ || owned_->empty()) {
        owned_ = std::make_unique<std::string>("[");
    } else {
        // The closed text is opened again before more is added: "[1 2]" and "[3]" become "[1 2
        // 3]". An other array without items adds just the blank, "[1 2 ]".
        while (!owned_->empty() && white(owned_->back()))
            owned_->pop_back();
        if (!owned_->empty() && owned_->back() == ']') owned_->pop_back();
        owned_->push_back(' ');
    }
    owned_->append(t + begin, end - begin);
    owned_->push_back(']');
    SetWindow(owned_->data(), owned_->size(), owned_->size());
}

// ---- Element pool ----

CElementPool::CElementPool() = default;
// A smaller limit is raised to the first block's size, since Take makes the first block without
// looking at the limit.
CElementPool::CElementPool(size_t largestBlock)
    : largestBlock_(std::max(largestBlock, kFirstBlock)) {}
CElementPool::~CElementPool() = default;

// If Take throws, this object was never complete and its destructor does not run, so used_ is not
// reduced for room that was not taken.
CElementPool::CTaken::CTaken(CElementPool& owner, size_t size)
    : pool(owner), room(size), at(owner.Take(size)) {}

CElementPool::CTaken::~CTaken() {
    // The room is the last taken from the last block: nothing was taken after it.
    if (!kept) pool.used_ -= room;
}

// Hands out the next room bytes of the last block. Make rounds room up to a multiple of 8, which
// keeps used_ and so the next element aligned. When the block is too full a new one is made, and
// what was left of the old one stays unused.
unsigned char* CElementPool::Take(size_t room) {
    if (blocks_.empty() || blockSize_ - used_ < room) {
        // By default the sizes go 16 KiB, 32 KiB, 64 KiB and so on up to 1 MiB. An element larger
        // than that gets a block of exactly its own size.
        size_t size = blocks_.empty() ? kFirstBlock : std::min(2 * blockSize_, largestBlock_);
        if (size < room) size = room;
        blocks_.push_back(std::unique_ptr<unsigned char[]>(new unsigned char[size])); // not zeroed
        blockSize_ = size;
        used_ = 0;
        capacity_ += size;
    }
    unsigned char* at = blocks_.back().get() + used_;
    used_ += room;
    return at;
}

// Elements keep their addresses, since the owning pointers to the blocks move and the blocks do
// not.
void CElementPool::Adopt(CElementPool& other) {
    if (other.blocks_.empty()) return;
    // This pool goes on taking from its own last block: the other's blocks go before it.
    const size_t at = blocks_.empty() ? 0 : blocks_.size() - 1;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at),
                   std::make_move_iterator(other.blocks_.begin()),
                   std::make_move_iterator(other.blocks_.end()));
    // Position 0 also occurs when this pool had one block. The sizes tell the cases apart: the
    // moved-from pointers still count in the other vector, so 0 + 3 equals 3 but 1 + 3 does not.
    if (at == 0 && blocks_.size() == other.blocks_.size()) {
        // This pool had no block: it goes on in the other's last one.
        blockSize_ = other.blockSize_;
        used_ = other.used_;
    }
    capacity_ += other.capacity_;
    other.blocks_.clear();
    other.blockSize_ = 0;
    other.used_ = 0;
    other.capacity_ = 0;
}

// ---- Object table ----

CObjectTable::CObjectTable() = default;
CObjectTable::~CObjectTable() = default;

// Needs a non-empty array whose size is a power of two, or the mask would not cover the slots; Add
// starts at 16 and doubles. The multiplication spreads the key into the high bits, which are the
// ones used. The probe ends because at least half of the slots are empty.
size_t CObjectTable::Slot(int number, int generation) const {
    const size_t mask = slots_.size() - 1;
    uint64_t h = ObjectIdKey(number, generation) * 0x9e3779b97f4a7c15ull;
    size_t at = static_cast<size_t>(h >> 32) & mask;
    while (slots_[at] != 0) {
        const CObjectRecord& r = records_[slots_[at] - 1];
        if (r.number == number && r.generation == generation) break;
        at = (at + 1) & mask;
    }
    return at;
}

// Add calls this before a new pair could fill more than half: with 16 slots, the ninth pair gives
// 2 * 9 > 16 and the size becomes 32. Entries are moved as they are, so first records stay first
// and pairs_ does not change.
void CObjectTable::Rehash(size_t slots) {
    std::vector<uint32_t> old;
    old.swap(slots_);
    slots_.assign(slots, 0);
    for (uint32_t entry : old) {
        if (entry == 0) continue;
        const CObjectRecord& r = records_[entry - 1];
        slots_[Slot(r.number, r.generation)] = entry;
    }
}

void CObjectTable::Reserve(size_t count) {
    records_.reserve(count);
    // Numbered 1 to count, as most files are: all of them directly.
    direct_.reserve(std::min(count + 1, DirectBound(count)));
}

// Keeps one huge number from blowing up the direct array: with a single record the bound is 1026,
// so object 1000000 goes to the slots.
size_t CObjectTable::DirectBound(size_t records) {
    return 2 * records + 1024;
}

bool CObjectTable::InSlots(int number, int generation) const {
    return !slots_.empty() && slots_[Slot(number, generation)] != 0;
}

void CObjectTable::Add(int number, int generation, CSyntaxPtr object) {
    if (!object) return;
    // Index entries are 32-bit and hold 1 + the record index, with 0 for none, so the count after
    // this addition must still fit.
    if (records_.size() >= 0xffffffffu) RaiseStatus("Too many objects", status::kFormat);
    const size_t bound = DirectBound(records_.size() + 1);
    if (generation == 0 && number >= 0 &&
        (static_cast<size_t>(number) < direct_.size() || static_cast<size_t>(number) < bound)) {
        // A pair goes to the direct array only when the slots do not hold it already (it came
        // before the array reached its number): each pair is in one place.
        const size_t at = static_cast<size_t>(number);
        if (at >= direct_.size()) {
            // Growth is by doubling but stays within bound. The number is below bound whenever
            // this is reached, so the new size always covers it: number 5 as the first record
            // gives size 6, and number 6 next gives 12.
            direct_.resize(std::min(bound, std::max(at + 1, 2 * direct_.size())), 0);
        }
        records_.push_back(CObjectRecord{number, generation, std::move(object)});
        // Suppose (2000, 0) comes first, when the bound is 1026, and goes to the slots. At the
        // 501st record the bound is 2026 and a second (2000, 0) is sent here; its direct entry
        // stays 0, so Find still reaches the earlier record through the slots.
        if (direct_[at] == 0 && !InSlots(number, generation))
            direct_[at] = static_cast<uint32_t>(records_.size());
        return;
    }
    // At most half the slots in use keeps the probes short.
    if (2 * (pairs_ + 1) > slots_.size()) Rehash(slots_.empty() ? 16 : 2 * slots_.size());
    // Duplicates are recorded too and can be reached with At; just the index ignores them. The
    // push comes first so that records_.size() is then 1 + the new record's index.
    records_.push_back(CObjectRecord{number, generation, std::move(object)});
    const size_t at = Slot(number, generation);
    if (slots_[at] == 0) { // an earlier record of the pair stays the one found
        slots_[at] = static_cast<uint32_t>(records_.size());
        ++pairs_;
    }
}

CPDFSyntax* CObjectTable::Find(int number, int generation) const {
    if (generation == 0 && number >= 0 && static_cast<size_t>(number) < direct_.size()) {
        const uint32_t entry = direct_[static_cast<size_t>(number)];
        // A zero here does not mean absent: the pair may have gone to the slots before the array
        // reached its number, so the search goes on there.
        if (entry != 0) return records_[entry - 1].object.get();
    }
    if (slots_.empty()) return nullptr;
    const uint32_t entry = slots_[Slot(number, generation)];
    return entry == 0 ? nullptr : records_[entry - 1].object.get();
}

void CObjectTable::Clear() {
    TakeRecords();
}

// Objects made in a pool still need that pool after they are moved out. Clear drops the returned
// vector, which destroys them.
std::vector<CObjectRecord> CObjectTable::TakeRecords() {
    // The index goes with its room: a table rebuilt in a new order reserves its own.
    std::vector<CObjectRecord> taken;
    taken.swap(records_);
    std::vector<uint32_t>().swap(slots_);
    std::vector<uint32_t>().swap(direct_);
    pairs_ = 0;
    return taken;
}

size_t CObjectTable::HeldBytes() const {
    return records_.capacity() * sizeof(CObjectRecord) +
           (slots_.capacity() + direct_.capacity()) * sizeof(uint32_t);
}

// ---- Document ----

CPDFDocument::CPDFDocument() = default;
CPDFDocument::~CPDFDocument() = default;

void CPDFDocument::SetImage(const char* image, size_t size) {
    SetWindow(image, size, size);
    SetOffset(0);
    budget_.SetLimit(settings::DecodeBudget(size));
    decodedStreams_.Clear();
    streamData_.Clear();
    // Entries learnt in an earlier document are never asked for again.
    ForgetOwnEntries();
}

CPDFSyntax* CPDFDocument::GetIndirectObject(const CReference& reference) {
    return GetObjectById(reference.Number(), reference.Generation());
}

CPDFSyntax* CPDFDocument::GetObjectById(int number, int generation) {
    CPDFSyntax* object = objects_.Find(number, generation);
    if (!object) {
        LogErrorF("Object ID=%u Gen=%u not found", static_cast<unsigned>(number),
                  static_cast<unsigned>(generation));
        return nullptr;
    }
    // The self reference is written as digits, so a pair with a negative part gets none. The
    // returned object still belongs to the table.
    if (number >= 0 && generation >= 0) object->SetSelfId(number, generation);
    return object;
}

// Splits a long search so that GiveBackImage runs after each 8 MiB read, counted across calls in
// searched_. From 0, a 20 MiB search reads 8, 8 and 4 MiB and leaves 4 MiB counted; the next one
// gives back after its first 4 MiB. The method is const but changes searched_, so one document
// must not be searched by two threads at once.
Pos CPDFDocument::FindStructureKeyword(const char* word, Pos start, Pos limit, int step) const {
    const Pos window = static_cast<Pos>(GetLength());
    // Stretches of a long search: the found position is the same, since the bounds limit where
    // the word starts, not where it ends.
    const bool stretches = step > 0 ? start >= 0 : start < window;
    for (;;) {
        const Pos left = step > 0 ? limit - start : start - limit;
        if (!stretches || left <= kSearchGiveBack - searched_) break;
        const Pos piece = kSearchGiveBack - searched_;
        const Pos stop = step > 0 ? start + piece : start - piece;
        const Pos found = FindKeyword(*this, &streamData_, word, start, stop, step);
        searched_ = 0;
        GiveBackImage();
        if (found >= 0) {
            // The pages were given back after this stretch, yet the distance to the hit is counted
            // towards the next give-back.
            searched_ = step > 0 ? found - start : start - found;
            return found;
        }
        start = stop;
    }
    const Pos found = FindKeyword(*this, &streamData_, word, start, limit, step);
    if (stretches) {
        const Pos end = found >= 0 ? found : limit;
        // An empty or reversed range counts as 0, so searched_ cannot shrink.
        searched_ += std::max<Pos>(0, step > 0 ? end - start : start - end);
    }
    return found;
}

CPDFSyntax* CPDFDocument::GetObjectAt(size_t index) const {
    return index < objects_.Size() ? objects_.At(index).object.get() : nullptr;
}

bool CPDFDocument::CopyBracketed(const CPDFSyntax& source, Pos position, char opening, char closing,
                                 std::string& output, const CReference* reference,
                                 CCopyLengths* lengths) {
    output.clear();
    const char* t = source.Text();
    const Pos length = static_cast<Pos>(source.GetLength());
    if (!t || position < 0 || position >= length || t[position] != opening) return false;
    const bool encrypted = IsEncrypted();

    if (encrypted && opening == '(') {
        std::string body;
        Pos end = DecodeLiteral(t, position, length, body);
        // With lengths the body stays encrypted, and the caller learns how many source bytes it
        // came from. Without a reference, decryption uses object 0, generation 0.
        if (lengths) {
            lengths->produced = body.size();
            lengths->consumed = static_cast<size_t>(end - position);
        } else {
            DecryptString(body, reference ? reference->Number() : 0,
                          reference ? reference->Generation() : 0);
        }
        output.reserve(body.size() + 2);
        output.push_back('(');
        // The bytes go in without escapes, so a decrypted ")" stands bare. The body is the output
        // less its first and last byte and cannot be found by scanning for brackets.
        output += body;
        output.push_back(')');
        return true;
    }
    const bool dictionary = position + 1 < length && t[position + 1] == '<';
    if (encrypted && !lengths && opening == '<' && !dictionary) {
        // A hexadecimal string: decoded, decrypted, written back as digits.
        Pos i = position + 1;
        // A string without ">" runs to the window's end and still gets its closing byte in the
        // output.
        while (i < length && t[i] != '>')
            ++i;
        std::string bytes = DecodeHexDigits(t + position + 1, t + i);
        DecryptString(bytes, reference ? reference->Number() : 0,
                      reference ? reference->Generation() : 0);
        static const char kDigits[] = "0123456789ABCDEF";
        output.push_back('<');
        for (char b : bytes) {
            // The cast keeps a byte above 127 from being negative: 0xAF gives 10 and 15, written
            // "AF".
            output.push_back(kDigits[(static_cast<unsigned char>(b) >> 4) & 15]);
            output.push_back(kDigits[static_cast<unsigned char>(b) & 15]);
        }
        output.push_back('>');
        return true;
    }
    // Refuses what would otherwise be copied with its strings still encrypted. An array does pass,
    // and strings inside it are copied as they stand in the source.
    if (encrypted && !lengths && opening != '/' && opening != '[') return false;

    // Verbatim copy. Inside a value that is not itself a literal string, nested literal strings
    // are copied as units so that a bracket inside one does not count.
    output.push_back(opening);
    // The opening byte is already written, hence 1. Dictionaries count single bytes: "<</A 1>>"
    // goes to 2 at the second "<" and back to 0 at the last ">".
    int depth = 1;
    Pos i = position + 1;
    while (i < length && depth > 0) {
        const char c = t[i];
        // "(ab", CR, LF, "cd)" becomes "(ab)": the line end is dropped and one level is closed, so
        // with an inner "(" still open the copy goes on.
        if (opening == '(' && c == '\r' && i + 1 < length && t[i + 1] == '\n') {
            output.push_back(closing); // a string cut by a line end is closed there
            --depth;
            i += 2;
            continue;
        }
        // Both bytes are taken together, so an escaped bracket does not change the depth. A
        // backslash before CR LF also takes the CR here, which keeps a continued line from closing
        // the string.
        if (c == '\\' && i + 1 < length) {
            output.push_back(c);
            output.push_back(t[i + 1]);
            i += 2;
            continue;
        }
        // In "[(a]) 1]" the first "]" belongs to the string. DecodeLiteral serves here to find the
        // string's end; the source bytes are what is copied.
        if (opening != '(' && c == '(' && closing != ')') {
            std::string ignored;
            Pos end = DecodeLiteral(t, i, length, ignored);
            output.append(t + i, static_cast<size_t>(end - i));
            i = end;
            continue;
        }
        if (c == opening) {
            ++depth;
        } else if (c == closing) {
            --depth;
        }
        output.push_back(c);
        ++i;
    }
    // "[[1" ends with depth 2 and becomes "[[1]]".
    while (depth-- > 0)
        output.push_back(closing); // cut by the window's end
    return true;
}

// ---- Value readers ----

std::unique_ptr<CDictionary> CPDFSyntax::ReadDictionary(Pos position,
                                                        CPDFDocument* document) const {
    // For other positions the result is not null: it is an empty dictionary when no dictionary was
    // read, so callers test its length.
    if (position == -1) return nullptr;
    auto result = std::make_unique<CDictionary>();
    FillDictionary(position, *result, document);
    return result;
}

// The callback may be given a window other than this one, so it reads through e and not through
// this object's text. The target must own its text, or Append does nothing.
void CPDFSyntax::FillDictionary(Pos position, CDictionary& target, CPDFDocument* document) const {
    CFollowState state;
    ReadValue(*this, position, document, state, [&](const CPDFSyntax& e, Pos p, CPDFDocument*) {
        if (e.GetElementType(p) != kElementDictionary) return;
        CDictionary dictionary(e.Text() + p, e.Extent() - static_cast<size_t>(p));
        target.Append(dictionary);
    });
}

std::unique_ptr<CArray> CPDFSyntax::ReadArray(Pos position) const {
    // References are not followed here, unlike in AppendArray: one at the position gives null. The
    // "[" must lie within this window's length, but the array may run on to the extent.
    Pos p = SkipWhite(position, static_cast<Pos>(length_), +1);
    if (p < 0 || GetElementType(p) != kElementArray) return nullptr;
    auto array = std::make_unique<CArray>(text_ + p, extent_ - static_cast<size_t>(p), true);
    // The offset keeps positions relative to the same origin as this element's, and the document
    // lets ResolveReference work on the array without being passed one.
    array->SetOffset(offset_ + p);
    array->SetDocument(document_);
    return array;
}

void CPDFSyntax::AppendArray(Pos position, CArray& target, CPDFDocument* document) const {
    CFollowState state;
    ReadValue(*this, position, document, state, [&](const CPDFSyntax& e, Pos p, CPDFDocument*) {
        if (e.GetElementType(p) != kElementArray) return;
        CArray array(e.Text() + p, e.Extent() - static_cast<size_t>(p), true);
        target.AppendItems(array);
    });
}

CPDFSyntax* CPDFSyntax::ResolveReference(Pos position, CPDFDocument* document) const {
    if (!document) document = document_;
    Pos p = SkipWhite(position, static_cast<Pos>(length_), +1);
    if (!document || p < 0 || GetElementType(p) != kElementReference) return nullptr;
    // The reference must end within this window's length, not just within the extent. Null is
    // logged when the table has no such object, but not when there is no reference or no document.
    CReference reference(text_ + p, length_ - static_cast<size_t>(p));
    return document->GetIndirectObject(reference);
}

namespace {

// Four numbers of the array at the position, each truncated toward zero (the integer part with
// its sign), as (smaller x, smaller y, larger x, larger y).
bool ReadRectAt(const CPDFSyntax& e, Pos p, int out[4]) {
    // "[100.7 50 -20.9 10]" is read as 100, 50, -20 and 10 and stored as (-20, 10, 100, 50).
    // Numbers after the fourth are ignored; with fewer than four, or another kind of element among
    // them, the result is false and out is untouched.
    if (e.GetElementType(p) != kElementArray) return false;
    CArray array(e.Text() + p, e.Extent() - static_cast<size_t>(p), true);
    long long values[4];
    int count = 0;
    const Pos n = static_cast<Pos>(array.GetLength());
    Pos q = 1;
    while (count < 4) {
        q = array.SkipWhite(q, n, +1);
        if (q < 0 || array.GetElementType(q) != kElementNumber) break;
        bool negative = false;
        unsigned char c = array.At(q);
        if (c == '+' || c == '-') {
            negative = c == '-';
            ++q;
        }
        long long v = 0;
        while (q < n && IsDigit(array.At(q))) {
            // Capping at each digit keeps the product far from overflow however long the number
            // is, and the value with its sign still fits an int: "-5000000000" gives -2147483647.
            v = std::min<long long>(v * 10 + (array.At(q) - '0'), INT_MAX);
            ++q;
        }
        if (array.At(q) == '.') {
            ++q;
            while (q < n && IsDigit(array.At(q)))
                ++q;
        }
        values[count++] = negative ? -v : v;
    }
    if (count < 4) return false;
    out[0] = static_cast<int>(std::min(values[0], values[2]));
    out[1] = static_cast<int>(std::min(values[1], values[3]));
    out[2] = static_cast<int>(std::max(values[0], values[2]));
    out[3] = static_cast<int>(std::max(values[1], values[3]));
    return true;
}

} // namespace

bool CPDFSyntax::ReadRect(Pos position, int out[4], CPDFDocument* document) const {
    CFollowState state;
    bool ok = false;
    ReadValue(*this, position, document, state,
              [&](const CPDFSyntax& e, Pos p, CPDFDocument*) { ok = ReadRectAt(e, p, out); });
    return ok;
}

void CPDFSyntax::ReadString(Pos position, std::string& output, CPDFDocument* document,
                            const unsigned char* key, size_t keyLength) const {
    // Both branches give the text in escaped form: the plain one takes the source bytes between
    // the parentheses, the encrypted one decodes, decrypts and escapes again. When nothing
    // suitable is read, output keeps its old content, so callers clear it first if they need to
    // tell.
    CFollowState state;
    ReadValue(*this, position, document, state,
              [&](const CPDFSyntax& e, Pos p, CPDFDocument* owner) {
                  if (owner && owner->IsEncrypted()) {
                      // The key is used as given, not derived from an object's number. Without
                      // one, or for a value that is not a literal string, nothing is written.
                      if (!key || e.At(p) != '(') return;
                      std::string bytes;
                      DecodeLiteral(e.Text(), p, static_cast<Pos>(e.GetLength()), bytes);
                      owner->DecryptWithKey(bytes, key, keyLength);
                      output = EscapeLiteral(bytes);
                      return;
                  }
                  // Greedy on purpose: from the first "(" to the last ")" of this element.
                  CRegPattern& pattern = kPlainString.Get();
                  // For "(a) (b)" the group is "a) (b".
                  if (e.MatchRegex(&pattern, p)) output = pattern.GetGroup(1);
              });
}

} // namespace PDFParser
