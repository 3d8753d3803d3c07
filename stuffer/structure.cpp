/*
 * Holds the objects that make up a PDF's skeleton and writes each one out as a dictionary: the
 * catalog, the root page node, pages, the information dictionary and the named destinations.
 * Callers fill an object through its setters and fields; its GetPDF then opens the dictionary,
 * writes the pairs kept by the base class, adds the pairs worked out at that moment and closes it.
 * Other objects are held as plain pointers and written as indirect references, so they must
 * outlive the writing. A page additionally passes through ReleaseBody, after which its resources
 * can no longer be reached.
 */
#include "stuffer/structure.h"

#include <algorithm>
#include <cstring>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "syntax/chars.h"

namespace PDFStuffer {

namespace {

// NUL counts as a blank here, as it does in PDF syntax. A caller that must refuse it tests for it
// separately, as the hex branch of DecodeStringText does.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// Takes the body without its outer parentheses and returns the bytes it stands for. Each output
// byte uses up at least one input byte, so the space reserved up front is enough.
std::string DecodeLiteralBody(const char* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '\r') { // an end of line inside a string reads as one line feed
            out += '\n';
            // The line feed of a CR LF pair is skipped here, otherwise one line end would decode
            // to two line feeds.
            if (i + 1 < n && s[i + 1] == '\n') ++i;
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= n) {
            out += '\\'; // a lone final backslash is written escaped, so it stands for itself
            break;
        }
        char d = s[++i];
        switch (d) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case '\r': // a line continuation
            // A continuation adds nothing to the value. The line feed after the carriage return
            // must go too, or the next round would append it as text.
            if (i + 1 < n && s[i + 1] == '\n') ++i;
            break;
        case '\n':
            break;
        default:
            if (d >= '0' && d <= '7') {
                int value = d - '0';
                // At most two more digits are read, three in all: \101 gives 65, the letter A,
                // while \0534 gives 43, a plus sign, followed by a plain 4.
                for (int k = 0; k < 2 && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
                    value = value * 8 + (s[++i] - '0');
                // Three digits can exceed a byte; the high bit is dropped, so \777 (511) becomes
                // 255.
                out += static_cast<char>(value & 0xff);
            } else {
                out += d; // \( \) \\ and an unknown escape: the character itself
            }
        }
    }
    return out;
}

// The references of a page's annotations on one line: "5 0 R 6 0 R".
class CReferenceRun : public CPDFObject {
public:
    // Keeps a reference to the caller's vector, not a copy, so the vector must stay alive and
    // unchanged while the run is in use.
    explicit CReferenceRun(const std::vector<const CPDFObject*>& targets) : targets_(targets) {}
    void GetPDF(CPDFMemBlock& block) const override {
        for (size_t i = 0; i < targets_.size(); ++i) {
            if (i) block.AddChar(' ');
            CPDFIndirectRef(targets_[i]).GetPDF(block);
        }
    }

private:
    const std::vector<const CPDFObject*>& targets_;
};

// One entry of a names array: a blank, the key, and right after it the reference.
class CNameEntry : public CPDFObject {
public:
    CNameEntry(const std::string& key, const CPDFObject* target) : key_(key), target_(target) {}
    void GetPDF(CPDFMemBlock& block) const override {
        block.AddChar(' ');
        key_.GetPDF(block);
        CPDFIndirectRef(target_).GetPDF(block);
    }

private:
    CPDFSourceString key_;
    const CPDFObject* target_;
};

// Strips one slash at most and returns a pointer into the same string. Null passes through and "/"
// becomes an empty name, so callers check for both afterwards.
const char* WithoutSlash(const char* name) {
    if (name && name[0] == '/') return name + 1;
    return name;
}

} // namespace

// Reduces the different spellings of a string to its bytes, so that (a) and <61> compare equal.
// Text in parentheses is decoded as a literal and text in angle brackets as hex; anything else,
// including bracketed text with a character that is not hex, is decoded whole as a literal body,
// brackets kept.
std::string DecodeStringText(const std::string& text) {
    const size_t n = text.size();
    if (n >= 2 && text[0] == '(' && text[n - 1] == ')') {
        return DecodeLiteralBody(text.data() + 1, n - 2);
    }
    if (n >= 2 && text[0] == '<' && text[n - 1] == '>') {
        std::string out;
        int high = -1;
        bool hex = true;
        for (size_t i = 1; i + 1 < n && hex; ++i) {
            int v = PDFParser::HexDigitValue(static_cast<unsigned char>(text[i]));
            if (v < 0) {
                // A blank between digits is passed over without disturbing a pending high digit,
                // so <4 1> is still the single byte 0x41. Any other character ends the loop and
                // gives up the hex reading.
                hex = IsBlank(text[i]) && text[i] != '\0';
                continue;
            }
            if (high < 0) {
                high = v;
            } else {
                out += static_cast<char>(high * 16 + v);
                high = -1;
            }
        }
        if (hex) {
            // For example, <414> yields 0x41 and then 0x40.
            if (high >= 0) out += static_cast<char>(high * 16); // an odd digit count ends in 0
            return out;
        }
    }
    return DecodeLiteralBody(text.data(), n);
}

