#include "reader/pdffile.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/llfile.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "platform/platform.h"
#include "reader/encryption.h"
#include "reader/linearized.h"
#include "reader/outlines.h"
#include "reader/values.h"
#include "syntax/decodeahead.h"
#include "syntax/filters.h"
#include "syntax/workerpool.h"

namespace PDFParser {

namespace {

// Calls of the scan's progress report since the library was loaded; every 30th reports.
unsigned g_scanProgressCalls = 0;

// The pages between two give-backs of the image, when a test sets them (0: the default).
std::atomic<unsigned> g_giveBackPagesForTesting{0};

// White space after "obj": the C white-space bytes and the zero byte.
bool IsHeaderWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

// Past the white space and comments at p: a header may have line breaks, extra blanks or a
// comment between its parts and after "obj" ("1 0 obj % entry point").
Pos SkipHeaderGap(const char* text, Pos size, Pos p) {
    while (p < size) {
        if (text[p] == '%') {
            while (p < size && text[p] != '\r' && text[p] != '\n')
                ++p;
        } else if (IsHeaderWhite(text[p])) {
            ++p;
        } else {
            break;
        }
    }
    return p;
}

// An object header "n g obj".
struct CHeaderMatch {
    Pos position = -1; // first digit of the number
    Pos numberEnd = 0;
    Pos generation = 0; // first digit of the generation
    Pos generationEnd = 0;
    Pos keywordEnd = 0; // just after "obj"
};

// The first header at or after the position, or position -1. Every digit run is looked at
// once as a number and at most once as a generation, and every gap after a digit run at most
// twice, so the search is linear in the text. With a limit, only a header that starts before
// it is found.
CHeaderMatch FindHeader(const char* text, Pos size, Pos from, Pos limit = -1) {
    CHeaderMatch m;
    Pos p = from;
    const Pos last = limit < 0 || limit > size ? size : limit;
    while (p < last) {
        if (!IsDigit(text[p])) {
            ++p;
            continue;
        }
        Pos start = p;
        while (p < size && IsDigit(text[p]))
            ++p;
        const Pos second = SkipHeaderGap(text, size, p);
        if (second == p || second >= size || !IsDigit(text[second])) {
            p = second;
            continue;
        }
        Pos q = second;
        while (q < size && IsDigit(text[q]))
            ++q;
        const Pos keyword = SkipHeaderGap(text, size, q);
        if (keyword > q && keyword + 2 < size && text[keyword] == 'o' && text[keyword + 1] == 'b' &&
            text[keyword + 2] == 'j') {
            m.position = start;
            m.numberEnd = p;
            m.generation = second;
            m.generationEnd = q;
            m.keywordEnd = keyword + 3;
            return m;
        }
        p = second; // the generation may yet be the number of a header
    }
    return m;
}

// Whether the dictionary's own /Type value (at the position, from OwnValuePos) begins with the
// name.
bool HasOwnType(const CDictionary& dictionary, Pos value, const char* name) {
    if (value < 0) return false;
    size_t n = std::strlen(name);
    return static_cast<size_t>(value) + n <= dictionary.GetLength() &&
           std::memcmp(dictionary.Text() + value, name, n) == 0;
}

// The data of a stream object: where it begins (after "stream" and its end of line), and,
// when its own direct /Length lands on endstream, where it ends and where that keyword ends.
// The header search goes on past that keyword, since the bytes before it are the stream's data
// and a header among them (an embedded file, a copied damaged stream) is not an object of this
// file. begin is -1 when no stream follows the dictionary, end and keywordEnd are -1 when the
// length does not say where the data ends.
struct CStreamSpan {
    Pos begin = -1;
    Pos end = -1;
    Pos keywordEnd = -1;
};

CStreamSpan StreamSpan(const char* text, Pos size, Pos value, const CDictionary& dictionary) {
    CStreamSpan span;
    Pos at = value + static_cast<Pos>(dictionary.GetLength());
    while (at < size && IsHeaderWhite(text[at]))
        ++at;
    if (size - at < 6 || std::memcmp(text + at, "stream", 6) != 0) return span;
    at += 6;
    const bool carriageReturn = at < size && text[at] == '\r';
    if (carriageReturn) ++at;
    const bool lineFeed = at < size && text[at] == '\n';
    if (lineFeed) ++at;
    if (!carriageReturn && !lineFeed) return span;
    span.begin = at;
    if (!lineFeed) return span; // a lone carriage return: the length is not trusted
    const Pos length = OwnValuePos(dictionary, "Length");
    if (length < 0 || dictionary.GetElementType(length) != kElementNumber ||
        !IsDigit(dictionary.At(length)))
        return span;
    const Pos declared = dictionary.ReadInteger(length);
    if (declared < 0 || declared > size - at) return span;
    at += declared;
    const Pos dataEnd = at;
    while (at < size && IsHeaderWhite(text[at]))
        ++at;
    if (size - at < 9 || std::memcmp(text + at, "endstream", 9) != 0) return span;
    span.end = dataEnd;
    span.keywordEnd = at + 9;
    return span;
}

// A found object before the choice among several definitions of one number and generation.
struct CFound {
    int number;
    int generation;
    CSyntaxPtr object;
    bool catalog;
    bool xref;
    bool cut; // the last object, with no endobj before the end of the file
};

// What the scan makes of one header by itself, whatever came before it: the choices that
// depend on the objects before it (the first catalog, the latest copy, whether the header lies
// in stream data the scan stepped over) are made where the findings are taken in file order.
struct CScanned {
    CHeaderMatch header;
    CHeaderMatch next; // where the scan goes on: the next header, past the data it knows of
    Pos value = 0;
    Pos dataBegin = 0; // the stream data the scan steps over, [dataBegin, dataEnd)
    Pos dataEnd = 0;
    CSyntaxPtr object;
    int number = 0;
    int generation = 0;
    // The log lines gathered for it end at lastLine; the first catalog's line goes at typeLine.
    uint32_t typeLine = 0;
    uint32_t lastLine = 0;
    unsigned char type = 0;
    unsigned char data = 0; // kNoData, kBracketedData or kKnownData
    bool end = false;       // its value would start at the end of the image: the scan ends
    bool numbered = false;  // number and generation are in range
    bool typed = false;     // the dictionary's own /Type was read: the flags below hold
    bool catalog = false;
    bool xref = false;
    bool objectStream = false;
    bool page = false;
    bool cut = false;
};
constexpr unsigned char kNoData = 0;
constexpr unsigned char kBracketedData = 1;
constexpr unsigned char kKnownData = 2;

// The first catalog and the first cross-reference stream in file order, each logged once.
struct CFirstTypes {
    bool catalog = false;
    bool xref = false;
    void Note(bool isCatalog, bool isXref) {
        if (isCatalog && !catalog) LogInfo("CPDFFile::FindFileObjects: catalog was founded");
        if (isXref && !xref) LogInfo("CPDFFile::trailer: catalog was founded");
        catalog = catalog || isCatalog;
        xref = xref || isXref;
    }
};

// Scans the object of one header into *r, logging as it goes. With `first` (the thread that
// takes the findings in order), the first catalog is logged there; otherwise the lines go to
// `lines` (gathered) and r->typeLine says where that line belongs.
void ScanHeader(CPDFDocument& document, CElementPool& pool, const char* text, Pos size,
                const CHeaderMatch& header, CFirstTypes* first, const CLogLines* lines,
                CScanned* r) {
    const auto lineCount = [&] { return static_cast<uint32_t>(lines ? lines->Count() : 0); };
    r->header = header;
    r->typeLine = lineCount();
    const Pos value = SkipHeaderGap(text, size, header.keywordEnd);
    r->value = value;
    if (value >= size) {
        r->end = true;
        r->lastLine = lineCount();
        return;
    }
    // The next header bounds this object: a value is never read across it, which keeps
    // unclosed elements from running to the end of the file once each.
    CHeaderMatch next = FindHeader(text, size, value);
    const Pos bound = next.position >= 0 ? next.position : size;

    int number = 0;
    int generation = 0;
    if (!ParseDecimal(text + header.position,
                      static_cast<size_t>(header.numberEnd - header.position), &number) ||
        !ParseDecimal(text + header.generation,
                      static_cast<size_t>(header.generationEnd - header.generation), &generation)) {
        LogErrorF("Object number out of range at offset %lld",
                  static_cast<long long>(header.position));
        r->next = next;
        r->lastLine = lineCount();
        return;
    }
    r->numbered = true;
    r->number = number;
    r->generation = generation;

    CSyntaxPtr object;
    const int type = document.GetElementType(value);
    r->type = static_cast<unsigned char>(type);
    const size_t rest = static_cast<size_t>(size - value);
    // The last object, with no endobj after it: the end of the file cut it.
    const bool cut = next.position < 0 &&
                     std::string_view(text + value, rest).find("endobj") == std::string_view::npos;
    r->cut = cut;
    const size_t bounded = static_cast<size_t>(bound - value);
    const bool made = ContainFault("Object creation failed", [&] {
        // Each value is walked once: it must close before the next header (bounded) and
        // may read on to the end of the image (rest).
        switch (type) {
        case kElementName:
            object = pool.Make<CName>(text + value, bounded);
            break;
        case kElementArray:
            object = pool.Make<CArray>(text + value, bounded, rest, true);
            break;
        case kElementDictionary: {
            if (!cut) {
                object = pool.Make<CDictionary>(text + value, bounded, rest);
                break;
            }
            // The last object (bounded == rest), cut by the end of the file.
            if (ContainFaultQuietly(
                    [&] { object = pool.Make<CDictionary>(text + value, bounded); }))
                break;
            // Its whole entries are kept.
            object = CDictionary::FromWholeEntries(text + value, bounded);
            if (object) {
                LogInfoF("Object %d %d is cut off by the end of the file; the whole "
                         "entries of its dictionary are kept",
                         number, generation);
                break;
            }
            // Not one whole entry: the fault is raised (and contained) as it stands.
            object = pool.Make<CDictionary>(text + value, bounded);
            break;
        }
        default:
            LogDebugF("Unknown objtype found: %u", static_cast<unsigned>(type));
            break;
        }
    });
    if (!made) object.reset();

    r->typeLine = lineCount();
    if (object) {
        object->SetOffset(value);
        object->SetDocument(&document);
        if (type == kElementDictionary) {
            ContainFault("CPDFFile::FindFileObjects traps", [&] {
                const CDictionary& dictionary = static_cast<const CDictionary&>(*object);
                const Pos own = OwnValuePos(dictionary, "Type");
                const bool catalog = HasOwnType(dictionary, own, "/Catalog");
                const bool xref = !catalog && HasOwnType(dictionary, own, "/XRef");
                r->catalog = catalog;
                r->xref = xref;
                r->objectStream = !catalog && !xref && HasOwnType(dictionary, own, "/ObjStm");
                // /Page and /Pages alike: a page tree the catalog may be lost from.
                r->page = HasOwnType(dictionary, own, "/Page");
                r->typed = true;
                r->typeLine = lineCount();
                if (first) first->Note(catalog, xref);
            });
            ContainFault("CPDFFile::FindFileObjects stream data", [&] {
                const CStreamSpan data =
                    StreamSpan(text, size, value, static_cast<const CDictionary&>(*object));
                if (data.begin < 0) return;
                r->dataBegin = data.begin;
                if (data.end < 0) {
                    // The data runs to the first endstream, if one comes before the next
                    // object: looked for only when a trailer search needs it.
                    r->data = kBracketedData;
                    r->dataEnd = bound;
                    return;
                }
                r->data = kKnownData;
                r->dataEnd = data.end;
                if (next.position >= 0 && data.keywordEnd > next.position)
                    next = FindHeader(text, size, data.keywordEnd);
            });
        }
        LogInfoF("Found object Type=%u, ID=%08d, Gen=0x%08x, Offs=0x%08x",
                 static_cast<unsigned>(type), number, static_cast<unsigned>(generation),
                 static_cast<unsigned>(value));
    }
    r->object = std::move(object);
    r->next = next;
    r->lastLine = lineCount();
}

// The bytes of the image in one stretch of the scan, and stretches ahead of the one taken.
constexpr size_t kScanChunk = 1 << 20;
constexpr size_t kScanChunksAhead = 2;
// Workers the scan keeps busy at most: a few keep ahead of the thread that takes their findings,
// and each more holds memory of its own (its allocator's arena) for the rest of the run.
constexpr size_t kScanWorkers = 4;
constexpr size_t kScanBytesPerObject = 128;
std::atomic<size_t> g_scanChunkForTesting{0};

// One stretch of the image [begin, end) scanned on a worker: the chain of headers from the
// first one found in it, each taken to the next as the scan goes, until one starts past it.
struct CScanChunk {
    Pos begin = 0;
    Pos end = 0;
    std::vector<CScanned> scanned;
    CLogLines lines;
    bool complete = false; // ran to its end (not cancelled, no fault escaped, every line kept)
    bool posted = false;
    CWorkerPool::CGroup group;
};

// Element pools for the workers of the scan, one to each task running; they go to the
// document's pool at the end.
class CScanPools {
public:
    // Small blocks: each pool's last block is partly used when the scan ends.
    static constexpr size_t kBlock = 64 * 1024;

