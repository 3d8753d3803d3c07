// The parsed view of a stream object: its dictionary, where the raw data lies in the image, and
// the data after all its filters have been undone. A stream is decoded when it is built; with a
// document, a stream of its image is decoded once per document and its decoded data shared by
// every later CStream over it, within the document's decode budget (see syntax/budget.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "syntax/budget.h"
#include "syntax/decodeahead.h"
#include "syntax/filters.h"
#include "syntax/objects.h"
#include "syntax/syntax.h"

namespace PDFParser {

// Filter types: bit values, recognised by the prefix of the filter's name.
enum FilterType : int {
    kFilterNone = 0,
    kFilterASCIIHex = 1,
    kFilterASCII85 = 2,
    kFilterLZW = 4,
    kFilterFlate = 8,
    kFilterRunLength = 16, // known by name only; as a filter it is not recognised
    kFilterCCITTFax = 32,
    kFilterJBIG2 = 64,
    kFilterDCT = 128,
};

// A byte buffer that grows in place where the allocator can (large blocks are remapped rather
// than copied), so that data gathered piece by piece does not hold its old and its new buffer
// at once while it grows. Raises std::bad_alloc when memory runs out.
class CGrowingBytes {
public:
    const char* Data() const { return data_.get(); }
    size_t Size() const { return size_; }
    // Appends the bytes, which must not lie in this buffer.
    void Append(const char* bytes, size_t count);
    // Frees the buffer.
    void Clear();

private:
    struct Free {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, Free> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class CStream : public CPDFSyntax {
public:
    // Empty: no text, no data; a target for gathered data.
    CStream();
    // Over text: the stream object's dictionary "<<" at the text, limit = bytes readable from
    // the text. Parses the element and decodes its data. With a document, references in
    // /Filter are followed and the output limit of the decoders is set from the image size.
    // Raises -3 after "Incorrect stream format" (no stream keyword after the dictionary),
    // "Error was occured while checking stream" (2 data bytes or fewer) or "Unclosed element"
    // (no endstream within the limit).
    //
    // The data starts after the stream keyword and one end-of-line (CR LF, LF, or a lone CR;
    // blanks written between the keyword and its end-of-line go with it).
    // It ends where a direct /Length says when the keyword endstream follows there (after
    // white space); otherwise at the first endstream, without one end-of-line before it.
    CStream(const char* text, size_t limit, CPDFDocument* document = nullptr);
    // The same without decoding: only the dictionary and the place of the raw data are read
    // (DecodedData() is null), for data that is carried as stored.
    struct RawOnly {};
    CStream(const char* text, size_t limit, CPDFDocument* document, RawOnly);
    ~CStream() override;

    // Shortens the decoded data to its first `length` bytes (nothing when it is not longer).
    void KeepDecodedPrefix(size_t length);
    // Called by GatherFrom with each stream offered, whether it has data or not.
    virtual void NoteGathered(const CStream& other) { (void)other; }
    // Appends bytes to the decoded data (nothing for a null pointer or a zero count); the data
    // becomes owned by the stream. Buffers grow geometrically.
    virtual void AppendData(const char* bytes, size_t count);
    // AppendData with the other stream's decoded data, after a line feed when this data does
    // not already end in white space (consecutive content streams are separated by it).
    virtual void AppendFrom(const CStream& other);
    // AppendFrom within a budget (null: none). While this stream holds nothing, it shares the
    // other's data instead of copying it; that costs nothing for the first use of the other's
    // data and its length for every later use. Once data is held, the gathered copy costs
    // what it will hold beyond what it owned before. Data that does not fit is left out (the
    // budget logs it).
    void GatherFrom(CStream& other, CDecodeBudget* budget);
    // The image offset of a text of the document's image; false for any other text (or no
    // document).
    static bool ImageOffset(const CPDFDocument* document, const char* text, uint64_t* offset);
    // True for the first call over newly decoded data (its decoding already counted it), false
    // after that and for data that was not decoded by this class (gathered data).
    bool TakeFirstUse();

    // The type bit of a filter name (a leading slash is skipped; recognised by prefix), 0 for
    // any other name.
    static int GetFilterType(const char* name);
    // The name of a single type bit, the empty text for anything else.
    static const char* GetFilterName(int type);
    // The OR of the types of all filters named by the stream dictionary's /Filter; 0 after a
    // failure (logged).
    int GetFilterTypes() const;
    // Whether the /Filter value names a filter that GetFilterType does not know
    // (RunLengthDecode, JPXDecode, Crypt, a damaged name): such data cannot be decoded here and
    // has to be kept as stored.
    bool HasUnknownFilter() const;
    // A new filter object for a type bit, or null (RunLength, 0, unknown bits).
    static std::unique_ptr<PDFFilter::Base> CreateFilter(int type);

