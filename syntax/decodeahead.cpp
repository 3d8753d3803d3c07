#include "syntax/decodeahead.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>

#include "Common/logger/control.h"
#include "Common/logger/logger.h"
#include "syntax/chars.h"
#include "syntax/filters.h"

namespace PDFParser {

namespace {

constexpr char kStreamWord[] = "stream";
constexpr size_t kStreamWordLength = sizeof kStreamWord - 1;
constexpr char kEndstreamWord[] = "endstream";
constexpr size_t kEndstreamWordLength = sizeof kEndstreamWord - 1;

// Checked reads of [text, text + length): 0 past the end.
struct CBytes {
    const char* text;
    size_t length;
    unsigned char At(size_t i) const {
        return i < length ? static_cast<unsigned char>(text[i]) : 0;
    }
    bool WordAt(size_t i, const char* word, size_t n) const {
        return i <= length && length - i >= n && std::memcmp(text + i, word, n) == 0;
    }
    size_t SkipWhite(size_t i, size_t end) const {
        while (i < end && IsWhite(At(i)))
            ++i;
        return i;
    }
};

// The end of the dictionary that starts at 0 (just after its ">>"), or 0 when it does not
// close within the bytes.
size_t DictionaryEnd(const CBytes& b) {
    size_t depth = 0;
    size_t i = 0;
    while (i < b.length) {
        const unsigned char c = b.At(i);
        if (c == '<' && b.At(i + 1) == '<') {
            ++depth;
            i += 2;
        } else if (c == '>' && b.At(i + 1) == '>') {
            if (depth == 0) return 0;
            i += 2;
            if (--depth == 0) return i;
        } else if (c == '<') {
            const void* close = std::memchr(b.text + i, '>', b.length - i);
            if (!close) return 0;
            i = static_cast<size_t>(static_cast<const char*>(close) - b.text) + 1;
        } else if (c == '(') {
            size_t nesting = 1;
            ++i;
            while (i < b.length && nesting > 0) {
                const unsigned char s = b.At(i);
                if (s == '\\') {
                    i += 2;
                    continue;
                }
                if (s == '(') ++nesting;
                if (s == ')') --nesting;
                ++i;
            }
        } else {
            ++i;
        }
    }
    return 0;
}

// The position of the value of the key (a name with its slash) in [0, end), the first whole
// match; `end` when there is none.
size_t ValueOf(const CBytes& b, size_t end, const char* key) {
    const size_t n = std::strlen(key);
    for (size_t i = 0; i + n <= end; ++i) {
        const void* hit = std::memchr(b.text + i, key[0], end - i);
        if (!hit) return end;
        i = static_cast<size_t>(static_cast<const char*>(hit) - b.text);
        if (i + n > end) return end;
        if (std::memcmp(b.text + i, key, n) == 0 && !IsRegular(b.At(i + n)))
            return b.SkipWhite(i + n, end);
    }
    return end;
}

// Whether the name (with its slash) stands whole at i, before `end`.
bool NameAt(const CBytes& b, size_t i, size_t end, const char* name) {
    const size_t n = std::strlen(name);
    return i + n <= end && b.WordAt(i, name, n) && !IsRegular(b.At(i + n));
}

// Whether the first filter that the /Filter value of the dictionary in [0, end) names is
// FlateDecode; *alone: the only one.
bool FlateFilterFirst(const CBytes& b, size_t end, bool* alone) {
    size_t v = ValueOf(b, end, "/Filter");
    *alone = false;
    if (v >= end) return false;
    if (b.At(v) == '[') {
        v = b.SkipWhite(v + 1, end);
        if (!NameAt(b, v, end, "/FlateDecode")) return false;
        v = b.SkipWhite(v + 12, end);
        *alone = b.At(v) == ']';
        return true;
    }
    *alone = true;
    return NameAt(b, v, end, "/FlateDecode");
}

} // namespace

bool InflatesToEnd(const char* data, size_t length) {
    if (!data || length == 0) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return true; // nothing can be told
    inflateValidate(&z, 0);                   // the checksum is made here, faster
    uint32_t adler = 1;
    unsigned char scratch[16384];
    const unsigned char* next = reinterpret_cast<const unsigned char*>(data);
    size_t left = length;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0) {
            if (left == 0) break;
            const size_t step = std::min<size_t>(left, UINT_MAX);
            z.next_in = const_cast<unsigned char*>(next);
            z.avail_in = static_cast<uInt>(step);
            next += step;
            left -= step;
        }
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        rc = inflate(&z, Z_NO_FLUSH);
        adler = PDFFilter::Adler32(adler, scratch, sizeof scratch - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_out != 0 && z.avail_in == 0 && left > 0) rc = Z_OK;
    }
    const size_t taken =
        static_cast<size_t>(z.next_in - reinterpret_cast<const unsigned char*>(data));
    inflateEnd(&z);
    return rc == Z_STREAM_END && PDFFilter::ZlibTrailerIs(z.next_in, taken, adler);
}

