#include "reader/encryption.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "reader/aes.h"
#include "reader/sha2.h"
#include "syntax/lexer.h"
#include "syntax/workerpool.h"

namespace PDFParser {

namespace {

// Trailer dictionaries are small; the window in which one must close keeps a "trailer" word
// without a dictionary from costing a walk to the end of the image.
constexpr Pos kTrailerWindow = 1 << 20;
// At most this many "trailer" keywords are read (counted from the end of the file).
constexpr int kMaxTrailers = 64;
// The search for encryption dictionaries gives the image back after this many dictionaries.
constexpr size_t kDictionariesPerGiveBack = 4096;

Pos WindowLength(const CPDFSyntax& e) {
    return static_cast<Pos>(e.GetLength());
}

// The integer value of an own key, or fallback when the key is absent or not a number.
bool OwnInteger(const CPDFSyntax& dict, const char* key, int64_t* value) {
    return ScanInteger(dict, OwnValuePos(dict, key), value);
}

// The name (without its slash) at p; false when no name starts there.
bool ReadNameAt(const CPDFSyntax& e, Pos p, std::string* name) {
    if (p < 0 || e.At(p) != '/' || p >= WindowLength(e)) return false;
    const Pos end = SkipToken(e, p);
    name->assign(e.Text() + p + 1, static_cast<size_t>(end - p - 1));
    return true;
}

bool OwnName(const CPDFSyntax& dict, const char* key, std::string* name) {
    return ReadNameAt(dict, OwnValuePos(dict, key), name);
}

// A dictionary value at p: a direct dictionary (held in holder) or the dictionary a reference
// designates. Null when there is neither. The object's numbers are stored for a reference.
const CDictionary* DictionaryValue(CPDFDocument& document, const CPDFSyntax& e, Pos p,
                                   std::unique_ptr<CDictionary>& holder, int* number = nullptr,
                                   int* generation = nullptr) {
    if (p < 0 || p >= WindowLength(e)) return nullptr;
    int num = 0, gen = 0;
    if (ScanReference(e, p, &num, &gen)) {
        if (number) *number = num;
        if (generation) *generation = gen;
        return dynamic_cast<const CDictionary*>(document.GetObjectById(num, gen));
    }
    if (e.At(p) != '<' || e.At(p + 1) != '<') return nullptr;
    if (!ContainFaultQuietly([&] {
            holder =
                std::make_unique<CDictionary>(e.Text() + p, e.GetLength() - static_cast<size_t>(p));
        }))
        return nullptr;
    holder->SetOffset(e.Offset() + p);
    holder->SetDocument(&document);
    return holder.get();
}

// The dictionary that follows a "trailer" keyword at the position of the image, or null.
std::unique_ptr<CDictionary> TrailerAt(CPDFDocument& document, Pos position) {
    const Pos n = WindowLength(document);
    if (position < 0 || position + 7 > n || std::memcmp(document.Text() + position, "trailer", 7))
        return nullptr;
    const Pos p = SkipBlanks(document, position + 7);
    if (document.At(p) != '<' || document.At(p + 1) != '<') return nullptr;
    const Pos limit = std::min(n - p, kTrailerWindow);
    std::unique_ptr<CDictionary> dict;
    if (!ContainFaultQuietly([&] {
            dict = std::make_unique<CDictionary>(document.Text() + p, static_cast<size_t>(limit));
        }))
        return nullptr;
    dict->SetOffset(p);
    dict->SetDocument(&document);
    return dict;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Key length in bytes from a /Length value: bits (40 to 128, steps of 8), or, where bytesToo,
// bytes (5 to 16). 0 when the value is neither.
size_t KeyBytes(int64_t value, bool bytesToo) {
    if (bytesToo && value >= static_cast<int64_t>(kMinKeyBytes) &&
        value <= static_cast<int64_t>(kMaxKeyBytes))
        return static_cast<size_t>(value);
    if (value >= 40 && value <= 128 && value % 8 == 0) return static_cast<size_t>(value / 8);
    return 0;
}

// Up to 20 bytes of the window from the position, for log lines.
std::string WindowTextAt(const CPDFSyntax& e, Pos p) {
    const Pos end = std::min(WindowLength(e), p + 20);
    return p >= 0 && p < end ? std::string(e.Text() + p, static_cast<size_t>(end - p)) : "";
}

[[noreturn]] void RaiseUnsupported(const std::string& what) {
    RaiseStatus(("Can't decrypt: " + what).c_str(), status::kFormat);
}

const char* AESFault(AESResult result) {
    return result == AESResult::BadPadding ? "bad padding" : "not whole blocks";
}

// Completes a decrypted stream whose plain bytes stand at [start, start + plainLength) of the
// image, up to tail, the end of the old "endstream" keyword (or the end of the old data when
// there was none): a line feed and "endstream" where they fit, blanks for the rest. Nothing
// outside [start, tail) changes.
void FinishPlainStream(char* image, Pos start, Pos tail, size_t plainLength) {
    static const char kClosing[] = "\nendstream";
    const size_t closing = sizeof kClosing - 1;
    const size_t room = static_cast<size_t>(tail - start);
    char* out = image + start;
    size_t at = std::min(plainLength, room);
    if (room - at >= closing) {
        std::memcpy(out + at, kClosing, closing);
        at += closing;
    }
    std::memset(out + at, ' ', room - at);
}

// One stream's decryption, found and checked on the planning thread, run on any thread. It
// writes [start, tail) of the image and nothing else.
struct CStreamJob {
    Pos start = 0; // the data [start, end)
    Pos end = 0;
    Pos tail = 0;           // AES: rewritten up to here (FinishPlainStream)
    size_t plainLength = 0; // AES: the plain length, known from the last blocks
    bool rc4 = false;
    unsigned char keyLength = 0;
    unsigned char key[32] = {};
};

// The decryption of the planned streams: batches of jobs run on the worker threads while the
// planning thread goes on; Drain makes the planning thread help and wait until all are done.
// Without workers, every batch runs at once on the planning thread.
class CDecryptQueue {
public:
    CDecryptQueue(char* image, CWorkerPool* pool) : image_(image), pool_(pool) {}
    ~CDecryptQueue() {
        // A fault in the planning: what is left does not matter.
        closing_.store(true);
        if (pool_) pool_->Wait(group_);
    }
    CDecryptQueue(const CDecryptQueue&) = delete;
    CDecryptQueue& operator=(const CDecryptQueue&) = delete;

    void Add(const CStreamJob& job) {
        open_.push_back(job);
        openBytes_ += static_cast<size_t>(job.end - job.start);
        if (open_.size() >= kBatchJobs || openBytes_ >= kBatchBytes) Submit();
    }

    // Every job added so far is done when it returns.
    void Drain() {
        Submit();
        if (pool_) pool_->Wait(group_);
    }

    // True when a cancel made a job be left undone.
    bool Cancelled() const { return cancelled_; }

private:
    static constexpr size_t kBatchJobs = 256;
    static constexpr size_t kBatchBytes = 1 << 20;

    void Submit() {
        if (open_.empty()) return;
        auto batch = std::make_shared<std::vector<CStreamJob>>();
        batch->swap(open_);
        openBytes_ = 0;
        // A full queue leaves the batch to the planning thread.
        if (!pool_ ||
            !pool_->Post(group_, std::packaged_task<void()>([this, batch] { RunBatch(*batch); })))
            RunBatch(*batch);
    }

    void RunBatch(const std::vector<CStreamJob>& batch) {
        CAES aes;
        unsigned char aesKey[32];
        size_t aesKeyLength = 0;
        for (const CStreamJob& job : batch) {
            if (closing_.load(std::memory_order_relaxed)) return;
            if (control::CancelRequested()) {
                cancelled_ = true;
                return;
            }
            auto* data = reinterpret_cast<unsigned char*>(image_ + job.start);
            const size_t length = static_cast<size_t>(job.end - job.start);
            if (job.rc4) {
                RC4Crypt(job.key, job.keyLength, data, length);
                continue;
            }
            if (aesKeyLength != job.keyLength || std::memcmp(aesKey, job.key, job.keyLength)) {
                aesKeyLength = job.keyLength;
                std::memcpy(aesKey, job.key, aesKeyLength);
                aes.SetKey(aesKey, aesKeyLength);
            }
            size_t plainLength = 0;
            AESDecryptInPlace(aes, data, length, plainLength);
            FinishPlainStream(image_, job.start, job.tail, job.plainLength);
        }
    }

    char* image_;
    CWorkerPool* pool_;
    CWorkerPool::CGroup group_;
    std::vector<CStreamJob> open_; // the batch being filled (planning thread only)
    size_t openBytes_ = 0;
    std::atomic<bool> closing_{false};
    std::atomic<bool> cancelled_{false};
};

// Rewrites the stream dictionary's own /Length (at image + dictPos) with the plain length, in
// place: a direct number, or a reference "n g R" (then the entry becomes direct), is replaced
// by the decimal length padded with blanks when the length's digits fit into it. False when
// the entry is missing or too short; the stream layer then finds the data by the first
// endstream, which FinishPlainStream has put right after it.
bool RewriteLength(char* image, Pos dictPos, const CDictionary& dict, size_t plainLength) {
    const Pos value = OwnValuePos(dict, "Length");
    if (value < 0) return false;
    Pos end = -1;
    int number = 0, generation = 0;
    int64_t declared = 0;
    if (!ScanReference(dict, value, &number, &generation, &end) &&
        !(IsDigit(dict.At(value)) && ScanInteger(dict, value, &declared, &end)))
        return false;
    const std::string digits = std::to_string(plainLength);
    const size_t room = static_cast<size_t>(end - value);
    if (digits.size() > room) return false;
    char* out = image + dictPos + value;
    std::memcpy(out, digits.data(), digits.size());
    std::memset(out + digits.size(), ' ', room - digits.size());
    ForgetOwnEntries();
    return true;
}

} // namespace

// ---- Free helpers ----

std::vector<CObjectStart> FindObjectStarts(const CPDFSyntax& image) {
    std::vector<CObjectStart> starts;
    const char* text = image.Text();
    const Pos n = WindowLength(image);
    Pos from = 0;
    while (from + 3 <= n) {
        const void* hit = std::memchr(text + from, 'o', static_cast<size_t>(n - from));
        if (!hit) break;
        const Pos q = static_cast<const char*>(hit) - text;
        from = q + 1;
        if (q + 3 > n || text[q + 1] != 'b' || text[q + 2] != 'j') continue;
        if (q + 3 < n && IsRegular(static_cast<unsigned char>(text[q + 3]))) continue;
        // Backwards: white space, the generation, white space, the number.
        auto back = [&image](Pos at, bool (*in)(unsigned char)) {
            while (at >= 0 && in(image.At(at)))
                --at;
            return at;
        };
        Pos p = q - 1;
        if (p < 0 || !IsWhite(image.At(p))) continue;
        p = back(p, IsWhite);
        const Pos genEnd = p + 1;
        p = back(p, IsDigit);
        const Pos genStart = p + 1;
        if (genStart == genEnd || p < 0 || !IsWhite(image.At(p))) continue;
        p = back(p, IsWhite);
        const Pos numEnd = p + 1;
        p = back(p, IsDigit);
        const Pos numStart = p + 1;
        if (numStart == numEnd || (p >= 0 && IsRegular(image.At(p)))) continue;
        int64_t num = 0, gen = 0;
        if (!ScanInteger(image, numStart, &num) || !ScanInteger(image, genStart, &gen) ||
            num > INT_MAX || gen > 65535)
            continue;
        CObjectStart start;
        start.position = numStart;
        start.value = SkipBlanks(image, q + 3);
        start.number = static_cast<int>(num);
        start.generation = static_cast<int>(gen);
        starts.push_back(start);
        from = q + 3;
    }
    return starts;
}

bool ReadStringBytes(const CPDFSyntax& element, Pos position, std::string& bytes) {
    if (position < 0 || position >= WindowLength(element)) return false;
    std::string out;
    Pos end = -1;
    if (element.At(position) == '(') {
        end = ScanLiteralString(element.Text(), position, WindowLength(element), &out,
                                LineEnds::kAsLineFeed);
    } else if (element.At(position) == '<' && element.At(position + 1) != '<') {
        end = ScanHexString(element.Text(), position, WindowLength(element), &out);
    }
    if (end < 0) return false;
    bytes.swap(out);
    return true;
}

// ---- CEncryption ----

CEncryption::CEncryption() = default;
CEncryption::~CEncryption() = default;

const CKeyRecord* CEncryption::Current(int selector) const {
    if (!encrypted_ || publicKey_) return nullptr;
    if (selector == kUseDocumentKey) return documentKey_.HasKey() ? &documentKey_ : nullptr;
    if (selector >= 0 && static_cast<size_t>(selector) < filters_.size()) {
        const CKeyRecord& key = filters_[static_cast<size_t>(selector)].key;
        return key.HasKey() ? &key : nullptr;
    }
    return nullptr;
}

int CEncryption::MethodOf(int selector) const {
    if (!Current(selector)) return kCryptNone;
    if (selector == kUseDocumentKey) return kCryptV2;
    return filters_[static_cast<size_t>(selector)].method;
}

std::vector<unsigned char> CEncryption::KeyFor(int selector, int number, int generation) const {
    const CKeyRecord* key = Current(selector);
    if (!key) return {};
    switch (MethodOf(selector)) {
    case kCryptV2:
        return ComputeObjectKey(*key, number, generation);
    case kCryptAESV2:
        return ComputeObjectKey(*key, number, generation, true);
    case kCryptAESV3:
        return key->key; // AES-256 uses the file key for every object
    default:
        return {};
    }
}

int CEncryption::StreamMethod() const {
    return MethodOf(streamFilter_);
}

int CEncryption::StringMethod() const {
    return MethodOf(stringFilter_);
}

void CEncryption::MarkPlainObject(int number, int generation) {
    plainObjects_.insert(ObjectIdKey(number, generation));
}

void CEncryption::CheckSelectedFilters() const {
    for (int selector : {streamFilter_, stringFilter_}) {
        if (selector == kUseUnsupported) RaiseUnsupported("an undefined crypt filter");
        if (selector < 0) continue;
        const CCryptFilter& f = filters_[static_cast<size_t>(selector)];
        if (f.method == kCryptNone) RaiseUnsupported("crypt filter /" + f.name + " (method None)");
        if (!f.key.HasKey())
            RaiseUnsupported(
                "crypt filter /" + f.name +
                (f.method == kCryptAESV3 ? " (AESV3 needs revision 5 or 6)" : " (key length)"));
    }
}

int CEncryption::SelectFilter(const std::string& name, const char* what) const {
    if (name.empty() || name == "Identity") return kUseNoKey;
    for (size_t i = 0; i < filters_.size(); ++i) {
        if (filters_[i].name == name) return static_cast<int>(i);
    }
    LogErrorF("%s names the crypt filter /%s, which /CF does not define", what, name.c_str());
    return kUseUnsupported;
}

void CEncryption::ReadCryptFilters(CPDFDocument& document, const CDictionary& encrypt) {
    std::unique_ptr<CDictionary> cfHolder;
    const CDictionary* cf =
        DictionaryValue(document, encrypt, OwnValuePos(encrypt, "CF"), cfHolder);
    if (!cf) return;
    const Pos n = WindowLength(*cf);
    Pos p = 2;
    while (true) {
        p = SkipBlanks(*cf, p);
        if (p >= n || (cf->At(p) == '>' && cf->At(p + 1) == '>')) break;
        if (cf->At(p) != '/') {
            p = SkipToken(*cf, p);
            continue;
        }
        std::string name;
        ReadNameAt(*cf, p, &name);
        const Pos value = SkipBlanks(*cf, SkipToken(*cf, p));
        if (value >= n) break;
        std::unique_ptr<CDictionary> holder;
        const CDictionary* entry = DictionaryValue(document, *cf, value, holder);
        int refNumber = 0, refGeneration = 0;
        Pos next = SkipToken(*cf, value);
        ScanReference(*cf, value, &refNumber, &refGeneration, &next);
        p = next;
        if (!entry) continue;
        CCryptFilter filter;
        filter.name = name;
        std::string text;
        if (OwnName(*entry, "CFM", &text)) {
            if (text == "V2") {
                filter.method = kCryptV2;
            } else if (text == "AESV2") {
                filter.method = kCryptAESV2;
            } else if (text == "AESV3") {
                filter.method = kCryptAESV3;
            }
        }
        if (OwnName(*entry, "AuthEvent", &text) && StartsWith(text, "E")) filter.authEvent = 1;
        int64_t length = 0;
        if (OwnInteger(*entry, "Length", &length) && length > 0 && length <= INT_MAX)
            filter.length = static_cast<int>(length);
        filters_.push_back(std::move(filter));
    }
}

int CEncryption::Detect(CPDFDocument& document, Pos trailerPosition, const char* password) {
    LogInfo("S: PDFParser::CPDFFile::GetIsEncrypted()\r\n");
    encrypted_ = false;
    publicKey_ = false;
    documentKey_ = CKeyRecord();
    filters_.clear();
    streamFilter_ = stringFilter_ = embeddedFilter_ = kUseDocumentKey;
    attachmentsLocked_ = false;
    lockedStreams_.clear();
    encryptNumber_ = -1;
    permsMatch_ = true;

    // The dictionaries that may hold /Encrypt and /ID: the chosen trailer, the other trailers
    // from the last one back, then the cross-reference stream dictionaries from the last back.
    std::vector<std::unique_ptr<CDictionary>> owned;
    std::vector<const CDictionary*> candidates;
    if (auto t = TrailerAt(document, trailerPosition)) {
        candidates.push_back(t.get());
        owned.push_back(std::move(t));
    }
    const Pos n = WindowLength(document);
    Pos at = n - 7;
    for (int count = 0; at >= 0 && count < kMaxTrailers; ++count) {
        at = document.FindStructureKeyword("trailer", at, -1, -1);
        if (at < 0) break;
        if (at != trailerPosition) {
            if (auto t = TrailerAt(document, at)) {
                candidates.push_back(t.get());
                owned.push_back(std::move(t));
            }
        }
        --at;
    }
    const CObjectTable& table = document.Objects();
    const CDictionary* orphan = nullptr;
    size_t orphanIndex = 0;
    for (size_t i = table.Size(); i-- > 0;) {
        if (i % kDictionariesPerGiveBack == 0) document.GiveBackImage();
        const auto* dict = dynamic_cast<const CDictionary*>(table.At(i).object.get());
        if (!dict) continue;
        // Most dictionaries hold neither name: they are not walked for their keys.
        const std::string_view text(dict->Text(), dict->GetLength());
        if (text.find("XRef") == std::string_view::npos &&
            (orphan || text.find("Standard") == std::string_view::npos))
            continue;
        std::string type;
        if (OwnName(*dict, "Type", &type) && type == "XRef") {
            candidates.push_back(dict);
        } else if (!orphan && OwnName(*dict, "Filter", &type) && type == "Standard" &&
                   OwnValuePos(*dict, "O") >= 0 && OwnValuePos(*dict, "U") >= 0) {
            orphan = dict;
            orphanIndex = i;
        }
    }

    const CDictionary* holder = nullptr; // the dictionary whose /Encrypt is used
    Pos encryptValue = -1;
    for (const CDictionary* c : candidates) {
        encryptValue = OwnValuePos(*c, "Encrypt");
        if (encryptValue >= 0) {
            holder = c;
            break;
        }
    }

    std::unique_ptr<CDictionary> directEncrypt;
    const CDictionary* encrypt = nullptr;
    if (holder) {
        int num = -1, gen = 0;
        encrypt = DictionaryValue(document, *holder, encryptValue, directEncrypt, &num, &gen);
        if (!encrypt) {
            int dummyNum = 0, dummyGen = 0;
            if (!ScanReference(*holder, encryptValue, &dummyNum, &dummyGen) &&
                holder->At(encryptValue) != '<') {
                LogInfo("/Encrypt is neither a reference nor a dictionary: not encrypted");
                LogInfo("F: PDFParser::CPDFFile::GetIsEncrypted()\r\n");
                return 0;
            }
            encrypted_ = true;
            LogError("Can't find encryption dictionary");
            RaiseStatus(status::kEncryptionLostText, status::kEncryptionLost);
        }
        if (num >= 0) {
            encryptNumber_ = num;
            encryptGeneration_ = gen;
        }
    } else if (orphan) {
        // No trailer names it (the trailers may be lost), but the file holds an encryption
        // dictionary: its objects are encrypted all the same.
        encrypt = orphan;
        encryptNumber_ = table.At(orphanIndex).number;
        encryptGeneration_ = table.At(orphanIndex).generation;
        LogInfoF("No trailer names an encryption dictionary; using object %d %d", encryptNumber_,
                 encryptGeneration_);
    } else {
        LogInfo("F: PDFParser::CPDFFile::GetIsEncrypted()\r\n");
        return 0;
    }
    encrypted_ = true;

    std::string filter;
    OwnName(*encrypt, "Filter", &filter);
    if (StartsWith(filter, "Adobe.PubSec") || StartsWith(filter, "Entrust.PPKEF") ||
        StartsWith(filter, "Adobe.PPKLite")) {
        publicKey_ = true;
        std::string sub;
        OwnName(*encrypt, "SubFilter", &sub);
        r_ = sub == "adbe.pkcs7.s3"   ? 2
             : sub == "adbe.pkcs7.s4" ? 3
             : sub == "adbe.pkcs7.s5" ? 4
                                      : 0;
        LogInfo("PublicKey");
        Pos eof = document.FindStructureKeyword("%%EOF", std::max<Pos>(trailerPosition, 0), n, +1);
        if (eof <= 0) eof = 1;
        return eof > INT_MAX ? INT_MAX : static_cast<int>(eof);
    }
    LogInfo("Not PublicKey");
    if (!filter.empty() && filter != "Standard") RaiseUnsupported("security handler /" + filter);

    const CDictionary* trailer = holder;
    const int result = ReadStandardHandler(document, *encrypt, trailer, password);
    if (result == 0) LogInfo("F: PDFParser::CPDFFile::GetIsEncrypted()\r\n");
    return result;
}

int CEncryption::ReadStandardHandler(CPDFDocument& document, const CDictionary& encrypt,
                                     const CDictionary* trailer, const char* password) {
    int64_t value = 0;
    v_ =
        OwnInteger(encrypt, "V", &value) ? static_cast<int>(std::clamp<int64_t>(value, -1, 99)) : 1;
    if (v_ == 0) v_ = 1; // an undocumented V 0 behaves as V 1
    r_ =
        OwnInteger(encrypt, "R", &value) ? static_cast<int>(std::clamp<int64_t>(value, -1, 99)) : 2;
    if (v_ >= 4) {
        ReadCryptFilters(document, encrypt);
        std::string stmf, strf;
        OwnName(encrypt, "StmF", &stmf);
        OwnName(encrypt, "StrF", &strf);
        streamFilter_ = SelectFilter(stmf, "/StmF");
        stringFilter_ = SelectFilter(strf, "/StrF");
        std::string eff;
        embeddedFilter_ = OwnName(encrypt, "EFF", &eff) ? SelectFilter(eff, "/EFF") : streamFilter_;
    }
    metadataEncrypted_ = true;
    const Pos meta = OwnValuePos(encrypt, "EncryptMetadata");
    if (meta >= 0) {
        const Pos end = SkipToken(encrypt, meta);
        const std::string word(encrypt.Text() + meta, static_cast<size_t>(end - meta));
        if (word == "false" || word == "FALSE" || word == "False") metadataEncrypted_ = false;
    }
    if (v_ >= 4 && streamFilter_ == kUseNoKey && stringFilter_ == kUseNoKey) {
        // Only embedded files are encrypted (/EFF): the pages need no key. A password that
        // does not open the file (or a lost /ID) costs the attachments alone.
        int result = status::kBadPassword;
        ContainFaultQuietly(
            [&] { result = OpenStandardHandler(document, encrypt, trailer, password); });
        if (result != status::kOk) {
            documentKey_ = CKeyRecord();
            for (CCryptFilter& f : filters_)
                f.key = CKeyRecord();
            attachmentsLocked_ = true;
            LogInfo("Strings and streams are not encrypted (/StmF and /StrF are /Identity): the "
                    "pages are recovered without the password; embedded files encrypted under "
                    "/EFF are left out");
        }
        return status::kOk;
    }
    return OpenStandardHandler(document, encrypt, trailer, password);
}

int CEncryption::OpenStandardHandler(CPDFDocument& document, const CDictionary& encrypt,
                                     const CDictionary* trailer, const char* password) {
    int64_t value = 0;
    if (v_ >= 5 || r_ >= 5) return ReadAES256Handler(encrypt, password);
    if (v_ != 1 && v_ != 2 && v_ != 4) RaiseUnsupported("algorithm version " + std::to_string(v_));
    if (r_ < 2 || r_ > 4) RaiseUnsupported("revision " + std::to_string(r_));

    CKeyInputs inputs;
    inputs.revision = r_;
    std::string o, u;
    if (!ReadStringBytes(encrypt, OwnValuePos(encrypt, "O"), o) ||
        !ReadStringBytes(encrypt, OwnValuePos(encrypt, "U"), u))
        RaiseUnsupported("the encryption dictionary has no readable /O or /U");
    std::memcpy(inputs.owner, o.data(), std::min<size_t>(o.size(), 32));
    std::memcpy(inputs.user, u.data(), std::min<size_t>(u.size(), 32));
    if (OwnInteger(encrypt, "P", &value)) {
        if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX))
            RaiseUnsupported("/P out of range");
        inputs.permissions = static_cast<uint32_t>(value);
    }

