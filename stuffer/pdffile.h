// The output document: it owns every indirect output object in one registry whose order is the
// order of the object numbers, and writes the PDF 1.4 file.
//
// Registration numbers the object: the k-th registered object gets the number k, so every
// cross-reference entry points at the object with its number. WriteFile frames every registered
// object itself (WriteObject: the objects write their bodies), records each frame's offset for
// the cross-reference table, checks that every reference it writes points at a registered
// object, writes the file under a temporary name in the output folder and gives it its name
// only when all of it was written; on any failure, and on cancellation, it deletes the
// temporary file. It never replaces an existing file: a name that is taken passes to the next
// name of the target. Objects that are finished before the end may be written early into the
// temporary file and freed (WriteFinished); WriteFile then writes the others after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "stuffer/fonts.h"
#include "stuffer/outlines.h"
#include "stuffer/packer.h"
#include "stuffer/pdfobject.h"
#include "stuffer/report.h"
#include "stuffer/structure.h"

namespace PDFStuffer {

// The temporary file is "<first name>.<process id>-<attempt>.part": a name given to the writer
// leaves this many bytes of room for that suffix within the system's limits.
constexpr size_t kTemporarySuffixRoom = 20;

// Where the output goes.
struct COutputTarget {
    // The names to claim, in order, from name(1); an empty text ends them. The first name whose
    // place is free becomes the file's.
    std::function<std::string(unsigned)> name;
    // The file whose permissions for group and others the output's may not exceed; empty: the
    // system's default.
    std::string permissionsOf;
    // The finished file replaces a file that has the first name (in one rename, so that the
    // name holds either the old file or the whole new one); the other names are not tried.
    bool replace = false;
    // Called when the file is complete, just before it takes its name; it may raise a fatal
    // condition, and the file then goes. Null: nothing to call.
    std::function<void()> beforeClaim;
};

// The cross-reference table: one subsection from object 0, 20-byte entries.
class CPDFXRefs : public CPDFObject {
public:
    // Fails (CSerializeError) when an offset does not fit the ten digits of an entry.
    void GetPDF(CPDFMemBlock& block) const override;

    const CPDFRegistry* registry = nullptr;
};

// "trailer", the trailer dictionary with Size, Root and (when there is one) Info, and
// "startxref" with the offset of the cross-reference table.
class CPDFTrailer : public CPDFDictionary {
public:
    void GetPDF(CPDFMemBlock& block) const override;

    const CPDFXRefs* xrefs = nullptr;
    const CPDFObject* root = nullptr;
    const CPDFObject* info = nullptr;
};

class CPDFFile {
public:
    struct CFontRecord {
        const CPDFObject* font = nullptr; // registered; its number is the record's number
        int32_t key = 0;                  // object number of the source font
        std::string first;                // the font name
        std::string second;               // empty for Type 3 fonts
    };

    // Registers the catalog (1) and the root page node (2).
    CPDFFile();
    ~CPDFFile();
    CPDFFile(const CPDFFile&) = delete;
    CPDFFile& operator=(const CPDFFile&) = delete;

    // One name only: the write fails when something has it already.
    void SetOutputPath(const std::string& path);
    void SetOutputTarget(COutputTarget target);
    // The name that the file got, once WriteFile returned true; before that the first name.
    const std::string& OutputPath() const { return outputPath_; }
    // The system error code of the failure that made WriteFile fail, 0 when there was none.
    uint32_t WriteError() const { return writeError_; }
    // What the recovery saved and lost; the converters count into it (stuffer/report.h).
    CRecoveryReport& Report() { return report_; }
    const CRecoveryReport& Report() const { return report_; }
    void SetMediaBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    const int32_t* MediaBox() const { return mediaBox_; }
    // The clock of the dates written at the time of writing (the pages' LastModified); null
    // restores the system clock.
    void SetDateClock(std::time_t (*clock)()) {
        dateClock_ = clock;
        context_.SetDateClock(clock);
    }

