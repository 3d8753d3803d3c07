// The output object model: every object of the recovered file derives from CPDFObject and
// appends its PDF text to a CPDFMemBlock.
//
// Bodies and frames. An object's GetPDF writes its body only: a dictionary "<<" ... ">>" CR LF,
// a stream its dictionary and "stream" ... "endstream" CR LF, a value its text. The output
// document alone frames indirect objects (CPDFFile::WriteObject): for each registered object,
// in the order of the numbers, it records the byte offset for the cross-reference table and
// writes "n 0 obj" CR LF, the body, a CR LF when the body does not end with a line feed, and
// "endobj" CR LF CR LF. A body that fails (a fault while it is written, a failed block, or no
// text at all) is written as `null` in its frame; a fatal condition fails the whole write. The same
// GetPDF thus serves a registered object and a direct value; no object writes a frame, a number or
// an offset of its own.
//
// Numbering. An object is indirect exactly when the output document has registered it: the
// document gives the k-th registered object the number k at the moment it registers it, and
// nothing else hands out numbers, so numbers are dense and unique by construction. A reference
// (CPDFIndirectRef) holds a pointer to its target and prints the target's number when it is
// written. A registered object met as a value inside another object is written as a reference
// to it, never inline.
//
// Ownership. Dictionaries own their keys and values, arrays own the items handed to them as
// unique_ptr, streams own their data and dictionary. The item list of CPDFObject never owns.
// Registration takes the object over: the output document owns every registered object, and
// what registration returns is a pointer to refer to it by, never to own it again (a registered
// object is never wrapped in a unique_ptr or handed to AddItem / AppendOwned).
//
// A new output object. Derive from the class whose body it is and write only the body:
// - a dictionary: derive from CPDFDictionary (CPDFDictionaryObj when one failing value must
//   fail the whole object). Entries known when the object is built are added with AddItem,
//   AddName and AddReference, and the inherited GetPDF writes them. Entries made at write time
//   go in an override of GetPDF: BeginDictionary, WriteOwnPairs, WritePair for each entry,
//   EndDictionary.
// - a stream: derive from CPDFStream; entries go into Dictionary(), entries made at write time
//   into an override of WriteExtraPairs. The stream writes Length and its data itself.
// - an array or a plain value: CPDFArray and the value classes below, registered as they are.
// A body writes its values with WriteValue / WritePair into the block it is given, never into
// a scratch block of its own, so that they are written with the document's write context.
// Register the object with the output document (CPDFFile::Register or a factory of CPDFFile),
// keep the pointer it returns and refer to the object by it: AddReference in a dictionary,
// AppendReference in an array, or a pointer field that GetPDF writes with WritePair (written
// as a reference). A reference may be made before its target is registered, as long as the
// target is registered by the time the file is written; companion objects that must use no
// number unless the object itself is kept are held pending and registered with it, as the
// fonts do (stuffer/fonts.h).
//
// The write context. What writing needs beside the block travels with the block
// (CPDFMemBlock::WriteContext): the registry that references are checked against, the nesting
// budget of values and the clock of dates written at the time of writing. The output document
// owns the context of its writes (CPDFFile::SetDateClock sets its clock); a value written into
// a block outside a document's write gets a context of its own (no registry to check against,
// the system clock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "stuffer/memblock.h"

namespace PDFStuffer {

class CPDFFile;
class CPDFObject;

// A failure while an object writes itself (the writer contains it per object).
class CSerializeError : public std::runtime_error {
public:
    explicit CSerializeError(const std::string& what) : std::runtime_error(what) {}
};

using CPDFRegistry = std::vector<std::unique_ptr<CPDFObject>>;
// A page slot of the output document (CPDFFile::PageSlot): set by the thread that makes the
// pages, read by the threads that make the texts of destinations ahead of the writer.
using CPageSlot = std::atomic<const CPDFObject*>;

// See "The write context" above. A context is used by one write at a time.
class CPDFWriteContext {
public:
    CPDFWriteContext() = default;
    explicit CPDFWriteContext(const CPDFRegistry* registry) : registry_(registry) {}
    CPDFWriteContext(const CPDFWriteContext&) = delete;
    CPDFWriteContext& operator=(const CPDFWriteContext&) = delete;