    CElementPool* Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            pools_.push_back(std::make_unique<CElementPool>(kBlock));
            return pools_.back().get();
        }
        CElementPool* pool = free_.back();
        free_.pop_back();
        return pool;
    }
    void Give(CElementPool* pool) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(pool);
    }
    // Every task has ended.
    void MoveTo(CElementPool& target) {
        for (auto& pool : pools_)
            target.Adopt(*pool);
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CElementPool>> pools_;
    std::vector<CElementPool*> free_;
};

void ScanChunk(CPDFDocument& document, CScanPools& pools, const char* text, Pos size, int threshold,
               CScanChunk& chunk) {
    CElementPool* pool = pools.Take();
    struct CGive {
        CScanPools& pools;
        CElementPool* pool;
        ~CGive() { pools.Give(pool); }
    } give{pools, pool};
    CLogGather gather(chunk.lines, threshold);
    CHeaderMatch header = FindHeader(text, size, chunk.begin, chunk.end);
    while (header.position >= 0 && header.position < chunk.end) {
        if (control::CancelRequested()) return;
        chunk.scanned.emplace_back();
        CScanned& r = chunk.scanned.back();
        ScanHeader(document, *pool, text, size, header, nullptr, &chunk.lines, &r);
        if (r.end) break;
        header = r.next;
    }
    chunk.complete = chunk.lines.Complete();
}

} // namespace