    // Numbers the object with the next number and takes it over; the pointer returned is for
    // referring to it (the document owns it). Null for a null object and when no number is
    // left (logged).
    template <class T> T* Register(std::unique_ptr<T> object) {
        static_assert(std::is_base_of<CPDFObject, T>::value, "output objects only");
        T* raw = object.get();
        return RegisterObject(std::unique_ptr<CPDFObject>(std::move(object))) ? raw : nullptr;
    }
    // -1 for a null or refused object, 0 otherwise. Both number at registration; AddStream is
    // the name used for objects of the stream-based classes.
    int AddObject(std::unique_ptr<CPDFObject> object);
    int AddStream(std::unique_ptr<CPDFObject> object);
    // The number that the next registered object gets.
    uint32_t NextObjectNumber() const { return static_cast<uint32_t>(registry_.size()) + 1; }
    // The registry's entry for the number, to refer to it by: the object, or what stands for it
    // once it was written early (see WriteFinished); null for a number that is not registered.
    const CPDFObject* Registered(uint32_t number) const {
        return number != 0 && number <= registry_.size() ? registry_[number - 1].get() : nullptr;
    }

    // A page with its content stream, registered in this order (so the stream's number is the
    // page's plus one) and listed in the root page node's kids; it gets the default media box.
    // The root page node is the only page-tree node, so it is the parent whatever `parent`
    // says (another parent is logged). Null when the objects cannot be made.
    CPDFPage* CreatePage(const char* text, const CPDFObject* parent);
    CPDFStream* CreateStream();
    CPDFDictionaryObj* CreateDictionaryObj();
    CPDFMStream* CreateMStream();
    // The information dictionary; each non-null text is copied into it.
    CPDFInfo* CreateInfo(const char* title, const char* author, const char* subject,
                         const char* keywords, const char* creator, const char* producer,
                         const char* creationDate, const char* modDate, const char* trapped);
    void SetCatalogOptions(const char* pageMode, bool hasOutlines, bool hasNames);

    // The destinations name tree and the names dictionary, registered in this order; the
    // catalog links them when it is written with has-names set. A second call returns the
    // destinations made by the first.
    CPDFDests* CreateNames();
    void SetDestsLimits(const char* first, const char* last);
    // Lists the registered object with this number and generation under the name. Refused
    // (logged, false) without destinations, for a name without text and for a number that is
    // not a registered object's. The first/last flags are not needed for that.
    bool AddDestName(const char* name, uint32_t objNum, uint32_t generation, bool isFirst,
                     bool isLast);
    bool AddDestName(const char* name, const CPDFObject* destination);

    // Outline, destination, action and file-reference objects, each registered.
    CPDFOutLine* CreateOutLine();
    CPDFDest* CreateDest();
    CPDFAction* CreateAction();
    CPDFFileObj* CreateFileObj();
    // The outline root; a second call returns the root made by the first. The catalog refers to
    // it when it is written with has-outlines set.
    CPDFOutLines* CreateOutLines();
    CPDFOutLines* GetOutLines() { return outlineRoot_; }
    // On the outline root: First when not yet set and `first` is given, likewise Last, and Count
    // from the leading digits of `countText` when given.
    void SetOutLinesRoot(const CPDFObject* first, const CPDFObject* last, const char* countText);

    // Page slots: slot i holds the output page made for the i-th page record once it is made
    // (null before). A slot's address stays valid for the document's life, so a destination
    // made before its page refers to it (CPDFExplicitDest).
    const CPageSlot* PageSlot(size_t index);
    void SetPageSlot(size_t index, const CPDFObject* page);

    // The font table.
    void ReserveFontRecord();
    void AddFontRecord(const CPDFObject* font, int32_t key, const std::string& first,
                       const std::string& second);
    // The font of the first record whose key is `key` and whose first text (second text when
    // `bySecond`) equals the given one; null for a null text and for the keys 0 and -1.
    const CPDFObject* FindFont(const char* first, const char* second, int32_t key,
                               bool bySecond) const;
    const std::vector<CFontRecord>& Fonts() const { return fonts_; }
    // The font recorded under the resource name for the source font object; null for a null
    // name and for the keys 0 and -1.
    const CPDFObject* FindFont(const char* name, int32_t sourceObject) const {
        return FindFont(name, nullptr, sourceObject, false);
    }