    // The first file identifier: from the dictionary that named the encryption dictionary,
    // else from any other trailer or cross-reference stream dictionary.
    bool haveId = false;
    auto readId = [&](const CDictionary& d) {
        const Pos id = OwnValuePos(d, "ID");
        if (id < 0 || d.At(id) != '[') return false;
        return ReadStringBytes(d, SkipBlanks(d, id + 1), inputs.fileId);
    };
    if (trailer) haveId = readId(*trailer);
    if (!haveId) {
        const Pos n = WindowLength(document);
        Pos at = n - 7;
        for (int count = 0; !haveId && at >= 0 && count < kMaxTrailers; ++count) {
            at = document.FindStructureKeyword("trailer", at, -1, -1);
            if (at < 0) break;
            if (auto t = TrailerAt(document, at)) haveId = readId(*t);
            --at;
        }
        const CObjectTable& table = document.Objects();
        for (size_t i = table.Size(); !haveId && i-- > 0;) {
            const auto* d = dynamic_cast<const CDictionary*>(table.At(i).object.get());
            std::string type;
            if (d && OwnName(*d, "Type", &type) && type == "XRef") haveId = readId(*d);
        }
    }
    if (!haveId) {
        LogError("Can't find file ID");
        RaiseStatus(status::kEncryptionLostText, status::kEncryptionLost);
    }
    inputs.metadataEncrypted = metadataEncrypted_;