    // The clock of dates without a time of their own (seconds since 1970 UTC); null restores
    // the system clock.
    void SetDateClock(std::time_t (*clock)()) { clock_ = clock; }
    std::time_t Now() const;

    // Whether a reference may print the target's number: the target is numbered and, with a
    // registry, it is the registry's entry for that number or the object that entry stands for
    // (CPDFObject::StandsFor).
    bool MayReferTo(const CPDFObject* target) const;
    // While a list is given, every target that MayReferTo is asked about is appended to it (the
    // objects that a written object holds references to, numbered or not).
    void NoteTargets(std::vector<const CPDFObject*>* targets) { noted_ = targets; }
    // References that were written as null because their target is not registered.
    void CountBadReference() { ++badReferences_; }
    size_t BadReferences() const { return badReferences_; }
    // An early write: the output document writes an object before the end of the recovery, when
    // what it refers to may not exist yet. A reference to an object that is not numbered yet
    // and a destination whose page is not made yet then mark the text as not ready (nothing is
    // logged or counted); the document writes the object later instead.
    void BeginEarlyWrite() {
        early_ = true;
        notReady_ = false;
    }
    void EndEarlyWrite() { early_ = false; }
    bool EarlyWrite() const { return early_; }
    void MarkNotReady() { notReady_ = true; }
    bool NotReady() const { return notReady_; }
    // A write that stands for one made when the registry held `bound` objects: objects numbered
    // after it count as not numbered yet, and the registry is not asked about its size (other
    // threads may be adding to it meanwhile). kNoBound: every number counts.
    void SetNumberedBound(size_t bound) { bound_ = bound; }
    static constexpr size_t kNoBound = ~size_t(0);
    // Whether the number, not 0, was given after the bound.
    bool NumberedLater(uint32_t number) const { return bound_ != kNoBound && number > bound_; }

    // One more level of values nested inside each other while it lives; beyond the limit it
    // fails the value (CSerializeError) instead of the stack.
    class Nesting {
    public:
        explicit Nesting(CPDFWriteContext& context);
        ~Nesting() { --context_.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        CPDFWriteContext& context_;
    };

private:
    const CPDFRegistry* registry_ = nullptr;
    std::vector<const CPDFObject*>* noted_ = nullptr;
    std::time_t (*clock_)() = nullptr;
    size_t badReferences_ = 0;
    size_t bound_ = kNoBound;
    int depth_ = 0;
    bool early_ = false;
    bool notReady_ = false;
};

// Gives the block the context while it lives (and the previous one back afterwards).
class CPDFWriteScope {
public:
    CPDFWriteScope(CPDFMemBlock& block, CPDFWriteContext& context)
        : block_(block), previous_(block.WriteContext()) {
        block.SetWriteContext(&context);
    }
    ~CPDFWriteScope() { block_.SetWriteContext(previous_); }
    CPDFWriteScope(const CPDFWriteScope&) = delete;
    CPDFWriteScope& operator=(const CPDFWriteScope&) = delete;

private:
    CPDFMemBlock& block_;
    CPDFWriteContext* previous_;
};

class CPDFObject {
public:
    CPDFObject() = default;
    virtual ~CPDFObject() = default;
    CPDFObject(const CPDFObject&) = delete;
    CPDFObject& operator=(const CPDFObject&) = delete;