CPDFFile::CPDFFile(const char* sourcePath)
    : sourcePath_(sourcePath ? sourcePath : ""), encryption_(std::make_unique<CEncryption>()) {}

int CPDFFile::Open(const char* sourcePath, const char* outputFolder,
                   std::unique_ptr<CPDFFile>* out) {
    std::unique_ptr<CPDFFile> source(new CPDFFile(sourcePath));
    if (!source->Load(outputFolder)) return status::kOpenFailed;
    *out = std::move(source);
    return status::kOk;
}

bool CPDFFile::Load(const char* outputFolder) {
    LogInfoF("Source file to recover - %s", sourcePath_.c_str());
    try {
        file_ = std::make_unique<LLFile>(sourcePath_.c_str());
    } catch (const CLLFileError&) {
        // The file is missing, not readable, or its size cannot be had.
        LogError("CPDFFile constructor fails to delete object");
        return false;
    }
    size_ = file_->Size();
    LogInfoF("File size - %u bytes", static_cast<unsigned>(size_));
    CheckDiskSpace(outputFolder);
    // An empty file, or one the system does not map, is read whole.
    if (settings::MapSource()) mapping_ = file_->MapPrivate();
    if (mapping_) {
        image_ = mapping_->Data();
    } else {
        imageBytes_ = file_->ReadAll(static_cast<size_t>(size_) + 1);
        imageBytes_.back() = '\0';
        image_ = imageBytes_.data();
    }
    SetImage(image_, static_cast<size_t>(size_));
    return true;
}