    // The document key's length: 40 bits for revision 2 and V 1; otherwise /Length (V 2), or
    // the crypt filter's length (V 4; always 128 bits for AESV2). When neither gives a valid
    // length, every valid length is tried, the usual one first: the password check tells which one
    // the file uses.
    std::vector<size_t> lengths;
    if (r_ == 2 || v_ == 1) {
        lengths.push_back(5);
    } else {
        if (v_ == 4) {
            for (int selector : {streamFilter_, stringFilter_}) {
                if (selector < 0) continue;
                const CCryptFilter& f = filters_[static_cast<size_t>(selector)];
                const size_t bytes =
                    f.method == kCryptAESV2 ? kMaxKeyBytes : KeyBytes(f.length, true);
                if ((f.method == kCryptV2 || f.method == kCryptAESV2) && bytes > 0) {
                    lengths.push_back(bytes);
                    break;
                }
            }
        }
        const Pos lengthValue = OwnValuePos(encrypt, "Length");
        if (lengths.empty() && lengthValue >= 0) {
            const size_t bytes =
                ScanInteger(encrypt, lengthValue, &value) ? KeyBytes(value, false) : 0;
            if (bytes > 0) {
                lengths.push_back(bytes);
            } else {
                LogErrorF("Invalid key length /Length %.20s; trying every valid length",
                          WindowTextAt(encrypt, lengthValue).c_str());
            }
        }
        if (lengths.empty()) {
            lengths.push_back(v_ == 4 ? kMaxKeyBytes : kMinKeyBytes);
            for (size_t bytes = kMaxKeyBytes; bytes >= kMinKeyBytes; --bytes) {
                if (bytes != lengths.front()) lengths.push_back(bytes);
            }
        }
    }