    // Font operations. Each registers the font with its companion objects (null when they
    // cannot be made) and, except for the CID fonts, records it in the font table under its
    // resource name and the source font's object number.
    // A simple font, its descriptor and its program stream, registered in this order, and an
    // encoding object after them when hasEncoding is set.
    CPDFFont* AddFont(const char* name, int32_t sourceObject, bool hasEncoding);
    // A descendant font with descriptor and program stream, kept pending with the font (for
    // CPDFFontType0::AddDescendant), and the same registered at once.
    static std::unique_ptr<CPDFFontTypeCID> CreateCIDFont();
    CPDFFontTypeCID* AddCIDFont();
    CPDFStandardFont* AddStandardFont(const char* name, int32_t sourceObject, int index);
    // An encoding object for a font that is already registered (registered now).
    CPDFFontEncoding* AddFontEncoding(CPDFFont* font, std::string text);
    // Registers the glyph procedures, the pending objects (ToUnicode), the CharProcs
    // dictionary, a new encoding dictionary (Type / Encoding, Differences) and the font.
    CPDFFontType3* AddType3Font(std::unique_ptr<CPDFFontType3> font);
    // Registers every descendant with its pending objects, the font's pending objects and the
    // font. Refused (null, logged) without an encoding or without a descendant.
    CPDFFontType0* AddType0Font(std::unique_ptr<CPDFFontType0> font);

    CPDFCatalog* Catalog() { return catalog_; }
    CPDFPages* RootPages() { return rootPages_; }
    CPDFInfo* Info() { return info_; }
    CPDFDests* Dests() { return destinations_; }
    CPDFcatalogNames* Names() { return names_; }
    const CPDFRegistry& Registry() const { return registry_; }

    // Packs a registered stream that is complete (nothing is added to it afterwards) later,
    // together with others, on worker threads (settings::Threads()); the streams held back are
    // packed when their data passes a bound, and the rest when the file is written.
    void PackLater(CPDFStream* stream);
    // Packs the streams held back by PackLater now.
    void PackPending();

    // Early writing. Pass 4 calls WriteFinished after each page: once enough is held (streams
    // waiting to be packed, or objects), every object registered so far is taken as complete,
    // its streams are packed, and the objects up to the first stream still waiting for that
    // are taken (TakeAhead): their texts are made as the objects stand now, on worker threads
    // meanwhile, and a later early write (or WriteFile) writes them in the order of the numbers
    // into the output's temporary file (opened by the first early write, with the file's
    // header); each object then frees what it held (ReleaseBody). Nothing registered may change
    // a taken object. Objects that are not ready are left in place and
    // written when the file is written: the catalog and the root page node, objects marked by
    // KeepOpen, objects that refer to objects not registered yet or to pages not made yet.
    // WriteFile then writes those after the ones written early, in the order of the numbers:
    // the objects are the same as without early writing, in another order. Which objects are
    // written early, and so that order, does not depend on the worker threads. A failed early
    // write fails WriteFile; a document that goes before WriteFile deletes the file.
    // Images, forms, font descriptors, font programs and descendant fonts
    // (CPDFObject::GivesWayWhenWritten) give their registry
    // entries, once written, to objects that keep only the number and the offset (Registered
    // returns these from then on); each is freed as soon as every object that may still hold a
    // pointer to it was written or is known not to refer to it. Code that keeps such an object
    // beyond the page that made it keeps its number, not the pointer.
    // `last`: after the last page, everything that is held is written once anything was.
    void WriteFinished(bool last = false);
    // Writes what is complete now, whatever is held (for tests).
    void WriteFinishedNow();
    // The registered object may still change until the file is written (it is not written
    // early). An object that an early write took is first written or left for the end.
    void KeepOpen(const CPDFObject* object);
    // The bounds of WriteFinished: the bytes of streams waiting to be packed and the objects
    // registered since its last write, either of which starts a write. Zero for either: a
    // write after every page (for tests).
    static void SetEarlyWriteBounds(size_t bytes, size_t objects);
    static constexpr size_t kEarlyWriteBytes = size_t(4) << 20;
    static constexpr size_t kEarlyWriteObjects = 1024;
    // Objects written early so far.
    size_t WrittenEarly() const { return writtenEarly_; }
    // Of these, the objects whose texts worker threads made.
    size_t MadeAhead() const { return madeAhead_; }