// ---------------------------------------------------------------------------------------------
// Catalog and root page node

CPDFCatalog::CPDFCatalog() {
    AddName("Type", "Catalog");
}

void CPDFCatalog::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    CPDFIndirectRef pagesRef(pages);
    WritePair(block, "Pages", &pagesRef);
    // Names and Outlines each need both the flag and the pointer; setting just one of them leaves
    // the pair out.
    if (hasNames && names) {
        CPDFIndirectRef ref(names);
        WritePair(block, "Names", &ref);
    }
    if (hasOutlines && outlines) {
        CPDFIndirectRef ref(outlines);
        WritePair(block, "Outlines", &ref);
    }
    if (pageMode) {
        CPDFName mode(*pageMode);
        WritePair(block, "PageMode", &mode);
    }
    EndDictionary(block);
}

CPDFPages::CPDFPages() {
    AddName("Type", "Pages");
}

void CPDFPages::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    CPDFNumber count;
    // Count is the number of direct items. PDF wants the number of leaf pages below the node, so
    // the two agree only as long as each item is a page and not another Pages node.
    count.SetInteger(static_cast<int32_t>(Items().size()));
    WritePair(block, "Count", &count);
    CPDFArray kids;
    for (CPDFObject* kid : Items())
        kids.AppendItem(kid); // registered: written as references
    WritePair(block, "Kids", &kids);
    EndDictionary(block);
}

// ---------------------------------------------------------------------------------------------
// Page

CPDFPage::CPDFPage() {
    // Type, Contents and Resources are written by GetPDF, ahead of the pairs added later.
    ownedContents_ = std::make_unique<CPDFStream>();
    // The rest of the class reaches the stream through this plain pointer, while ownedContents_
    // holds the ownership.
    contents_ = ownedContents_.get();
    contents_->SetFlateCompression();
    // Besides giving access to the dictionary, this pointer records the page's state: ReleaseBody
    // sets it to null, and the accessors and GetPDF test it.
    resources_ = &resourceDictionary_;
    // The array [/PDF /Text /ImageB /ImageC /ImageI], one name a line, as CPDFArray writes it.
    resources_->AddLiteral("ProcSet", "[/PDF\r\n/Text\r\n/ImageB\r\n/ImageC\r\n/ImageI\r\n]\r\n");
}

// A length of -1 means the text ends at its NUL; any other length is taken as a byte count, so the
// data may contain NULs. Calls append one after another with no separator, so the caller supplies
// any blank needed between operators.
void CPDFPage::AddContent(const char* text, int64_t length) {
    if (text == nullptr) return;
    if (length == -1) length = static_cast<int64_t>(std::strlen(text));
    if (length < 0) {
        LogErrorF("CPDFPage::AddContent: bad length %lld", static_cast<long long>(length));
        return;
    }
    contents_->AppendData(text, static_cast<size_t>(length));
}

void CPDFPage::SetRotate(const char* text) {
    // The old value is cleared before anything is checked, so a rejected text leaves the page
    // without a rotation, not with the previous one.
    rotation_.reset();
    if (text == nullptr) return;
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
    const char* digits = begin;
    const bool negative = digits < end && *digits == '-';
    if (digits < end && (*digits == '+' || *digits == '-')) ++digits;
    // The value modulo 360, digit by digit: any length of integer is taken without overflow.
    bool ok = digits < end;
    unsigned degrees = 0;
    for (const char* p = digits; ok && p < end; ++p) {
        ok = *p >= '0' && *p <= '9';
        // Reducing at each digit gives the same remainder as reducing the whole number: 450 runs
        // through 4 and 45 to 450 % 360 = 90. After a character that is not a digit the result is
        // meaningless, but ok is then false and it is not used.
        degrees = (degrees * 10 + static_cast<unsigned>(*p - '0')) % 360;
    }
    if (!ok) {
        LogErrorValue("CPDFPage::SetRotate: not an integer, the page gets no Rotate", text);
        return;
    }
    // Testing the remainder is enough, because 360 is itself a multiple of 90.
    if (degrees % 90 != 0) {
        LogErrorValue("CPDFPage::SetRotate: not a multiple of 90, the page gets no Rotate", text);
        return;
    }
    // -90 becomes 270. The outer modulo keeps -0 and -360 at 0 instead of 360.
    if (negative) degrees = (360 - degrees) % 360;
    rotation_ = std::to_string(degrees);
}