    unsigned char padded[32];
    PadPassword(password, password ? std::strlen(password) : 0, padded);
    bool opened = false;
    for (size_t keyLength : lengths) {
        documentKey_ = CKeyRecord();
        documentKey_.keyLength = keyLength;
        ComputeKey(padded, inputs, documentKey_);
        if (CheckUserPassword(inputs, documentKey_)) {
            opened = true;
            break;
        }
        // The password may be the owner password: it unlocks the user password.
        unsigned char user[32];
        CKeyRecord ownerKey;
        ownerKey.keyLength = keyLength;
        if (UserPasswordFromOwner(padded, inputs, keyLength, user) &&
            ComputeKey(user, inputs, ownerKey) && CheckUserPassword(inputs, ownerKey)) {
            LogInfo("The password is the owner password");
            documentKey_ = ownerKey;
            std::memcpy(padded, user, 32);
            opened = true;
            break;
        }
    }
    if (!opened) {
        documentKey_ = CKeyRecord();
        LogInfo("tv_bad_password");
        return status::kBadPassword;
    }
    if (lengths.size() > 1) LogInfoF("Key length %u bytes", unsigned(documentKey_.keyLength));

    for (CCryptFilter& f : filters_) {
        if (f.method == kCryptAESV2) {
            // AES-128 keys are 128 bits whatever /Length says.
            if (f.length > 0 && KeyBytes(f.length, true) != kMaxKeyBytes)
                LogErrorF("Crypt filter /%s (AESV2) has /Length %d; using 128 bits", f.name.c_str(),
                          f.length);
            f.key.keyLength = kMaxKeyBytes;
        } else if (f.method == kCryptV2) {
            f.key.keyLength = f.length > 0 ? KeyBytes(f.length, true) : documentKey_.keyLength;
        } else {
            continue;
        }
        if (!ComputeKey(padded, inputs, f.key))
            LogErrorF("Crypt filter /%s has an unusable /Length %d", f.name.c_str(), f.length);
    }
    CheckSelectedFilters();
    return status::kOk;
}

