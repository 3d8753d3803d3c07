#include "syntax/filters.h"

#include <zlib.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define DOCMEND_ADLER_SSE2 1
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "syntax/syntax.h"

namespace PDFFilter {

namespace {

void LogLimitHit(const char* filter, size_t limit) {
    LogErrorF("%s: decoded data cut at the output limit of %llu bytes", filter,
              static_cast<unsigned long long>(limit));
}

bool IsPdfWhite(unsigned char c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

} // namespace

size_t OutputLimitFor(size_t imageSize) {
    if (imageSize > std::numeric_limits<size_t>::max() / kOutputLimitFactor)
        return std::numeric_limits<size_t>::max();
    return std::max(kMinOutputLimit, imageSize * kOutputLimitFactor);
}

Base::~Base() = default;

bool Base::Encode(const char*, size_t, std::vector<char>* out) {
    if (out) out->clear();
    return false;
}

// ---------------------------------------------------------------------------------------------

bool ASCIIHex::Decode(const char* input, size_t length, std::vector<char>* out) {
    out->clear();
    if (!input) return false;
    out->reserve(std::min(length / 2 + 1, limit_));
    bool clean = true;
    int high = -1; // the first digit of the pair being read, -1 between pairs
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(input[i]);
        if (c == 9 || c == 10 || c == 12 || c == 13 || c == 32) continue;
        if (c == 0) break;
        if (c == '>') {
            if (high >= 0) out->push_back(static_cast<char>(high << 4));
            high = -1;
            break;
        }
        int value = PDFParser::HexDigitValue(c);
        if (value < 0) {
            clean = false;
            value = 0;
        }
        if (high < 0) {
            high = value;
            continue;
        }
        if (out->size() >= limit_) {
            LogLimitHit("ASCIIHexDecode", limit_);
            return false;
        }
        out->push_back(static_cast<char>((high << 4) | value));
        high = -1;
    }
    if (high >= 0 && out->size() < limit_) out->push_back(static_cast<char>(high << 4));
    return clean;
}

// ---------------------------------------------------------------------------------------------

bool ASCII85::Encode(const char*, size_t, std::vector<char>*) {
    return false;
}

bool ASCII85::Decode(const char* input, size_t length, std::vector<char>* out) {
    out->clear();
    if (!input) return false;
    out->reserve(std::min(length / 5 * 4 + 4, limit_));
    size_t i = 0;
    while (i < length && IsPdfWhite(static_cast<unsigned char>(input[i])))
        ++i;
    if (length - i >= 2 && input[i] == '<' && input[i + 1] == '~') i += 2;

    uint64_t value = 0;
    int count = 0; // characters of the group being read
    auto emit = [&](int bytes) {
        if (out->size() + static_cast<size_t>(bytes) > limit_) {
            LogLimitHit("ASCII85Decode", limit_);
            return false;
        }
        for (int k = 0; k < bytes; ++k)
            out->push_back(static_cast<char>((value >> (24 - 8 * k)) & 0xff));
        return true;
    };
    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(input[i]);
        if (IsPdfWhite(c)) continue;
        if (c >= '!' && c <= 'u') {
            value = value * 85 + (c - '!');
            if (++count == 5) {
                if (value > 0xffffffffull) return false;
                if (!emit(4)) return false;
                value = 0;
                count = 0;
            }
            continue;
        }
        if (c == 'z' && count == 0) {
            if (!emit(4)) return false;
            continue;
        }
        if (c != '~') return false; // damaged: the group being read is dropped
        break;
    }
    if (count == 1) return false;
    if (count > 1) {
        for (int k = count; k < 5; ++k)
            value = value * 85 + 84;
        if (value > 0xffffffffull) return false;
        if (!emit(count - 1)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFree = 258;
constexpr int kMaxCodes = 4096;

struct CLzwEntry {
    uint16_t prefix;
    uint16_t length;
    unsigned char last;
    unsigned char first;
};

} // namespace

bool LZW::Decode(const char* input, size_t length, std::vector<char>* out) {
    out->clear();
    if (!input) return false;
    out->reserve(std::min(length * 2 + 64, limit_));
    std::vector<CLzwEntry> table(kMaxCodes);
    for (int c = 0; c < 256; ++c)
        table[c] = {0, 1, static_cast<unsigned char>(c), static_cast<unsigned char>(c)};
    unsigned char text[kMaxCodes + 1];

    int width = 9;
    int next = kFirstFree;
    int previous = -1; // -1 at the start and after a clear code: no string to extend
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    size_t pos = 0;
    for (;;) {
        while (bitCount < width && pos < length) {
            bitBuffer = (bitBuffer << 8) | static_cast<unsigned char>(input[pos++]);
            bitCount += 8;
        }
        if (bitCount < width) return false; // the data ended without an end-of-data code
        const int code = static_cast<int>((bitBuffer >> (bitCount - width)) & ((1u << width) - 1));
        bitCount -= width;

        if (code == kClearCode) {
            width = 9;
            next = kFirstFree;
            previous = -1;
            continue;
        }
        if (code == kEndCode) return true;

        size_t textLength;
        if (code < next) {
            const CLzwEntry& entry = table[code];
            textLength = entry.length;
            int walk = code;
            for (size_t k = textLength; k-- > 0;) {
                text[k] = table[walk].last;
                walk = table[walk].prefix;
            }
        } else if (code == next && previous >= 0) {
            // The code being defined by this very step: the previous string plus its own
            // first byte.
            const CLzwEntry& entry = table[previous];
            textLength = entry.length + size_t(1);
            int walk = previous;
            for (size_t k = entry.length; k-- > 0;) {
                text[k] = table[walk].last;
                walk = table[walk].prefix;
            }
            text[textLength - 1] = entry.first;
        } else {
            return false; // a code beyond the table, or one that needs an undefined previous
        }
        if (textLength > 4094) RaiseStatus("LZW string too long", -11);

        if (out->size() + textLength > limit_) {
            LogLimitHit("LZWDecode", limit_);
            return false;
        }
        out->insert(out->end(), reinterpret_cast<const char*>(text),
                    reinterpret_cast<const char*>(text) + textLength);

        if (previous >= 0 && next < kMaxCodes) {
            const CLzwEntry& base = table[previous];
            table[next] = {static_cast<uint16_t>(previous), static_cast<uint16_t>(base.length + 1),
                           text[0], base.first};
            ++next;
        }
        previous = code;
        if (next + 1 == (1 << width) && width < 12) ++width;
    }
}

// ---------------------------------------------------------------------------------------------

bool Transparent::Decode(const char* input, size_t length, std::vector<char>* out) {
    out->clear();
    if (!input) return false;
    if (length > limit_) {
        LogLimitHit("Transparent", limit_);
        out->assign(input, input + limit_);
        return false;
    }
    out->assign(input, input + length);
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kAdlerBase = 65521;
// The most bytes whose sums stay within 32 bits before they are reduced (as zlib's NMAX).
constexpr size_t kAdlerRun = 5552;

} // namespace

uint32_t Adler32(uint32_t adler, const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint64_t a = adler & 0xffff;
    uint64_t b = adler >> 16;
    if (!p) return adler;
#ifdef DOCMEND_ADLER_SSE2
    // Sixteen bytes at a time. Over a run of n bytes from (a, b), a grows by the sum of the
    // bytes and b by n * a plus the sum of each byte times (n - its place): for 16-byte pieces
    // that is 16 times the sum of the pieces before each piece, plus each byte weighted by 16
    // down to 1 within its piece. The lanes cannot overflow within a run of kAdlerRun bytes.
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (length >= 16) {
        const size_t n = std::min(length, kAdlerRun) & ~size_t(15);
        __m128i sums = zero;     // byte sums, in two 64-bit lanes
        __m128i before = zero;   // the sums before each piece, added up
        __m128i weighted = zero; // the weighted bytes, in four 32-bit lanes
        for (size_t i = 0; i < n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            before = _mm_add_epi32(before, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
        }
        alignas(16) uint32_t s[4];
        alignas(16) uint32_t f[4];
        alignas(16) uint32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(f), before);
        _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
        b += a * n + 16 * (uint64_t(f[0]) + f[2]) + uint64_t(w[0]) + w[1] + w[2] + w[3];
        a += uint64_t(s[0]) + s[2];
        a %= kAdlerBase;
        b %= kAdlerBase;
        p += n;
        length -= n;
    }
#endif
    while (length > 0) {
        const size_t n = std::min(length, kAdlerRun);
        for (size_t i = 0; i < n; ++i) {
            a += p[i];
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
        p += n;
        length -= n;
    }
    return static_cast<uint32_t>((b << 16) | a);
}

bool ZlibTrailerIs(const void* end, size_t available, uint32_t adler) {
    const unsigned char* e = static_cast<const unsigned char*>(end);
    if (!e || available < 4) return false;
    const uint32_t trailer = (uint32_t(e[-4]) << 24) | (uint32_t(e[-3]) << 16) |
                             (uint32_t(e[-2]) << 8) | uint32_t(e[-1]);
    return trailer == adler;
}

// ---------------------------------------------------------------------------------------------

namespace {

enum class InflateEnd { kStreamEnd, kDamaged, kLimit };

// zlib's check of the data it inflates (Adler32 over every byte it makes) is done here
// instead, faster: the check is turned off in the stream and made over the output at the end.
// Only for a zlib stream (windowBits > 0).
void TakeOverCheck(z_stream& zs) {
    inflateValidate(&zs, 0);
}

// The output of an inflate is made in a fixed piece of work space and appended from there.
constexpr size_t kInflatePiece = size_t(64) << 10;

// A zlib inflate state with its window (about 40 KB) and an output piece, kept from one stream
// to the next: every page's contents and most resources are inflated, and making and freeing
// these for each stream is a large share of the allocator's work.
struct CInflater {
    CInflater() { std::memset(&zs, 0, sizeof zs); }
    ~CInflater() {
        if (ready) inflateEnd(&zs);
    }
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;
    z_stream zs;
    bool ready = false;
    std::unique_ptr<char[]> piece;
};

// The inflaters not in use, shared by the threads that inflate (a few at a time).
class CInflaterPool {
public:
    std::unique_ptr<CInflater> Take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<CInflater> inflater = std::move(idle_.back());
                idle_.pop_back();
                return inflater;
            }
        }
        return std::make_unique<CInflater>();
    }
    void Give(std::unique_ptr<CInflater> inflater) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < kKept) idle_.push_back(std::move(inflater));
    }

