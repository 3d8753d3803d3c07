#include "syntax/budget.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "syntax/decodeahead.h"

namespace PDFParser {

namespace {

// Drops past this many are counted but not logged one by one.
constexpr size_t kLoggedRefusals = 16;

} // namespace

CDecodeBudget::CDecodeBudget() : limit_(settings::DecodeBudget(0)) {}

bool CDecodeBudget::Take(uint64_t bytes, const char* what) {
    if (bytes <= Remaining()) {
        used_ += bytes;
        return true;
    }
    LogRefusal(what, bytes);
    return false;
}

void CDecodeBudget::Refuse(const char* what) {
    LogRefusal(what, 0);
}

void CDecodeBudget::LogRefusal(const char* what, uint64_t bytes) {
    ++refusals_;
    if (refusals_ > kLoggedRefusals) return;
    const unsigned long long limit = limit_;
    if (bytes > 0)
        LogErrorF("Decode budget of %llu bytes spent: %s (%llu bytes) dropped", limit, what,
                  static_cast<unsigned long long>(bytes));
    else
        LogErrorF("Decode budget of %llu bytes spent: %s dropped", limit, what);
    if (refusals_ == kLoggedRefusals) LogError("Decode budget: further drops are not logged");
}

void CDecodedStream::ReleaseBytes() noexcept {
    if (bytes.empty()) return;
    std::vector<char>().swap(bytes);
    data = nullptr;
    released = true;
    contentCheck.reset();
}

std::shared_ptr<CDecodedStream>
CDecodedStreamCache::NewUser(const std::shared_ptr<CDecodedStream>& stream) {
    // The deleter holds the stream itself, so that the stream outlives its users whatever
    // happens to the cache.
    return std::shared_ptr<CDecodedStream>(
        stream.get(), [stream](CDecodedStream* held) noexcept { held->ReleaseBytes(); });
}

std::shared_ptr<CDecodedStream> CDecodedStreamCache::Find(uint64_t offset, Pos rawStart,
                                                          size_t rawLength) {
    auto it = streams_.find(offset);
    if (it == streams_.end() || it->second.stream->rawStart != rawStart ||
        it->second.stream->rawLength != rawLength)
        return nullptr;
    std::shared_ptr<CDecodedStream> user = it->second.users.lock();
    if (!user) {
        // Freed bytes are decoded again; a decoding without bytes of its own (a view into the
        // image, no data, data over the budget) serves as it is.
        if (it->second.stream->released) return nullptr;
        user = NewUser(it->second.stream);
        it->second.users = user;
    }
    ++shared_;
    return user;
}

const CDecodedStream* CDecodedStreamCache::Peek(uint64_t offset) const {
    auto it = streams_.find(offset);
    if (it != streams_.end()) return it->second.stream.get();
    const CReleased* r = FindReleased(offset);
    if (!r) return nullptr;
    peeked_ = CDecodedStream();
    peeked_.rawStart = r->rawStart;
    peeked_.rawLength = r->rawLength;
    peeked_.parseLimit = r->parseLimit;
    peeked_.elementEnd = r->elementEnd;
    peeked_.elementLength = r->elementLength;
    peeked_.length = static_cast<size_t>(r->length);
    peeked_.used = r->used;
    peeked_.released = true;
    return &peeked_;
}

const CDecodedStreamCache::CReleased* CDecodedStreamCache::FindReleased(uint64_t offset) const {
    auto it = std::lower_bound(released_.begin(), released_.end(), offset,
                               [](const CReleased& r, uint64_t o) { return r.offset < o; });
    return it != released_.end() && it->offset == offset ? &*it : nullptr;
}

void CDecodedStreamCache::Sweep() {
    std::vector<CReleased> fresh;
    for (auto it = streams_.begin(); it != streams_.end();) {
        const CEntry& entry = it->second;
        // Without users a decoding with bytes of its own has lost them (or is losing them in
        // the last user's deleter, which holds the stream): Find would decode it again. Only
        // what Peek reads is kept, when it fits the record.
        const CDecodedStream& d = *entry.stream;
        const bool fits = it->first <= UINT32_MAX && d.length <= UINT32_MAX && d.rawStart >= 0 &&
                          d.rawStart <= UINT32_MAX && d.rawLength <= UINT32_MAX &&
                          d.parseLimit <= UINT32_MAX && d.elementLength <= UINT32_MAX &&
                          d.elementEnd >= -1 && d.elementEnd <= INT32_MAX;
        if (!entry.ownBytes || !fits || !entry.users.expired()) {
            ++it;
            continue;
        }
        fresh.push_back(
            CReleased{static_cast<uint32_t>(it->first), static_cast<uint32_t>(d.length),
                      static_cast<uint32_t>(d.rawStart), static_cast<uint32_t>(d.rawLength),
                      static_cast<uint32_t>(d.parseLimit), static_cast<uint32_t>(d.elementLength),
                      static_cast<int32_t>(d.elementEnd), d.used});
        it = streams_.erase(it);
    }
    if (!fresh.empty()) {
        auto byOffset = [](const CReleased& a, const CReleased& b) { return a.offset < b.offset; };
        std::sort(fresh.begin(), fresh.end(), byOffset);
        // One record an offset; a stream released now is newer than one released before.
        std::vector<CReleased> merged;
        merged.reserve(released_.size() + fresh.size());
        size_t a = 0;
        size_t b = 0;
        while (a < released_.size() || b < fresh.size()) {
            if (b == fresh.size() ||
                (a < released_.size() && released_[a].offset < fresh[b].offset)) {
                merged.push_back(released_[a++]);
            } else {
                if (a < released_.size() && released_[a].offset == fresh[b].offset) ++a;
                merged.push_back(fresh[b++]);
            }
        }
        released_.swap(merged);
    }
    // Sweeps at sizes that grow with what was released keep the work linear in the streams.
    static_assert(sizeof(CReleased) == 32, "a released stream's record is 32 bytes");
    sweepAt_ = std::max(kFirstSweep, std::max(2 * streams_.size(), released_.size() / 4));
}

std::shared_ptr<CDecodedStream> CDecodedStreamCache::Keep(uint64_t offset,
                                                          std::shared_ptr<CDecodedStream> stream) {
    if (!stream) return nullptr;
    ++decoded_;
    std::shared_ptr<CDecodedStream> user = NewUser(stream);
    const size_t size = stream->bytes.size();
    if (streams_.size() >= sweepAt_) Sweep();
    CEntry& entry = streams_[offset];
    entry.stream = std::move(stream);
    entry.users = user;
    entry.ownBytes = size > 0;
    if (size > 0) {
        // The newest always stays; older ones go while the total is over the bound.
        recent_.emplace_back(user, size);
        recentBytes_ += size;
        while (recentBytes_ > kRecentBytes && recent_.size() > 1) {
            recentBytes_ -= recent_.front().second;
            recent_.pop_front();
        }
    }
    return user;
}

CDecodedStreamCache::CDecodedStreamCache() = default;

CDecodedStreamCache::~CDecodedStreamCache() {
    StopAhead();
}

void CDecodedStreamCache::StartAhead(std::unique_ptr<CDecodeAhead> ahead) {
    StopAhead();
    ahead_ = std::move(ahead);
}

void CDecodedStreamCache::StopAhead() {
    ahead_.reset();
}

std::unique_ptr<CAheadDecoding> CDecodedStreamCache::TakeAhead(uint64_t offset, Pos rawStart,
                                                               size_t rawLength) {
    if (!ahead_) return nullptr;
    std::unique_ptr<CAheadDecoding> decoding =
        ahead_->Take(offset, CDecodeAhead::kDecode, rawLength);
    if (decoding && (!decoding->hasBytes || decoding->rawStart != rawStart ||
                     decoding->rawLength != rawLength)) {
        ahead_->GiveBack(std::move(decoding));
        return nullptr;
    }
    return decoding;
}

void CDecodedStreamCache::GiveBackAhead(std::unique_ptr<CAheadDecoding> decoding) {
    if (ahead_) ahead_->GiveBack(std::move(decoding));
}

void CDecodedStreamCache::Clear() {
    StopAhead();
    recent_.clear();
    recentBytes_ = 0;
    streams_.clear();
    twins_.clear();
    twinBytes_ = 0;
    std::vector<CReleased>().swap(released_);
    sweepAt_ = kFirstSweep;
}

CDecodedStreamCache::CTwinScope::CTwinScope(CDecodedStreamCache* cache) : cache_(cache) {
    if (!cache_) return;
    was_ = cache_->twinScope_;
    cache_->twinScope_ = true;
}

CDecodedStreamCache::CTwinScope::~CTwinScope() {
    if (cache_) cache_->twinScope_ = was_;
}

namespace {

// The hash of raw bytes: their length and their first and last bytes (a twin is confirmed
// by comparing the bytes themselves).
size_t RawHash(const char* raw, size_t length) {
    constexpr size_t kEnds = 64;
    std::hash<std::string_view> hash;
    if (length <= 2 * kEnds) return hash(std::string_view(raw, length));
    const size_t head = hash(std::string_view(raw, kEnds));
    const size_t tail = hash(std::string_view(raw + length - kEnds, kEnds));
    return head ^ (tail * 31) ^ (length * 0x9e3779b97f4a7c15ull);
}

} // namespace

std::unique_ptr<CAheadDecoding> CDecodedStreamCache::TakeTwin(const char* raw, Pos rawStart,
                                                              size_t rawLength, size_t outputLimit,
                                                              size_t limit) {
    if (!twinScope_ || !raw || rawLength == 0 || twins_.empty()) return nullptr;
    const auto range = twins_.equal_range(RawHash(raw, rawLength));
    for (auto it = range.first; it != range.second; ++it) {
        const CTwin& twin = it->second;
        if (twin.rawLength != rawLength ||
            (twin.raw != raw && std::memcmp(twin.raw, raw, rawLength) != 0))
            continue;
        if (twin.output.size() >= limit) return nullptr; // decoded anew, up to the limit
        auto decoding = std::make_unique<CAheadDecoding>();
        decoding->rawStart = rawStart;
        decoding->rawLength = rawLength;
        decoding->hasBytes = true;
        decoding->bytes = twin.output;
        decoding->clean = twin.clean;
        decoding->wholeStream = twin.wholeStream;
        decoding->outputLimit = outputLimit;
        ++twinsTaken_;
        return decoding;
    }
    return nullptr;
}

void CDecodedStreamCache::RememberTwin(const char* raw, size_t rawLength,
                                       const std::vector<char>& output, bool clean,
                                       size_t wholeStream) {
    // Each twin counts a little beside its output, so that programs decoding to nothing
    // cannot be remembered without end; and a hash keeps a few twins only, so that streams
    // alike in length and ends but not in their middles are not all compared with each new one.
    const size_t charge = output.size() + kTwinOverhead;
    if (!twinScope_ || !raw || rawLength == 0 || charge > kTwinBytes - twinBytes_) return;
    const size_t hash = RawHash(raw, rawLength);
    if (twins_.count(hash) >= kTwinsPerHash) return;
    twins_.emplace(hash, CTwin{raw, rawLength, output, clean, wholeStream});
    twinBytes_ += charge;
}

} // namespace PDFParser