int CEncryption::ReadAES256Handler(const CDictionary& encrypt, const char* password) {
    if (v_ != 5 || (r_ != 5 && r_ != 6))
        RaiseUnsupported("revision " + std::to_string(r_) + " with algorithm version " +
                         std::to_string(v_));
    // /O and /U: a 32-byte hash, an 8-byte validation salt and an 8-byte key salt each.
    std::string o, u;
    if (!ReadStringBytes(encrypt, OwnValuePos(encrypt, "O"), o) ||
        !ReadStringBytes(encrypt, OwnValuePos(encrypt, "U"), u) || o.size() < 48 || u.size() < 48)
        RaiseUnsupported("the encryption dictionary has no readable /O or /U");
    int64_t value = 0;
    bool haveP = false;
    uint32_t permissions = 0;
    if (OwnInteger(encrypt, "P", &value)) {
        if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX))
            RaiseUnsupported("/P out of range");
        permissions = static_cast<uint32_t>(value);
        haveP = true;
    }

    // The password is taken as the bytes given (UTF-8 expected); it is not normalised with
    // SASLprep, so a password whose normalised form differs must be given normalised.
    const size_t length =
        password ? std::min(std::strlen(password), kMaxHashedPassword) : size_t(0);
    bool (*hash)(const char*, size_t, const unsigned char[8], const unsigned char*, size_t,
                 unsigned char[32]) = r_ == 5 ? HashR5 : HashR6;
    const auto* uBytes = reinterpret_cast<const unsigned char*>(u.data());
    const auto* oBytes = reinterpret_cast<const unsigned char*>(o.data());
    unsigned char h[32];

    // The user password first, then the owner password (whose hashes take /U as extra data).
    const char* wrappedKey = nullptr;
    const unsigned char* keySalt = nullptr;
    const unsigned char* extra = nullptr;
    size_t extraLength = 0;
    if (hash(password, length, uBytes + 32, nullptr, 0, h) && std::memcmp(h, uBytes, 32) == 0) {
        wrappedKey = "UE";
        keySalt = uBytes + 40;
    } else if (hash(password, length, oBytes + 32, uBytes, 48, h) &&
               std::memcmp(h, oBytes, 32) == 0) {
        LogInfo("The password is the owner password");
        wrappedKey = "OE";
        keySalt = oBytes + 40;
        extra = uBytes;
        extraLength = 48;
    } else {
        LogInfo("tv_bad_password");
        return status::kBadPassword;
    }

    // The file key: /UE (/OE) decrypted with the intermediate key, AES-256-CBC with a zero IV
    // and no padding.
    std::string wrapped;
    if (!ReadStringBytes(encrypt, OwnValuePos(encrypt, wrappedKey), wrapped) || wrapped.size() < 32)
        RaiseUnsupported(std::string("the encryption dictionary has no readable /") + wrappedKey);
    hash(password, length, keySalt, extra, extraLength, h);
    CAES unwrap;
    unwrap.SetKey(h, 32);
    const unsigned char zeroIV[kAESBlock] = {};
    unsigned char fileKey[32];
    unwrap.DecryptCBC(zeroIV, reinterpret_cast<const unsigned char*>(wrapped.data()), 32, fileKey);
    documentKey_ = CKeyRecord();
    documentKey_.key.assign(fileKey, fileKey + 32);
    documentKey_.keyLength = 32;
    documentKey_.objectKeyLength = 32;
    fileCipher_ = std::make_unique<CAES>();
    fileCipher_->SetKey(fileKey, 32);
    fileCipherKey_ = documentKey_.key;

    // /Perms repeats the permissions and the metadata flag under the file key. A mismatch
    // means the dictionary was edited; the key opened the document, so it is only reported.
    std::string perms;
    if (ReadStringBytes(encrypt, OwnValuePos(encrypt, "Perms"), perms) && perms.size() >= 16) {
        CAES check;
        check.SetKey(fileKey, 32);
        unsigned char block[kAESBlock];
        check.DecryptBlock(reinterpret_cast<const unsigned char*>(perms.data()), block);
        const uint32_t stored =
            static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
            static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
        permsMatch_ = std::memcmp(block + 9, "adb", 3) == 0 && (!haveP || stored == permissions) &&
                      block[8] == (metadataEncrypted_ ? 'T' : 'F');
        if (!permsMatch_) LogError("/Perms does not match the encryption dictionary; ignored");
    } else {
        permsMatch_ = false;
        LogError("The encryption dictionary has no readable /Perms; ignored");
    }

    // Every crypt filter works with the file key: AESV3 as it is, V2 and AESV2 (not meant for
    // this revision) with object keys made from it.
    for (CCryptFilter& f : filters_) {
        if (f.method == kCryptNone) continue;
        f.key = documentKey_;
        if (f.method != kCryptAESV3) f.key.objectKeyLength = kMaxKeyBytes;
    }
    CheckSelectedFilters();
    return status::kOk;
}