CPDFFile::CPDFFile(const char* data, size_t size, FromMemoryTag)
    : sourcePath_("<memory>"), encryption_(std::make_unique<CEncryption>()) {
    imageBytes_.assign(size + 1, '\0');
    if (size) std::memcpy(imageBytes_.data(), data, size);
    size_ = size;
    image_ = imageBytes_.data();
    SetImage(image_, size);
}

char* CPDFFile::MutableImage() {
    return mapping_ ? mapping_->MutableData() : imageBytes_.data();
}

void CPDFFile::GiveBackImage() const {
    if (mapping_) mapping_->GiveBack(0, size_);
}

void CPDFFile::SetGiveBackPagesForTesting(unsigned pages) {
    g_giveBackPagesForTesting.store(pages);
}

void CPDFFile::PageDone() {
    if (!mapping_) return;
    const unsigned forced = g_giveBackPagesForTesting.load();
    if (++pagesSinceGiveBack_ < (forced ? forced : kGiveBackPages)) return;
    pagesSinceGiveBack_ = 0;
    GiveBackImage();
    CheckSourceUnchanged();
}

void CPDFFile::CheckSourceUnchanged() const {
    if (!mapping_ || !mapping_->SourceChanged()) return;
    LogErrorF("The source file changed while it was being read - %s. Exiting with rc = %d",
              sourcePath_.c_str(), status::kFailure);
    throw CSourceChanged();
}

