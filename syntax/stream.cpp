#include "syntax/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "regex/regex.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

constexpr const char kEndstreamWord[] = "endstream";
constexpr size_t kEndstreamLength = sizeof kEndstreamWord - 1;

struct CFilterInfo {
    int type;
    const char* name;
};

const CFilterInfo kFilters[] = {
    {kFilterASCIIHex, "ASCIIHexDecode"},
    {kFilterASCII85, "ASCII85Decode"},
    {kFilterLZW, "LZWDecode"},
    {kFilterFlate, "FlateDecode"},
    {kFilterRunLength, "RunLengthDecode"},
    {kFilterCCITTFax, "CCITTFaxDecode"},
    {kFilterJBIG2, "JBIG2Decode"},
    {kFilterDCT, "DCTDecode"},
};

bool IsTransparentType(int type) {
    return type == kFilterCCITTFax || type == kFilterJBIG2 || type == kFilterDCT;
}

// The type of the filter a name (without its slash) starts with, or kFilterNone.
int FilterTypeOf(const char* name, size_t length) {
    for (const CFilterInfo& f : kFilters) {
        if (f.type == kFilterRunLength) continue;
        const size_t n = std::strlen(f.name);
        if (length >= n && std::memcmp(name, f.name, n) == 0) return f.type;
    }
    return kFilterNone;
}

// The names (without slashes) in [text, text + length): every "/" followed by regular bytes.
// Stops at the first "]" when `array` is set, after the first name otherwise.
void CollectNames(const char* text, size_t length, bool array,
                  const std::function<void(const char*, size_t)>& name) {
    size_t i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (array && c == ']') return;
        if (c != '/') {
            if (!array && !CPDFSyntax::IsWhite(c)) return;
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < length && IsRegular(static_cast<unsigned char>(text[end])))
            ++end;
        name(text + i + 1, end - i - 1);
        if (!array) return;
        i = end;
    }
}

// Whether the allocator gave the vector's block pages of its own: blocks this large are
// mapped apart from any thread's heap (platform::TuneAllocator fixes the bound), so that the
// thread that frees one does not matter.
bool HasOwnPages(const std::vector<char>& bytes) {
    constexpr size_t kOwnPagesBytes = size_t(128) << 10;
    return bytes.capacity() >= kOwnPagesBytes;
}

// The first occurrence of the word in [text, text + length), or null.
const char* FindWord(const char* text, size_t length, const char* word) {
    const size_t n = std::strlen(word);
    if (length < n) return nullptr;
    const char* last = text + (length - n);
    for (const char* p = text; p <= last;) {
        const void* hit = std::memchr(p, word[0], static_cast<size_t>(last - p) + 1);
        if (!hit) return nullptr;
        p = static_cast<const char*>(hit);
        if (std::memcmp(p, word, n) == 0) return p;
        ++p;
    }
    return nullptr;
}

} // namespace

void CGrowingBytes::Free::operator()(char* p) const {
    std::free(p);
}

void CGrowingBytes::Append(const char* bytes, size_t count) {
    if (count == 0) return;
    if (count > SIZE_MAX - size_) throw std::bad_alloc();
    const size_t needed = size_ + count;
    if (needed > capacity_) {
        size_t capacity = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
        capacity = std::max({capacity, needed, size_t(4096)});
        char* grown = static_cast<char*>(std::realloc(data_.get(), capacity));
        if (!grown) throw std::bad_alloc();
        (void)data_.release(); // realloc freed or kept it
        data_.reset(grown);
        capacity_ = capacity;
    }
    std::memcpy(data_.get() + size_, bytes, count);
    size_ = needed;
}

void CGrowingBytes::Clear() {
    data_.reset();
    size_ = 0;
    capacity_ = 0;
}

CStream::CStream() {
    SetType(kElementStream);
}

CStream::CStream(const char* text, size_t limit, CPDFDocument* document) {
    SetType(kElementStream);
    SetDocument(document);
    SetBrackets(CBrackets::kStream);
    SetWindow(text, limit, limit);
    // A stream of the document's image is parsed in full and decoded once; later streams over
    // it take the end of the element from the first and share its decoded data.
    uint64_t offset = 0;
    const bool shareable = ImageOffset(document, text, &offset);
    const CDecodedStream* known = shareable ? document->DecodedStreams().Peek(offset) : nullptr;
    Parse(limit, document, known && known->parseLimit == limit ? known->elementEnd : -1);
    size_t imageSize = limit;
    if (document) imageSize = std::max(imageSize, document->GetLength());
    Decode(document, PDFFilter::OutputLimitFor(imageSize), shareable, offset, limit);
}

