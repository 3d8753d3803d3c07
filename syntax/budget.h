// What one recovery may decode, and the decoded streams it shares.
//
// A source stream is decoded once per recovery: its decoded data is kept by the document and
// handed to every later user of the same stream (another reference in a page's /Contents, a
// ToUnicode map shared by many fonts).
//
// The budget counts, for the whole recovery, the bytes of decoded data made or handed out:
//  - each decoding of a stream into a buffer of its own (once per stream: later uses share it);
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
#include <memory>
#include <unordered_map>
#include <vector>

#include "syntax/syntax.h"

namespace PDFParser {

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
    bool clean = true;
    bool overBudget = false;
    // Set by the first user of the data, which its decoding already counted.
    bool used = false;
};

// The decoded streams of one image, by the image offset of their dictionaries.
class CDecodedStreamCache {
public:
    // The data decoded for the stream at the offset with the same raw data, or null; a found
    // entry counts as shared.
    std::shared_ptr<CDecodedStream> Find(uint64_t offset, Pos rawStart, size_t rawLength);
    // The stream kept for the offset, or null; not counted.
    const CDecodedStream* Peek(uint64_t offset) const;
    // Keeps a newly decoded stream (counted as decoded).
    void Keep(uint64_t offset, std::shared_ptr<CDecodedStream> stream);
    // Forgets every stream (the image changed under them).
    void Clear() { streams_.clear(); }

    // Streams decoded, and uses that shared an earlier decoding (for tests and the log).
    size_t Decoded() const { return decoded_; }
    size_t Shared() const { return shared_; }

private:
    std::unordered_map<uint64_t, std::shared_ptr<CDecodedStream>> streams_;
    size_t decoded_ = 0;
    size_t shared_ = 0;
};

} // namespace PDFParser