std::unique_ptr<CPDFFile> CPDFFile::FromBytes(const char* data, size_t size) {
    return std::unique_ptr<CPDFFile>(new CPDFFile(data, size, FromMemoryTag{}));
}

CPDFFile::~CPDFFile() {
    // The workers decoding ahead read the image: they stop before it goes.
    DecodedStreams().StopAhead();
    // The page records and the object table are views onto the image: they go first.
    pages_.clear();
    Objects().Clear();
}

// The recovered file needs room for itself: the volume asked about is the output folder's, or
// that of its nearest existing parent (the folder is created later). Without an output folder,
// the source's folder; a bare name lives in the current folder.
void CPDFFile::CheckDiskSpace(const char* outputFolder) {
    std::string folder;
    if (outputFolder && *outputFolder) {
        folder = outputFolder;
        while (!folder.empty() && !platform::IsFolder(folder)) {
            size_t cut = folder.size();
            while (cut > 0 && platform::IsPathSeparator(folder[cut - 1]))
                --cut; // trailing separators
            while (cut > 0 && !platform::IsPathSeparator(folder[cut - 1]))
                --cut;
            if (cut == 0) {
                folder.clear();
                break;
            }
            // Keep a root ("/", "C:\") whole; drop the separator otherwise.
            folder.erase(cut > 1 && folder[cut - 2] != ':' ? cut - 1 : cut);
        }
    } else {
        size_t cut = sourcePath_.size();
        while (cut > 0 && !platform::IsPathSeparator(sourcePath_[cut - 1]))
            --cut;
        folder = sourcePath_.substr(0, cut);
    }
    if (folder.empty()) folder = ".";
    uint64_t freeBytes = 0;
    if (!platform::FreeSpace(folder, &freeBytes))
        RaiseStatus("GetDiskFreeSpaceEx returns zero value", status::kFailure);
    LogInfoF("Free space - %u bytes", static_cast<unsigned>(freeBytes & 0xffffffffu));
    const uint64_t required = 2 * size_; // size_ < 4 GiB: no overflow
    if (freeBytes < required) RaiseStatus("Not enough disk space", status::kNoDiskSpace);
}

void CPDFFile::SetScanChunkForTesting(size_t bytes) {
    g_scanChunkForTesting.store(bytes);
}

CWorkerPool* CPDFFile::Pool() {
    if (!pool_) {
        unsigned threads = settings::Threads();
        if (threads == 0) threads = std::thread::hardware_concurrency();
        if (threads <= 1) return nullptr;
        pool_ = std::make_unique<CWorkerPool>(threads);
    }
    return pool_.get();
}