void CEncryption::LockStream(int number, int generation) {
    LogInfoF("Embedded file %d %d is encrypted and the password does not open it: left out", number,
             generation);
    lockedStreams_.emplace_back(number, generation);
}

void CEncryption::PrepareStreams(CPDFDocument& document, char* image,
                                 const std::vector<CObjectStart>* starts, CWorkerPool* pool) {
    if (!encrypted_ || publicKey_ || prepared_) return;
    prepared_ = true;
    if (!image || image != document.Text()) {
        LogError("PrepareEncryptedStreams: the image to decrypt is not the document's");
        return;
    }
    bool anyKey = StreamKey() != nullptr;
    for (const CCryptFilter& f : filters_)
        anyKey = anyKey || f.key.HasKey();
    if (!anyKey && !attachmentsLocked_) return;

    std::vector<CObjectStart> found;
    if (!starts) {
        found = FindObjectStarts(document);
        starts = &found;
    }
    std::vector<CObjectStart> sorted;
    if (!std::is_sorted(
            starts->begin(), starts->end(),
            [](const CObjectStart& a, const CObjectStart& b) { return a.position < b.position; })) {
        sorted = *starts;
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](const CObjectStart& a, const CObjectStart& b) { return a.position < b.position; });
        starts = &sorted;
    }
    // The value of each object (the last definition wins), for indirect /Length values.
    std::unordered_map<uint64_t, Pos> values;
    values.reserve(starts->size());
    for (const CObjectStart& s : *starts)
        values[ObjectIdKey(s.number, s.generation)] = s.value;

    const Pos n = WindowLength(document);
    const std::vector<CObjectStart>& list = *starts;
    // Without the document's workers, workers of its own (settings::Threads() in all).
    std::unique_ptr<CWorkerPool> ownPool;
    if (!pool) {
        unsigned threads = settings::Threads();
        if (threads == 0) threads = std::thread::hardware_concurrency();
        if (threads > 1) ownPool = std::make_unique<CWorkerPool>(threads - 1);
        pool = ownPool.get();
    }
    CDecryptQueue queue(image, pool);
    // What the queued jobs may write: [start, tail) spans in file order, all before
    // writtenEnd. The bytes read here must be outside them, or the jobs done first (Drain).
    std::vector<std::pair<Pos, Pos>> spans;
    Pos writtenEnd = 0;
    auto drain = [&] {
        queue.Drain();
        spans.clear();
        writtenEnd = 0;
    };
    auto queued = [&](Pos p) {
        if (p >= writtenEnd) return false;
        auto after = std::upper_bound(spans.begin(), spans.end(), std::make_pair(p, INT64_MAX));
        return after != spans.begin() && p < std::prev(after)->second;
    };
    auto add = [&](const CStreamJob& job, Pos to) {
        queue.Add(job);
        spans.emplace_back(job.start, to);
        writtenEnd = std::max(writtenEnd, to);
    };
    size_t next = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const CObjectStart& s = list[i];
        const Pos value = s.value;
        if (value < 0 || value + 2 > n) continue;
        if ((i & 1023) == 0 && control::CancelRequested()) break;
        // The object ends where the next header begins.
        if (next <= i) next = i + 1;
        while (next < list.size() && list[next].position <= value)
            ++next;
        const Pos regionEnd = next < list.size() ? list[next].position : n;
        // An object that starts inside a queued stream (headers out of order or repeated) is
        // read as that stream's decryption leaves it.
        if (value < writtenEnd) drain();
        if (document.At(value) != '<' || document.At(value + 1) != '<') continue;

        std::unique_ptr<CDictionary> dict;
        if (!ContainFaultQuietly([&] {
                dict = std::make_unique<CDictionary>(image + value,
                                                     static_cast<size_t>(regionEnd - value));
            }))
            continue;
        Pos keyword = value + static_cast<Pos>(dict->GetLength());
        while (keyword < regionEnd && IsWhite(document.At(keyword)))
            ++keyword;
        if (keyword + 6 > regionEnd || std::memcmp(image + keyword, "stream", 6) != 0) continue;

        std::string name;
        if (OwnName(*dict, "Type", &name)) {
            if (name == "XRef") {
                // Cross-reference streams are never encrypted, nor the strings of their
                // dictionaries.
                plainObjects_.insert(ObjectIdKey(s.number, s.generation));
                continue;
            }
            if (name == "Metadata" && !metadataEncrypted_ && r_ >= 4) continue;
        }
        const bool embeddedFile = OwnName(*dict, "Type", &name) && name == "EmbeddedFile";
        int selector = embeddedFile ? embeddedFilter_ : streamFilter_;
        // A stream may choose its own crypt filter with a first filter /Crypt.
        const Pos filterValue = OwnValuePos(*dict, "Filter");
        Pos firstFilter = filterValue;
        if (firstFilter >= 0 && dict->At(firstFilter) == '[')
            firstFilter = SkipBlanks(*dict, firstFilter + 1);
        if (ReadNameAt(*dict, firstFilter, &name) && name == "Crypt") {
            // Its parameters may be anywhere in the image, and it may log.
            drain();
            std::string cryptName = "Identity";
            std::unique_ptr<CDictionary> parmsHolder;
            Pos parms = OwnValuePos(*dict, "DecodeParms");
            if (parms >= 0 && dict->At(parms) == '[') parms = SkipBlanks(*dict, parms + 1);
            if (const CDictionary* p = DictionaryValue(document, *dict, parms, parmsHolder))
                OwnName(*p, "Name", &cryptName);
            selector = SelectFilter(cryptName, "A stream's /Crypt filter");
            if (selector == kUseNoKey) continue;
            if (embeddedFile && attachmentsLocked_) {
                LockStream(s.number, s.generation);
                continue;
            }
            if (!Current(selector) || MethodOf(selector) == kCryptNone) {
                RaiseStatus(("Can't decrypt stream of object " + std::to_string(s.number) + " " +
                             std::to_string(s.generation) + " (crypt filter /" + cryptName + ")")
                                .c_str(),
                            status::kFormat);
            }
        }
        if (embeddedFile && attachmentsLocked_ && selector != kUseNoKey) {
            drain(); // in the log after the streams before it
            LockStream(s.number, s.generation);
            continue;
        }
        const int method = MethodOf(selector);
        if (method == kCryptNone) continue;

        // The data: after the keyword and its end of line (blanks before it go with it).
        bool loneCR = false;
        Pos start = StreamDataStart([&document](Pos i) { return document.At(i); }, keyword + 6,
                                    regionEnd, &loneCR);
        if (start > regionEnd) start = regionEnd;

        // A /Length that lands on endstream gives the end. tail is the end of the endstream
        // keyword (or of the data when there is none), rawEnd the end before the end of line
        // in front of endstream was dropped.
        Pos end = -1;
        Pos tail = -1;
        Pos rawEnd = -1;
        int64_t declared = -1;
        const Pos lengthValue = OwnValuePos(*dict, "Length");
        int refNum = 0, refGen = 0;
        if (ScanReference(*dict, lengthValue, &refNum, &refGen)) {
            auto it = values.find(ObjectIdKey(refNum, refGen));
            if (it != values.end() && queued(it->second)) drain();
            if (it == values.end() || !ScanInteger(document, it->second, &declared)) declared = -1;
        } else if (!ScanInteger(*dict, lengthValue, &declared)) {
            declared = -1;
        }
        if (declared >= 0) {
            for (Pos from : {start, loneCR ? start - 1 : Pos(-1)}) {
                if (from < 0 || declared > regionEnd - from) continue;
                Pos landing = from + static_cast<Pos>(declared);
                while (landing < regionEnd && IsWhite(document.At(landing)))
                    ++landing;
                if (landing + 9 <= regionEnd && std::memcmp(image + landing, "endstream", 9) == 0) {
                    start = from;
                    end = from + static_cast<Pos>(declared);
                    rawEnd = end;
                    tail = landing + 9;
                    break;
                }
            }
        }
        if (end < 0) {
            Pos stop = document.FindPattern("endstream", start, regionEnd, +1);
            if (stop >= 0) tail = stop + 9;
            if (stop < 0) {
                // No endstream: stop before whatever follows the object, never in the next one.
                drain(); // in the log after the streams before it
                LogErrorF("Stream of object %d %d has no endstream", s.number, s.generation);
                stop = regionEnd;
                for (const char* word : {"endobj", "trailer", "startxref"}) {
                    const Pos w = FindKeyword(document, nullptr, word, start, stop, +1);
                    if (w >= 0) stop = w;
                }
                tail = stop;
            }
            end = stop;
            rawEnd = stop;
            if (end > start && document.At(end - 1) == '\n') {
                end -= (end - 1 > start && document.At(end - 2) == '\r') ? 2 : 1;
            } else if (end > start && document.At(end - 1) == '\r') {
                end -= 1;
            }
        }
        if (end <= start) continue;

        LogDebug("new encrypted stream");
        const std::vector<unsigned char> objectKey = KeyFor(selector, s.number, s.generation);
        CStreamJob job;
        job.start = start;
        if (objectKey.size() > sizeof job.key) continue;
        job.keyLength = static_cast<unsigned char>(objectKey.size());
        std::copy(objectKey.begin(), objectKey.end(), job.key);
        if (method == kCryptV2) {
            job.rc4 = true;
            job.end = end;
            job.tail = end;
            add(job, end);
            ++decryptedStreams_;
            continue;
        }

        // AES data is whole blocks: an end of line taken for the one in front of endstream
        // may have been the last byte of the ciphertext.
        if ((end - start) % static_cast<Pos>(kAESBlock) != 0 &&
            (rawEnd - start) % static_cast<Pos>(kAESBlock) == 0)
            end = rawEnd;
        if (end - start < static_cast<Pos>(kAESBlock)) {
            LogErrorF("Stream of object %d %d is too short for AES data; left as stored", s.number,
                      s.generation);
            ++damagedStreams_;
            continue;
        }
        // The outcome shows in the last blocks: the log and the /Length are written here, the
        // data is decrypted by the queue.
        CAES local;
        const CAES* aes = CipherFor(objectKey, local);
        if (!aes) continue;
        size_t plainLength = 0;
        const AESResult result =
            AESPlainLength(*aes, reinterpret_cast<const unsigned char*>(image + start),
                           static_cast<size_t>(end - start), plainLength);
        if (result != AESResult::Ok) {
            LogErrorF("Stream of object %d %d: damaged AES data (%s); kept what decrypts", s.number,
                      s.generation, AESFault(result));
            ++damagedStreams_;
        }
        if (tail < end) tail = end;
        job.end = end;
        job.tail = tail;
        job.plainLength = plainLength;
        RewriteLength(image, value, *dict, plainLength);
        add(job, tail);
        ++decryptedStreams_;
    }
    queue.Drain();
    // The image has changed under the dictionaries read so far (on this thread; the workers
    // read none).
    ForgetOwnEntries();
    if (queue.Cancelled() || control::CancelRequested()) throw CCancelled();
}