    // Appends the object's body (no frame, see above); never clears the block.
    virtual void GetPDF(CPDFMemBlock& block) const = 0;
    // GetPDF of every item of the item list, in order.
    virtual void WriteItems(CPDFMemBlock& block) const;
    // True for objects that PDF only allows as indirect objects (streams).
    virtual bool RequiresIndirect() const { return false; }
    // Frees what the object holds for its text once the output document has written it: the
    // object stays only as the target of references (its number and offset). Nothing may be
    // added to it afterwards.
    virtual void ReleaseBody();
    // For an object that may still take entries after the ones it has are final: writes what
    // it holds now as text of its own and frees it, the entries added later to be written after
    // that text (the block carries the write context). False, with nothing changed, when the
    // object cannot do that, a value is not ready yet (see CPDFWriteContext) or the block
    // failed.
    virtual bool FreezeBody(CPDFMemBlock& block);
    // Whether the output document frees the object once it has written it early, keeping only
    // its number and offset (CPDFFile::WriteFinished): the objects that may be many and that
    // are referred to only through the document's registry once written.
    virtual bool GivesWayWhenWritten() const { return false; }
    // Whether this registry entry stands for `other`, an object of the same number that gave it
    // its place when it was written early and lives on until nothing refers to it any more.
    virtual bool StandsFor(const CPDFObject* other) const {
        (void)other;
        return false;
    }

    // "%u %u R".
    void GetRefString(std::string& out) const;
    std::string GetRefString() const;

    // Read by threads that make texts ahead while the document numbers new objects.
    uint32_t GetObjNum() const { return number_.load(std::memory_order_relaxed); }
    uint32_t GetGeneration() const { return generation_; }
    bool IsRegistered() const { return GetObjNum() != 0; }
    // The byte position of the object's frame in the written file; set by the output document
    // as it writes the object.
    uint64_t GetFileOffset() const { return offset_; }
    void SetFileOffset(uint64_t offset) { offset_ = offset; }

    // The item list: not owned.
    void AppendItem(CPDFObject* item) {
        if (items_.capacity() == 0) items_.reserve(kFirstItems);
        items_.push_back(item);
    }
    const std::vector<CPDFObject*>& Items() const { return items_; }

protected:
    // The room that the first item of a list makes for the next ones (most lists are short).
    static constexpr size_t kFirstItems = 4;
    // Room for `count` more items at once, for a list whose length is known.
    void ReserveItems(size_t count) { items_.reserve(items_.size() + count); }

private:
    friend class CPDFFile;
    std::atomic<uint32_t> number_{0};
    uint32_t generation_ = 0;
    uint64_t offset_ = 0;
    std::vector<CPDFObject*> items_;
};

// Writes `value` where a value stands inside another object: a registered object as a reference
// to it, null as `null`, anything else by its own GetPDF. A stream that is not registered cannot
// stand inline and fails the enclosing object.
void WriteValue(CPDFMemBlock& block, const CPDFObject* value);

// PDF text helpers, independent of the locale.
void AppendInteger(CPDFMemBlock& block, long long value);
void AppendUnsigned(CPDFMemBlock& block, unsigned long long value);
// "%10.2f" when two decimals give the value back exactly; otherwise the shortest fixed-point
// text that gives it back, right-aligned in ten characters as well. Not finite: 0.
void AppendReal(CPDFMemBlock& block, double value);
// A name body (no slash): bytes a name cannot hold as they are become #xx; a # that already
// starts a #xx escape is kept.
void AppendNameBody(CPDFMemBlock& block, const char* bytes, size_t length);
// A literal-string body (no outer parentheses) from text in literal-string form: escape pairs
// are kept, a parenthesis without its partner and a lone final backslash are escaped.
void AppendLiteralStringBody(CPDFMemBlock& block, const char* bytes, size_t length);

class CPDFName : public CPDFObject {
public:
    CPDFName() = default;
    explicit CPDFName(std::string name) : name_(std::move(name)) {}
    void SetName(const char* text) { name_ = text ? text : ""; }
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& GetName() const { return name_; }
    void GetPDF(CPDFMemBlock& block) const override;

private:
    std::string name_;
};

class CPDFNumber : public CPDFObject {
public:
    CPDFNumber() = default;
    static std::unique_ptr<CPDFNumber> Integer(int32_t value);
    static std::unique_ptr<CPDFNumber> Real(double value);
    void SetInteger(int32_t value) {
        intValue = value;
        isInteger = true;
    }
    void SetReal(double value) {
        realValue = value;
        isInteger = false;
    }
    void GetPDF(CPDFMemBlock& block) const override;

