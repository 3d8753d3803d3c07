// The reading-side document: the whole source file loaded into one zero-terminated memory image,
// the object table that the object scan builds from it, and the results of the passes that read
// it (document information, catalog, page records).
//
// Construction is pass 1: it opens the source, checks that twice its size is free on the volume
// the recovered file goes to and reads it whole. The later steps (object scan, trailer search,
// encryption, document information, page tree) fill the document in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syntax/content.h"
#include "syntax/objects.h"

class LLFile;
namespace platform {
class FileMapping;
}

namespace PDFParser {

class CResourceDictionary;
class CEncryption;
class CWorkerPool;
struct CDocumentStructure;

// A text that may be absent, read like std::optional<std::string> but held out of line: a
// pointer's room where the record has none (a page record is one of many, and most of its texts
// are absent).
class COptionalText {
public:
    COptionalText() = default;
    COptionalText(const COptionalText& other) { *this = other; }
    COptionalText& operator=(const COptionalText& other) {
        if (this != &other)
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    COptionalText& operator=(std::string text) {
        text_ = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    COptionalText& operator=(const std::optional<std::string>& text) {
        text_ = text ? std::make_unique<std::string>(*text) : nullptr;
        return *this;
    }
    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // Only with a value.
    const std::string& operator*() const { return *text_; }
    const std::string* operator->() const { return text_.get(); }
    std::string value_or(const std::string& fallback) const { return text_ ? *text_ : fallback; }
    void reset() { text_.reset(); }

private:
    std::unique_ptr<std::string> text_;
};

// A page's resources, read like the pointer to them. Resources that lie in the image or in an
// object stream's decoded data (the common case: written in the page or in a node above it) are
// kept in brief once read, when their font and colour-space dictionaries are written in them
// too or are copies of dictionaries that lie there: where the texts lie and what reading them
// found, a few words in place of three dictionaries and the copies, which would be most of what
// a page record holds while it waits for pass 4. They are made again, the same views and
// copies, on first use (without being read again: nothing is logged).
class CPageResources {
public:
    CPageResources();
    ~CPageResources();
    CPageResources(const CPageResources&) = delete;
    CPageResources& operator=(const CPageResources&) = delete;

    // Keeps the parsed resources: in brief when they are a view (CResourceDictionary(text,
    // limit)) and each sub-dictionary is a view in them or a copy of the bytes at
    // fontCopiedFrom / colorSpaceCopiedFrom (null: not known), else as they are.
    void Keep(std::unique_ptr<CResourceDictionary> parsed, bool view, const char* fontCopiedFrom,
              const char* colorSpaceCopiedFrom);
    void reset();
    explicit operator bool() const { return parsed_ != nullptr || brief_.text != nullptr; }
    // The resources (made from the brief on first use), null when there are none.
    CResourceDictionary* get() const;
    CResourceDictionary* operator->() const { return get(); }
    CResourceDictionary& operator*() const { return *get(); }
    friend bool operator==(const CPageResources& resources, std::nullptr_t) { return !resources; }
    friend bool operator!=(const CPageResources& resources, std::nullptr_t) {
        return static_cast<bool>(resources);
    }
    // Whether the resources are held in brief only (kept so and not used yet).
    bool InBrief() const { return parsed_ == nullptr && brief_.text != nullptr; }

private:
    // A sub-dictionary: its value position in the resources (-1: no such key) and, when it was
    // read, its text: a view of the resources' bytes or a copy of bytes that stay in place.
    struct CPart {
        enum Kind : uint8_t { kNone, kView, kCopy };
        const char* text = nullptr;
        uint32_t length = 0;
        int32_t position = -1;
        Kind kind = kNone;
    };
    struct CBrief {
        const char* text = nullptr; // null: no brief
        CPDFDocument* document = nullptr;
        Pos offset = 0;
        uint32_t length = 0;
        CPart font;
        CPart colorSpace;
    };
    static std::unique_ptr<CDictionary> MakePart(const CPart& part, const CResourceDictionary& in);

    mutable std::unique_ptr<CResourceDictionary> parsed_;
    CBrief brief_;
};

// One page leaf of the page tree, as pass 4 rebuilds it.
struct CPageRecord {
    CPageRecord();
    ~CPageRecord();
    CPageRecord(const CPageRecord&) = delete;
    CPageRecord& operator=(const CPageRecord&) = delete;

    // The page's resources (its own /Resources or the nearest ancestor's), may be null.
    CPageResources resources;
    // The names that the page's checked content selects (none for a blank page).
    CContentNames contentNames;
    // All content streams of the page gathered into one and checked, when the output needs
    // its decoded data; null for a blank page and for content kept as storedContent.
    std::unique_ptr<CContentStream> content;
    // Content that one source stream gives as it is: the stored bytes of that stream (a view
    // into the image, one zlib stream that inflates to the checked content), which the output
    // writes as they are.
    const char* storedContent = nullptr;
    size_t storedContentLength = 0;
    // The /Thumb image object (owned by the object table), may be null.
    CDictionary* thumbnail = nullptr;
    // x1, y1, x2, y2 as read (not normalised); all 0 when neither the page nor an ancestor
    // gives one.
    int mediaBox[4] = {0, 0, 0, 0};
    // The /CropBox, from the page or the nearest ancestor, when there is one (hasCropBox).
    int cropBox[4] = {0, 0, 0, 0};
    // The /Annots value as written: an array text through its first "]" or a reference text
    // through its "R".
    COptionalText annotations;
    // The /Rotate value's leading text of digits, commas and minus signs (may be empty).
    COptionalText rotation;
    bool hasCropBox = false;
    // The page has /Contents but none of it could be read (its streams are lost, or their
    // data gives nothing readable); it is kept as a blank page.
    bool contentLost = false;
    // Every one of its content streams was found and its data looks like ciphertext.
    bool contentCiphered = false;
};

// What pass 3 could save of the pages.
struct CSalvageReport {
    unsigned pages = 0;               // page records
    unsigned pagesWithContent = 0;    // pages that kept readable content
    unsigned pagesWithoutContent = 0; // pages whose content was lost (kept blank)
    bool pagesFromObjects = false;    // the pages were found among the objects, not in a tree
    bool looksEncrypted = false;      // no content decodes and no encryption dictionary is left
};

// Maps a page object of the source to its page record and its output object.
struct CPageDescriptor {
    int number = 0;       // object number of the page, from the reference in its parent's /Kids
    int generation = 0;   // its generation
    int outputNumber = 0; // the output page's object number (pass 4)
    int outputGeneration = 0;
    int pageIndex = -1; // index in Pages(), -1 while the page has not been added
};

// The document information values, as they stand in the source (string delimiters included);
// Trapped holds the letters of its name.
struct CDocumentInfo {
    bool present = false; // an Info entry was found (even when its dictionary could not be read)
    std::optional<std::string> title, author, subject, keywords, creator, producer, creationDate,
        modDate, trapped;
};

// What pass 4's converters keep from one page to the next (the caches of converted resources),
// held by the reading-side document for the length of one pass 4.
class CRebuildState {
public:
    virtual ~CRebuildState() = default;
};

class CPDFFile : public CPDFDocument {
public:
    // Pass 1: opens the source, checks the free space and reads it whole. The free-space check
    // asks about the volume of outputFolder (or of its nearest existing parent); without an
    // output folder, about the source's folder. Returns status::kOk with the document in *out,
    // or status::kOpenFailed (logged, *out empty) when the source cannot be opened. A source of
    // 4 GiB or more, a failed free-space query, too little free space and too little memory are
    // raised as status errors.
    static int Open(const char* sourcePath, const char* outputFolder,
                    std::unique_ptr<CPDFFile>* out);
    // A document over bytes already in memory (no file, no free-space check).
    static std::unique_ptr<CPDFFile> FromBytes(const char* data, size_t size);
    ~CPDFFile() override;

    // The image: Size() bytes followed by a zero byte. It is the source file's private mapping
    // (settings::MapSource()) or its bytes read whole.
    const char* Image() const { return image_; }
    // For writing in place (the decryption); from then on no page of the image is given back.
    char* MutableImage();
    // Gives the pages of the image that lie in memory back to the system (a mapped image that
    // was never written only); the next reads take them from the file again, the same bytes.
    // Safe while workers read the image.
    void GiveBackImage() const override;
    // Counts a page read (pass 3) or written (pass 4), and every kGiveBackPages pages gives the
    // image back and checks the source (CheckSourceUnchanged). The reading thread only.
    void PageDone();
    static constexpr unsigned kGiveBackPages = 256;
    // Test hook: the pages between two give-backs (0: kGiveBackPages).
    static void SetGiveBackPagesForTesting(unsigned pages);
    // Raises CSourceChanged (logged, with the file's path) when another process cut the mapped
    // source short or wrote into it since it was opened: what was read of it may be lost.
    void CheckSourceUnchanged() const;
    uint64_t Size() const { return size_; }
    const char* SourcePath() const { return sourcePath_.c_str(); }

    // ---- Pass 2 ----
    // The whole parsing pass, in its order: the object scan, the trailer search (after the
    // first object in a linearized file, else the last one), the encryption check with the
    // password, the decryption of the streams, the object streams and the document
    // information. Status 0; kFormat when the scan finds no object, or no trailer, catalog or
    // object stream; kCancelled when the cancel byte is set after the scan; the encryption
    // check's status otherwise.
    int RunParsingPass(const char* password);

    // The steps of the parsing pass.
    // Finds every object header "n g obj" and records the name, array or dictionary after it.
    // When a number and generation is defined several times, the last definition that parsed
    // is kept. Sets the catalog and the cross-reference stream when found.
    // The scan is shared out in stretches of the image among the worker threads of Pool() and
    // its findings are taken in file order, so that its result and its log are those of one
    // thread.
    void FindFileObjects();
    // Test hook: the bytes of the image each worker of the scan is given (0: the default).
    static void SetScanChunkForTesting(size_t bytes);
    // The worker threads of the source document (settings::Threads(); null with one thread).
    CWorkerPool* Pool();
    size_t ObjectCount() const { return Objects().Size(); }
    // Every object header the scan found (kept or not), in file order, until the end of
    // RunParsingPass: later steps need only the latest header of each pair, which it keeps
    // (where the object table does not give it) before it frees these. Positions in the image
    // (below 4 GiB) are held in 32 bits.
    struct CHeader {
        uint32_t position = 0; // of the header's first digit
        uint32_t value = 0;    // of the value after "obj"
        int number = 0;
        int generation = 0;
    };
    static constexpr uint64_t kMaxImagePosition = 0xffffffffu;
    const std::vector<CHeader>& Headers() const { return headers_; }

    long TrailerPosition() const { return trailerPosition_; }
    void SetTrailerPosition(long position) { trailerPosition_ = position; }
    bool HasCatalog() const { return catalog_ != nullptr; }
    // Whether the scan found an object stream (where a catalog may yet be found).
    bool HasObjectStreams() const { return objectStreams_ > 0; }
    CDictionary* Catalog() const { return catalog_; }
    CDictionary* CrossReferenceStream() const { return xrefStream_; }
    // Every cross-reference stream dictionary (/Type /XRef) of the object table, in file order.
    const std::vector<CDictionary*>& CrossReferenceStreams() const { return xrefStreams_; }
    bool GetIsLinearized();
    bool Linearized() const { return linearized_; }
    // Position of the last "trailer" keyword, or 0.
    long FindLastTrailer();
    // Position of the first "trailer" after the end of the first recorded object, or 0.
    long FindTrailerAfterFirstObject();
    int GetIsEncrypted(const char* password);
    bool Encrypted() const { return encrypted_; }
    void PrepareEncryptedStreams();
    const CEncryption& Encryption() const { return *encryption_; }

    // Decodes every object stream (/Type /ObjStm) the scan found, and every stream their
    // /Extends chains lead to, and adds the members to the object table as objects of
    // generation 0. The latest definition of a number and generation wins across both kinds: a
    // member counts as defined at the position of its object stream, so a direct definition
    // further on in the file (an incremental update) beats it and it beats a direct definition
    // before its stream. For an encrypted document it runs after PrepareEncryptedStreams (the
    // streams are decrypted as a whole there; the members' strings are not decrypted again).
    // Runs once; GetInfo and Parse run it when pass 2 has not.
    //
    // A member has no place of its own in the image: its text lies in a buffer of decoded
    // object-stream data that the document owns, and its Offset() is the image position of
    // its object stream's dictionary.
    void ReadObjectStreams();
    // Members added to the object table (those that lost to a later definition included).
    size_t ObjectStreamMembers() const { return objectStreamMembers_; }
    // Whether the element's text lies in the decoded data of an object stream.
    bool InObjectStream(const CPDFSyntax& element) const;
    // Whether [text, text + length) lies wholly in the image or in the decoded data of one
    // object stream: bytes that stay in place as long as the document.
    bool LastsWithDocument(const char* text, size_t length) const;

    // The encryption hooks of the document base, answered by the encryption record.
    bool IsEncrypted() const override;
    void DecryptString(std::string& bytes, int number, int generation) override;
    void DecryptWithKey(std::string& bytes, const unsigned char* key, size_t keyLength) override;
    void GetInfo();
    const CDocumentInfo& Info() const { return info_; }

    // ---- Pass 3 ----
    // Status 0, -3 or -1000. A lost or unreadable catalog or page tree root leaves the pages
    // to the page objects of the file.
    int Parse();
    const CSalvageReport& Salvage() const { return salvage_; }
    // After Parse: 0 when there is a document to write; kFormat without a page; when pages
    // had content and none of it is readable, kEncryptionLost if the content looks encrypted
    // (Salvage().looksEncrypted), else kNoContent. Logged.
    int RecoverableStatus() const;
    // The page records in page order; a written page's entry is null (ReleasePage).
    const std::vector<std::unique_ptr<CPageRecord>>& Pages() const { return pages_; }
    // Frees the page record (its resources, its gathered content, its texts) once its output
    // page is complete; nothing reads the record of a written page again. Its entry in Pages()
    // stays, null, so that the count and the indexes of the other pages do not change.
    // Also counts the page for PageDone.
    void ReleasePage(size_t index);
    std::vector<CPageDescriptor>& PageDescriptors() { return descriptors_; }
    const std::vector<CPageDescriptor>& PageDescriptors() const { return descriptors_; }
    int PageCounter() const { return pageCounter_; }
    // The /PageMode name without its slash, when the catalog has one.
    const std::optional<std::string>& PageMode() const { return pageMode_; }
    bool HasNames() const { return hasNames_; }
    bool HasOutlines() const { return hasOutlines_; }
    // The named destinations and the outline read by Parse (reader/outlines.h); made empty on
    // first use.
    CDocumentStructure& Structure();
    const CDocumentStructure* StructureIfAny() const;

    // The state of pass 4's converters; dropped when pass 4 starts and ends (null: none).
    CRebuildState* RebuildState() const { return rebuildState_.get(); }
    void SetRebuildState(std::unique_ptr<CRebuildState> state) { rebuildState_ = std::move(state); }

    // The rectangle reader: for a text that begins with "[", the integer parts of its first
    // four numbers; false (out unchanged) for any other text or fewer than four numbers.
    static bool ParseRectText(const char* text, size_t length, int out[4]);

private:
    struct FromMemoryTag {};
    explicit CPDFFile(const char* sourcePath);
    CPDFFile(const char* data, size_t size, FromMemoryTag);
    // Opens the file and reads it whole; false when it cannot be opened.
    bool Load(const char* outputFolder);
    void CheckDiskSpace(const char* outputFolder);
    void SettleCatalog();
    CDictionary* ResolveDictionary(const CPDFSyntax& holder, Pos valuePosition);

    // Page tree walk (pagetree.cpp).
    struct CInherited;
    struct CWalk;
    void Derive(const CDictionary& node, const CInherited& parent, CInherited* out);
    void WalkKids(CDictionary& node, const CInherited& inherited, CWalk& walk, int depth);
    void ParsePagesObj(CDictionary& node, const CPDFSyntax& kids, const CInherited& inherited,
                       CWalk& walk, int depth);
    void VisitKid(CDictionary& kid, int number, int generation, const CInherited& inherited,
                  CWalk& walk, int depth);
    struct CPendingPage;
    void SurvivingAncestors(const CDictionary& item, std::vector<CDictionary*>* chain);
    int SalvagePages(const CInherited* rootAttributes);
    int FinishPages();
    void ParsePageObj(std::unique_ptr<CPageRecord> record, CDictionary& page,
                      const CInherited& inherited);
    // A /MediaBox or /CropBox (key) of the dictionary into box; *found set when read.
    void ReadMediaBox(const CDictionary& dictionary, const char* key, int box[4], bool* found);
    void ReadRotate(const CDictionary& dictionary, std::optional<std::string>* rotation);
    void SetAnnotsReference(CPageRecord& record, const CDictionary& dictionary);
    void ReadContents(CPageRecord& record, const CDictionary& page);
    void ReadResources(CPageRecord& record, CDictionary& page, const CInherited& inherited);
    // The bytes that the sub-dictionary of the resources (at the value position) is a copy of,
    // when they stay in place as long as the document; else null.
    const char* CopiedFrom(const CDictionary& resources, const CDictionary* part, Pos position);
    void ParseNamesHook(Pos namesValue, Pos destsValue);
    void ParseOutlinesHook(Pos outlinesValue);
    // The text of the latest definition of the object (number, generation) whatever its kind
    // (numbers have no record in the table): a direct value in the image or a member of an
    // object stream. *limit is the number of bytes readable from *text. False when there is
    // none.
    bool LatestValueText(int number, int generation, const char** text, size_t* limit);
    bool ObjectValueText(int number, int generation, const char** text, size_t* limit) override {
        return LatestValueText(number, generation, text, limit);
    }
    // The image position of the latest direct definition's value, -1 when there is none.
    Pos HeaderValue(int number, int generation);
    // Sorts latestHeaders_ (once).
    void SortLatestHeaders();
    // The value position of the pair's object in the table when it is a direct object (its text
    // at its offset in the image), else -1.
    Pos DirectValue(int number, int generation) const;
    // Keeps the latest header of each pair whose value DirectValue does not give, and frees
    // headers_ and latestHeaders_; HeaderValue answers from what is kept from then on.
    void SettleHeaders();

    // Object streams (objstm.cpp).
    struct CDecodedObjectStream {
        int number = 0;
        int generation = 0;
        Pos position = 0; // of the stream's dictionary in the image
        // The decoded data, then a zero byte and one spare byte; from the first member's text
        // on once its index is read.
        std::vector<char> bytes;
        bool cut = false; // the data stops short (damage, or the end of the file)
    };
    // The latest member definition of one object number (members are of generation 0).
    struct CMemberValue {
        const char* text = nullptr; // the member's first byte
        uint32_t limit = 0;         // bytes readable from text
        uint32_t position = 0;      // of its object stream's dictionary in the image
        uint32_t order = 0;         // its place in the stream's index
        int number = 0;
    };
    // The latest member definition of the pair, or null.
    const CMemberValue* MemberValue(int number, int generation) const;
    struct CObjectStreamMember;
    bool DecodeObjectStream(const CDictionary& container, int number, int generation,
                            CDecodedObjectStream* out);
    void ReadMembers(CDecodedObjectStream& data, const CDictionary& container,
                     std::vector<CObjectStreamMember>* members);
    void MergeMembers(std::vector<CObjectStreamMember>& members);
    void ChooseCatalog();
    // Whether the latest definition of the pair is a member of an object stream.
    bool LatestIsMember(int number, int generation);

    std::string sourcePath_;
    std::unique_ptr<CWorkerPool> pool_;
    std::unique_ptr<LLFile> file_;
    // The image: the mapping when there is one, else imageBytes_.
    std::unique_ptr<platform::FileMapping> mapping_;
    std::vector<char> imageBytes_;
    const char* image_ = nullptr;
    unsigned pagesSinceGiveBack_ = 0;
    uint64_t size_ = 0;
    std::vector<CHeader> headers_;
    long trailerPosition_ = 0;
    long xrefPosition_ = 0;
    CDictionary* catalog_ = nullptr;
    CDictionary* xrefStream_ = nullptr;
    size_t catalogCount_ = 0;
    // The index in headers_ of the latest header of each pair, sorted by ObjectIdKey; made on
    // first use.
    std::vector<uint32_t> latestHeaders_;
    // After SettleHeaders: the latest headers whose value DirectValue does not give (numbers,
    // values that did not parse or lost to an earlier whole copy, pairs whose object is a
    // member), sorted by ObjectIdKey.
    struct CLatestValue {
        int number;
        int generation;
        uint32_t value;
    };
    std::vector<CLatestValue> latestValues_;
    bool headersSettled_ = false;
    std::vector<CDictionary*> xrefStreams_;
    size_t objectStreams_ = 0; // dictionaries of /Type /ObjStm found by the scan
    size_t pageObjects_ = 0;   // dictionaries of /Type /Page or /Pages found by the scan
    bool streamsPrepared_ = false;
    bool objectStreamsRead_ = false;
    size_t objectStreamMembers_ = 0;
    // The decoded object streams; member elements are views into them.
    std::vector<std::unique_ptr<CDecodedObjectStream>> objectStreamData_;
    // Where each one's bytes lie, [begin, end) by address, sorted by begin.
    std::vector<std::pair<uintptr_t, uintptr_t>> objectStreamRanges_;
    // The entry of objectStreamRanges_ that holds address, or null.
    const std::pair<uintptr_t, uintptr_t>* ObjectStreamRange(uintptr_t address) const;
    // The latest member definition of each pair (members of every kind, numbers included),
    // sorted by number.
    std::vector<CMemberValue> memberValues_;
    // Objects that a later definition replaced when the members were added; kept alive
    // because earlier steps may hold them (the catalog, a trailer's dictionaries).
    std::vector<CSyntaxPtr> supersededObjects_;
    size_t missingKids_ = 0;
    std::vector<std::unique_ptr<CDictionary>> directKids_; // pages written into /Kids
    bool linearized_ = false;
    bool encrypted_ = false;
    std::unique_ptr<CEncryption> encryption_;
    CDocumentInfo info_;
    int pageCounter_ = 0;
    std::vector<std::unique_ptr<CPageRecord>> pages_;
    std::vector<CPageDescriptor> descriptors_;
    std::optional<std::string> pageMode_;
    bool hasNames_ = false;
    bool hasOutlines_ = false;
    std::unique_ptr<CDocumentStructure> structure_;
    std::unique_ptr<CRebuildState> rebuildState_;
    CSalvageReport salvage_;
};

} // namespace PDFParser