CDecodeAhead::CDecodeAhead(const char* image, size_t size, size_t outputLimit, unsigned workers)
    : image_(image), size_(size), outputLimit_(outputLimit) {
    if (!image_ || size_ == 0) return;
    for (unsigned t = 0; t < workers; ++t) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // the ones running do the work
        }
    }
}

unsigned CDecodeAhead::WorkersFor(unsigned threads) {
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads <= 1) return 0;
    return std::min(threads - 1, kMaxWorkers);
}

CDecodeAhead::~CDecodeAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

size_t CDecodeAhead::Taken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

size_t CDecodeAhead::Dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void CDecodeAhead::PassOver(size_t from, size_t to) {
    for (size_t i = from; i < to && i < states_.size(); ++i) {
        if (states_[i] == kHeld) {
            auto it = held_.find(i);
            if (it != held_.end()) {
                heldBytes_ -= it->second->bytes.size();
                held_.erase(it);
                ++dropped_;
            }
        }
        // A stream a worker is on is dropped when it is done.
        if (states_[i] == kWaiting || states_[i] == kHeld || states_[i] == kWorking)
            states_[i] = kPassed;
    }
}

void CDecodeAhead::Hint(uint64_t offset) {
    if (threads_.empty() || offset >= size_) return;
    // Only dictionaries can be streams; the offset kept is that of the "<<".
    const CBytes b{image_, size_};
    const size_t at = b.SkipWhite(static_cast<size_t>(offset), size_);
    if (b.At(at) != '<' || b.At(at + 1) != '<') return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!places_.emplace(at, starts_.size()).second) return;
    starts_.push_back(at);
    states_.push_back(kWaiting);
    const bool wake = idle_ > 0 && Room();
    lock.unlock();
    if (wake) work_.notify_one();
}

std::unique_ptr<CAheadDecoding> CDecodeAhead::Take(uint64_t offset) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto place = places_.find(offset);
    if (place == places_.end()) return nullptr;
    const size_t i = place->second;
    if (i >= reader_) {
        const size_t keep = i > kBehindKept ? i - kBehindKept : 0;
        if (keep > passed_) {
            PassOver(passed_, keep);
            passed_ = keep;
        }
        reader_ = i + 1;
        next_ = std::max(next_, reader_);
    }
    if (patient_ && states_[i] == kWaiting && !threads_.empty()) {
        // The workers come to it: everything before it was passed over or is taken up.
        if (next_ > i) next_ = i;
        work_.notify_all();
    }
    if (states_[i] == kWorking || (patient_ && states_[i] == kWaiting)) {
        readerWaits_ = true;
        done_.wait(lock, [&] { return states_[i] != kWorking && states_[i] != kWaiting; });
        readerWaits_ = false;
    }
    std::unique_ptr<CAheadDecoding> decoding;
    if (states_[i] == kHeld) {
        auto found = held_.find(i);
        if (found != held_.end()) {
            decoding = std::move(found->second);
            heldBytes_ -= decoding->bytes.size();
            held_.erase(found);
            ++taken_;
        }
    }
    if (states_[i] != kNothing) states_[i] = kDone;
    // Idle workers are woken when half the room is free again.
    const bool wake = idle_ > 0 && next_ < states_.size() &&
                      held_.size() + working_ <= kAheadStreams / 2 && heldBytes_ <= kAheadBytes / 2;
    lock.unlock();
    if (wake) work_.notify_all();
    return decoding;
}

