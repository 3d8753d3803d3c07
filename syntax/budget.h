// What one recovery may decode, and the decoded streams it shares.
//
// A source stream is decoded once while its data is in use: the document hands the decoded
// data to every later user of the same stream (another reference in a page's /Contents, a
// ToUnicode map shared by many fonts) as long as a user holds it or it is among the streams
// decoded last (CDecodedStreamCache::kRecentBytes of them). Then its bytes are freed, and a
// stream asked for again is decoded again, which the budget counts again.
//
// The budget counts, for the whole recovery, the bytes of decoded data made or handed out:
//  - each decoding of a stream into a buffer of its own (later uses share it while it is kept);
//  - each use of a stream's data after its first: a page gathering it again, an output object
//    copying it (the first use of a decoded stream is covered by its decoding);
//  - each copy made while gathering several streams into one (a page of five /Contents pieces
//    holds five times the piece, and counts it).
// Nothing is given back when data is freed: the total bounds both the memory held at any time
// and the work done on decoded data (scanning, compressing), whatever the order of the work.
// What would take the total past the limit is dropped with a log line, and the recovery goes
// on without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "syntax/contentclean.h"
#include "syntax/syntax.h"

namespace PDFParser {

class CDecodeAhead;
struct CAheadDecoding;

class CDecodeBudget {
public:
    // The limit for a source of unknown size (settings::DecodeBudget(0)).
    CDecodeBudget();
    explicit CDecodeBudget(uint64_t limit) : limit_(limit) {}

    void SetLimit(uint64_t limit) { limit_ = limit; }
    uint64_t Limit() const { return limit_; }
    uint64_t Used() const { return used_; }
    uint64_t Remaining() const { return used_ < limit_ ? limit_ - used_ : 0; }
    // Counts the bytes when they fit in what remains and gives true; otherwise counts nothing,
    // logs that `what` is dropped and gives false.
    bool Take(uint64_t bytes, const char* what);
    // Logs that `what`, which needed more than what remains, is dropped (a decoder stopped at
    // the remainder).
    void Refuse(const char* what);
    // How many times something was dropped.
    size_t Refusals() const { return refusals_; }

private:
    void LogRefusal(const char* what, uint64_t bytes);

    uint64_t limit_;
    uint64_t used_ = 0;
    size_t refusals_ = 0;
};

// The decoded data of one stream, shared by every CStream over it.
struct CDecodedStream {
    // Where the raw data lay, relative to the stream's dictionary (a stream parsed otherwise
    // does not share this data).
    Pos rawStart = 0;
    size_t rawLength = 0;
    // The parse it came from: its limit, where the search for endstream ended and the
    // element's length.
    size_t parseLimit = 0;
    Pos elementEnd = -1;
    size_t elementLength = 0;
    // The decoded data: `bytes`, or a view into the image for data without filters; null when
    // no filter could be created, or when the data was dropped over the budget.
    const char* data = nullptr;
    size_t length = 0;
    std::vector<char> bytes;
    // When the only filter is FlateDecode and the raw data starts with one complete zlib
    // stream that inflated to exactly `data`: that zlib stream's length (bytes after it, such
    // as the padding of a decrypted stream, are not part of it). The output may then write
    // those bytes as they are without inflating them again. 0 otherwise.
    size_t storedZlibLength = 0;
    bool clean = true;
    bool overBudget = false;
    // Set by the first user of the data, which its decoding already counted.
    bool used = false;
    // Set when the decoded bytes were freed after their last use (`length` stays): the stream
    // is decoded again when it is asked for again.
    bool released = false;
    // The check of `data` as page content made ahead by a worker (a copy in this thread's
    // heap), taken by the first content check of exactly these bytes; dropped with the bytes,
    // and when the data is gathered with other streams' (it no longer applies then).
    std::unique_ptr<CContentCheck> contentCheck;

    // Frees decoded bytes of its own (a view into the image stays).
    void ReleaseBytes() noexcept;
};

// The decoded streams of one image, by the image offset of their dictionaries. What it hands
// out are users of a stream: the decoded bytes are freed when the last user goes and the
// stream is no longer among the last ones decoded.
//
// The cache and its users belong to the reading thread: the last user's going writes the
// stream's record (ReleaseBytes), which Peek and the sweep read without a lock. No worker
// holds a user: decoding ahead works on the image alone and hands over decodings whose bytes
// the reading thread copies (CAheadDecoding), and the output streams that are packed or written on
// worker threads hold copies of the decoded data or views into the image, never a CStream.
class CDecodedStreamCache {
public:
    // The decoded bytes of the streams decoded last that stay after their users went.
    static constexpr size_t kRecentBytes = size_t(4) << 20;

    CDecodedStreamCache();
    ~CDecodedStreamCache();
    CDecodedStreamCache(const CDecodedStreamCache&) = delete;
    CDecodedStreamCache& operator=(const CDecodedStreamCache&) = delete;

    // Decoding ahead of the reader (syntax/decodeahead.h), once the image no longer changes;
    // replaces and stops any earlier one. Stopped by StopAhead, Clear and the destructor.
    void StartAhead(std::unique_ptr<CDecodeAhead> ahead);
    void StopAhead();
    CDecodeAhead* Ahead() const { return ahead_.get(); }
    // For a stream about to be decoded: the decoding done ahead for the stream at the offset
    // when its raw data is the one given, else null.
    std::unique_ptr<CAheadDecoding> TakeAhead(uint64_t offset, Pos rawStart, size_t rawLength);
    // Gives a decoding taken ahead back to the worker that made it, once used.
    void GiveBackAhead(std::unique_ptr<CAheadDecoding> decoding);

