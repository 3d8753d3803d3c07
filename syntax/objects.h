// Typed views of dictionaries, indirect references, names and arrays, the object table that the
// object scan fills, and the document base that owns the lookups.
//
// Elements built over text look at a buffer they do not own (the image); their constructors
// take the text pointer and a limit: the number of bytes readable from the text (the rest of
// the image or of the enclosing window). Elements built empty own their text.
// Format errors raise status -3 (CStatusError) after their ERROR line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntax/budget.h"
#include "syntax/keywords.h"
#include "syntax/syntax.h"

namespace PDFParser {

class CDictionary : public CPDFSyntax {
public:
    // Over text: requires a dictionary ("<<") at the text ("Incorrect dictionary format"
    // otherwise); its length is FindElementEnd(limit), the closing ">>" included.
    CDictionary(const char* text, size_t limit);
    // The same, closing within bound, with extent bytes readable from the text (at least its
    // own length): one walk where a check against a nearer bound would otherwise precede the
    // element over a wider limit, or an element over exactly its own text would follow it.
    CDictionary(const char* text, size_t bound, size_t extent);
    // Over a dictionary whose length a window over the same bytes found before: nothing is
    // read again; the window is [text, text + length).
    struct CKnownLength {};
    CDictionary(const char* text, size_t length, CKnownLength);
    // Empty: owns its (growing) text, length 0.
    CDictionary();
    ~CDictionary() override;

    bool OwnsText() const { return state_ && state_->ownsText; }

    // For a dictionary at text that does not close within limit (cut by the end of the file or
    // of a stream's decoded data): a dictionary of its own text that holds the whole entries
    // (WholeEntriesEnd) and closes after them; null when no entry is whole.
    static std::unique_ptr<CDictionary> FromWholeEntries(const char* text, size_t limit);

    // Only for a dictionary that owns its text and a non-empty other: appends the other's whole
    // window to the text. Several appended dictionaries are searched as one (the first
    // occurrence of a key wins).
    void Append(const CDictionary& other);

    // Advances the key cursor (starts just after "<<"): skips white space, takes one "/" and the
    // regular bytes after it as the key; the value position is the next non-white position after
    // the key. All outputs are -1 when nothing follows. keyLength may be null.
    void NextKey(Pos* keyPosition, Pos* valuePosition, Pos* keyLength);
    void ResetKeys() {
        if (state_) state_->keyCursor = 0;
    }

private:
    // What only some dictionaries need, out of line: the many dictionaries of the object table
    // look into the image and never walk their keys. Made for a dictionary built empty (its
    // text) and for one whose keys are walked (the cursor).
    struct CState {
        std::string text;
        Pos keyCursor = 0;
        bool ownsText = false;
    };
    std::unique_ptr<CState> state_;
};

class CReference : public CPDFSyntax {
public:
    // Over text: requires "n g R" or "n g obj" at the text ("Incorrect reference format"
    // otherwise). The length covers "R" (or "obj"). The numbers are read from
    // "([0-9]+) ([0-9]+) R" in the window; an object header therefore has no numbers.
    CReference(const char* text, size_t limit);
    ~CReference() override;

    // The number texts, null when absent.
    const char* NumberText() const { return hasNumbers_ ? number_.c_str() : nullptr; }
    const char* GenerationText() const { return hasNumbers_ ? generation_.c_str() : nullptr; }
    bool HasNumbers() const { return hasNumbers_; }
    // Decimal values; an absent text counts as 0.
    int Number() const;
    int Generation() const;

private:
    friend class CPDFDocument;
    // A self reference made from "n g R" text owned by the reference itself.
    explicit CReference(std::string text);
    void ReadNumbers();