bool CStream::ImageOffset(const CPDFDocument* document, const char* text, uint64_t* offset) {
    const char* image = document ? document->Text() : nullptr;
    if (!image || !text || text < image ||
        static_cast<size_t>(text - image) >= document->GetLength())
        return false;
    *offset = static_cast<uint64_t>(text - image);
    return true;
}

CStream::CStream(const char* text, size_t limit, CPDFDocument* document, RawOnly) {
    SetType(kElementStream);
    SetDocument(document);
    SetBrackets(CBrackets::kStream);
    SetWindow(text, limit, limit);
    uint64_t offset = 0;
    const bool shareable = ImageOffset(document, text, &offset);
    const CDecodedStream* known = shareable ? document->DecodedStreams().Peek(offset) : nullptr;
    Parse(limit, document, known && known->parseLimit == limit ? known->elementEnd : -1);
}

CStream::~CStream() = default;

void CStream::Parse(size_t limit, CPDFDocument* document, Pos knownEnd) {
    // The element runs from the dictionary to the end of the first endstream keyword. A stream
    // without one (cut by the end of the file, the keyword lost or misspelt) runs to the limit
    // for now; its data end is settled below.
    Pos firstEnd = knownEnd;
    const bool closed = knownEnd >= 0 || ContainFaultQuietly([&] {
                            firstEnd = FindElementEnd(static_cast<Pos>(limit));
                        });
    elementEnd_ = closed ? firstEnd : -1;
    size_t length =
        closed ? std::min(static_cast<size_t>(firstEnd) + kEndstreamLength, limit) : limit;
    SetLength(length);

    dictionary_ = std::make_unique<CDictionary>(Text(), length);
    dictionary_->SetDocument(document);

    const Pos keyword =
        SkipWhite(static_cast<Pos>(dictionary_->GetLength()), static_cast<Pos>(length), +1);
    if (keyword < 0 || GetElementType(keyword) != kElementStream)
        RaiseStatus("Incorrect stream format", status::kFormat);

    // One end-of-line belongs to the keyword (blanks written before it go with it).
    bool loneCR = false;
    const Pos start = StreamDataStart([this](Pos i) { return At(i); }, keyword + 6,
                                      std::numeric_limits<Pos>::max(), &loneCR);

    // A direct /Length that lands on endstream gives the end.
    bool found = false;
    const Pos lengthValue = dictionary_->ValuePos("/Length");
    if (lengthValue >= 0 && dictionary_->GetElementType(lengthValue) == kElementNumber &&
        dictionary_->At(lengthValue) >= '0' && dictionary_->At(lengthValue) <= '9') {
        const Pos declared = dictionary_->ReadInteger(lengthValue);
        const Pos candidates[2] = {start, loneCR ? start - 1 : -1};
        for (Pos from : candidates) {
            if (from < 0 || declared < 0) continue;
            const Pos dataEnd = from + declared;
            if (dataEnd > static_cast<Pos>(limit)) continue;
            Pos at = dataEnd;
            while (at < static_cast<Pos>(limit) && IsWhite(AtExtent(at)))
                ++at;
            if (static_cast<size_t>(at) + kEndstreamLength > limit ||
                std::memcmp(Text() + at, kEndstreamWord, kEndstreamLength) != 0)
                continue;
            rawStart_ = from;
            rawLength_ = static_cast<size_t>(declared);
            SetLength(static_cast<size_t>(at) + kEndstreamLength);
            found = true;
            break;
        }
    }
    if (!found && !closed) {
        // No endstream: the data ends at the object's endobj, or else at the limit; a direct
        // /Length that ends before that gives the end.
        Pos end = static_cast<Pos>(limit);
        const char* close = FindWord(Text() + start, limit - static_cast<size_t>(start), "endobj");
        if (close) end = static_cast<Pos>(close - Text());
        if (lengthValue >= 0 && dictionary_->GetElementType(lengthValue) == kElementNumber &&
            dictionary_->At(lengthValue) >= '0' && dictionary_->At(lengthValue) <= '9') {
            const Pos declared = dictionary_->ReadInteger(lengthValue);
            if (declared > 0 && declared <= end - start) end = start + declared;
        }
        const Pos dataEnd = end;
        while (end > start && IsWhite(AtExtent(end - 1)))
            --end;
        rawStart_ = start;
        rawLength_ = static_cast<size_t>(end - start);
        SetLength(static_cast<size_t>(dataEnd));
        LogInfoF("A stream without endstream: %u bytes of data are taken",
                 static_cast<unsigned>(rawLength_));
        found = true;
    }
    if (!found) {
        // The first endstream, without the one end-of-line in front of it.
        Pos end = firstEnd;
        if (end > start && At(end - 1) == '\n') {
            end -= (end - 1 > start && At(end - 2) == '\r') ? 2 : 1;
        } else if (end > start && At(end - 1) == '\r') {
            end -= 1;
        }
        rawStart_ = start;
        rawLength_ = end > start ? static_cast<size_t>(end - start) : 0;
    }
    if (rawLength_ <= 2) RaiseStatus("Error was occured while checking stream", status::kFormat);
}