    int32_t intValue = 0;
    double realValue = 0.0;
    bool isInteger = true;
};

class CPDFString : public CPDFObject {
public:
    CPDFString() = default;
    explicit CPDFString(std::string text) : text_(std::move(text)) {}
    void SetString(const char* text) { text_ = text ? text : ""; }
    // Bytes written between the parentheses instead of the text (a length of 0 clears them).
    void SetRawString(std::vector<char> bytes) { raw_ = std::move(bytes); }
    void SetRawString(const void* bytes, size_t length);
    const std::string& GetString() const { return text_; }
    size_t RawLength() const { return raw_.size(); }
    void GetPDF(CPDFMemBlock& block) const override;

protected:
    std::string text_;
    std::vector<char> raw_;
};

class CPDFDestValue : public CPDFObject {
public:
    CPDFDestValue() = default;
    explicit CPDFDestValue(std::string text) : text_(std::move(text)) {}
    void SetValue(const char* text) { text_ = text ? text : ""; }
    void SetValue(std::string text) { text_ = std::move(text); }
    const std::string& GetValue() const { return text_; }
    void GetPDF(CPDFMemBlock& block) const override; // the text verbatim

private:
    std::string text_;
};

// A string value as it stood in the source: a literal string with its parentheses or a
// hexadecimal string with its angle brackets. It is written so that it cannot break the syntax
// around it: the body of a literal string is escaped where it needs it, a hexadecimal string
// that holds anything but hexadecimal digits and white space is written as a literal string,
// and a text of neither form becomes the body of a literal string.
class CPDFSourceString : public CPDFObject {
public:
    CPDFSourceString() = default;
    explicit CPDFSourceString(std::string text) : text_(std::move(text)) {}
    const std::string& GetValue() const { return text_; }
    void GetPDF(CPDFMemBlock& block) const override; // nothing for an empty text

private:
    std::string text_;
};

class CPDFRect : public CPDFObject {
public:
    CPDFRect() = default;
    CPDFRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) : coords{x1, y1, x2, y2} {}
    void GetPDF(CPDFMemBlock& block) const override;

    int32_t coords[4] = {0, 0, 0, 0};
};

class CPDFIndirectRef : public CPDFObject {
public:
    CPDFIndirectRef() = default;
    explicit CPDFIndirectRef(const CPDFObject* to) : target(to) {}
    // "n g R" for a registered target, `null` without a target. A target that is not
    // registered is an error of the creator: it is logged, written as null and fails the
    // file write that meets it.
    void GetPDF(CPDFMemBlock& block) const override;

    const CPDFObject* target = nullptr;
};

class CPDFBool : public CPDFObject {
public:
    CPDFBool() = default;
    explicit CPDFBool(bool v) : value(v) {}
    void GetPDF(CPDFMemBlock& block) const override;

    bool value = false;
};

// "(D:YYYYMMDDHHMMSSZ)" in universal time. A date without a time of its own is written with the
// time of writing, from the clock of the write context.
class CPDFDate : public CPDFObject {
public:
    CPDFDate() = default;
    explicit CPDFDate(std::time_t t) : time(t) {}
    void GetPDF(CPDFMemBlock& block) const override;

    std::optional<std::time_t> time;
};

class CPDFArray : public CPDFObject {
public:
    // A verbatim token: its text is written as it stands, without parentheses.
    class CPDFArrayItem : public CPDFString {
    public:
        CPDFArrayItem() = default;
        explicit CPDFArrayItem(std::string text) : CPDFString(std::move(text)) {}
        void GetPDF(CPDFMemBlock& block) const override;
    };