// Frees what the page gathered for writing. Clearing resources_ makes later calls to Resources or
// SubDictionary throw, so nothing can be added to a page whose entries are gone.
void CPDFPage::ReleaseBody() {
    CPDFDictionary::ReleaseBody();
    resources_ = nullptr;
    resourceDictionary_.ReleaseBody();
    for (CPDFDictionary& dictionary : subDictionaries_)
        dictionary.ReleaseBody();
    // Swapping with an empty temporary gives the memory back, which clear() need not do.
    std::vector<const CPDFObject*>().swap(annotations);
    std::string().swap(text);
}

CPDFDictionary& CPDFPage::Resources() {
    if (resources_ == nullptr) throw CSerializeError("the page is written: no resources");
    return *resources_;
}

const CPDFDictionary& CPDFPage::Resources() const {
    if (resources_ == nullptr) throw CSerializeError("the page is written: no resources");
    return *resources_;
}

// Returns the resource category for a kind and enters it in the resources on first use, so
// categories that are never used do not appear and none is entered twice. The key table is indexed
// by SubKind and must follow the order of that enum.
CPDFDictionary* CPDFPage::SubDictionary(SubKind kind) {
    static const char* const kKeys[kSubKinds] = {"Font", "XObject", "Pattern", "ExtGState"};
    if (resources_ == nullptr) throw CSerializeError("the page is written: no resources");
    if (!listed_[kind]) {
        resources_->AddBorrowed(kKeys[kind], &subDictionaries_[kind]);
        listed_[kind] = true;
    }
    return &subDictionaries_[kind];
}

void CPDFPage::AddResource(SubKind kind, const char* name, const CPDFObject* object) {
    static const char* const kKinds[kSubKinds] = {"Font", "XObject", "Pattern", "ExtGState"};
    name = WithoutSlash(name);
    // Checked before SubDictionary is called, so a rejected resource does not leave an empty
    // category behind.
    if (name == nullptr || *name == '\0' || object == nullptr) {
        LogErrorValue("CPDFPage: resource without a name or an object, nothing added to",
                      kKinds[kind]);
        return;
    }
    SubDictionary(kind)->AddReference(name, object);
}

void CPDFPage::AddFontResource(const std::string& name, const CPDFObject* font) {
    AddResource(kFonts, name.c_str(), font);
}

void CPDFPage::AddXObjectResource(const char* name, const CPDFObject* object) {
    AddResource(kXObjects, name, object);
}

void CPDFPage::AddPatternResource(const char* name, const CPDFObject* object) {
    AddResource(kPatterns, name, object);
}

void CPDFPage::AddGraphicState(const char* name, const CPDFObject* object) {
    name = WithoutSlash(name);
    if (name == nullptr || *name == '\0' || object == nullptr) {
        LogError("AddGraphicState");
        return;
    }
    SubDictionary(kGraphicStates)->AddReference(name, object);
}

// The thumbnail goes into the page's own dictionary and not into its resources, so WriteOwnPairs
// writes it.
void CPDFPage::AddThumb(const CPDFObject* object) {
    if (object == nullptr) {
        LogError("CPDFPage::AddThumb: no thumbnail");
        return;
    }
    AddReference("Thumb", object);
}

void CPDFPage::AddAnnot(const CPDFObject* annot) {
    if (annot == nullptr) {
        LogError("CPDFPage::AddAnnot: no annotation");
        return;
    }
    // Only the pointer is kept. Annotations are written in the order they were added, and one
    // added twice is listed twice.
    annotations.push_back(annot);
}

void CPDFPage::GetPDF(CPDFMemBlock& block) const {
    TraceFault("Excaption in CPDFPage::GetPDF", [&] {
        BeginDictionary(block);
        if (resources_ != nullptr) { // a written page holds none of its entries
            const CPDFName type("Page");
            WritePair(block, "Type", &type);
            const CPDFIndirectRef contents(contents_);
            WritePair(block, "Contents", &contents);
            WritePair(block, "Resources", resources_);
        }
        WriteOwnPairs(block);
        CPDFIndirectRef parentRef(parent);
        WritePair(block, "Parent", &parentRef);
        // A rotation of 0 that was set explicitly is still written; only an unset or rejected one
        // leaves the pair out.
        if (rotation_) {
            CPDFDestValue rotate(*rotation_);
            WritePair(block, "Rotate", &rotate);
        }
        CPDFDate now;
        WritePair(block, "LastModified", &now);
        CPDFRect box(mediaBox[0], mediaBox[1], mediaBox[2], mediaBox[3]);
        WritePair(block, "MediaBox", &box);
        if (!annotations.empty()) {
            // The whole run is a single array item, which keeps all the references on one line
            // where CPDFArray would otherwise put one item on each.
            CReferenceRun run(annotations);
            CPDFArray annots;
            annots.AppendItem(&run);
            WritePair(block, "Annots", &annots);
        }
        EndDictionary(block);
    });
}