void CPDFFile::FindFileObjects() {
    LogInfo("S: PDFParser::CPDFFile::FindFileObjects()");
    const char* text = image_;
    const Pos size = static_cast<Pos>(size_);
    // Positions are held in 32 bits (a source of 4 GiB or more is refused when it is opened).
    if (size_ > kMaxImagePosition) RaiseStatus("The file is too large", status::kTooLarge);
    std::vector<CFound> found;
    bool cancelled = false;
    CFirstTypes first;
    StreamData().Clear();

    // The image in stretches for the workers, when there are workers and more than one
    // stretch. Each worker follows the chain of headers from the first one in its stretch; the
    // chain taken here (the one-thread scan) meets it at a header they share, and goes on in
    // it from there. Headers of the worker's chain before that point (stream data the chain
    // taken here steps over) are dropped; those of the chain taken here that the worker did
    // not reach are scanned here.
    const size_t forced = g_scanChunkForTesting.load();
    const size_t chunkBytes = forced ? forced : kScanChunk;
    CWorkerPool* pool = static_cast<uint64_t>(size) > chunkBytes ? Pool() : nullptr;
    std::vector<std::unique_ptr<CScanChunk>> chunks;
    CScanPools pools;
    const int threshold = CLogGather::WritingLevel();
    size_t nextPost = 0;
    // Every task posted ends before what it writes into goes, whatever leaves the scan.
    struct CWaitAll {
        CWorkerPool* pool;
        std::vector<std::unique_ptr<CScanChunk>>& chunks;
        ~CWaitAll() {
            for (auto& chunk : chunks)
                if (chunk && chunk->posted) pool->Wait(chunk->group);
        }
    } waitAll{pool, chunks};
    if (pool) {
        const size_t count = (static_cast<size_t>(size) + chunkBytes - 1) / chunkBytes;
        chunks.resize(count);
        for (size_t i = 0; i < count; ++i) {
            chunks[i] = std::make_unique<CScanChunk>();
            chunks[i]->begin = static_cast<Pos>(i * chunkBytes);
            chunks[i]->end = static_cast<Pos>(std::min<uint64_t>((i + 1) * chunkBytes, size_));
        }
    }
    const size_t ahead =
        pool ? std::min<size_t>(pool->MaxThreads(), kScanWorkers) + kScanChunksAhead : 0;
    // The chunk taken now, and the findings of it from `taken` on.
    size_t current = 0;
    size_t taken = 0;
    const auto postUpTo = [&](size_t last) {
        // Chunks passed over unposted are scanned by no one.
        if (nextPost < current) nextPost = current;
        for (; nextPost < chunks.size() && nextPost <= last; ++nextPost) {
            CScanChunk* chunk = chunks[nextPost].get();
            std::packaged_task<void()> task([this, &pools, text, size, threshold, chunk] {
                ScanChunk(*this, pools, text, size, threshold, *chunk);
            });
            // Room for the findings of a stretch of typical objects, taken here: the worker
            // seldom grows it.
            chunk->scanned.reserve(chunkBytes / kScanBytesPerObject);
            chunk->posted = pool->Post(chunk->group, std::move(task));
        }
    };
    const auto findingAt = [&](Pos position) -> CScanned* {
        if (chunks.empty()) return nullptr;
        const size_t index = static_cast<size_t>(position) / chunkBytes;
        if (index >= chunks.size()) return nullptr;
        while (current < index) {
            // Its findings were taken or are not of the scan (stream data stepped over).
            if (chunks[current]->posted) pool->Wait(chunks[current]->group);
            chunks[current].reset();
            ++current;
            taken = 0;
        }
        postUpTo(current + ahead);
        CScanChunk& chunk = *chunks[current];
        if (chunk.posted) {
            pool->Wait(chunk.group);
            chunk.posted = false;
        } else if (!chunk.complete && chunk.scanned.empty()) {
            ScanChunk(*this, pools, text, size, threshold, chunk);
        }
        if (!chunk.complete) return nullptr;
        while (taken < chunk.scanned.size() && chunk.scanned[taken].header.position < position)
            ++taken;
        if (taken == chunk.scanned.size() || chunk.scanned[taken].header.position != position)
            return nullptr;
        return &chunk.scanned[taken];
    };

    CHeaderMatch header = FindHeader(text, size, 0);
    CScanned own;
    // The image behind the scan is given back as it goes, in the searches' steps (the findings
    // keep views into it, whose bytes come back when read).
    Pos givenBack = 0;
    while (header.position >= 0) {
        if (mapping_ && header.position - givenBack >= kSearchGiveBack) {
            mapping_->GiveBack(static_cast<uint64_t>(givenBack),
                               static_cast<uint64_t>(header.position - givenBack));
            givenBack = header.position;
        }
        if (control::HasProgressHook()) {
            unsigned calls = g_scanProgressCalls++;
            if (calls % 30 == 0)
                control::ReportProgress(
                    static_cast<int>(10 + (20 * static_cast<uint64_t>(header.position)) / size_));
        }
        CScanned* r = findingAt(header.position);
        if (r) {
            // Found on a worker: its lines go to the log here, the first catalog's among them.
            const CLogLines& lines = chunks[current]->lines;
            const size_t from = taken == 0 ? 0 : chunks[current]->scanned[taken - 1].lastLine;
            lines.Write(from, r->typeLine);
            if (r->typed) first.Note(r->catalog, r->xref);
            lines.Write(r->typeLine, r->lastLine);
        } else {
            own = CScanned();
            ScanHeader(*this, ElementPool(), text, size, header, &first, nullptr, &own);
            r = &own;
        }
        if (r->end) break;
        header = r->next;
        if (!r->numbered) continue;
        headers_.push_back(CHeader{static_cast<uint32_t>(r->header.position),
                                   static_cast<uint32_t>(r->value), r->number, r->generation});
        if (!r->object) continue;
        if (r->typed) {
            if (r->objectStream) ++objectStreams_;
            if (r->page) ++pageObjects_;
        }
        if (r->data == kBracketedData) StreamData().AddBracketed(r->dataBegin, r->dataEnd);
        if (r->data == kKnownData) StreamData().AddKnown(r->dataBegin, r->dataEnd);
        // A second copy cut off after %%EOF, or an update cut mid-way, ends in an object
        // that lost its end: an earlier whole definition is worth more than it.
        found.push_back(
            CFound{r->number, r->generation, std::move(r->object), r->catalog, r->xref, r->cut});
        if (control::CancelRequested()) {
            LogError("Yo");
            cancelled = true;
            break;
        }
    }
    for (auto& chunk : chunks)
        if (chunk && chunk->posted) {
            pool->Wait(chunk->group);
            chunk->posted = false;
        }
    chunks.clear();
    pools.MoveTo(ElementPool());

    // Latest definition wins: for each number and generation the last one recorded is kept,
    // unless the end of the file cut it and an earlier one is whole.
    std::unordered_map<uint64_t, size_t> last;
    last.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        auto slot = last.emplace(ObjectIdKey(found[i].number, found[i].generation), i);
        if (!found[i].cut) {
            slot.first->second = i;
        } else if (!slot.second) {
            LogInfoF("Object ID=%d Gen=%d at offset %lld is cut off by the end of the file; its "
                     "definition at offset %lld is kept",
                     found[i].number, found[i].generation,
                     static_cast<long long>(found[i].object->Offset()),
                     static_cast<long long>(found[slot.first->second].object->Offset()));
        }
    }
    std::vector<CDictionary*> catalogs;
    std::vector<CDictionary*> xrefs;
    Objects().Reserve(Objects().Size() + last.size()); // one record for each pair
    for (size_t i = 0; i < found.size(); ++i) {
        CFound& f = found[i];
        size_t winner = last[ObjectIdKey(f.number, f.generation)];
        if (winner < i) continue; // a cut-off later copy, logged above
        if (winner != i) {
            LogInfoF("Object ID=%d Gen=%d at offset %lld is replaced by its definition at "
                     "offset %lld",
                     f.number, f.generation, static_cast<long long>(f.object->Offset()),
                     static_cast<long long>(found[winner].object->Offset()));
            continue;
        }
        if (f.catalog) catalogs.push_back(static_cast<CDictionary*>(f.object.get()));
        if (f.xref) xrefs.push_back(static_cast<CDictionary*>(f.object.get()));
        Objects().Add(f.number, f.generation, std::move(f.object));
    }

    // The scan's records are complete: their vectors drop the room that growing left.
    headers_.shrink_to_fit();
    StreamData().ShrinkToFit();

    if (!catalogs.empty()) {
        catalog_ = catalogs.back();
        if (catalogs.size() > 1)
            LogInfoF("%u catalogs found; the latest, at offset %lld, is used",
                     static_cast<unsigned>(catalogs.size()),
                     static_cast<long long>(catalog_->Offset()));
    }
    catalogCount_ = catalogs.size();
    xrefStreams_ = xrefs;
    if (!xrefs.empty()) {
        // The latest cross-reference stream that names the catalog; else the first one.
        xrefStream_ = xrefs.front();
        for (auto it = xrefs.rbegin(); it != xrefs.rend(); ++it) {
            if (OwnValuePos(**it, "Root") >= 0) {
                xrefStream_ = *it;
                break;
            }
        }
        if (xrefs.size() > 1)
            LogInfoF("%u cross-reference streams found; the one at offset %lld is used",
                     static_cast<unsigned>(xrefs.size()),
                     static_cast<long long>(xrefStream_->Offset()));
        trailerPosition_ = static_cast<long>(xrefStream_->Offset());
    }
    // The scan read every page of the image: what later steps read comes back as they read it.
    GiveBackImage();
    if (!cancelled) LogInfo("F: PDFParser::CPDFFile::FindFileObjects()");
}