    std::string ownText_;
    std::string number_;
    std::string generation_;
    bool hasNumbers_ = false;
};

class CName : public CPDFSyntax {
public:
    // Over text: requires "/" at the text ("Incorrect name format" otherwise); the length is
    // that of "^\/[A-Za-z0-9_.#-+]+" at the text (0 when only the slash is there). A "-" ends
    // the name (the set holds # $ % & ' ( ) * + but not -).
    CName(const char* text, size_t limit);
    ~CName() override;
    // The name without its slash.
    std::string Value() const;
};

class CArray : public CPDFSyntax {
public:
    // Over text: requires "[" at the text ("Incorrect array format" otherwise); the length is
    // FindElementEnd(limit) + 1 (the "]" included).
    CArray(const char* text, size_t limit, bool nestedCount = true);
    // The same, closing within bound, with extent bytes readable (at least its own length).
    CArray(const char* text, size_t bound, size_t extent, bool nestedCount);
    // Empty: no text, length 0; owns the text that AppendItems builds.
    CArray();
    ~CArray() override;

    // Appends the other array's items (the text between its "[" and "]", outer white space
    // dropped): "[" + items + "]" for an empty array, otherwise this array's items, a blank and
    // the other's items.
    void AppendItems(const CArray& other);

private:
    std::unique_ptr<std::string> owned_;
};

// The owner of an object of the table: an element made in a CElementPool is only destroyed (the
// pool keeps its room until the pool goes), any other is deleted. Made from a default deleter,
// so that a std::unique_ptr of any element converts to CSyntaxPtr.
struct CSyntaxDelete {
    CSyntaxDelete() = default;
    template <class T>
    CSyntaxDelete(const std::default_delete<T>&) {} // NOLINT: converts implicitly
    void operator()(CPDFSyntax* element) const {
        if (element->Pooled())
            element->~CPDFSyntax();
        else
            delete element;
    }
};
using CSyntaxPtr = std::unique_ptr<CPDFSyntax, CSyntaxDelete>;

// Room for the many long-lived elements of one document (the objects the scan finds): they are
// made side by side in blocks of growing size, one allocation for many elements, with no
// per-element allocation overhead. The elements are owned one by one (CSyntaxPtr destroys
// them); the blocks go with the pool, which therefore outlives every element made in it. One
// thread makes elements in a pool at a time.
class CElementPool {
public:
    CElementPool();
    // Blocks of at most `largestBlock` bytes (one of many pools filled at once keeps little
    // room unused).
    explicit CElementPool(size_t largestBlock);
    ~CElementPool();
    CElementPool(const CElementPool&) = delete;
    CElementPool& operator=(const CElementPool&) = delete;

    // A new T(args...) in the pool. A constructor that raises gives its room back.
    template <class T, class... Args> std::unique_ptr<T, CSyntaxDelete> Make(Args&&... args) {
        static_assert(alignof(T) <= kAlignment, "the pool's blocks are not aligned for T");
        const size_t room = (sizeof(T) + kAlignment - 1) & ~(kAlignment - 1);
        CTaken taken(*this, room);
        T* element = new (taken.at) T(std::forward<Args>(args)...);
        taken.Keep();
        element->pooled_ = true;
        return std::unique_ptr<T, CSyntaxDelete>(element);
    }
    // Bytes in the blocks (used or not).
    size_t Capacity() const { return capacity_; }
    // Takes the other pool's blocks (and the elements in them) over; the other is left empty.
    void Adopt(CElementPool& other);

private:
    static constexpr size_t kAlignment = 8; // the blocks themselves are aligned for any type
    static constexpr size_t kFirstBlock = 16 * 1024;
    static constexpr size_t kLargestBlock = 1024 * 1024;
    // Room taken for one element; given back when it is not kept.
    struct CTaken {
        CTaken(CElementPool& pool, size_t room);
        ~CTaken();
        void Keep() { kept = true; }
        CElementPool& pool;
        size_t room;
        unsigned char* at;
        bool kept = false;
    };
    unsigned char* Take(size_t room);

    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    size_t blockSize_ = 0; // of the last block
    size_t used_ = 0;      // bytes used of the last block
    size_t capacity_ = 0;
    size_t largestBlock_ = kLargestBlock;
};

// The key of an object number and generation in maps and sets: number << 32 | generation.
inline uint64_t ObjectIdKey(int number, int generation) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32) |
           static_cast<uint32_t>(generation);
}