    // Writes the file; true when it is complete under the output path. Every stream that is
    // still to be compressed is packed first, on worker threads.
    bool WriteFile();
    // Sets the block to the text of a registered object as the file holds it: "n 0 obj" CR LF,
    // the object's body (GetPDF), CR LF when the body does not end with a line feed, "endobj"
    // CR LF CR LF; `null` as the body when the object's own fails or is empty. The block
    // carries this document's write context meanwhile. False when even that text cannot be
    // made (the block failed) or the object is not registered.
    bool WriteObject(const CPDFObject& object, CPDFMemBlock& block);

private:
    class CSink;
    class CPartFile;
    class CWrittenObject;
    class CAhead;
    // Registry entries' states for early writing.
    enum : uint8_t { kUnwritten = 0, kKeptOpen = 1, kQueued = 2, kWrittenEarly = 4, kTaken = 8 };
    // packAll: packs every stream waiting for it first, so that everything can be written.
    void WriteEarly(bool packAll);
    // The streams held back by PackLater start being packed on worker threads (after the batch
    // before them is done); FinishPacking waits for that batch. The main thread reads nothing of a
    // batch until it is done.
    void PackInBackground();
    void FinishPacking();
    // The pool of worker threads; null with one thread (settings::Threads()).
    CWorkerPool* Pool();
    // The streams no longer wait for packing.
    void Unqueue(const std::vector<CPDFStream*>& streams);
    // Written pages whose content stream is written too give way, with the stream, to objects
    // that keep only their numbers and offsets: nothing but the root page node's kids and the
    // page slots refers to a page once it is written, nor to its stream but the page.
    void ReplaceWrittenPages();
    bool ReplaceWrittenPage(CPDFPage& page);
    // The registry entry becomes an object that keeps only the number and the offset.
    void ReplaceWithNumber(size_t index);
    // The written object at the registry position gives way to an object that keeps its number
    // and offset and holds it until ReleaseRetired frees it.
    void Retire(size_t index);
    // Frees the retired objects that nothing can refer to any more: every object registered
    // before one was retired has been looked at by the early writes (written, or its
    // references noted when it was left for the end), and no object left for the end refers
    // to it.
    void ReleaseRetired();
    // Notes the objects that an object left for the end refers to: those are not freed.
    void PinTargets(const CPDFObject& object, CPDFMemBlock& block);
    uint8_t& State(const CPDFObject& object);
    // Takes the finished objects of the stretch that starts at the registry position for the
    // next early write: up to the first object waiting for packing, a bounded number of objects
    // and stream bytes. The objects kept open among them are frozen now; the texts of the others
    // are made on worker threads while pass 4 goes on (settings::WriteAhead(), more than one
    // thread), each worker into a block of its own, and written into the file by WriteTaken in
    // the order of the numbers. The stretch's objects and the registry's entries before it are
    // only read meanwhile; their texts are made as they would be now, whatever is registered
    // later (CPDFWriteContext::SetNumberedBound).
    void TakeAhead(size_t at);
    // Writes the stretch taken by TakeAhead (the texts that the workers could not make, made
    // now); false when the recovery was cancelled meanwhile. A worker's fatal condition goes
    // on from here, at the object it was raised on.
    bool WriteTaken();
    // Waits for the workers making the taken stretch's texts (before the registry may move).
    void WaitAhead();
    // WriteObject's text appended to the block, made with the given context.
    static bool AppendObject(const CPDFObject& object, CPDFMemBlock& block,
                             CPDFWriteContext& context);
    // Creates the output's temporary file beside the first name of the target and writes the
    // header into it: at the first early write, or in WriteFile when nothing was written early.
    // False when it cannot be made (quiet: without logging it or keeping the error).
    bool OpenPart(bool quiet);
    bool RegisterObject(std::unique_ptr<CPDFObject> object);
    // A font followed by its pending objects (room must have been made).
    void RegisterWithPending(std::unique_ptr<CPDFFontBase> font);
    // Room in the registry for n more objects, so that registering them cannot fail halfway.
    bool MakeRoom(size_t n);
    bool CheckRegistry() const;
    // "n g obj" CR LF; "endobj" CR LF CR LF.
    static void WriteObjHeader(CPDFMemBlock& block, const CPDFObject& object);
    static void WriteObjFooter(CPDFMemBlock& block);
    bool WriteParts(CSink& sink);
    // Gives the written temporary file the first free name of the target.
    bool ClaimName(const std::string& tempPath);
    bool WriteObjects(CSink& sink);
    bool WriteXRefs(CSink& sink);
    bool WriteTrailer(CSink& sink);