private:
    static constexpr size_t kKept = 8;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CInflater>> idle_;
};

CInflaterPool& Inflaters() {
    static CInflaterPool pool;
    return pool;
}

// An inflater from the pool for one stream, reset for windowBits (as for inflateInit2); back
// to the pool when it goes. Stream() is null when zlib could not make or reset the state.
class CInflateLease {
public:
    explicit CInflateLease(int windowBits) : inflater_(Inflaters().Take()) {
        z_stream& zs = inflater_->zs;
        if (inflater_->ready && inflateReset2(&zs, windowBits) != Z_OK) {
            inflateEnd(&zs);
            inflater_->ready = false;
        }
        if (!inflater_->ready) {
            std::memset(&zs, 0, sizeof zs);
            inflater_->ready = inflateInit2(&zs, windowBits) == Z_OK;
        }
    }
    ~CInflateLease() {
        if (inflater_->ready) Inflaters().Give(std::move(inflater_));
    }
    CInflateLease(const CInflateLease&) = delete;
    CInflateLease& operator=(const CInflateLease&) = delete;

    z_stream* Stream() { return inflater_->ready ? &inflater_->zs : nullptr; }
    char* Piece() {
        if (!inflater_->piece) inflater_->piece.reset(new char[kInflatePiece]);
        return inflater_->piece.get();
    }

private:
    std::unique_ptr<CInflater> inflater_;
};