// One object found by the object scan: number, generation and the parsed value (a CName,
// CArray or CDictionary over the image, offset = the value's position in the image).
struct CObjectRecord {
    int number = 0;
    int generation = 0;
    CSyntaxPtr object;
};

// The object table, in file order. Find gives the first record in file order with the number
// and generation (backed by an index, same answer as walking the list). The index is a direct
// array by number for generation 0 (most files number their objects 1 to n: one read finds the
// object), bounded to twice the records, and one flat open-addressed array of record numbers
// for the other pairs, a few bytes per object.
class CObjectTable {
public:
    CObjectTable();
    ~CObjectTable();
    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    // Room for count records in all (when the count is known before they are added).
    void Reserve(size_t count);
    // Appends a record (object may not be null).
    void Add(int number, int generation, CSyntaxPtr object);
    size_t Size() const { return records_.size(); }
    bool Empty() const { return records_.empty(); }
    // The record at index (index < Size()).
    const CObjectRecord& At(size_t index) const { return records_[index]; }
    // First object recorded for the pair, or null (nothing logged).
    CPDFSyntax* Find(int number, int generation) const;
    void Clear();
    // Moves every record out, in table order, and leaves the table empty, its room given back;
    // the objects live on with the caller (for a table that is rebuilt in a new order).
    std::vector<CObjectRecord> TakeRecords();
    // Bytes the records and the index hold (used or not).
    size_t HeldBytes() const;

private:
    // The slot of the pair: the one that holds its first record, or the empty one where it
    // goes. The slots are never full.
    size_t Slot(int number, int generation) const;
    void Rehash(size_t slots);
    // Whether the slots hold the pair.
    bool InSlots(int number, int generation) const;
    // The direct array's greatest size for a table of that many records.
    static size_t DirectBound(size_t records);

    std::vector<CObjectRecord> records_;
    // 0 for an empty slot, else 1 + the index of the first record of a pair.
    std::vector<uint32_t> slots_;
    // By number: 0 for none, else 1 + the index of the first record of (number, 0) (the slots
    // may still hold that pair, when it came before the array reached its number). Record
    // numbers rather than pointers: half the room.
    std::vector<uint32_t> direct_;
    size_t pairs_ = 0; // slots in use
};

// Sizes reported by CopyBracketed for a literal string of an encrypted document when the caller
// asks for them instead of decryption.
struct CCopyLengths {
    size_t produced = 0; // bytes of the string body after escapes were resolved
    size_t consumed = 0; // source bytes from the opening "(" through the closing ")"
};

// The reading-side document's base: a window over the whole image (offset 0), the object table
// and the lookups in it, the verbatim copy of bracketed values, and the hooks that the reader
// overrides for encrypted documents.
class CPDFDocument : public CPDFSyntax {
public:
    CPDFDocument();
    ~CPDFDocument() override;

    // The window becomes the image [image, image + size). The image is not owned and must
    // outlive the document and every element made over it. The decode budget's limit becomes
    // settings::DecodeBudget(size); streams decoded before are forgotten.
    void SetImage(const char* image, size_t size);

    // What the recovery may still decode and copy, and the streams of the image decoded so far
    // (see syntax/budget.h).
    CDecodeBudget& Budget() { return budget_; }
    CDecodedStreamCache& DecodedStreams() { return decodedStreams_; }
    const CDecodedStreamCache& DecodedStreams() const { return decodedStreams_; }

    // Room for the objects of the table that the document makes (they are destroyed before it).
    CElementPool& ElementPool() { return pool_; }

    CObjectTable& Objects() { return objects_; }
    const CObjectTable& Objects() const { return objects_; }