int CPDFFile::RunParsingPass(const char* password) {
    FindFileObjects();
    if (ObjectCount() == 0) return status::kFormat;
    if (control::CancelRequested()) return status::kCancelled;
    if (TrailerPosition() == 0) {
        SetTrailerPosition(GetIsLinearized() ? FindTrailerAfterFirstObject() : FindLastTrailer());
        // Without trailer and catalog, page objects are still a document to rebuild.
        if (TrailerPosition() == 0 && !HasCatalog() && !HasObjectStreams() && pageObjects_ == 0)
            return status::kFormat;
    }
    int result = GetIsEncrypted(password ? password : "");
    if (result != 0) return result;
    if (Encrypted()) PrepareEncryptedStreams();
    // The image no longer changes: the page contents the page tree names may be decoded ahead
    // of their readers (when the setting asks for it).
    const unsigned workers =
        settings::DecodeAhead() ? CDecodeAhead::WorkersFor(settings::Threads()) : 0;
    if (workers != 0)
        DecodedStreams().StartAhead(std::make_unique<CDecodeAhead>(
            Image(), static_cast<size_t>(size_),
            PDFFilter::OutputLimitFor(static_cast<size_t>(size_)), workers));
    ReadObjectStreams();
    GetInfo();
    SettleHeaders();
    GiveBackImage();
    return status::kOk;
}