    CPDFArray() = default;
    explicit CPDFArray(bool newLineSeparated) : newLineSeparated_(newLineSeparated) {}
    virtual void SetNewLineSeparated(bool value) { newLineSeparated_ = value; }
    bool NewLineSeparated() const { return newLineSeparated_; }
    // Appends an item that the array owns (not a registered object: see AppendReference).
    void AppendOwned(std::unique_ptr<CPDFObject> item);
    // Appends a reference to a registered object (null: `null`).
    void AppendReference(const CPDFObject* target);
    // Appends a number, written as CPDFNumber writes it, a name as CPDFName writes it and a
    // verbatim text as CPDFDestValue writes it. The array holds these values in blocks of its
    // own rather than one allocation each.
    void AppendInteger(int32_t value);
    void AppendReal(double value);
    void AppendName(std::string name);
    void AppendVerbatim(std::string text);
    // Room for `count` more items, `numbers` of them numbers, when the length is known.
    void Reserve(size_t count, size_t numbers = 0);
    // "[", each item followed by CR LF (or one blank), "]\r\n".
    void GetPDF(CPDFMemBlock& block) const override;
    void ReleaseBody() override;

private:
    // Values of one class held by the array in blocks; each new one is listed as the next item.
    template <class Value> class CBlocks {
    public:
        Value* New(CPDFArray& array);
        void Reserve(size_t count);

    private:
        std::vector<std::unique_ptr<Value[]>> blocks_;
        size_t used_ = 0; // of the last block
        size_t room_ = 0; // the size of the last block
    };

    // The values held in blocks, made with the first of them.
    struct CHeldValues {
        CBlocks<CPDFNumber> numbers;
        CBlocks<CPDFName> names;
        CBlocks<CPDFDestValue> texts;
    };
    CHeldValues& Held();

    bool newLineSeparated_ = true;
    std::vector<std::unique_ptr<CPDFObject>> owned_;
    std::unique_ptr<CHeldValues> held_;
};

class CPDFDictionary : public CPDFObject {
public:
    CPDFDictionary() = default;
    // Appends the pair at the end (no check for an existing key); the dictionary owns both. A
    // registered object is added with AddReference instead.
    void AddItem(std::unique_ptr<CPDFName> key, std::unique_ptr<CPDFObject> value);
    void AddItem(const char* key, std::unique_ptr<CPDFObject> value);
    void AddName(const char* key, const char* name); // key / name
    void AddName(const char* key, const std::string& name);
    // key / the text verbatim (as CPDFDestValue writes it).
    void AddVerbatim(const char* key, const std::string& text);
    void AddReference(const char* key, const CPDFObject* target);
    // Values held in the pair itself, written as CPDFNumber and CPDFBool write them.
    void AddInteger(const char* key, int32_t value);
    void AddReal(const char* key, double value);
    void AddBool(const char* key, bool value);
    // key / the text verbatim (as CPDFDestValue writes it); the text is a literal of the
    // program, kept as a pointer.
    void AddLiteral(const char* key, const char* staticText);
    // key / a value that the dictionary does not own: an object that lives as long as the
    // dictionary, such as a member of the object that holds it. Written as WriteValue writes it.
    void AddBorrowed(const char* key, const CPDFObject* value);
    size_t ItemCount() const { return items_.size(); }
    // Room for `count` more pairs, for a dictionary that knows how many it takes.
    void Reserve(size_t count) { items_.reserve(items_.size() + count); }
    // Whether the first pair with this key has a value (not null).
    bool HasValue(const char* key) const;
    void GetPDF(CPDFMemBlock& block) const override;
    void ReleaseBody() override;
    // FreezeBody for the pairs: they become text, written before the pairs added later (HasValue
    // and ItemCount no longer see them). Not for a dictionary written with a skipped key.
    bool FreezePairs(CPDFMemBlock& block);

    // The parts of the written dictionary, for classes that add entries as they are written:
    // "<<" CR LF; every own pair; one more pair; ">>" CR LF.
    void BeginDictionary(CPDFMemBlock& block) const;
    void WriteOwnPairs(CPDFMemBlock& block, const char* skipKey = nullptr) const;
    void WritePair(CPDFMemBlock& block, const CPDFName& key, const CPDFObject* value) const;
    void WritePair(CPDFMemBlock& block, const char* key, const CPDFObject* value) const;
    void EndDictionary(CPDFMemBlock& block) const;

protected:
    // Whether a value that fails to write drops its pair (the default) or fails the object.
    bool guardValues_ = true;

private:
    uint32_t frozenSize_ = 0; // beside the flag above, in the room it leaves