std::vector<std::string> CStream::FilterNames(CPDFDocument* document, bool* present) const {
    std::vector<std::string> names;
    VisitFilterNames(document, present, [&names](const char* name, size_t length) {
        names.emplace_back(name, length);
    });
    return names;
}

void CStream::VisitFilterNames(CPDFDocument* document, bool* present,
                               const std::function<void(const char*, size_t)>& name) const {
    *present = false;
    if (!dictionary_) return;
    const Pos value = dictionary_->ValuePos("/Filter");
    if (value < 0) return;
    *present = true;
    const CPDFSyntax* holder = dictionary_.get();
    Pos at = value;
    if (dictionary_->GetElementType(value) == kElementReference && document) {
        const CPDFSyntax* target = dictionary_->ResolveReference(value, document);
        if (!target) return;
        holder = target;
        at = holder->SkipWhite(0, static_cast<Pos>(holder->GetLength()), +1);
        if (at < 0) return;
    }
    const unsigned char first = holder->At(at);
    if (first != '[' && first != '/') return;
    const size_t rest = holder->GetLength() - static_cast<size_t>(at);
    CollectNames(holder->Text() + at + (first == '[' ? 1 : 0), rest - (first == '[' ? 1 : 0),
                 first == '[', name);
}

void CStream::Decode(CPDFDocument* document, size_t outputLimit, bool shareable, uint64_t offset,
                     size_t limit) {
    std::shared_ptr<CDecodedStream> data;
    if (shareable) data = document->DecodedStreams().Find(offset, rawStart_, rawLength_);
    if (!data) {
        data = std::make_shared<CDecodedStream>();
        data->rawStart = rawStart_;
        data->rawLength = rawLength_;
        data->parseLimit = limit;
        data->elementEnd = elementEnd_;
        data->elementLength = GetLength();
        std::unique_ptr<CAheadDecoding> ahead;
        if (shareable) ahead = document->DecodedStreams().TakeAhead(offset, rawStart_, rawLength_);
        DecodeInto(*data, document, outputLimit, offset, ahead.get(), shareable);
        if (ahead) document->DecodedStreams().GiveBackAhead(std::move(ahead));
        if (shareable) data = document->DecodedStreams().Keep(offset, std::move(data));
    }
    decoded_ = data->data;
    decodedLength_ = data->data ? data->length : 0;
    decodedCleanly_ = data->clean;
    overBudget_ = data->overBudget;
    shared_ = std::move(data);
}

