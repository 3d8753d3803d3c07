#include "reader/pdffile.h"

#include <cstring>
#include <exception>
#include <string_view>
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

namespace PDFParser {

namespace {

// Calls of the scan's progress report since the library was loaded; every 30th reports.
unsigned g_scanProgressCalls = 0;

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
// twice, so the search is linear in the text.
CHeaderMatch FindHeader(const char* text, Pos size, Pos from) {
    CHeaderMatch m;
    Pos p = from;
    while (p < size) {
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
    image_ = file_->ReadAll(static_cast<size_t>(size_) + 1);
    image_.back() = '\0';
    SetImage(image_.data(), static_cast<size_t>(size_));
    return true;
}

CPDFFile::CPDFFile(const char* data, size_t size, FromMemoryTag)
    : sourcePath_("<memory>"), encryption_(std::make_unique<CEncryption>()) {
    image_.assign(size + 1, '\0');
    if (size) std::memcpy(image_.data(), data, size);
    size_ = size;
    SetImage(image_.data(), size);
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

void CPDFFile::FindFileObjects() {
    LogInfo("S: PDFParser::CPDFFile::FindFileObjects()");
    const char* text = image_.empty() ? "" : image_.data();
    const Pos size = static_cast<Pos>(size_);
    // Positions are held in 32 bits (a source of 4 GiB or more is refused when it is opened).
    if (size_ > kMaxImagePosition) RaiseStatus("The file is too large", status::kTooLarge);
    std::vector<CFound> found;
    bool cancelled = false;
    bool catalogSeen = false;
    bool xrefSeen = false;
    StreamData().Clear();

    CHeaderMatch header = FindHeader(text, size, 0);
    while (header.position >= 0) {
        if (control::HasProgressHook()) {
            unsigned calls = g_scanProgressCalls++;
            if (calls % 30 == 0)
                control::ReportProgress(
                    static_cast<int>(10 + (20 * static_cast<uint64_t>(header.position)) / size_));
        }
        const Pos value = SkipHeaderGap(text, size, header.keywordEnd);
        if (value >= size) break;
        // The next header bounds this object: a value is never read across it, which keeps
        // unclosed elements from running to the end of the file once each.
        CHeaderMatch next = FindHeader(text, size, value);
        const Pos bound = next.position >= 0 ? next.position : size;

        int number = 0;
        int generation = 0;
        if (!ParseDecimal(text + header.position,
                          static_cast<size_t>(header.numberEnd - header.position), &number) ||
            !ParseDecimal(text + header.generation,
                          static_cast<size_t>(header.generationEnd - header.generation),
                          &generation)) {
            LogErrorF("Object number out of range at offset %lld",
                      static_cast<long long>(header.position));
            header = next;
            continue;
        }
        headers_.push_back(CHeader{static_cast<uint32_t>(header.position),
                                   static_cast<uint32_t>(value), number, generation});

        CSyntaxPtr object;
        CElementPool& pool = ElementPool();
        const int type = GetElementType(value);
        const size_t rest = static_cast<size_t>(size - value);
        // The last object, with no endobj after it: the end of the file cut it.
        const bool cut = next.position < 0 && std::string_view(text + value, rest).find("endobj") ==
                                                  std::string_view::npos;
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

        if (object) {
            object->SetOffset(value);
            object->SetDocument(this);
            bool catalog = false;
            bool xref = false;
            if (type == kElementDictionary) {
                ContainFault("CPDFFile::FindFileObjects traps", [&] {
                    const CDictionary& dictionary = static_cast<const CDictionary&>(*object);
                    const Pos type = OwnValuePos(dictionary, "Type");
                    catalog = HasOwnType(dictionary, type, "/Catalog");
                    xref = !catalog && HasOwnType(dictionary, type, "/XRef");
                    if (!catalog && !xref && HasOwnType(dictionary, type, "/ObjStm"))
                        ++objectStreams_;
                    // /Page and /Pages alike: a page tree the catalog may be lost from.
                    if (HasOwnType(dictionary, type, "/Page")) ++pageObjects_;
                    if (catalog && !catalogSeen)
                        LogInfo("CPDFFile::FindFileObjects: catalog was founded");
                    if (xref && !xrefSeen) LogInfo("CPDFFile::trailer: catalog was founded");
                    catalogSeen = catalogSeen || catalog;
                    xrefSeen = xrefSeen || xref;
                });
            }
            if (type == kElementDictionary) {
                ContainFault("CPDFFile::FindFileObjects stream data", [&] {
                    const CStreamSpan data =
                        StreamSpan(text, size, value, static_cast<const CDictionary&>(*object));
                    if (data.begin < 0) return;
                    if (data.end < 0) {
                        // The data runs to the first endstream, if one comes before the next
                        // object: looked for only when a trailer search needs it.
                        StreamData().AddBracketed(data.begin, bound);
                        return;
                    }
                    StreamData().AddKnown(data.begin, data.end);
                    if (next.position >= 0 && data.keywordEnd > next.position)
                        next = FindHeader(text, size, data.keywordEnd);
                });
            }
            LogInfoF("Found object Type=%u, ID=%08d, Gen=0x%08x, Offs=0x%08x",
                     static_cast<unsigned>(type), number, static_cast<unsigned>(generation),
                     static_cast<unsigned>(value));
            // A second copy cut off after %%EOF, or an update cut mid-way, ends in an object
            // that lost its end: an earlier whole definition is worth more than it.
            found.push_back(CFound{number, generation, std::move(object), catalog, xref, cut});
            if (control::CancelRequested()) {
                LogError("Yo");
                cancelled = true;
                break;
            }
        }
        header = next;
    }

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
    encryption_->PrepareStreams(*this, MutableImage(), &starts);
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