    // A pair. The key is held as text; a value added with AddName, AddVerbatim, AddReference,
    // AddInteger, AddReal, AddBool, AddLiteral or AddBorrowed is held in the pair too (a name or
    // a verbatim text after the key and a zero byte, or a common name as a pointer to its
    // literal; the target; the number; the literal; the borrowed object), any other value as
    // the object the pair owns.
    struct Pair {
        enum Kind : uint8_t {
            kOwned,
            kName,
            kStaticName,
            kVerbatim,
            kReference,
            kInteger,
            kReal,
            kBool,
            kLiteral,
            kBorrowed
        };
        Pair(const char* k, std::unique_ptr<CPDFObject> v);
        Pair(std::string k, std::unique_ptr<CPDFObject> v);
        // A name or a verbatim text after the key.
        Pair(const char* k, const char* text, size_t length, Kind held);
        Pair(const char* k, Kind held);
        bool KeyIs(const char* k) const;
        std::string text;
        uint32_t keyLength = 0;
        Kind kind = kOwned;
        std::unique_ptr<CPDFObject> value;
        union {
            const CPDFObject* target = nullptr; // kReference, kBorrowed
            const char* literal;                // kStaticName, kLiteral
            int32_t integer;                    // kInteger
            double real;                        // kReal
            bool boolean;                       // kBool
        };
    };
    // "/key value" CR LF, as WritePair, with the value of the pair.
    void WriteHeldPair(CPDFMemBlock& block, const Pair& pair) const;
    // "/key value" CR LF, as WritePair; `write` writes the value.
    template <class WriteTheValue>
    void WriteKeyedPair(CPDFMemBlock& block, const char* key, size_t keyLength,
                        WriteTheValue&& write) const;

