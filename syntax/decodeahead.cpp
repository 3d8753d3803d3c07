#include "syntax/decodeahead.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>

#include "Common/logger/control.h"
#include "Common/logger/logger.h"
#include "syntax/chars.h"
#include "syntax/content.h"
#include "syntax/filters.h"
#include "syntax/lexer.h"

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

namespace {

// InflatesToEnd, polling `stop` (when given) between pieces of output; *stopped is set when it
// gave up for it.
bool InflatesToEndPolled(const char* data, size_t length, const std::atomic<bool>* stop,
                         bool* stopped) {
    *stopped = false;
    if (!data || length == 0) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return true; // nothing can be told
    inflateValidate(&z, 0);                   // the checksum is made here, faster
    uint32_t adler = 1;
    unsigned char scratch[16384];
    const unsigned char* next = reinterpret_cast<const unsigned char*>(data);
    size_t left = length;
    int rc = Z_OK;
    unsigned pieces = 0;
    while (rc == Z_OK) {
        if (stop && (++pieces & 63) == 0 && stop->load(std::memory_order_relaxed)) {
            *stopped = true;
            break;
        }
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

// A stream whose dictionary starts at 0: where the dictionary ends and where its raw data lies,
// found as the reading thread's parse finds them when it can tell. False when it cannot.
struct CRawPlace {
    size_t dictionaryEnd = 0;
    size_t rawStart = 0;
    size_t rawLength = 0;
};

bool FindRaw(const CBytes& b, CRawPlace* place) {
    const char* text = b.text;
    const size_t length = b.length;
    if (!text) return false;
    if (b.At(0) != '<' || b.At(1) != '<') return false;
    const size_t dictionaryEnd = DictionaryEnd(b);
    if (dictionaryEnd == 0) return false;
    const size_t keyword = b.SkipWhite(dictionaryEnd, length);
    if (!b.WordAt(keyword, kStreamWord, kStreamWordLength)) return false;

    // One end-of-line belongs to the keyword (blanks written before it go with it).
    bool loneCR = false;
    const size_t start = StreamDataStart([&b](size_t i) { return b.At(i); },
                                         keyword + kStreamWordLength, length, &loneCR);
    if (start >= length) return false;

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
        if (reference || b.At(p) == '.' || IsDigit(b.At(p))) return false;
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
        if (!close) return false; // the reading thread's parse logs what it takes
        size_t end = static_cast<size_t>(close - text);
        if (end > start && b.At(end - 1) == '\n') {
            end -= (end - 1 > start && b.At(end - 2) == '\r') ? 2 : 1;
        } else if (end > start && b.At(end - 1) == '\r') {
            end -= 1;
        }
        rawStart = start;
        rawLength = end > start ? end - start : 0;
    }
    if (rawLength <= 2) return false;
    place->dictionaryEnd = dictionaryEnd;
    place->rawStart = rawStart;
    place->rawLength = rawLength;
    return true;
}

} // namespace

bool InflatesToEnd(const char* data, size_t length) {
    bool stopped = false;
    return InflatesToEndPolled(data, length, nullptr, &stopped);
}

CDecodeAhead::CDecodeAhead(const char* image, size_t size, size_t outputLimit, unsigned workers)
    : image_(image), size_(size), outputLimit_(outputLimit) {
    if (!image_ || size_ == 0) return;
    givenBack_.resize(workers);
    for (unsigned t = 0; t < workers; ++t) {
        try {
            threads_.emplace_back([this, t] { Work(t); });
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
        quit_ = true;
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

size_t CDecodeAhead::HintsKept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void CDecodeAhead::WakeOne(bool* wake) {
    *wake = false;
    if (idle_ == 0 || woken_) return;
    // A worker is woken for a few hints at a time: each wake costs the reading thread a call
    // into the system.
    const size_t end = first_ + entries_.size();
    if (end - std::min(std::max(next_, first_), end) < kWakeHints) return;
    woken_ = true;
    *wake = true;
}

void CDecodeAhead::PassOver(size_t from, size_t to) {
    const size_t end = first_ + entries_.size();
    for (size_t i = std::max(from, first_); i < to && i < end; ++i) {
        CEntry& entry = At(i);
        if (entry.state == kHeld && entry.held) {
            heldBytes_ -= entry.held->Size();
            --held_;
            ++dropped_;
            // Freed by its worker, as a decoding given back is.
            const unsigned maker = entry.held->maker;
            if (maker < givenBack_.size()) givenBack_[maker].push_back(std::move(entry.held));
            entry.held.reset();
        }
        // A stream a worker is on is dropped when it is done.
        if (entry.state == kWaiting || entry.state == kHeld || entry.state == kWorking)
            entry.state = kPassed;
    }
    // The hints behind are forgotten (one a worker is on stays until it is done with it).
    while (!entries_.empty() && first_ < to && entries_.front().state != kWorking) {
        places_.erase(entries_.front().start);
        entries_.pop_front();
        ++first_;
    }
}

void CDecodeAhead::Hint(uint64_t offset, EHint kind) {
    Hint(std::vector<uint64_t>{offset}, kind);
}

void CDecodeAhead::Hint(const std::vector<uint64_t>& offsets, EHint kind) {
    if (threads_.empty() || offsets.empty()) return;
    // Only dictionaries can be streams; the offset kept is that of the "<<".
    const CBytes b{image_, size_};
    std::vector<size_t> starts;
    starts.reserve(offsets.size());
    for (uint64_t offset : offsets) {
        if (offset >= size_) continue;
        const size_t at = b.SkipWhite(static_cast<size_t>(offset), size_);
        if (b.At(at) == '<' && b.At(at + 1) == '<') starts.push_back(at);
    }
    if (starts.empty()) return;
    // One lock for the lot is worth waiting for: a hint left out is a stream the reading
    // thread decodes.
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!ReaderLock(lock, offsets.size() > 1)) return;
    for (size_t at : starts) {
        if (!places_.emplace(at, first_ + entries_.size()).second) continue;
        entries_.emplace_back();
        entries_.back().start = at;
        entries_.back().kind = kind;
    }
    bool wake = false;
    if (Room()) WakeOne(&wake);
    lock.unlock();
    if (wake) work_.notify_one();
}

void CDecodeAhead::GiveBack(std::unique_ptr<CAheadDecoding> decoding) {
    if (!decoding) return;
    giving_.push_back(std::move(decoding));
}

bool CDecodeAhead::ReaderLock(std::unique_lock<std::mutex>& lock, bool wait) {
    if (patient_) {
        lock.lock();
    } else {
        // A worker holds the lock only briefly, unless it was put off its processor: the reading
        // thread then goes on without it, unless what it would do instead costs more.
        unsigned tries = 0;
        while (!lock.try_lock()) {
            if (++tries < kReaderTries) continue;
            if (!wait) return false;
            lock.lock();
            break;
        }
    }
    HandOver();
    return true;
}

void CDecodeAhead::HandOver() {
    for (std::unique_ptr<CAheadDecoding>& decoding : giving_)
        if (decoding->maker < givenBack_.size())
            givenBack_[decoding->maker].push_back(std::move(decoding));
    giving_.clear();
}

std::unique_ptr<CAheadDecoding> CDecodeAhead::Take(uint64_t offset, EHint kind, size_t rawLength) {
    if (threads_.empty() || offset >= size_) return nullptr;
    const size_t at = CBytes{image_, size_}.SkipWhite(static_cast<size_t>(offset), size_);
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    // Without the lock the reading thread decodes the stream itself; what a worker made of it
    // is passed over later.
    const bool worth = rawLength > kWaitWorth;
    if (!ReaderLock(lock, worth)) return nullptr;
    const auto place = places_.find(at);
    if (place == places_.end()) return nullptr;
    const size_t i = place->second;
    if (At(i).kind != kind && !(kind == kDecode && At(i).kind == kProgram)) return nullptr;
    if (i >= reader_) {
        const size_t keep = i > kBehindKept ? i - kBehindKept : 0;
        if (keep > passed_) {
            PassOver(passed_, keep);
            passed_ = keep;
        }
        reader_ = i + 1;
        next_ = std::max(next_, reader_);
    }
    // Entries from `passed_` on are kept: `i` is among them.
    if (i < first_) return nullptr;
    if (patient_ && At(i).state == kWaiting && !threads_.empty()) {
        // The workers come to it: everything before it was passed over or is taken up.
        if (next_ > i) next_ = i;
        work_.notify_all();
    }
    if (At(i).state == kWorking && !patient_) {
        // The worker is waited for about as long as the decoding would take the reading thread
        // (it may be off its processor); after that the reading thread decodes the stream
        // itself, and the worker's result is dropped.
        const auto most = std::chrono::microseconds(
            kWaitBase + std::min<size_t>(rawLength, kStreamBytes) / 1024 * kWaitPerKiB);
        readerWaits_ = true;
        const bool done =
            done_.wait_for(lock, most, [&] { return i < first_ || At(i).state != kWorking; });
        readerWaits_ = false;
        if (!done) {
            At(i).state = kPassed;
            return nullptr;
        }
    }
    if (patient_ && (At(i).state == kWorking || At(i).state == kWaiting)) {
        readerWaits_ = true;
        done_.wait(lock, [&] { return At(i).state != kWorking && At(i).state != kWaiting; });
        readerWaits_ = false;
    }
    CEntry& entry = At(i);
    std::unique_ptr<CAheadDecoding> decoding;
    if (entry.state == kHeld && entry.held) {
        decoding = std::move(entry.held);
        heldBytes_ -= decoding->Size();
        --held_;
        ++taken_;
    }
    if (entry.state != kNothing) entry.state = kDone;
    // An idle worker is woken when a quarter of the room is free again (it wakes the others).
    bool wake = false;
    if (next_ < first_ + entries_.size() && held_ + working_ <= kAheadStreams / 4 * 3 &&
        heldBytes_ <= kAheadBytes / 4 * 3)
        WakeOne(&wake);
    lock.unlock();
    if (wake) work_.notify_one();
    return decoding;
}

void CDecodeAhead::WorkerLock(std::unique_lock<std::mutex>& lock) {
    // A worker that tries a while before it sleeps on the lock spares the thread holding it a
    // call into the system to wake it.
    for (unsigned tries = 0; tries < kWorkerTries; ++tries)
        if (lock.try_lock()) return;
    lock.lock();
}

void CDecodeAhead::Work(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<std::unique_ptr<CAheadDecoding>> freeing;
    for (;;) {
        if (stop_) return;
        next_ = std::max(next_, first_);
        const size_t end = first_ + entries_.size();
        while (next_ < end && At(next_).state != kWaiting)
            ++next_;
        const bool cancelled = control::CancelRequested();
        if (cancelled) quit_ = true;
        const bool idle = next_ >= end || !Room() || cancelled;
        if (idle && !givenBack_[worker].empty()) {
            // What this worker made and the reading thread is done with: freed here, outside
            // the lock.
            freeing.swap(givenBack_[worker]);
            lock.unlock();
            freeing.clear();
            WorkerLock(lock);
            continue;
        }
        if (idle) {
            ++idle_;
            work_.wait(lock);
            --idle_;
            woken_ = false;
            continue;
        }
        const size_t j = next_++;
        At(j).state = kWorking;
        const EHint kind = At(j).kind;
        const size_t start = static_cast<size_t>(At(j).start);
        ++working_;
        // More work and room: the next idle worker joins in.
        bool wake = false;
        if (next_ < end && Room()) WakeOne(&wake);
        // What was given back is freed on the way, outside the lock.
        freeing.swap(givenBack_[worker]);
        lock.unlock();
        if (wake) work_.notify_one();
        freeing.clear();
        std::unique_ptr<CAheadDecoding> decoding;
        try {
            if (kind == kCheck)
                decoding = CheckAt(image_ + start, size_ - start, &quit_);
            else
                decoding = DecodeAt(image_ + start, size_ - start, outputLimit_, kind == kProgram);
            // The reading thread checks the content the bytes make; the check is made here.
            if (kind == kDecode && decoding && decoding->hasBytes)
                decoding->check = std::make_unique<CContentCheck>(CheckContentData(
                    decoding->bytes.data(), decoding->bytes.size(), !decoding->clean));
        } catch (const std::bad_alloc&) {
            decoding.reset(); // the reading thread does it, and meets the shortage itself
        }
        if (decoding) {
            decoding->dictionary = start;
            decoding->maker = worker;
        }
        const bool useful =
            decoding && (kind == kCheck ? decoding->inflatesToEnd >= 0 : decoding->hasBytes);
        WorkerLock(lock);
        --working_;
        if (j >= first_ && At(j).state == kWorking) {
            if (useful) {
                heldBytes_ += decoding->Size();
                ++held_;
                At(j).held = std::move(decoding);
                At(j).state = kHeld;
            } else {
                At(j).state = kNothing;
            }
        } else if (decoding) {
            ++dropped_; // passed over while it was decoded
        }
        const bool wakeReader = readerWaits_;
        if (!decoding && !wakeReader) continue; // on to the next stream, still locked
        // Freed outside the lock.
        lock.unlock();
        decoding.reset();
        if (wakeReader) done_.notify_all();
        WorkerLock(lock);
    }
}

std::unique_ptr<CAheadDecoding> CDecodeAhead::DecodeAt(const char* text, size_t length,
                                                       size_t outputLimit, bool others,
                                                       bool* skipped) {
    if (skipped) *skipped = false;
    const CBytes b{text, length};
    CRawPlace place;
    if (!FindRaw(b, &place)) return nullptr;
    const size_t dictionaryEnd = place.dictionaryEnd;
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

    const size_t rawStart = place.rawStart;
    const size_t rawLength = place.rawLength;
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

std::unique_ptr<CAheadDecoding> CDecodeAhead::CheckAt(const char* text, size_t length,
                                                      const std::atomic<bool>* stop) {
    const CBytes b{text, length};
    CRawPlace place;
    if (!FindRaw(b, &place)) return nullptr;
    bool alone = false;
    if (!FlateFilterFirst(b, place.dictionaryEnd, &alone)) return nullptr;
    auto decoding = std::make_unique<CAheadDecoding>();
    decoding->rawStart = static_cast<Pos>(place.rawStart);
    decoding->rawLength = place.rawLength;
    bool stopped = false;
    const bool inflates =
        InflatesToEndPolled(text + place.rawStart, place.rawLength, stop, &stopped);
    if (stopped) return nullptr;
    decoding->inflatesToEnd = inflates ? 1 : 0;
    return decoding;
}

} // namespace PDFParser