// Inflates the pieces in order as one input. windowBits as for inflateInit2.
// *consumed (when given): the bytes of `data` that the inflate took.
InflateEnd RunInflate(const unsigned char* prefix, size_t prefixLength, const unsigned char* data,
                      size_t length, int windowBits, size_t limit, std::vector<char>* out,
                      size_t* consumed = nullptr) {
    out->clear();
    CInflateLease lease(windowBits);
    if (!lease.Stream()) return InflateEnd::kDamaged;
    z_stream& zs = *lease.Stream();
    const bool check = windowBits > 0;
    if (check) TakeOverCheck(zs);
    uint32_t adler = 1;

    // The output is made in pieces (the first is the lease's, kept from stream to stream) and
    // copied once into a result of its exact size: no estimate of the size is reserved and
    // given back, nor grown by copies, and a large result takes its pages only once.
    constexpr size_t kPiece = kInflatePiece;
    std::vector<std::unique_ptr<char[]>> more; // the pieces after the first, in order
    char* block = lease.Piece();
    size_t fill = 0; // bytes made into `block`; the pieces before it are full
    size_t produced = 0;
    const unsigned char* pieces[2] = {prefix, data};
    size_t pieceLengths[2] = {prefixLength, length};
    InflateEnd result = InflateEnd::kDamaged;
    for (int part = 0; part < 2; ++part) {
        const unsigned char* p = pieces[part];
        size_t remaining = pieceLengths[part];
        bool last = part == 1;
        while (remaining > 0 || last) {
            const uInt chunk =
                static_cast<uInt>(std::min<size_t>(remaining, std::numeric_limits<uInt>::max()));
            zs.next_in = const_cast<Bytef*>(p);
            zs.avail_in = chunk;
            if (produced >= limit) {
                result = InflateEnd::kLimit;
                goto done;
            }
            if (fill == kPiece) {
                more.emplace_back(new char[kPiece]);
                block = more.back().get();
                fill = 0;
            }
            const size_t room = std::min(kPiece - fill, limit - produced);
            zs.next_out = reinterpret_cast<Bytef*>(block + fill);
            zs.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const size_t used = chunk - zs.avail_in;
            const size_t made = room - zs.avail_out;
            if (check) adler = Adler32(adler, block + fill, made);
            fill += made;
            produced += made;
            p += used;
            remaining -= used;
            pieceLengths[part] = remaining;
            if (rc == Z_STREAM_END) {
                // The trailer lies in the data: the prefix is at most the header's first byte.
                if (check && (part != 1 || !ZlibTrailerIs(p, static_cast<size_t>(p - data), adler)))
                    goto done; // the data check fails: damaged
                result = InflateEnd::kStreamEnd;
                goto done;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) goto done; // damaged data
            if (rc == Z_BUF_ERROR || (zs.avail_out > 0 && remaining == 0)) {
                // No progress possible with this piece: on to the next, or the data ended.
                if (last) goto done;
                break;
            }
        }
    }
done:
    if (consumed) *consumed = length - pieceLengths[1];
    out->reserve(produced);
    {
        const char* first = lease.Piece();
        const size_t firstBytes = more.empty() ? fill : kPiece;
        out->insert(out->end(), first, first + firstBytes);
        for (size_t i = 0; i < more.size(); ++i) {
            const size_t bytes = i + 1 < more.size() ? kPiece : fill;
            out->insert(out->end(), more[i].get(), more[i].get() + bytes);
        }
    }
    return result;
}