    std::vector<Pair> items_;
    // The text of the pairs frozen by FreezePairs (few dictionaries have one).
    std::unique_ptr<char[]> frozen_;
};

// A dictionary that is always written as an indirect object; a value that fails to write fails
// the whole object.
class CPDFDictionaryObj : public CPDFDictionary {
public:
    CPDFDictionaryObj() { guardValues_ = false; }
};

class CPDFStream : public CPDFObject {
public:
    CPDFStream() = default;
    void AppendData(const void* bytes, size_t length);
    void SetData(const void* bytes, size_t length);
    const CPDFMemBlock& Data() const { return data_; }
    CPDFDictionary& Dictionary() { return dictionary_; }
    const CPDFDictionary& Dictionary() const { return dictionary_; }
    // Compresses the data with Flate (zlib, level 9) when written and declares Filter /
    // FlateDecode in the stream dictionary (once).
    void SetFlateCompression();
    bool Compressed() const { return compress_; }
    // The source's bytes that OfferPacked, SealStored, SealWithSource and SealWith are given as
    // `packed` are not copied: the stream keeps a view of them (pointer and length), and writes
    // them from there. They must stay valid and unchanged until the stream is written or
    // released (ReleaseBody). The source image does: the output document is written while the
    // source is open. Bytes that do not outlive the stream are copied with KeepPackedCopy.
    //
    // The source's compressed form of the data: a zlib stream that the source holds and that
    // may decode to exactly the data (a page's only Flate content stream, an unchanged font
    // program). When the stream is packed and these bytes start with one complete zlib stream
    // that inflates to exactly the data, that zlib stream is written instead of compressing the
    // data again; otherwise the offer is dropped. Only for a compressed stream. `checked`: the
    // caller knows that the bytes are one whole zlib stream that inflates to exactly the data
    // held now (the decoding found it), so they are kept without inflating them again; data set
    // or appended after the offer is checked as usual.
    void OfferPacked(const void* bytes, size_t length, bool checked = false);
    // Compresses a compressed stream's data now and keeps only the compressed bytes, so that a
    // finished page does not hold its contents twice until the file is written. Data added
    // after sealing marks the stream failed (its object is then written as null). False when
    // the compression failed (logged). A stream without compression is left as it is.
    bool Seal();
    // For a compressed stream that holds no data yet: compresses the bytes as its whole data
    // and seals it, without a copy of them ever being held. False, with nothing changed, for
    // any other stream or when the compression failed. `packed`: the source's compressed form
    // of the bytes (as for OfferPacked), kept instead of compressing when it decodes to them.
    bool SealWith(const void* bytes, size_t length, const void* packed = nullptr,
                  size_t packedLength = 0);
    // SealWith when `packed` decodes to the bytes (and nothing is compressed); false, with
    // nothing changed, otherwise.
    bool SealWithSource(const void* bytes, size_t length, const void* packed, size_t packedLength);
    // For a compressed stream that holds no data yet: `packed`, one zlib stream that the caller
    // checked to inflate to the stream's data (InflatesTo), becomes its packed data. False, with
    // nothing changed, for any other stream or no bytes.
    bool SealStored(const void* packed, size_t packedLength);
    // Copies the source's bytes that the stream views (see above) into the stream, for bytes
    // that do not stay valid until it is written. False (logged, the view dropped and the
    // stream failed when it was sealed with them) when they cannot be held.
    bool KeepPackedCopy();
    // Whether the stream views bytes that it does not hold.
    bool ViewsPacked() const { return view_ != nullptr; }
    // Seal without logging, for worker threads: streams are packed independently of each
    // other, and the bytes a stream packs to depend only on its own data.
    bool Pack();
    // Whether Pack has work to do (a compressed stream that is not sealed yet).
    bool NeedsPacking() const { return compress_ && !sealed_; }
    bool Sealed() const { return sealed_; }
    // The bytes of data the stream holds or views (before packing; the packed bytes after).
    size_t HeldBytes() const { return data_.Size() + packed_.Size() + viewLength_; }
    bool RequiresIndirect() const override { return true; }
    // The stream dictionary with Length as its last entry, "stream" CR LF, the data, CR LF
    // "endstream" CR LF. The stream supplies Length; a Length pair of the dictionary itself is
    // not written.
    void GetPDF(CPDFMemBlock& block) const override;
    void ReleaseBody() override;

protected:
    // Pairs written into the stream dictionary after its own ones and before Length.
    virtual void WriteExtraPairs(CPDFMemBlock& block) const;
    // Compression as SetFlateCompression, for a class that writes the Filter entry itself.
    void SetCompressionWithoutFilter() { compress_ = true; }

private:
    // Whether the offered bytes start with a zlib stream that gives the data (*used: its
    // length).
    bool OfferedPackedFits(size_t* used) const;

    // The packed bytes: the viewed ones, else those held.
    const char* PackedData() const { return view_ ? view_ : packed_.Data(); }
    size_t PackedSize() const { return view_ ? viewLength_ : packed_.Size(); }
    void DropView() {
        view_ = nullptr;
        viewLength_ = 0;
    }

    CPDFMemBlock data_;
    CPDFMemBlock packed_; // the compressed data of a sealed stream made or copied here
    // The source's bytes (not owned): the offered ones, or the packed data of a sealed stream.
    const char* view_ = nullptr;
    size_t viewLength_ = 0;
    // The offered bytes are known to inflate to exactly data_ (see OfferPacked).
    bool packedChecked_ = false;
    CPDFDictionary dictionary_;
    bool compress_ = false;
    bool sealed_ = false;
};

// Whether `packed` starts with one complete zlib stream that inflates to exactly the `length`
// bytes of `data`; *used (when given) is then the length of that zlib stream (the bytes after
// it, such as the padding of a decrypted stream, are not part of it).
bool InflatesTo(const void* packed, size_t packedLength, const void* data, size_t length,
                size_t* used = nullptr);

// A stream with six optional entries written in the order R, C, B (verbatim values), E, CO,
// Type (names), used for sounds and scripts.
class CPDFMStream : public CPDFStream {
public:
    std::optional<std::string> R, C, B, E, CO, Type;

protected:
    void WriteExtraPairs(CPDFMemBlock& block) const override;
};

// Compresses `length` bytes as one complete zlib stream at level 9 and appends it to `out`.
bool DeflateAppend(CPDFMemBlock& out, const void* data, size_t length);

} // namespace PDFStuffer