void CDecodeAhead::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        while (next_ < states_.size() && states_[next_] != kWaiting)
            ++next_;
        if (next_ >= states_.size() || !Room() || control::CancelRequested()) {
            ++idle_;
            work_.wait(lock);
            --idle_;
            continue;
        }
        const size_t j = next_++;
        states_[j] = kWorking;
        ++working_;
        const size_t start = static_cast<size_t>(starts_[j]);
        lock.unlock();
        std::unique_ptr<CAheadDecoding> decoding;
        try {
            decoding = DecodeAt(image_ + start, size_ - start, outputLimit_, false);
        } catch (const std::bad_alloc&) {
            decoding.reset(); // the reading thread decodes it, and meets the shortage itself
        }
        lock.lock();
        --working_;
        if (states_[j] == kWorking) {
            if (decoding && decoding->hasBytes) {
                heldBytes_ += decoding->bytes.size();
                held_[j] = std::move(decoding);
                states_[j] = kHeld;
            } else {
                states_[j] = kNothing;
            }
        } else if (decoding) {
            ++dropped_; // passed over while it was decoded
        }
        const bool wake = readerWaits_;
        // Freed outside the lock.
        lock.unlock();
        decoding.reset();
        if (wake) done_.notify_all();
        lock.lock();
    }
}