bool HasZlibHeader(const unsigned char* data, size_t length) {
    return length >= 2 && (data[0] & 0x0f) == 8 && (data[0] >> 4) <= 7 &&
           ((data[0] << 8) | data[1]) % 31 == 0;
}

} // namespace

bool Flate::Decode(const char* input, size_t length, std::vector<char>* out) {
    out->clear();
    wholeStream_ = 0;
    if (!input || length == 0) return false;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(input);
    // End-of-line bytes (or other white space) in front of a zlib header are left over from a
    // stream keyword's line end; no zlib stream begins with one.
    size_t lead = 0;
    while (lead < length && lead < 16 && IsPdfWhite(data[lead]))
        ++lead;
    if (lead > 0 && lead < length && HasZlibHeader(data + lead, length - lead)) {
        data += lead;
        length -= lead;
    }
    static const unsigned char kHeaderByte = 'x';
    const bool restore = !HasZlibHeader(data, length) && data[0] != 'H' && data[0] != 'x';
    size_t consumed = 0;
    InflateEnd end = RunInflate(restore ? &kHeaderByte : nullptr, restore ? 1 : 0, data, length,
                                MAX_WBITS, limit_, out, &consumed);
    // The stored bytes as they are give the output (InflatesTo takes no more than half the
    // range of a zlib length).
    if (end == InflateEnd::kStreamEnd && lead == 0 && !restore && consumed > 0 &&
        length <= UINT_MAX / 2)
        wholeStream_ = consumed;
    if (end == InflateEnd::kDamaged && out->empty() && !HasZlibHeader(data, length)) {
        // No zlib header at all: perhaps raw deflate data.
        std::vector<char> raw;
        const InflateEnd rawEnd = RunInflate(nullptr, 0, data, length, -MAX_WBITS, limit_, &raw);
        if (rawEnd != InflateEnd::kDamaged || !raw.empty()) {
            out->swap(raw);
            end = rawEnd;
        }
    }
    if (end == InflateEnd::kLimit) LogLimitHit("FlateDecode", limit_);
    return end == InflateEnd::kStreamEnd;
}