    COutputTarget target_;
    CRecoveryReport report_;
    std::string outputPath_;
    uint32_t writeError_ = 0;
    std::string header_;
    std::string binaryLine_;
    int32_t mediaBox_[4] = {0, 0, 0, 0};
    CPDFRegistry registry_;
    CPDFWriteContext context_{&registry_};
    std::time_t (*dateClock_)() = nullptr;
    CPDFPages* rootPages_ = nullptr;
    // Linked into the catalog before writing; set by the code that creates them.
    CPDFDests* destinations_ = nullptr;
    CPDFcatalogNames* names_ = nullptr;
    CPDFInfo* info_ = nullptr;
    CPDFCatalog* catalog_ = nullptr;
    CPDFXRefs xrefs_;
    CPDFTrailer trailer_;
    std::vector<CFontRecord> fonts_;
    // Positions in fonts_ of each source font's records, in the order they were added: a
    // recovery can hold thousands of fonts, and each font use looks one up.
    std::unordered_map<int32_t, std::vector<size_t>> fontsByKey_;
    CPDFOutLines* outlineRoot_ = nullptr;
    std::deque<CPageSlot> pageSlots_;
    std::vector<CPDFStream*> packLater_;
    size_t packLaterBytes_ = 0;
    // The worker threads of this document, started when first needed (none with one thread).
    std::unique_ptr<CWorkerPool> pool_;
    // The batch being packed on worker threads while pass 4 goes on, and the registry's size
    // when it started.
    std::vector<CPDFStream*> packing_;
    CPackBatch packed_;
    size_t packingSince_ = 0;
    // Early writing: a state per registry entry, the entries looked at so far, the objects
    // written and the output's temporary file.
    std::vector<uint8_t> states_;
    size_t earlyScanned_ = 0;
    size_t earlyCounted_ = 0;
    size_t earlyQueued_ = 0;
    size_t earlyHeldBytes_ = 0;
    bool partRefused_ = false;
    size_t writtenEarly_ = 0;
    size_t madeAhead_ = 0;
    // Registry positions of pages written early that still hold their objects, in order.
    std::vector<size_t> writtenPages_;
    // Retired objects still held, in the order of retirement, with the registry's size at the
    // time (the objects before it may hold pointers to them); the numbers that objects left for
    // the end refer to, and the objects they refer to that were not registered yet; and whether
    // one of those could not be looked at (nothing is freed).
    struct CRetired {
        size_t index;
        size_t bound;
    };
    std::deque<CRetired> retired_;
    std::unordered_set<uint32_t> pinned_;
    std::unordered_set<const CPDFObject*> pinnedLater_;
    bool pinAll_ = false;
    size_t retiredEarly_ = 0;
    size_t freedEarly_ = 0;
    size_t earlyBadReferences_ = 0;
    // The output's temporary file, from the first early write (or WriteFile) to the end of
    // WriteFile.
    std::unique_ptr<CPartFile> part_;
    // The stretch taken for the next early write, and the texts made of it.
    std::unique_ptr<CAhead> ahead_;
};

} // namespace PDFStuffer