void CStream::DecodeInto(CDecodedStream& data, CPDFDocument* document, size_t outputLimit,
                         uint64_t offset, CAheadDecoding* ahead, bool inImage) const {
    const char* raw = Text() + rawStart_;
    bool present = false;
    const std::vector<std::string> names = FilterNames(document, &present);
    if (!present || names.empty()) {
        // No filter (or a /Filter value that names none): the data stays where it is.
        data.data = raw;
        data.length = rawLength_;
        return;
    }

    // The decoders stop at what the budget has left when that is below their own limit.
    CDecodeBudget* budget = document ? &document->Budget() : nullptr;
    size_t limit = outputLimit;
    const bool budgetLimits = budget && budget->Remaining() < limit;
    if (budgetLimits) limit = static_cast<size_t>(budget->Remaining());

    // A lone Flate filter over the raw bytes of a stream decoded before takes that output.
    std::unique_ptr<CAheadDecoding> twin;
    if (!ahead && inImage && names.size() == 1 && GetFilterType(names[0].c_str()) == kFilterFlate) {
        twin = document->DecodedStreams().TakeTwin(raw, rawStart_, rawLength_, outputLimit, limit);
        ahead = twin.get();
    }

    const char* input = raw;
    size_t inputLength = rawLength_;
    std::vector<char> output;
    bool ran = false;
    bool cut = false;
    size_t wholeStream = 0;
    std::unique_ptr<CContentCheck> check;
    for (const std::string& name : names) {
        const int type = GetFilterType(name.c_str());
        // FlateDecode alone makes the bytes decoded ahead when they stay below the limit in
        // force (the decoder never reached it): they are taken as its output.
        if (ahead && names.size() == 1 && type == kFilterFlate &&
            ahead->outputLimit == outputLimit && ahead->bytes.size() < limit) {
            ran = true;
            if (!ahead->clean) data.clean = false;
            wholeStream = ahead->wholeStream;
            // A worker's bytes are copied into this thread's own heap: the decoding goes back
            // to the worker. A twin's are this thread's already, and so, in effect, are
            // blocks that have pages of their own, which are taken over without a copy.
            if (twin || HasOwnPages(ahead->bytes))
                output.swap(ahead->bytes);
            else
                output.assign(ahead->bytes.begin(), ahead->bytes.end());
            // So is the worker's check of those bytes as page content.
            if (ahead->check) check = std::make_unique<CContentCheck>(*ahead->check);
            input = output.data();
            inputLength = output.size();
            continue;
        }
        std::unique_ptr<PDFFilter::Base> filter = CreateFilter(type);
        if (!filter) {
            LogErrorF("Failed to create filter (Type=%u, ptr=0x%08x)", static_cast<unsigned>(type),
                      0u);
            continue;
        }
        ran = true;
        if (IsTransparentType(type)) continue; // the data stays as it is
        filter->SetOutputLimit(limit);
        std::vector<char> next;
        const bool decoded = filter->Decode(input, inputLength, &next);
        if (!decoded) data.clean = false;
        if (type == kFilterFlate && names.size() == 1) {
            wholeStream = static_cast<const PDFFilter::Flate&>(*filter).WholeStreamLength();
            if (inImage && next.size() < limit)
                document->DecodedStreams().RememberTwin(raw, rawLength_, next, decoded,
                                                        wholeStream);
        }
        cut = cut || next.size() >= limit;
        output.swap(next);
        input = output.data();
        inputLength = output.size();
    }
    if (!ran) return;
    if (input == raw) {
        data.data = raw;
        data.length = rawLength_;
        return;
    }
    if (budgetLimits && cut) {
        data.clean = false;
        data.overBudget = true;
        const std::string what = "the decoded data of the stream at offset " +
                                 std::to_string(static_cast<unsigned long long>(offset));
        budget->Refuse(what.c_str());
        return;
    }
    if (budget) budget->Take(output.size(), "decoded stream data");
    data.bytes.swap(output);
    // A filter that produced nothing still leaves (empty) decoded data.
    static const char kNothing[1] = {0};
    data.data = data.bytes.empty() ? kNothing : data.bytes.data();
    data.length = data.bytes.size();
    if (wholeStream <= rawLength_) data.storedZlibLength = wholeStream;
    data.contentCheck = std::move(check);
}

std::unique_ptr<CContentCheck> CStream::TakeContentCheck() {
    if (!shared_ || !decoded_ || decoded_ != shared_->data || decodedLength_ != shared_->length)
        return nullptr;
    return std::move(shared_->contentCheck);
}

void CStream::SetDecodedView(const char* data, size_t length) {
    decoded_ = data;
    decodedLength_ = data ? length : 0;
}

void CStream::AppendData(const char* bytes, size_t count) {
    if (!bytes || count == 0) return;
    const char* oldData = decoded_;
    const bool windowOnData = oldData != nullptr && Text() == oldData;
    if (!HoldsOwnBuffer()) {
        // Data that points into the image or into a shared decoding (or nothing) becomes a
        // copy of its own first.
        owned_.Clear();
        if (decoded_) owned_.Append(decoded_, decodedLength_);
        shared_.reset();
    }
    owned_.Append(bytes, count);
    decoded_ = owned_.Data();
    decodedLength_ = owned_.Size();
    // A window that looked at the data follows it into the new buffer.
    if (windowOnData) SetWindow(decoded_, decodedLength_, decodedLength_);
}

void CStream::KeepDecodedPrefix(size_t length) {
    if (length >= decodedLength_) return;
    const bool windowOnData = decoded_ != nullptr && Text() == decoded_;
    if (HoldsOwnBuffer()) {
        // The buffer of its own is cut too, so that appended data follows the kept bytes.
        CGrowingBytes kept;
        kept.Append(decoded_, length);
        owned_ = std::move(kept);
        decoded_ = owned_.Data();
    }
    decodedLength_ = length;
    if (windowOnData) SetWindow(decoded_, decodedLength_, decodedLength_);
}