bool Flate::Encode(const char* input, size_t length, std::vector<char>* out) {
    out->clear();
    if (!input && length > 0) return false;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit(&zs, 9) != Z_OK) return false;
    out->resize(deflateBound(&zs, static_cast<uLong>(length)) + 16);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(input);
    size_t remaining = length;
    size_t produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const uInt chunk =
            static_cast<uInt>(std::min<size_t>(remaining, std::numeric_limits<uInt>::max()));
        zs.next_in = const_cast<Bytef*>(p);
        zs.avail_in = chunk;
        if (produced == out->size()) out->resize(out->size() * 2);
        const size_t room =
            std::min<size_t>(out->size() - produced, std::numeric_limits<uInt>::max());
        zs.next_out = reinterpret_cast<Bytef*>(out->data() + produced);
        zs.avail_out = static_cast<uInt>(room);
        rc = deflate(&zs, remaining == chunk ? Z_FINISH : Z_NO_FLUSH);
        const size_t used = chunk - zs.avail_in;
        p += used;
        remaining -= used;
        produced += room - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            out->clear();
            return false;
        }
    }
    deflateEnd(&zs);
    out->resize(produced);
    return true;
}

bool InflatesTo(const void* packed, size_t packedLength, const void* data, size_t length,
                size_t* used) {
    if (!packed || packedLength == 0 || packedLength > UINT_MAX / 2 || (length > 0 && !data))
        return false;
    CInflateLease lease(MAX_WBITS);
    if (!lease.Stream()) return false;
    z_stream& z = *lease.Stream();
    TakeOverCheck(z);
    z.next_in = const_cast<unsigned char*>(static_cast<const unsigned char*>(packed));
    z.avail_in = static_cast<uInt>(packedLength);
    const unsigned char* expected = static_cast<const unsigned char*>(data);
    size_t left = length;
    unsigned char chunk[16384];
    bool same = true;
    int rc = Z_OK;
    while (same && rc != Z_STREAM_END) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            same = false; // damaged data, a preset dictionary, or input that ends too early
            break;
        }
        const size_t produced = sizeof chunk - z.avail_out;
        if (produced > left || (produced > 0 && std::memcmp(chunk, expected, produced) != 0)) {
            same = false;
            break;
        }
        if (produced > 0) expected += produced;
        left -= produced;
        if (rc == Z_OK && produced == 0 && z.avail_in == 0) same = false; // no progress
    }
    if (same) same = left == 0;
    // The output is the data: the trailer has to be the data's checksum.
    const unsigned char* start = static_cast<const unsigned char*>(packed);
    if (same)
        same = ZlibTrailerIs(z.next_in, static_cast<size_t>(z.next_in - start),
                             Adler32(1, data, length));
    if (same && used) *used = packedLength - z.avail_in;
    return same;
}

} // namespace PDFFilter