    // The stream data of the image that the object scan stepped over (forgotten by SetImage).
    CStreamData& StreamData() { return streamData_; }
    const CStreamData& StreamData() const { return streamData_; }
    // FindKeyword over the image, passing over the keywords that stream data holds: the search
    // for "trailer", "startxref" and "%%EOF". The searches give the image back
    // (GiveBackImage) after every kSearchGiveBack bytes they read, a long one in stretches; the
    // object scan gives back in the same steps.
    Pos FindStructureKeyword(const char* word, Pos start, Pos limit, int step) const;
    static constexpr Pos kSearchGiveBack = Pos{8} << 20;

    // The object recorded for the reference's numbers (absent texts count as 0): the first in
    // file order. It receives a new self reference "n g R". Logs "Object ID=%u Gen=%u not
    // found" [ERROR] and gives null when there is none.
    CPDFSyntax* GetIndirectObject(const CReference& reference);
    // The same by numbers.
    CPDFSyntax* GetObjectById(int number, int generation);
    // The object of the table entry at the index, or null past the end.
    CPDFSyntax* GetObjectAt(size_t index) const;

    // The text of the latest definition of the object (number, generation) whatever its kind,
    // numbers included (they have no record in the table); *limit is the number of bytes
    // readable from *text. False when there is none; the base knows none.
    virtual bool ObjectValueText(int number, int generation, const char** text, size_t* limit) {
        (void)number;
        (void)generation;
        (void)text;
        (void)limit;
        return false;
    }

    // A step that read through much of the image is done: the reader gives the pages of a
    // mapped image back to the system (they are read again from the file when needed).
    virtual void GiveBackImage() const {}

    // Encryption hooks (the reader overrides them for the standard security handler).
    virtual bool IsEncrypted() const { return false; }
    // Decrypts a string's bytes in place under the key of object (number, generation).
    virtual void DecryptString(std::string& bytes, int number, int generation) {
        (void)bytes;
        (void)number;
        (void)generation;
    }
    // Decrypts bytes in place under the given key.
    virtual void DecryptWithKey(std::string& bytes, const unsigned char* key, size_t keyLength) {
        (void)bytes;
        (void)key;
        (void)keyLength;
    }

    // Copies the bracketed value at the position of the source's window (a literal string,
    // hexadecimal string, array, dictionary or "/"-opened view) into output, starting with the
    // opening byte; never reads past the source's window. False when the byte there is not the
    // opening byte.
    //  - Plain copy: bytes verbatim until the depth (unescaped opening +1, unescaped closing -1)
    //    is 0. A literal string cut by CR LF is closed there. A value cut by the window's end is
    //    closed with the missing closing bytes.
    //  - Encrypted document, literal string: escapes resolved (also octal escapes and line
    //    continuations); with lengths the sizes are stored and nothing is decrypted, otherwise
    //    the body is decrypted under the reference's object key (DecryptString). The output is
    //    "(" + bytes + ")".
    //  - Encrypted document, hexadecimal string (not "<<"), without lengths: the digits are
    //    decoded, decrypted and written back as hexadecimal digits between "<" and ">".
    //  - Encrypted document, anything else except names and arrays, without lengths: false.
    bool CopyBracketed(const CPDFSyntax& source, Pos position, char opening, char closing,
                       std::string& output, const CReference* reference = nullptr,
                       CCopyLengths* lengths = nullptr);

    // Whether a composite (Type0) font of the document was described: a recovery that writes
    // the file then reports it in its status.
    void SetCompositeFont(bool value) { compositeFont_ = value; }
    bool HasCompositeFont() const { return compositeFont_; }

private:
    CElementPool pool_; // before the table: it goes after the objects made in it
    CObjectTable objects_;
    CDecodeBudget budget_;
    CDecodedStreamCache decodedStreams_;
    CStreamData streamData_;
    mutable Pos searched_ = 0; // bytes the keyword searches read since the last give-back
    bool compositeFont_ = false;
};

} // namespace PDFParser