void CStream::ReleaseData() {
    const bool windowOnData = decoded_ != nullptr && Text() == decoded_;
    decoded_ = nullptr;
    decodedLength_ = 0;
    owned_.Clear();
    shared_.reset();
    if (windowOnData) SetWindow(nullptr, 0, 0);
    sourceData_ = nullptr;
    sourceLength_ = 0;
    sources_ = 0;
}

bool CStream::TakeFirstUse() {
    if (!shared_ || shared_->used) return false;
    shared_->used = true;
    return true;
}

void CStream::GatherFrom(CStream& other, CDecodeBudget* budget) {
    NoteGathered(other);
    if (!other.DecodedCleanly()) decodedCleanly_ = false;
    if (!other.DecodedData() || other.DecodedLength() == 0) return;
    const bool firstUse = other.TakeFirstUse();
    if (!decoded_ || decodedLength_ == 0) {
        // Nothing gathered yet: share the other's data (or its view into the image).
        if (budget && !firstUse && !budget->Take(other.DecodedLength(), "a stream used again"))
            return;
        const bool windowOnData = decoded_ != nullptr && Text() == decoded_;
        owned_.Clear();
        decoded_ = other.DecodedData();
        decodedLength_ = other.DecodedLength();
        shared_ = other.shared_;
        if (windowOnData) SetWindow(decoded_, decodedLength_, decodedLength_);
        sources_ = 1;
        sourceData_ = other.RawData();
        sourceLength_ = other.RawLength();
        return;
    }
    // Checks made ahead of one stream's data do not apply to the data gathered from several.
    if (shared_) shared_->contentCheck.reset();
    if (other.shared_) other.shared_->contentCheck.reset();
    const bool separate = !IsWhite(static_cast<unsigned char>(decoded_[decodedLength_ - 1]));
    const uint64_t cost = static_cast<uint64_t>(other.DecodedLength()) + (separate ? 1 : 0) +
                          (HoldsOwnBuffer() ? 0 : decodedLength_);
    if (budget && !budget->Take(cost, "a gathered stream")) return;
    AppendFrom(other);
}

void CStream::AppendFrom(const CStream& other) {
    // Content streams that follow each other act as if white space stood between them:
    // without it, "ET" at the end of one and "0 0 m" at the start of the next would fuse.
    const bool separate = decodedLength_ > 0 && other.DecodedLength() > 0 &&
                          !IsWhite(static_cast<unsigned char>(decoded_[decodedLength_ - 1]));
    if (&other == this) {
        const std::vector<char> copy(decoded_, decoded_ + decodedLength_);
        if (separate) AppendData("\n", 1);
        AppendData(copy.data(), copy.size());
        return;
    }
    if (separate) AppendData("\n", 1);
    AppendData(other.DecodedData(), other.DecodedLength());
    if (other.DecodedLength() > 0 && sources_ < 2) {
        ++sources_;
        sourceData_ = other.RawData();
        sourceLength_ = other.RawLength();
    }
}

int CStream::GetFilterType(const char* name) {
    if (!name) return kFilterNone;
    if (*name == '/') ++name;
    return FilterTypeOf(name, std::strlen(name));
}

const char* CStream::GetFilterName(int type) {
    for (const CFilterInfo& f : kFilters)
        if (f.type == type) return f.name;
    return "";
}

int CStream::GetFilterTypes() const {
    return ContainFaultValue("CStream::GetFilterType() traps", [&] {
        bool present = false;
        int types = 0;
        VisitFilterNames(Document(), &present, [&types](const char* name, size_t length) {
            types |= FilterTypeOf(name, length);
        });
        return types;
    });
}

bool CStream::HasUnknownFilter() const {
    return ContainFaultValue("CStream::HasUnknownFilter() traps", [&] {
        bool present = false;
        bool unknown = false;
        VisitFilterNames(Document(), &present, [&unknown](const char* name, size_t length) {
            if (FilterTypeOf(name, length) == kFilterNone) unknown = true;
        });
        return unknown;
    });
}

std::unique_ptr<PDFFilter::Base> CStream::CreateFilter(int type) {
    switch (type) {
    case kFilterASCIIHex:
        return std::make_unique<PDFFilter::ASCIIHex>();
    case kFilterASCII85:
        return std::make_unique<PDFFilter::ASCII85>();
    case kFilterLZW:
        return std::make_unique<PDFFilter::LZW>();
    case kFilterFlate:
        return std::make_unique<PDFFilter::Flate>();
    case kFilterCCITTFax:
    case kFilterJBIG2:
    case kFilterDCT:
        return std::make_unique<PDFFilter::Transparent>();
    default:
        return nullptr;
    }
}

} // namespace PDFParser
