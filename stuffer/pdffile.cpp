#include "stuffer/pdffile.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "platform/platform.h"
#include "stuffer/packer.h"

namespace PDFStuffer {

namespace {

// The largest offset that the ten digits of a cross-reference entry hold.
constexpr uint64_t kMaxXrefOffset = 9999999999ULL;

void AppendPadded(CPDFMemBlock& block, unsigned long long value, int width) {
    char text[24];
    int len = 0;
    do {
        text[len++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && len < 20);
    for (int i = len; i < width; ++i)
        block.AddChar('0');
    while (len > 0)
        block.AddChar(text[--len]);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Buffered output with the exact byte position; one failed write fails everything after it.

class CPDFFile::CSink {
public:
    static constexpr size_t kBufferSize = 1 << 20;

    explicit CSink(std::unique_ptr<platform::File> file) : file_(std::move(file)) {
        buffer_.reserve(kBufferSize);
    }
    uint64_t Position() const { return position_; }
    bool Write(const void* data, size_t n) {
        if (failed_) return false;
        if (buffer_.size() + n > kBufferSize) {
            if (!Drain()) return false;
        }
        if (n >= kBufferSize) {
            if (!file_->Write(data, n)) return Fail(platform::LastError());
        } else {
            const char* p = static_cast<const char*>(data);
            buffer_.insert(buffer_.end(), p, p + n);
        }
        position_ += n;
        return true;
    }
    bool Write(const CPDFMemBlock& block) { return Write(block.Data(), block.Size()); }
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Writes what is buffered, flushes and closes the file.
    bool Finish() {
        bool ok = !failed_ && Drain();
        if (ok && !file_->Flush()) ok = Fail(platform::LastError());
        file_.reset();
        return ok;
    }
    void Close() { file_.reset(); }
    bool Failed() const { return failed_; }
    // The system error code of the first failed write, 0 when none failed that way.
    uint32_t Error() const { return error_; }

private:
    bool Drain() {
        if (buffer_.empty()) return true;
        if (!file_->Write(buffer_.data(), buffer_.size())) return Fail(platform::LastError());
        buffer_.clear();
        return true;
    }
    bool Fail(uint32_t error) {
        if (!failed_) error_ = error;
        failed_ = true;
        return false;
    }

    std::unique_ptr<platform::File> file_;
    std::vector<char> buffer_;
    uint64_t position_ = 0;
    bool failed_ = false;
    uint32_t error_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The file being written, under its temporary name until it is complete. It is deleted when it
// goes without being kept.

class CPDFFile::CPartFile {
public:
    CPartFile(std::string path, std::unique_ptr<platform::File> file)
        : path_(std::move(path)), sink_(std::move(file)) {}
    ~CPartFile() {
        sink_.Close();
        if (!kept_) platform::DeleteFile(path_);
    }
    CPartFile(const CPartFile&) = delete;
    CPartFile& operator=(const CPartFile&) = delete;

    const std::string& Path() const { return path_; }
    CSink& Sink() { return sink_; }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    CSink sink_;
    bool kept_ = false;
};

// ---------------------------------------------------------------------------------------------
// Cross-reference table and trailer

void CPDFXRefs::GetPDF(CPDFMemBlock& block) const {
    size_t count = registry ? registry->size() : 0;
    block.AddText("xref\r\n0 ");
    AppendUnsigned(block, count + 1);
    block.AddText("\r\n0000000000 65535 f\r\n");
    // The entries are made a run at a time in a buffer of their own: a table can hold millions.
    block.Reserve(20 * count); // when it cannot, the entries fail the block as they go
    constexpr size_t kRun = 256;
    char run[20 * kRun];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        const CPDFObject& object = *(*registry)[i];
        if (object.GetFileOffset() > kMaxXrefOffset) {
            LogErrorF("CPDFXRefs::GetPDF: offset %llu of object %u does not fit the table",
                      static_cast<unsigned long long>(object.GetFileOffset()), object.GetObjNum());
            throw CSerializeError("offset too large for the cross-reference table");
        }
        if (object.GetGeneration() > 99999) { // wider than its field: as AppendPadded writes it
            block.AddData(run, used);
            used = 0;
            AppendPadded(block, object.GetFileOffset(), 10);
            block.AddChar(' ');
            AppendPadded(block, object.GetGeneration(), 5);
            block.AddText(" n\r\n");
            continue;
        }
        char* entry = run + used;
        uint64_t offset = object.GetFileOffset();
        for (int k = 9; k >= 0; --k, offset /= 10)
            entry[k] = static_cast<char>('0' + offset % 10);
        entry[10] = ' ';
        uint32_t generation = object.GetGeneration();
        for (int k = 15; k >= 11; --k, generation /= 10)
            entry[k] = static_cast<char>('0' + generation % 10);
        std::memcpy(entry + 16, " n\r\n", 4);
        used += 20;
        if (used == sizeof run) {
            block.AddData(run, used);
            used = 0;
        }
    }
    block.AddData(run, used);
}

void CPDFTrailer::GetPDF(CPDFMemBlock& block) const {
    size_t count = xrefs && xrefs->registry ? xrefs->registry->size() : 0;
    block.AddText("trailer\r\n");
    BeginDictionary(block);
    WriteOwnPairs(block);
    block.AddText("/Size ");
    AppendUnsigned(block, count + 1);
    block.AddText("\r\n");
    CPDFIndirectRef rootRef(root);
    WritePair(block, "Root", &rootRef);
    if (info) {
        CPDFIndirectRef infoRef(info);
        WritePair(block, "Info", &infoRef);
    }
    EndDictionary(block);
    block.AddText("startxref\r\n");
    AppendUnsigned(block, xrefs ? xrefs->GetFileOffset() : 0);
    block.AddText("\r\n");
}

// ---------------------------------------------------------------------------------------------
// Document

CPDFFile::CPDFFile() : header_("%PDF-1.4\n"), binaryLine_("%\xE2\xE3\xCF\xD3\n") {
    catalog_ = Register(std::make_unique<CPDFCatalog>());
    rootPages_ = Register(std::make_unique<CPDFPages>());
}

CPDFFile::~CPDFFile() {
    // Workers may still be packing streams of the registry or making texts of its objects.
    WaitAhead();
    packed_.Stop();
    part_.reset();
    for (size_t i = 0; i < registry_.size(); ++i) {
        LogInfoF("CPDFFile destructor %d object", static_cast<int>(i));
        registry_[i].reset();
    }
}

void CPDFFile::SetOutputPath(const std::string& path) {
    COutputTarget target;
    target.name = [path](unsigned n) { return n == 1 ? path : std::string(); };
    SetOutputTarget(std::move(target));
}

void CPDFFile::SetOutputTarget(COutputTarget target) {
    target_ = std::move(target);
    outputPath_ = target_.name ? target_.name(1) : std::string();
}

void CPDFFile::SetMediaBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    mediaBox_[0] = x1;
    mediaBox_[1] = y1;
    mediaBox_[2] = x2;
    mediaBox_[3] = y2;
}

bool CPDFFile::RegisterObject(std::unique_ptr<CPDFObject> object) {
    if (!object) return false;
    if (registry_.size() >= UINT32_MAX - 1) {
        LogError("CPDFFile: too many objects");
        return false;
    }
    object->number_.store(NextObjectNumber(), std::memory_order_relaxed);
    object->generation_ = 0;
    // Workers making texts ahead read the registry's entries: it moves only once they are done.
    if (registry_.size() == registry_.capacity()) WaitAhead();
    registry_.push_back(std::move(object));
    return true;
}

int CPDFFile::AddObject(std::unique_ptr<CPDFObject> object) {
    return RegisterObject(std::move(object)) ? 0 : -1;
}

int CPDFFile::AddStream(std::unique_ptr<CPDFObject> object) {
    return RegisterObject(std::move(object)) ? 0 : -1;
}

bool CPDFFile::MakeRoom(size_t n) {
    if (registry_.size() + n >= UINT32_MAX - 1) {
        LogError("CPDFFile: too many objects");
        return false;
    }
    // Geometric, like the growth of push_back, so that reserving per page stays linear.
    if (registry_.capacity() - registry_.size() < n) {
        WaitAhead();
        registry_.reserve(std::max(registry_.size() + n, 2 * registry_.capacity()));
    }
    return true;
}

CPDFPage* CPDFFile::CreatePage(const char* text, const CPDFObject* parent) {
    if (parent != nullptr && parent != rootPages_) {
        LogError("CPDFFile::CreatePage: the page goes to the root page node, not to the parent "
                 "given");
    }
    if (!MakeRoom(2)) return nullptr;
    std::unique_ptr<CPDFPage> page;
    std::unique_ptr<CPDFStream> contents;
    page = std::make_unique<CPDFPage>();
    page->text = text ? text : "";
    contents = page->TakeContentStream();
    page->kid = rootPages_->Items().size();
    rootPages_->AppendItem(page.get());
    page->parent = rootPages_;
    std::copy(mediaBox_, mediaBox_ + 4, page->mediaBox);
    page->document = this;
    // Room was made for both, so neither registration can fail.
    CPDFPage* registered = Register(std::move(page));
    Register(std::move(contents));
    return registered;
}

CPDFDests* CPDFFile::CreateNames() {
    if (destinations_ != nullptr) return destinations_;
    if (!MakeRoom(2)) return nullptr;
    std::unique_ptr<CPDFDests> dests;
    std::unique_ptr<CPDFcatalogNames> names;
    dests = std::make_unique<CPDFDests>();
    names = std::make_unique<CPDFcatalogNames>();
    destinations_ = Register(std::move(dests));
    names_ = Register(std::move(names));
    return destinations_;
}

void CPDFFile::SetDestsLimits(const char* first, const char* last) {
    if (destinations_ == nullptr) {
        LogError("CPDFFile::SetDestsLimits: no destinations");
        return;
    }
    destinations_->SetLimits(first, last);
}

bool CPDFFile::AddDestName(const char* name, uint32_t objNum, uint32_t generation, bool, bool) {
    const CPDFObject* target = nullptr;
    if (objNum >= 1 && objNum <= registry_.size() && generation == 0) {
        target = registry_[objNum - 1].get();
    }
    if (target == nullptr) {
        LogErrorF("CPDFFile::AddDestName: %u %u R is not a registered object", objNum, generation);
        return false;
    }
    return AddDestName(name, target);
}

bool CPDFFile::AddDestName(const char* name, const CPDFObject* destination) {
    if (destinations_ == nullptr) {
        LogError("CPDFFile::AddDestName: no destinations");
        return false;
    }
    return destinations_->AddName(name, destination);
}

CPDFOutLine* CPDFFile::CreateOutLine() {
    return Register(std::make_unique<CPDFOutLine>());
}

CPDFDest* CPDFFile::CreateDest() {
    return Register(std::make_unique<CPDFDest>());
}

CPDFAction* CPDFFile::CreateAction() {
    return Register(std::make_unique<CPDFAction>());
}

CPDFFileObj* CPDFFile::CreateFileObj() {
    return Register(std::make_unique<CPDFFileObj>());
}

CPDFOutLines* CPDFFile::CreateOutLines() {
    if (outlineRoot_ == nullptr) outlineRoot_ = Register(std::make_unique<CPDFOutLines>());
    return outlineRoot_;
}

void CPDFFile::SetOutLinesRoot(const CPDFObject* first, const CPDFObject* last,
                               const char* countText) {
    if (outlineRoot_ == nullptr) {
        LogError("CPDFFile::SetOutLinesRoot: no outline root");
        return;
    }
    if (outlineRoot_->first == nullptr && first != nullptr) outlineRoot_->first = first;
    if (outlineRoot_->last == nullptr && last != nullptr) outlineRoot_->last = last;
    if (countText != nullptr) {
        const char* p = countText;
        bool negative = *p == '-';
        if (negative) ++p;
        long long value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            value = std::min<long long>(value * 10 + (*p - '0'), INT32_MAX);
        outlineRoot_->count = static_cast<int32_t>(negative ? -value : value);
    }
}

const CPageSlot* CPDFFile::PageSlot(size_t index) {
    if (index >= pageSlots_.size()) pageSlots_.resize(index + 1);
    return &pageSlots_[index];
}

void CPDFFile::SetPageSlot(size_t index, const CPDFObject* page) {
    if (index >= pageSlots_.size()) pageSlots_.resize(index + 1);
    // Released: a worker that finds the page here sees it made.
    pageSlots_[index].store(page, std::memory_order_release);
    // A page listed in one slot only may give way to its number once written (the slot then
    // lists what takes its place).
    const uint32_t n = page ? page->GetObjNum() : 0;
    if (n == 0 || n > registry_.size() || registry_[n - 1].get() != page) return;
    if (auto* own = dynamic_cast<CPDFPage*>(registry_[n - 1].get()))
        own->slot =
            own->slot == CPDFPage::kNoSlot || own->slot == index ? index : CPDFPage::kManySlots;
}

CPDFStream* CPDFFile::CreateStream() {
    return Register(std::make_unique<CPDFStream>());
}

CPDFDictionaryObj* CPDFFile::CreateDictionaryObj() {
    return Register(std::make_unique<CPDFDictionaryObj>());
}

CPDFMStream* CPDFFile::CreateMStream() {
    return Register(std::make_unique<CPDFMStream>());
}

CPDFInfo* CPDFFile::CreateInfo(const char* title, const char* author, const char* subject,
                               const char* keywords, const char* creator, const char* producer,
                               const char* creationDate, const char* modDate, const char* trapped) {
    auto info = std::make_unique<CPDFInfo>();
    const char* texts[CPDFInfo::kFieldCount] = {title,    author,       subject, keywords, creator,
                                                producer, creationDate, modDate, trapped};
    for (int i = 0; i < CPDFInfo::kFieldCount; ++i) {
        if (texts[i]) info->texts[i] = std::string(texts[i]);
    }
    CPDFInfo* registered = Register(std::move(info));
    if (registered) info_ = registered;
    return registered;
}

void CPDFFile::SetCatalogOptions(const char* pageMode, bool hasOutlines, bool hasNames) {
    if (pageMode) {
        catalog_->pageMode = std::string(pageMode);
    } else {
        catalog_->pageMode.reset();
    }
    catalog_->hasOutlines = hasOutlines;
    catalog_->hasNames = hasNames;
}

void CPDFFile::ReserveFontRecord() {
    // Room for the record of a font about to be registered, so that recording it cannot fail
    // once it is registered. Grown geometrically: one more at a time moved every record on
    // each font (quadratic on files with thousands of fonts).
    if (fonts_.size() == fonts_.capacity()) fonts_.reserve(std::max<size_t>(16, 2 * fonts_.size()));
}

void CPDFFile::AddFontRecord(const CPDFObject* font, int32_t key, const std::string& first,
                             const std::string& second) {
    if (!font) return;
    fonts_.push_back(CFontRecord{font, key, first, second});
    fontsByKey_[key].push_back(fonts_.size() - 1);
}

const CPDFObject* CPDFFile::FindFont(const char* first, const char* second, int32_t key,
                                     bool bySecond) const {
    const char* text = bySecond ? second : first;
    if (text == nullptr || key == 0 || key == -1) return nullptr;
    const auto found = fontsByKey_.find(key);
    if (found == fontsByKey_.end()) return nullptr;
    for (const size_t index : found->second) {
        const CFontRecord& record = fonts_[index];
        if ((bySecond ? record.second : record.first) == text) return record.font;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Fonts

void CPDFFile::RegisterWithPending(std::unique_ptr<CPDFFontBase> font) {
    std::vector<std::unique_ptr<CPDFObject>> pending = std::move(font->Pending());
    font->Pending().clear();
    Register(std::move(font));
    for (auto& object : pending)
        Register(std::move(object));
}

CPDFFont* CPDFFile::AddFont(const char* name, int32_t sourceObject, bool hasEncoding) {
    if (!MakeRoom(hasEncoding ? 4 : 3)) return nullptr;
    std::unique_ptr<CPDFFont> font;
    std::unique_ptr<CPDFFontDescriptor> descriptor;
    std::unique_ptr<CPDFFontProgram> program;
    std::unique_ptr<CPDFFontEncoding> encoding;
    font = std::make_unique<CPDFFont>();
    descriptor = std::make_unique<CPDFFontDescriptor>();
    program = std::make_unique<CPDFFontProgram>();
    if (hasEncoding) encoding = std::make_unique<CPDFFontEncoding>();
    font->SetResourceName(name);
    ReserveFontRecord();
    font->descriptor = descriptor.get();
    descriptor->program = program.get();
    font->encodingObject = encoding.get();
    CPDFFont* registered = Register(std::move(font));
    Register(std::move(descriptor));
    Register(std::move(program));
    if (encoding) Register(std::move(encoding));
    AddFontRecord(registered, sourceObject, name ? name : "", std::string());
    return registered;
}

std::unique_ptr<CPDFFontTypeCID> CPDFFile::CreateCIDFont() {
    auto font = std::make_unique<CPDFFontTypeCID>();
    auto descriptor = std::make_unique<CPDFFontDescriptor>();
    auto program = std::make_unique<CPDFFontProgram>();
    font->descriptor = descriptor.get();
    descriptor->program = program.get();
    font->AddPending(std::move(descriptor));
    font->AddPending(std::move(program));
    return font;
}

CPDFFontTypeCID* CPDFFile::AddCIDFont() {
    if (!MakeRoom(3)) return nullptr;
    std::unique_ptr<CPDFFontTypeCID> font;
    font = CreateCIDFont();
    CPDFFontTypeCID* raw = font.get();
    RegisterWithPending(std::move(font));
    return raw;
}

CPDFStandardFont* CPDFFile::AddStandardFont(const char* name, int32_t sourceObject, int index) {
    if (!MakeRoom(1)) return nullptr;
    std::unique_ptr<CPDFStandardFont> font;
    font = std::make_unique<CPDFStandardFont>(index);
    font->SetResourceName(name);
    ReserveFontRecord();
    CPDFStandardFont* registered = Register(std::move(font));
    AddFontRecord(registered, sourceObject, name ? name : "", std::string());
    return registered;
}

CPDFFontEncoding* CPDFFile::AddFontEncoding(CPDFFont* font, std::string text) {
    if (!font) return nullptr;
    auto encoding = std::make_unique<CPDFFontEncoding>();
    encoding->SetText(std::move(text));
    CPDFFontEncoding* registered = Register(std::move(encoding));
    if (registered) font->encodingObject = registered;
    return registered;
}

CPDFFontType3* CPDFFile::AddType3Font(std::unique_ptr<CPDFFontType3> font) {
    if (!font) return nullptr;
    std::unique_ptr<CPDFDictionary> encoding;
    encoding = std::make_unique<CPDFDictionary>();
    encoding->AddName("Type", "Encoding");
    std::unique_ptr<CPDFArray> differences = std::move(font->differences);
    if (!differences) differences = std::make_unique<CPDFArray>();
    encoding->AddItem("Differences", std::move(differences));
    if (!font->charProcs) font->charProcs = std::make_unique<CPDFDictionary>();
    ReserveFontRecord();
    if (!MakeRoom(font->glyphProcedures.size() + font->Pending().size() + 3)) return nullptr;
    for (auto& procedure : font->glyphProcedures)
        Register(std::move(procedure));
    font->glyphProcedures.clear();
    for (auto& object : font->Pending())
        Register(std::move(object));
    font->Pending().clear();
    font->charProcsObject = Register(std::move(font->charProcs));
    font->encoding = Register(std::move(encoding));
    const int32_t key = font->sourceObjectNumber;
    const std::string name = font->GetName();
    CPDFFontType3* registered = Register(std::move(font));
    AddFontRecord(registered, key, name, std::string());
    return registered;
}

CPDFFontType0* CPDFFile::AddType0Font(std::unique_ptr<CPDFFontType0> font) {
    if (!font) return nullptr;
    if (font->encodingName.empty() && font->encodingObject == nullptr) {
        LogError("CPDFFile::AddType0Font: a composite font without an encoding is left out");
        return nullptr;
    }
    if (font->Descendants().empty()) {
        LogError("CPDFFile::AddType0Font: a composite font without a CID font is left out");
        return nullptr;
    }
    size_t count = 1 + font->Pending().size();
    for (const auto& descendant : font->PendingDescendants())
        count += 1 + descendant->Pending().size();
    if (!MakeRoom(count)) return nullptr;
    ReserveFontRecord();
    for (auto& descendant : font->PendingDescendants())
        RegisterWithPending(std::move(descendant));
    font->PendingDescendants().clear();
    for (auto& object : font->Pending())
        Register(std::move(object));
    font->Pending().clear();
    const int32_t key = font->sourceObjectNumber;
    const std::string name = font->GetName();
    CPDFFontType0* registered = Register(std::move(font));
    AddFontRecord(registered, key, name, std::string());
    return registered;
}

// ---------------------------------------------------------------------------------------------
// Packing

namespace {
// The data that PackLater holds back before it packs: enough to keep every worker busy, little
// beside the source.
constexpr size_t kPackLaterBytes = size_t(16) << 20;

void LogPackFailures(size_t failed) {
    if (failed != 0)
        LogErrorF("CPDFFile: %llu streams cannot be compressed",
                  static_cast<unsigned long long>(failed));
}
} // namespace

void CPDFFile::PackLater(CPDFStream* stream) {
    if (!stream || !stream->NeedsPacking()) return;
    if (!stream->IsRegistered()) {
        LogError("CPDFFile::PackLater: the stream is not registered");
        stream->Seal();
        return;
    }
    if (stream->GetObjNum() <= registry_.size() &&
        registry_[stream->GetObjNum() - 1].get() == stream)
        State(*stream) |= kQueued;
    packLater_.push_back(stream);
    packLaterBytes_ += stream->HeldBytes();
    if (packLaterBytes_ >= kPackLaterBytes) PackPending();
}

CWorkerPool* CPDFFile::Pool() {
    if (!pool_) {
        const unsigned threads = PackingThreads(settings::Threads(), SIZE_MAX);
        if (threads <= 1) return nullptr;
        pool_ = std::make_unique<CWorkerPool>(threads);
    }
    return pool_.get();
}

void CPDFFile::PackPending() {
    FinishPacking();
    LogPackFailures(PackStreams(packLater_, Pool(), settings::Threads()));
    Unqueue(packLater_);
    packLater_.clear();
    packLaterBytes_ = 0;
}

void CPDFFile::Unqueue(const std::vector<CPDFStream*>& streams) {
    // A stream whose packing failed is no longer waiting either (it is tried again at the end).
    for (CPDFStream* stream : streams) {
        const uint32_t n = stream->GetObjNum();
        if (n >= 1 && n <= states_.size() && registry_[n - 1].get() == stream)
            states_[n - 1] &= static_cast<uint8_t>(~kQueued);
    }
}

void CPDFFile::PackInBackground() {
    FinishPacking();
    if (packLater_.empty()) return;
    packing_.swap(packLater_);
    packingSince_ = registry_.size();
    packLater_.clear();
    packLaterBytes_ = 0;
    // The main thread goes on meanwhile: every thread the setting gives packs.
    CWorkerPool* pool = Pool();
    packed_.Start(packing_, pool, pool ? pool->MaxThreads() : 0);
}

void CPDFFile::FinishPacking() {
    if (!packed_.Active()) return;
    LogPackFailures(packed_.Finish());
    Unqueue(packing_);
    packing_.clear();
}

// ---------------------------------------------------------------------------------------------
// Early writing

// What stands for an object written early once nothing needs more of it: references print its
// number, and the cross-reference table its offset.
class CPDFFile::CWrittenObject final : public CPDFObject {
public:
    void GetPDF(CPDFMemBlock&) const override {
        throw CSerializeError("the object was written early; only its number is kept");
    }
    // A retired object, until nothing refers to it any more.
    bool StandsFor(const CPDFObject* other) const override {
        return held_ != nullptr && other == held_.get();
    }

    std::unique_ptr<CPDFObject> held_;
};

namespace {
// What WriteFinished lets accumulate before it writes: stream bytes or registered objects.
std::atomic<size_t> g_earlyWriteBytes{CPDFFile::kEarlyWriteBytes};
std::atomic<size_t> g_earlyWriteObjects{CPDFFile::kEarlyWriteObjects};
// The objects that the document makes first (the catalog and the root page node) change until
// the end.
constexpr size_t kFirstEarlyIndex = 2;
} // namespace

// The texts of a stretch of finished objects, made on worker threads while pass 4 goes on and
// written into the file at the next early write. A worker makes an object's text into a block
// of its own, with a write context of its own and its log muted; a text that logged anything or
// counted a bad reference is not taken: the writing thread makes it again itself, so that the
// log and the counts are its own, in the order of the numbers. A worker that meets a fatal
// condition stops; the condition passes on when the writing thread reaches the object.
class CPDFFile::CAhead {
public:
    enum : uint8_t {
        kNone = 0, // not made ahead: the writing thread makes it
        kTaken,    // a worker stopped on it (its result holds why)
        kMade,     // the text is made and ready
        kUnmade,   // not even the null text could be made
        kNotReady, // the text refers to what is not there yet
    };
    struct CText {
        size_t offset = 0;
        size_t length = 0;
        uint8_t state = kNone;
        uint8_t worker = 0;
    };

    // Registry positions [begin, end) of the stretch, and the registry's size when it was taken.
    size_t begin = 0;
    size_t end = 0;
    size_t bound = 0;
    // Taken and not written yet.
    bool open = false;
    std::vector<CText> texts;
    // The positions that the workers make, in order, with their objects.
    std::vector<size_t> positions;
    std::vector<const CPDFObject*> objects;
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<CPDFMemBlock>> blocks;
    // One per worker posted, in the order of the workers.
    std::vector<std::future<void>> results;
    CWorkerPool* pool = nullptr;
    CWorkerPool::CGroup group;
    const CPDFRegistry* registry = nullptr;
    std::time_t (*clock)() = nullptr;

    ~CAhead() { Wait(); }
    void Wait() {
        if (pool) pool->Wait(group);
        pool = nullptr;
    }
    void Forget() {
        Wait();
        open = false;
        begin = end = bound = 0;
        texts.clear();
        positions.clear();
        objects.clear();
        results.clear();
        next = 0;
        for (auto& block : blocks) {
            if (block->Capacity() > kKeptCapacity) {
                block->Reset();
                block->Reserve(kKeptCapacity);
            } else {
                block->Clear();
            }
        }
    }
    const CText* At(size_t index) const {
        return index >= begin && index < end ? &texts[index - begin] : nullptr;
    }
    // Makes texts until none is left; on a worker thread.
    void Work(unsigned worker);

    // The bounds of a stretch, and the objects below which a worker is not worth starting.
    static constexpr size_t kObjects = 4096;
    static constexpr size_t kBytes = size_t(1) << 20;
    static constexpr size_t kObjectsPerWorker = 256;
    static constexpr size_t kFewest = 16;
    static constexpr unsigned kWorkers = 4;
    static constexpr size_t kKeptCapacity = size_t(1) << 20;
};

void CPDFFile::CAhead::Work(unsigned worker) {
    CLogMute mute;
    CPDFWriteContext context(registry);
    context.SetDateClock(clock);
    context.SetNumberedBound(bound);
    CPDFMemBlock& block = *blocks[worker];
    for (;;) {
        if (control::CancelRequested()) return;
        const size_t k = next.fetch_add(1);
        if (k >= positions.size()) return;
        CText& text = texts[positions[k] - begin];
        text.worker = static_cast<uint8_t>(worker);
        text.state = kTaken;
        const size_t start = block.Size();
        const size_t lines = mute.Lines();
        const size_t bad = context.BadReferences();
        context.BeginEarlyWrite();
        const bool made = AppendObject(*objects[k], block, context);
        context.EndEarlyWrite();
        if (mute.Lines() != lines || context.BadReferences() != bad || block.Failed()) {
            text.state = kNone;
            if (block.Failed()) return; // the block takes nothing more
            block.Truncate(start);
            continue;
        }
        text.offset = start;
        text.length = block.Size() - start;
        text.state = !made ? kUnmade : context.NotReady() ? kNotReady : kMade;
    }
}

void CPDFFile::SetEarlyWriteBounds(size_t bytes, size_t objects) {
    g_earlyWriteBytes = bytes;
    g_earlyWriteObjects = objects;
}

uint8_t& CPDFFile::State(const CPDFObject& object) {
    if (states_.size() < registry_.size()) states_.resize(registry_.size(), kUnwritten);
    return states_[object.GetObjNum() - 1];
}

void CPDFFile::KeepOpen(const CPDFObject* object) {
    if (!object || !context_.MayReferTo(object)) {
        LogError("CPDFFile::KeepOpen: the object is not registered");
        return;
    }
    // Taken for the next early write: whether it is written early is settled first.
    if (State(*object) & kTaken) WriteTaken();
    uint8_t& state = State(*object);
    if (state & kWrittenEarly) {
        LogErrorF("CPDFFile::KeepOpen: object %u is written already", object->GetObjNum());
        return;
    }
    state |= kKeptOpen;
}

void CPDFFile::WriteFinished(bool last) {
    // The stream bytes registered since the last look (each object is looked at once).
    for (; earlyCounted_ < registry_.size(); ++earlyCounted_) {
        if (const auto* stream = dynamic_cast<const CPDFStream*>(registry_[earlyCounted_].get()))
            earlyHeldBytes_ += stream->HeldBytes();
    }
    const size_t fresh = registry_.size() - std::min(earlyScanned_, registry_.size());
    if (last && part_) {
        WriteEarly(true);
        return;
    }
    if (earlyHeldBytes_ < g_earlyWriteBytes && fresh < g_earlyWriteObjects) return;
    WriteEarly(false);
}

void CPDFFile::WriteFinishedNow() {
    earlyCounted_ = registry_.size();
    WriteEarly(true);
}

void CPDFFile::WaitAhead() {
    if (ahead_) ahead_->Wait();
}

void CPDFFile::TakeAhead(size_t at) {
    if (!ahead_) ahead_ = std::make_unique<CAhead>();
    CAhead& ahead = *ahead_;
    ahead.Forget();
    size_t end = at;
    size_t bytes = 0;
    for (; end < registry_.size() && end - at < CAhead::kObjects && bytes < CAhead::kBytes; ++end) {
        if (states_[end] & kQueued) break;
        if (states_[end] & kKeptOpen) continue;
        const auto* stream = dynamic_cast<const CPDFStream*>(registry_[end].get());
        if (stream && stream->NeedsPacking()) continue;
        if (stream) bytes += stream->HeldBytes();
        ahead.positions.push_back(end);
        ahead.objects.push_back(registry_[end].get());
    }
    if (end == at) return;
    ahead.begin = at;
    ahead.end = end;
    ahead.bound = registry_.size();
    ahead.open = true;
    ahead.texts.assign(end - at, CAhead::CText{});
    for (size_t i = at; i < end; ++i)
        states_[i] |= kTaken;
    // The objects kept open are written at the end; what they hold now becomes text now, as
    // their entries stand at this point.
    CPDFMemBlock block;
    for (size_t i = at; i < end; ++i) {
        if (!(states_[i] & kKeptOpen)) continue;
        CPDFObject& object = *registry_[i];
        bool frozen = false;
        {
            CPDFWriteScope scope(block, context_);
            context_.BeginEarlyWrite();
            ContainFault("CPDFFile: trap while an open object was frozen",
                         [&] { frozen = object.FreezeBody(block); });
            context_.EndEarlyWrite();
        }
        // Frozen, it holds no pointer to what it had; the entries added later are made from the
        // registry's entries.
        if (!frozen) PinTargets(object, block);
    }
    if (!settings::WriteAhead() || settings::Threads() == 1) return;
    CWorkerPool* pool = Pool();
    const size_t perWorker = ahead.positions.size() / CAhead::kObjectsPerWorker;
    const unsigned count = std::min(
        {CAhead::kWorkers, PackingThreads(settings::Threads(), std::max<size_t>(perWorker, 1)),
         pool ? pool->MaxThreads() : 0u});
    if (count == 0 || ahead.positions.size() < CAhead::kFewest) return;
    // Made here, the blocks grow where the writing thread's memory is: memory that a worker
    // takes for itself stays with its thread's heap once freed.
    while (ahead.blocks.size() < count) {
        ahead.blocks.push_back(std::make_unique<CPDFMemBlock>());
        ahead.blocks.back()->Reserve(CAhead::kKeptCapacity);
    }
    // Room for the objects registered before the stretch is written, so that the registry does
    // not move (and wait for the workers) meanwhile.
    if (registry_.capacity() - registry_.size() < 2 * CAhead::kObjects)
        registry_.reserve(
            std::max(registry_.size() + 2 * CAhead::kObjects, 2 * registry_.capacity()));
    ahead.registry = &registry_;
    ahead.clock = dateClock_;
    ahead.pool = pool;
    for (unsigned worker = 0; worker < count; ++worker) {
        CAhead* owner = &ahead;
        std::packaged_task<void()> task([owner, worker] { owner->Work(worker); });
        std::future<void> result = task.get_future();
        if (!pool->Post(ahead.group, std::move(task))) break;
        ahead.results.push_back(std::move(result));
    }
}

bool CPDFFile::WriteTaken() {
    if (!ahead_ || !ahead_->open) return true;
    CAhead& ahead = *ahead_;
    ahead.Wait();
    // The texts made ahead belong to this write alone; they go when it returns.
    struct CForget {
        CAhead& ahead;
        CPDFWriteContext& context;
        ~CForget() {
            ahead.Forget();
            context.SetNumberedBound(CPDFWriteContext::kNoBound);
        }
    } forget{ahead, context_};
    // The texts made here are made as they would have been when the stretch was taken.
    context_.SetNumberedBound(ahead.bound);
    CSink& sink = part_->Sink();
    const size_t badBefore = context_.BadReferences();
    CPDFMemBlock block;
    for (size_t i = ahead.begin; i < ahead.end; ++i) {
        states_[i] &= static_cast<uint8_t>(~kTaken);
    }
    for (size_t i = ahead.begin; i < ahead.end; ++i) {
        if (control::CancelRequested()) {
            earlyScanned_ = i;
            earlyBadReferences_ += context_.BadReferences() - badBefore;
            return false;
        }
        if (states_[i] & kKeptOpen) continue; // frozen when taken, written at the end
        CPDFObject& object = *registry_[i];
        auto* stream = dynamic_cast<CPDFStream*>(&object);
        if (stream && stream->NeedsPacking()) {
            pinAll_ = true; // its packing failed: tried at the end (its references unknown)
            continue;
        }
        const CAhead::CText* text = ahead.At(i);
        if (text && text->state == CAhead::kTaken) {
            ahead.results[text->worker].get(); // a worker's fatal condition goes on from here
            text = nullptr;
        }
        bool made = false;
        bool ready = false;
        const char* data = nullptr;
        size_t length = 0;
        if (text && text->state != CAhead::kNone) {
            made = text->state != CAhead::kUnmade;
            ready = text->state == CAhead::kMade;
            data = ahead.blocks[text->worker]->Data() + text->offset;
            length = text->length;
            if (ready) ++madeAhead_;
        } else {
            context_.BeginEarlyWrite();
            made = WriteObject(object, block);
            ready = !context_.NotReady();
            context_.EndEarlyWrite();
            data = block.Data();
            length = block.Size();
        }
        if (!made || !ready) { // written at the end
            PinTargets(object, block);
            continue;
        }
        object.SetFileOffset(sink.Position());
        // A failed write fails the file (WriteFile); what is finished is freed all the same.
        sink.Write(data, length);
        object.ReleaseBody();
        states_[i] |= kWrittenEarly;
        ++writtenEarly_;
        if (dynamic_cast<CPDFPage*>(&object)) {
            writtenPages_.push_back(i);
        } else if (object.GivesWayWhenWritten()) {
            Retire(i);
        }
        if (block.Capacity() > (16u << 20)) block.Reset();
    }
    earlyScanned_ = ahead.end;
    earlyBadReferences_ += context_.BadReferences() - badBefore;
    ReplaceWrittenPages();
    ReleaseRetired();
    return true;
}

void CPDFFile::WriteEarly(bool packAll) {
    earlyHeldBytes_ = 0;
    if (states_.size() < registry_.size()) states_.resize(registry_.size(), kUnwritten);
    // The objects from `from` on are neither written nor taken.
    const bool taken = ahead_ && ahead_->open;
    const size_t from = std::max(taken ? ahead_->end : earlyScanned_, kFirstEarlyIndex);
    if (from >= registry_.size()) return;
    // Every object registered so far is complete: its streams join those that pass 4 handed
    // over for packing, which is done on worker threads once a batch is large enough to keep
    // them busy (or now, with packAll); the objects from the first stream still waiting for it
    // on wait for a later write.
    for (size_t i = std::max(from, earlyQueued_); i < registry_.size(); ++i) {
        if (states_[i] & (kQueued | kKeptOpen)) continue;
        auto* stream = dynamic_cast<CPDFStream*>(registry_[i].get());
        if (stream && stream->NeedsPacking()) {
            states_[i] |= kQueued;
            packLater_.push_back(stream);
            packLaterBytes_ += stream->HeldBytes();
        }
    }
    earlyQueued_ = registry_.size();
    // A batch is packed on worker threads while the pages go on, when it is worth the threads
    // or when the objects waiting behind it are many; one batch at a time. packAll waits for
    // everything.
    if (packAll) {
        PackPending();
    } else {
        // The batch on the workers is taken, and waited for when it is not done yet, once a
        // quarter of the objects that start a write were registered after it started or the
        // next batch is full: at points that do not depend on how fast the workers are, so that
        // neither does what this write reaches, nor the order of the objects in the file.
        if (packed_.Active() && (registry_.size() - packingSince_ >= g_earlyWriteObjects / 4 ||
                                 packLaterBytes_ >= g_earlyWriteBytes))
            FinishPacking();
        if (!packed_.Active() && (packLaterBytes_ >= g_earlyWriteBytes ||
                                  registry_.size() - from >= 4 * g_earlyWriteObjects))
            PackInBackground();
    }
    if (!part_ && !partRefused_ && !OpenPart(true)) {
        // Everything is then written at the end, as the file's own write decides.
        LogInfo("CPDFFile: no file for the objects finished early; they are written at the end");
        partRefused_ = true;
    }
    if (!part_) {
        earlyScanned_ = registry_.size();
        return;
    }
    // What the last early write took goes into the file first, once a quarter of the objects
    // that start a write were registered after it was taken: until then the workers go on
    // making its texts. That point depends only on what is registered.
    if (taken && !packAll &&
        registry_.size() - ahead_->bound <
            std::min(CAhead::kObjects / 4, g_earlyWriteObjects.load()))
        return;
    if (!WriteTaken()) return;
    // The stretch up to the first stream waiting for its packing is taken now and written at
    // a later early write (its texts are made meanwhile); packAll writes it all now.
    for (;;) {
        const size_t at = std::max(earlyScanned_, kFirstEarlyIndex);
        TakeAhead(at);
        if (!packAll || !ahead_->open) return;
        if (!WriteTaken() || earlyScanned_ == at) return;
    }
}

void CPDFFile::ReplaceWrittenPages() {
    size_t kept = 0;
    for (const size_t index : writtenPages_) {
        auto* page = dynamic_cast<CPDFPage*>(registry_[index].get());
        if (page && !ReplaceWrittenPage(*page)) writtenPages_[kept++] = index;
    }
    writtenPages_.resize(kept);
}

bool CPDFFile::ReplaceWrittenPage(CPDFPage& page) {
    // Only the pages made by CreatePage, whose content stream is registered right after them.
    const size_t index = page.GetObjNum() - 1;
    const CPDFStream* contents = page.ContentStream();
    if (page.document != this || page.slot == CPDFPage::kManySlots || contents == nullptr ||
        index + 1 >= registry_.size() || registry_[index + 1].get() != contents)
        return true;                                         // stays as it is
    if (!(states_[index + 1] & kWrittenEarly)) return false; // its stream is still to come
    std::vector<CPDFObject*>& kids = static_cast<CPDFObject*>(rootPages_)->items_;
    const size_t kid = page.kid;
    if (kid >= kids.size() || kids[kid] != &page) return true; // not a kid: left as it is
    const size_t slot = page.slot;
    const bool slotted =
        slot != CPDFPage::kNoSlot && slot < pageSlots_.size() && pageSlots_[slot].load() == &page;
    ReplaceWithNumber(index + 1);
    ReplaceWithNumber(index); // the page is gone
    kids[kid] = registry_[index].get();
    if (slotted) pageSlots_[slot].store(registry_[index].get(), std::memory_order_release);
    return true;
}

void CPDFFile::ReplaceWithNumber(size_t index) {
    const CPDFObject& written = *registry_[index];
    auto stand = std::make_unique<CWrittenObject>();
    stand->number_.store(written.GetObjNum(), std::memory_order_relaxed);
    stand->generation_ = written.generation_;
    stand->offset_ = written.offset_;
    registry_[index] = std::move(stand);
}

void CPDFFile::Retire(size_t index) {
    std::unique_ptr<CPDFObject>& entry = registry_[index];
    auto stand = std::make_unique<CWrittenObject>();
    stand->number_.store(entry->GetObjNum(), std::memory_order_relaxed);
    stand->generation_ = entry->generation_;
    stand->offset_ = entry->offset_;
    if (!pinnedLater_.empty() && pinnedLater_.erase(entry.get()) != 0)
        pinned_.insert(entry->GetObjNum());
    stand->held_ = std::move(entry);
    entry = std::move(stand);
    retired_.push_back({index, registry_.size()});
    ++retiredEarly_;
}

void CPDFFile::ReleaseRetired() {
    if (pinAll_) return;
    while (!retired_.empty() && retired_.front().bound <= earlyScanned_) {
        const size_t index = retired_.front().index;
        retired_.pop_front();
        if (pinned_.count(static_cast<uint32_t>(index + 1)) != 0) continue; // until the end
        auto* stand = dynamic_cast<CWrittenObject*>(registry_[index].get());
        if (stand && stand->held_) {
            stand->held_.reset();
            ++freedEarly_;
        }
    }
}

void CPDFFile::PinTargets(const CPDFObject& object, CPDFMemBlock& block) {
    if (pinAll_) return;
    std::vector<const CPDFObject*> targets;
    struct CNoting {
        CPDFWriteContext& context;
        ~CNoting() {
            context.NoteTargets(nullptr);
            context.EndEarlyWrite();
        }
    } noting{context_};
    context_.NoteTargets(&targets);
    context_.BeginEarlyWrite();
    // The text is made again only for its references (an object that is not ready writes
    // on to its end); one that cannot be made keeps everything.
    if (!WriteObject(object, block)) pinAll_ = true;
    // A target registered later is known by its address until then (Retire).
    for (const CPDFObject* target : targets) {
        if (target->IsRegistered()) {
            pinned_.insert(target->GetObjNum());
        } else {
            pinnedLater_.insert(target);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

bool CPDFFile::CheckRegistry() const {
    for (size_t i = 0; i < registry_.size(); ++i) {
        const CPDFObject* object = registry_[i].get();
        if (object == nullptr || object->GetObjNum() != i + 1 || object->GetGeneration() != 0) {
            LogErrorF("CPDFFile::WriteFile: registry entry %u does not hold object %u",
                      static_cast<unsigned>(i + 1), static_cast<unsigned>(i + 1));
            return false;
        }
    }
    return catalog_ != nullptr && rootPages_ != nullptr;
}

bool CPDFFile::WriteFile() {
    LogInfo("CPDFFile::WriteFile: in");
    writeError_ = 0;
    outputPath_ = target_.name ? target_.name(1) : std::string();
    if (outputPath_.empty() || !CheckRegistry()) {
        LogError("CPDFFile::WriteFile: nothing to write to, or the registry is inconsistent");
        return false;
    }
    if (!part_ && writtenEarly_ != 0) {
        LogError(
            "CPDFFile::WriteFile: the objects written early went with the file written before");
        return false;
    }
    // What the last early write took goes before the others.
    if (part_ && !WriteTaken()) {
        LogError("CPDFFile::WriteObjects: cancelled");
        return false;
    }
    if (!part_ && !OpenPart(false)) return false;
    // The part file goes when the write does not complete, a fatal condition on its way up
    // included.
    const std::unique_ptr<CPartFile> part = std::move(part_);
    CSink& sink = part->Sink();
    bool ok = false;
    if (!ContainFault("CPDFFile::WriteFile: trap while writing", [&] { ok = WriteParts(sink); }))
        ok = false;
    if (!ok && writeError_ == 0) writeError_ = sink.Error();
    sink.Close();
    if (ok && target_.beforeClaim) target_.beforeClaim();
    if (ok) ok = ClaimName(part->Path());
    if (!ok) return false;
    part->Keep();
    LogInfo("CPDFFile::WriteFile: out");
    return true;
}

bool CPDFFile::OpenPart(bool quiet) {
    const std::string base = target_.name ? target_.name(1) : std::string();
    if (base.empty()) return false;
    // A fresh file next to the output path, created exclusively.
    std::string tempPath;
    std::unique_ptr<platform::File> file;
    for (unsigned attempt = 0; attempt < 100 && !file; ++attempt) {
        tempPath = base + "." + std::to_string(platform::ProcessId()) + "-" +
                   std::to_string(attempt) + ".part";
        file = platform::OpenFile(tempPath, platform::OpenMode::kCreateNewPublic);
    }
    if (!file) {
        if (quiet) return false;
        writeError_ = platform::LastError();
        LogErrorValue("CPDFFile::WriteFile: can't create a file for", base.c_str());
        return false;
    }
    auto part = std::make_unique<CPartFile>(tempPath, std::move(file));
    // Restricted before any byte of the document is in it.
    if (!target_.permissionsOf.empty() &&
        !platform::LimitPermissions(tempPath, target_.permissionsOf)) {
        if (quiet) return false;
        writeError_ = platform::LastError();
        LogErrorValue("CPDFFile::WriteFile: can't restrict the permissions of", tempPath.c_str());
        return false;
    }
    // Buffered: a failed write shows when the buffer is written, and fails the file.
    part->Sink().Write(header_);
    part->Sink().Write(binaryLine_);
    part_ = std::move(part);
    return true;
}

bool CPDFFile::ClaimName(const std::string& tempPath) {
    if (target_.replace) {
        const std::string name = target_.name(1);
        if (!name.empty() && platform::RenameReplace(tempPath, name)) {
            outputPath_ = name;
            return true;
        }
        writeError_ = platform::LastError();
        LogErrorValue("CPDFFile::WriteFile: can't rename the written file to", name.c_str());
        return false;
    }
    for (unsigned n = 1;; ++n) {
        std::string name = target_.name(n);
        if (name.empty()) break;
        platform::ClaimResult result = platform::RenameNoReplace(tempPath, name);
        if (result == platform::ClaimResult::kClaimed) {
            outputPath_ = name;
            return true;
        }
        if (result == platform::ClaimResult::kFailed) {
            writeError_ = platform::LastError();
            LogErrorValue("CPDFFile::WriteFile: can't rename the written file to", name.c_str());
            return false;
        }
        LogInfoValue("CPDFFile::WriteFile: the name is taken:", name.c_str());
    }
    LogErrorValue("CPDFFile::WriteFile: every name is taken for", outputPath_.c_str());
    return false;
}

bool CPDFFile::WriteParts(CSink& sink) {
    bool ok = true;
    if (sink.Failed()) {
        // The header, or objects written early.
        LogError("CPDFFile::WriteFile: what was written before has failed");
        ok = false;
    }
    if (ok && !WriteObjects(sink)) {
        LogError("Can't write Objects");
        ok = false;
    }
    if (ok && !WriteXRefs(sink)) {
        LogError("Can't write xrefs");
        ok = false;
    }
    if (ok && !WriteTrailer(sink)) {
        LogError("Can't write Trailer");
        ok = false;
    }
    if (ok && !sink.Finish()) {
        LogError("CPDFFile::WriteFile: can't complete the file");
        ok = false;
    }
    return ok;
}

void CPDFFile::WriteObjHeader(CPDFMemBlock& block, const CPDFObject& object) {
    AppendUnsigned(block, object.GetObjNum());
    block.AddChar(' ');
    AppendUnsigned(block, object.GetGeneration());
    block.AddText(" obj\r\n");
}

void CPDFFile::WriteObjFooter(CPDFMemBlock& block) {
    block.AddText("endobj\r\n\r\n");
}

bool CPDFFile::WriteObject(const CPDFObject& object, CPDFMemBlock& block) {
    block.Clear();
    return AppendObject(object, block, context_);
}

bool CPDFFile::AppendObject(const CPDFObject& object, CPDFMemBlock& block,
                            CPDFWriteContext& context) {
    const uint32_t number = object.GetObjNum();
    const size_t start = block.Size();
    if (!object.IsRegistered()) {
        LogError("CPDFFile::WriteObject: the object is not registered");
        return false;
    }
    CPDFWriteScope scope(block, context);
    WriteObjHeader(block, object);
    const size_t bodyStart = block.Size();
    bool good = ContainFault("Unresolving exceptions in CPDFFile::WriteObjects",
                             [&] { object.GetPDF(block); });
    if (!good) {
        LogErrorNumber("0bj.Num = %u", static_cast<long>(number));
    } else if (block.Failed()) {
        LogErrorF("CPDFFile::WriteObjects: the text of object %u is incomplete", number);
        good = false;
    } else if (block.Size() == bodyStart) {
        LogErrorF("CPDFFile::WriteObjects: object %u wrote no object", number);
        good = false;
    }
    if (good) {
        if (block.Data()[block.Size() - 1] != '\n') block.AddText("\r\n");
        WriteObjFooter(block);
        if (!block.Failed()) return true;
    }
    // An emptied block forgets its failure; a block that holds texts before this one keeps it.
    if (start == 0)
        block.Clear();
    else
        block.Truncate(start);
    WriteObjHeader(block, object);
    block.AddText("null\r\n");
    WriteObjFooter(block);
    return !block.Failed();
}

bool CPDFFile::WriteObjects(CSink& sink) {
    LogInfo("CPDFFile::WriteObjects: in");
    catalog_->pages = rootPages_;
    if (catalog_->hasNames) {
        catalog_->names = names_;
        if (names_) names_->dests = destinations_;
    } else {
        names_ = nullptr;
        destinations_ = nullptr;
        catalog_->names = nullptr;
    }
    if (catalog_->hasOutlines) catalog_->outlines = outlineRoot_;

    // Everything still to compress, on worker threads, before the objects are written in order.
    PackPending();
    std::vector<CPDFStream*> streams;
    for (const auto& object : registry_) {
        CPDFStream* stream = dynamic_cast<CPDFStream*>(object.get());
        if (stream && stream->NeedsPacking()) streams.push_back(stream);
    }
    LogPackFailures(PackStreams(streams, Pool(), settings::Threads()));
    streams = std::vector<CPDFStream*>();

    const size_t badBefore = context_.BadReferences();
    if (states_.size() < registry_.size()) states_.resize(registry_.size(), kUnwritten);
    if (writtenEarly_ != 0) {
        LogInfoF("CPDFFile::WriteObjects: %llu of %llu objects were written early",
                 static_cast<unsigned long long>(writtenEarly_),
                 static_cast<unsigned long long>(registry_.size()));
        LogInfoF("CPDFFile::WriteObjects: %llu objects written early gave their places to their "
                 "numbers, %llu of them held to the end",
                 static_cast<unsigned long long>(retiredEarly_),
                 static_cast<unsigned long long>(retiredEarly_ - freedEarly_));
    }
    // The objects written early are in the file already; the others follow in the order of the
    // numbers.
    CPDFMemBlock block;
    for (size_t i = 0; i < registry_.size(); ++i) {
        if (control::CancelRequested()) {
            LogError("CPDFFile::WriteObjects: cancelled");
            return false;
        }
        if (states_[i] & kWrittenEarly) continue;
        CPDFObject& object = *registry_[i];
        object.SetFileOffset(sink.Position());
        if (!WriteObject(object, block) || !sink.Write(block)) return false;
        if (block.Capacity() > (16u << 20)) block.Reset(); // do not keep a huge block around
    }
    const size_t bad = context_.BadReferences() - badBefore + earlyBadReferences_;
    if (bad != 0) {
        LogErrorF("CPDFFile::WriteObjects: %llu references to objects that are not registered",
                  static_cast<unsigned long long>(bad));
        return false;
    }
    LogInfo("CPDFFile::WriteObjects: out");
    return true;
}

bool CPDFFile::WriteXRefs(CSink& sink) {
    LogInfo("CPDFFile::WriteXRefs: in");
    xrefs_.SetFileOffset(sink.Position());
    xrefs_.registry = &registry_;
    CPDFMemBlock block;
    if (!ContainFaultQuietly([&] { xrefs_.GetPDF(block); })) return false;
    if (block.Failed() || !sink.Write(block)) return false;
    LogInfo("CPDFFile::WriteXRefs: out");
    return true;
}

bool CPDFFile::WriteTrailer(CSink& sink) {
    LogInfo("CPDFFile::WriteTrailer in");
    trailer_.xrefs = &xrefs_;
    trailer_.root = catalog_;
    trailer_.info = info_;
    CPDFMemBlock block;
    const size_t badBefore = context_.BadReferences();
    if (!ContainFaultQuietly([&] {
            CPDFWriteScope scope(block, context_);
            trailer_.GetPDF(block);
        }))
        return false;
    if (block.Failed() || context_.BadReferences() != badBefore) return false;
    block.AddText("%%EOF");
    if (block.Failed() || !sink.Write(block)) return false;
    LogInfo("CPDFFile::WriteTrailer out");
    return true;
}

} // namespace PDFStuffer