// ---------------------------------------------------------------------------------------------
// Information dictionary

const char* CPDFInfo::FieldKey(int field) {
    // Indexed by the field constants, so the table must keep their order. A field out of range
    // gives an empty string, not null.
    static const char* const kKeys[kFieldCount] = {"Title",        "Author",  "Subject",
                                                   "Keywords",     "Creator", "Producer",
                                                   "CreationDate", "ModDate", "Trapped"};
    return field >= 0 && field < kFieldCount ? kKeys[field] : "";
}

void CPDFInfo::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    // The loop relies on kTitle being the first field and kTrapped the last. Trapped is handled
    // apart because its value is a PDF name, not a string.
    for (int field = kTitle; field < kTrapped; ++field) {
        if (!texts[field]) continue;
        CPDFSourceString value(*texts[field]);
        WritePair(block, FieldKey(field), &value); // an empty text leaves the pair out
    }
    if (texts[kTrapped] && !texts[kTrapped]->empty()) {
        CPDFName trapped(*texts[kTrapped]);
        WritePair(block, "Trapped", &trapped);
    }
    EndDictionary(block);
}

// ---------------------------------------------------------------------------------------------
// Names dictionary and destinations

void CPDFcatalogNames::GetPDF(CPDFMemBlock& block) const {
    // Without destinations nothing is written at all, not even an empty dictionary.
    if (dests == nullptr) return;
    BeginDictionary(block);
    WriteOwnPairs(block);
    CPDFIndirectRef ref(dests);
    WritePair(block, "Dests", &ref);
    EndDictionary(block);
}

void CPDFDests::SetLimits(const char* first, const char* last) {
    // Null is stored as an empty string, and GetPDF ignores limits with an empty end. These limits
    // count only while no names have been added; otherwise they are taken from the sorted entries.
    limits_ = std::make_pair(std::string(first ? first : ""), std::string(last ? last : ""));
}

bool CPDFDests::AddName(const char* name, const CPDFObject* destination) {
    if (name == nullptr || *name == '\0' || destination == nullptr) {
        LogErrorValue("CPDFDests::AddName: a name without text or destination", name ? name : "");
        return false;
    }
    std::string text(name);
    // Decoded before the text is moved into the entry, which keeps both: the source text for
    // writing and the decoded value for sorting.
    std::string value = DecodeStringText(text);
    names_.push_back(CDestinationEntry{std::move(text), std::move(value), destination});
    return true;
}

// Readers search a name tree by the order of its keys, so entries are sorted by decoded value and
// not by source text. With (b) and <61>, the raw text would put (b) first, but the values "b" and
// "a" put <61> first, and Limits becomes <61> (b). Sorting pointers leaves names_ as it was
// filled, and entries with equal values keep the order in which they were added.
void CPDFDests::GetPDF(CPDFMemBlock& block) const {
    std::vector<const CDestinationEntry*> order;
    order.reserve(names_.size());
    for (const CDestinationEntry& entry : names_)
        order.push_back(&entry);
    std::stable_sort(
        order.begin(), order.end(),
        [](const CDestinationEntry* a, const CDestinationEntry* b) { return a->value < b->value; });

    BeginDictionary(block);
    WriteOwnPairs(block);
    const std::string* first = nullptr;
    const std::string* last = nullptr;
    if (!order.empty()) {
        first = &order.front()->text;
        last = &order.back()->text;
    } else if (limits_ && !limits_->first.empty() && !limits_->second.empty()) {
        first = &limits_->first;
        last = &limits_->second;
    }
    if (first) {
        CPDFArray limits;
        limits.AppendOwned(std::make_unique<CPDFSourceString>(*first));
        limits.AppendOwned(std::make_unique<CPDFSourceString>(*last));
        WritePair(block, "Limits", &limits);
    }
    // Key and reference form one item, so a pair stays together on its line. With no entries the
    // Names array is still written, empty.
    CPDFArray names;
    for (const CDestinationEntry* entry : order)
        names.AppendOwned(std::make_unique<CNameEntry>(entry->text, entry->destination));
    WritePair(block, "Names", &names);
    EndDictionary(block);
}

} // namespace PDFStuffer