    // The stream dictionary, null for an empty stream.
    const CDictionary* Dictionary() const { return dictionary_.get(); }
    // Position of the first data byte relative to Text(), and the data's length (the
    // end-of-line before endstream excluded).
    Pos RawStart() const { return rawStart_; }
    size_t RawLength() const { return rawLength_; }
    const char* RawData() const { return Text() ? Text() + rawStart_ : nullptr; }

    // The data after all filters: a pointer into the image for a stream without filters (or
    // with only filters that keep the data as stored), an owned buffer otherwise; null when
    // every filter failed to be created (or for an empty stream).
    const char* DecodedData() const { return decoded_; }
    size_t DecodedLength() const { return decodedLength_; }
    // True when the decoded data is held in memory by the stream (a buffer of its own or a
    // decoding it shares), false for a view into the image and for no data.
    bool OwnsDecodedData() const {
        return decoded_ != nullptr && (HoldsOwnBuffer() || (shared_ && !shared_->bytes.empty() &&
                                                            decoded_ == shared_->bytes.data()));
    }
    // False when a decoder met damaged or truncated data or its output limit (the decoded
    // data is then what decoded before that), or when a stream gathered into this one did.
    bool DecodedCleanly() const { return decodedCleanly_; }
    // True when the decoded data did not fit in the document's decode budget: the stream then
    // has no decoded data (and does not count as clean).
    bool OverBudget() const { return overBudget_; }
    // Frees the decoded data once nobody needs it any more (a page's gathered content after
    // its output page took a copy); the stream is then empty.
    void ReleaseData();
    // The stored bytes (a view into the image) of the stream that GatherFrom or AppendFrom
    // took the data from, when it came from that stream alone; null otherwise. The output may write
    // them instead of compressing the data again once it has checked that they decode to it.
    const char* SingleSourceData() const { return sources_ == 1 ? sourceData_ : nullptr; }
    size_t SingleSourceLength() const { return sources_ == 1 ? sourceLength_ : 0; }
    // The length of the zlib stream that the raw data starts with when the decoding found that
    // it inflates to exactly the data held now (one FlateDecode filter, its end reached); 0
    // when that is not known: other filters, damaged data, or data changed, shortened, cleaned
    // or gathered from several streams since. The stored bytes need no check then.
    size_t StoredZlibLength() const {
        return shared_ && decoded_ && decoded_ == shared_->data && decodedLength_ == shared_->length
                   ? shared_->storedZlibLength
                   : 0;
    }
    // StoredZlibLength of the single stream the data was gathered from (SingleSourceData).
    size_t SingleSourceZlibLength() const { return sources_ == 1 ? StoredZlibLength() : 0; }

protected:
    void SetDecodedView(const char* data, size_t length);
    // The check made ahead of the decoded data held now (CDecodedStream::contentCheck), taken
    // out of its decoding; null when there is none or the data is no longer the decoding's.
    std::unique_ptr<CContentCheck> TakeContentCheck();

private:
    bool HoldsOwnBuffer() const { return decoded_ != nullptr && decoded_ == owned_.Data(); }
    // knownEnd: the end of the element found by an earlier parse with the same limit, or -1.
    void Parse(size_t limit, CPDFDocument* document, Pos knownEnd);
    // shareable: the stream lies in the document's image at the offset; limit as parsed.
    void Decode(CPDFDocument* document, size_t outputLimit, bool shareable, uint64_t offset,
                size_t limit);
    // Decodes the data into `data` (offset: of the stream in the image, for the log).
    // `ahead`, when not null: the same raw data decoded ahead with FlateDecode, taken in place
    // of running that filter where it would have made the same bytes. `inImage`: the raw data
    // lies in the document's image (what FlateDecode alone makes of it may be remembered for
    // its twins, see CDecodedStreamCache::CTwinScope).
    void DecodeInto(CDecodedStream& data, CPDFDocument* document, size_t outputLimit,
                    uint64_t offset, CAheadDecoding* ahead, bool inImage) const;
    // The filter names of the /Filter value (empty when there is none); sets *present when the
    // dictionary has a /Filter value at all.
    std::vector<std::string> FilterNames(CPDFDocument* document, bool* present) const;
    // Calls `name` with each filter name of the /Filter value in order (the bytes stay valid
    // during the call only), as FilterNames gives them.
    void VisitFilterNames(CPDFDocument* document, bool* present,
                          const std::function<void(const char*, size_t)>& name) const;

    std::unique_ptr<CDictionary> dictionary_;
    Pos rawStart_ = 0;
    size_t rawLength_ = 0;
    const char* decoded_ = nullptr;
    size_t decodedLength_ = 0;
    CGrowingBytes owned_;
    // The decoded data when it is a decoding's (possibly shared with other streams).
    std::shared_ptr<CDecodedStream> shared_;
    bool decodedCleanly_ = true;
    bool overBudget_ = false;
    Pos elementEnd_ = -1;
    const char* sourceData_ = nullptr;
    size_t sourceLength_ = 0;
    unsigned sources_ = 0; // the streams AppendFrom took data from (counted up to 2)
};

} // namespace PDFParser