std::unique_ptr<CAheadDecoding> CDecodeAhead::DecodeAt(const char* text, size_t length,
                                                       size_t outputLimit, bool others,
                                                       bool* skipped) {
    if (skipped) *skipped = false;
    if (!text) return nullptr;
    const CBytes b{text, length};
    if (b.At(0) != '<' || b.At(1) != '<') return nullptr;
    const size_t dictionaryEnd = DictionaryEnd(b);
    if (dictionaryEnd == 0) return nullptr;
    const size_t keyword = b.SkipWhite(dictionaryEnd, length);
    if (!b.WordAt(keyword, kStreamWord, kStreamWordLength)) return nullptr;
    bool alone = false;
    if (!FlateFilterFirst(b, dictionaryEnd, &alone)) return nullptr;
    // Images are only checked: their data is carried as stored.
    const size_t subtype = ValueOf(b, dictionaryEnd, "/Subtype");
    const bool image = subtype < dictionaryEnd && NameAt(b, subtype, dictionaryEnd, "/Image");
    bool plain = true;
    for (const char* key : {"/Type", "/Subtype", "/BBox", "/Length1", "/Length2", "/Length3", "/N",
                            "/FunctionType", "/Width", "/Params", "/DL", "/ShadingType"})
        plain = plain && ValueOf(b, dictionaryEnd, key) >= dictionaryEnd;
    if (!plain && !others) {
        if (skipped) *skipped = true;
        return nullptr;
    }

    // One end-of-line belongs to the keyword (blanks written before it go with it).
    size_t start = keyword + kStreamWordLength;
    size_t blanks = start;
    while (b.At(blanks) == ' ' || b.At(blanks) == '\t')
        ++blanks;
    if (blanks > start && (b.At(blanks) == '\n' || b.At(blanks) == '\r')) start = blanks;
    bool loneCR = false;
    if (b.At(start) == '\r' && b.At(start + 1) == '\n') {
        start += 2;
    } else if (b.At(start) == '\n') {
        start += 1;
    } else if (b.At(start) == '\r') {
        start += 1;
        loneCR = true;
    }
    if (start >= length) return nullptr;

    // A direct /Length that lands on endstream gives the end; else the first endstream does,
    // without the one end-of-line in front of it.
    size_t rawStart = 0;
    size_t rawLength = 0;
    bool found = false;
    const size_t lengthValue = ValueOf(b, dictionaryEnd, "/Length");
    if (lengthValue < dictionaryEnd && IsDigit(b.At(lengthValue))) {
        size_t declared = 0;
        size_t p = lengthValue;
        while (IsDigit(b.At(p)) && declared <= length) {
            declared = declared * 10 + (b.At(p) - '0');
            ++p;
        }
        // A reference ("12 0 R") or a real number is left to the reading thread.
        const size_t after = b.SkipWhite(p, dictionaryEnd);
        size_t q = after;
        while (IsDigit(b.At(q)))
            ++q;
        const bool reference = q > after && b.At(b.SkipWhite(q, dictionaryEnd)) == 'R';
        if (reference || b.At(p) == '.' || IsDigit(b.At(p))) return nullptr;
        const size_t froms[2] = {start, loneCR ? start - 1 : 0};
        for (size_t k = 0; k < 2 && !found; ++k) {
            const size_t from = froms[k];
            if (from == 0 || declared > length - from) continue;
            const size_t at = b.SkipWhite(from + declared, length);
            if (!b.WordAt(at, kEndstreamWord, kEndstreamWordLength)) continue;
            rawStart = from;
            rawLength = declared;
            found = true;
        }
    }
    if (!found) {
        const char* close = nullptr;
        for (size_t i = start; i + kEndstreamWordLength <= length;) {
            const void* hit = std::memchr(text + i, 'e', length - i);
            if (!hit) break;
            i = static_cast<size_t>(static_cast<const char*>(hit) - text);
            if (b.WordAt(i, kEndstreamWord, kEndstreamWordLength)) {
                close = text + i;
                break;
            }
            ++i;
        }
        if (!close) return nullptr; // the reading thread's parse logs what it takes
        size_t end = static_cast<size_t>(close - text);
        if (end > start && b.At(end - 1) == '\n') {
            end -= (end - 1 > start && b.At(end - 2) == '\r') ? 2 : 1;
        } else if (end > start && b.At(end - 1) == '\r') {
            end -= 1;
        }
        rawStart = start;
        rawLength = end > start ? end - start : 0;
    }
    if (rawLength <= 2) return nullptr;

    auto decoding = std::make_unique<CAheadDecoding>();
    decoding->rawStart = static_cast<Pos>(rawStart);
    decoding->rawLength = rawLength;
    decoding->outputLimit = outputLimit;
    decoding->plain = plain;
    if (image || !alone) {
        decoding->inflatesToEnd = InflatesToEnd(text + rawStart, rawLength) ? 1 : 0;
        return decoding;
    }
    const size_t limit = std::min(outputLimit, kStreamBytes);
    PDFFilter::Flate flate;
    flate.SetOutputLimit(limit);
    CLogMute mute;
    decoding->clean = flate.Decode(text + rawStart, rawLength, &decoding->bytes);
    // Output that reached the limit (or a decoding that had something to say) is the reading
    // thread's to make.
    if (mute.Lines() > 0 || decoding->bytes.size() >= limit) return nullptr;
    decoding->wholeStream = flate.WholeStreamLength();
    decoding->hasBytes = true;
    // The decoder ran over the data as InflatesToEnd does (from the first byte, one zlib
    // stream) exactly when it found the data to be one whole zlib stream; it does not tell
    // data beyond what that length can say.
    if (rawLength <= UINT_MAX / 2) decoding->inflatesToEnd = decoding->wholeStream > 0 ? 1 : 0;
    return decoding;
}

} // namespace PDFParser