long CPDFFile::FindLastTrailer() {
    Pos found =
        size_ > 1 ? FindStructureKeyword("trailer", static_cast<Pos>(size_) - 1, 0, -1) : -1;
    if (found <= 0) {
        LogInfo("Can't find trailer -3");
        return 0;
    }
    return static_cast<long>(found);
}

long CPDFFile::FindTrailerAfterFirstObject() {
    const CPDFSyntax* first = GetObjectAt(0);
    Pos found = -1;
    if (first) {
        Pos start = first->Offset() + static_cast<Pos>(first->GetLength());
        if (start < static_cast<Pos>(size_))
            found = FindStructureKeyword("trailer", start, static_cast<Pos>(size_), +1);
    }
    if (found <= 0) {
        LogInfo("Can't find trailer -3");
        return 0;
    }
    return static_cast<long>(found);
}

bool CPDFFile::GetIsLinearized() {
    linearized_ = IsLinearized(*this);
    return linearized_;
}

int CPDFFile::GetIsEncrypted(const char* password) {
    int result = encryption_->Detect(*this, static_cast<Pos>(trailerPosition_), password);
    encrypted_ = encryption_->Encrypted();
    return result;
}

void CPDFFile::PrepareEncryptedStreams() {
    std::vector<CObjectStart> starts;
    starts.reserve(headers_.size());
    for (const CHeader& h : headers_)
        starts.push_back(CObjectStart{h.position, h.value, h.number, h.generation});
    encryption_->PrepareStreams(*this, MutableImage(), &starts, Pool());
    const std::vector<std::pair<int, int>>& locked = encryption_->LockedStreams();
    if (!locked.empty()) {
        // Their bytes are ciphertext: whatever names them finds nothing.
        std::unordered_set<uint64_t> keys;
        for (const auto& l : locked)
            keys.insert(ObjectIdKey(l.first, l.second));
        std::vector<CObjectRecord> records = Objects().TakeRecords();
        Objects().Reserve(records.size());
        for (CObjectRecord& r : records) {
            if (!keys.count(ObjectIdKey(r.number, r.generation)))
                Objects().Add(r.number, r.generation, std::move(r.object));
        }
    }
    // Streams decoded before were decoded from the encrypted bytes.
    DecodedStreams().Clear();
    streamsPrepared_ = true;
}

bool CPDFFile::IsEncrypted() const {
    return encryption_ && encryption_->Encrypted();
}

void CPDFFile::DecryptString(std::string& bytes, int number, int generation) {
    // A member of an object stream was decrypted with its stream: its strings are plain.
    if (!memberValues_.empty() && LatestIsMember(number, generation)) return;
    encryption_->DecryptString(bytes, number, generation);
}

void CPDFFile::DecryptWithKey(std::string& bytes, const unsigned char* key, size_t keyLength) {
    CEncryption::DecryptWithKey(bytes, key, keyLength);
}

} // namespace PDFParser