    // A user of the data decoded for the stream at the offset with the same raw data; null when
    // there is none or its bytes were freed (the stream is decoded again). A found entry counts
    // as shared.
    std::shared_ptr<CDecodedStream> Find(uint64_t offset, Pos rawStart, size_t rawLength);
    // The stream kept for the offset, or null; not counted. Its bytes may have been freed
    // (`released`). What is known of a released stream is handed out in a record of the
    // cache's own, valid until the next call.
    const CDecodedStream* Peek(uint64_t offset) const;
    // Keeps a newly decoded stream (counted as decoded) and gives its first user.
    std::shared_ptr<CDecodedStream> Keep(uint64_t offset, std::shared_ptr<CDecodedStream> stream);
    // Forgets every stream (the image changed under them); users keep what they hold.
    void Clear();

    // Twins: streams of the same raw bytes as one decoded before, such as a font program that
    // each of several merged documents embeds again. While a CTwinScope is open, what a lone
    // FlateDecode filter made of a stream's raw bytes without reaching its limit is
    // remembered (until kTwinBytes of output are held; later ones are not), and a stream
    // over the same bytes is handed it as a decoding done ahead: FlateDecode makes the same
    // bytes of the same input under any limit they stay below. Everything else (the budget,
    // this cache, the log) goes as for a stream decoded anew.
    static constexpr size_t kTwinBytes = size_t(4) << 20;
    static constexpr size_t kTwinOverhead = 64;
    static constexpr size_t kTwinsPerHash = 4;
    class CTwinScope {
    public:
        explicit CTwinScope(CDecodedStreamCache* cache);
        ~CTwinScope();
        CTwinScope(const CTwinScope&) = delete;
        CTwinScope& operator=(const CTwinScope&) = delete;

    private:
        CDecodedStreamCache* cache_;
        bool was_ = false;
    };
    // Within a scope, the output remembered for the raw bytes (of a stream whose dictionary
    // is `rawStart` bytes before them, to be decoded with the output limit) when it is shorter
    // than `limit`, the limit in force; else null. For a stream whose only filter is
    // FlateDecode, which then takes it (see CStream::DecodeInto).
    std::unique_ptr<CAheadDecoding> TakeTwin(const char* raw, Pos rawStart, size_t rawLength,
                                             size_t outputLimit, size_t limit);
    // Within a scope, remembers what a lone FlateDecode filter made of the raw bytes: `output`,
    // whether it ended cleanly and the length of the whole zlib stream (0: not known). The
    // raw bytes must lie in the image, which stays unchanged until Clear.
    void RememberTwin(const char* raw, size_t rawLength, const std::vector<char>& output,
                      bool clean, size_t wholeStream);
    // Streams handed a twin's output.
    size_t Twins() const { return twinsTaken_; }

    // Streams decoded, uses that shared an earlier decoding, and decoded bytes held for the
    // streams decoded last (for tests and the log).
    size_t Decoded() const { return decoded_; }
    size_t Shared() const { return shared_; }
    size_t RecentBytes() const { return recentBytes_; }

    // Streams whose bytes were freed after their last use, kept in brief (for tests).
    size_t ReleasedKept() const { return released_.size(); }

private:
    struct CEntry {
        std::shared_ptr<CDecodedStream> stream;
        std::weak_ptr<CDecodedStream> users;
        bool ownBytes = false; // the decoding had bytes of its own (they go with the users)
    };
    // What Peek tells of a stream whose bytes were freed, in a few bytes (a document may
    // decode millions of streams); the positions and lengths are those of the image.
    struct CReleased { // 32 bytes
        uint32_t offset;
        uint32_t length;
        uint32_t rawStart;
        uint32_t rawLength;
        uint32_t parseLimit;
        uint32_t elementLength;
        int32_t elementEnd; // -1 when the parse did not find it
        bool used;
    };
    // Moves the streams whose bytes went with their last user from streams_ to released_.
    void Sweep();
    const CReleased* FindReleased(uint64_t offset) const;

    // A user: the stream, whose bytes go when the last user does.
    static std::shared_ptr<CDecodedStream> NewUser(const std::shared_ptr<CDecodedStream>& stream);

    std::unordered_map<uint64_t, CEntry> streams_;
    // Released streams, by offset; an entry of streams_ for the same offset is newer.
    std::vector<CReleased> released_;
    size_t sweepAt_ = kFirstSweep; // the size of streams_ that starts the next sweep
    static constexpr size_t kFirstSweep = 1024;
    mutable CDecodedStream peeked_; // what Peek gives for a released stream
    // Users held for the streams decoded last, oldest first, with their sizes.
    std::deque<std::pair<std::shared_ptr<CDecodedStream>, size_t>> recent_;
    size_t recentBytes_ = 0;
    size_t decoded_ = 0;
    size_t shared_ = 0;
    std::unique_ptr<CDecodeAhead> ahead_;

    struct CTwin {
        const char* raw;
        size_t rawLength;
        std::vector<char> output;
        bool clean;
        size_t wholeStream;
    };
    // The twins by a hash of their raw bytes.
    std::unordered_multimap<size_t, CTwin> twins_;
    size_t twinBytes_ = 0;
    size_t twinsTaken_ = 0;
    bool twinScope_ = false;
};

} // namespace PDFParser