const CAES* CEncryption::CipherFor(const std::vector<unsigned char>& key, CAES& local) const {
    if (fileCipher_ && key == fileCipherKey_) return fileCipher_.get();
    return local.SetKey(key.data(), key.size()) ? &local : nullptr;
}

bool CEncryption::DecryptString(std::string& bytes, int number, int generation) const {
    if (!encrypted_ || bytes.empty()) return false;
    if (number == encryptNumber_ && generation == encryptGeneration_) return false;
    if (plainObjects_.count(ObjectIdKey(number, generation)) != 0) return false;
    const int method = MethodOf(stringFilter_);
    const std::vector<unsigned char> objectKey = KeyFor(stringFilter_, number, generation);
    if (objectKey.empty()) return false;
    if (method == kCryptV2) {
        RC4Crypt(objectKey.data(), objectKey.size(), reinterpret_cast<unsigned char*>(&bytes[0]),
                 bytes.size());
        return true;
    }
    if (bytes.size() < kAESBlock) {
        LogErrorF("String of object %d %d is too short for AES data; left as stored", number,
                  generation);
        return false;
    }
    CAES local;
    const CAES* aes = CipherFor(objectKey, local);
    if (!aes) return false;
    size_t plainLength = 0;
    const AESResult result = AESDecryptInPlace(*aes, reinterpret_cast<unsigned char*>(&bytes[0]),
                                               bytes.size(), plainLength);
    if (result != AESResult::Ok)
        LogErrorF("String of object %d %d: damaged AES data (%s); kept what decrypts", number,
                  generation, AESFault(result));
    bytes.resize(plainLength);
    return true;
}

void CEncryption::DecryptWithKey(std::string& bytes, const unsigned char* key, size_t keyLength) {
    if (bytes.empty() || !key || keyLength == 0) return;
    RC4Crypt(key, keyLength, reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size());
}

std::vector<unsigned char> CEncryption::ObjectKey(int number, int generation,
                                                  bool forStreams) const {
    return KeyFor(forStreams ? streamFilter_ : stringFilter_, number, generation);
}

} // namespace PDFParser
