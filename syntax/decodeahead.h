// Decoding ahead: worker threads inflate the FlateDecode streams the reading thread said it
// will ask for (the page contents of the page tree's nodes as it walks them), in the order it
// will ask, so that it finds them decoded when it comes to them.
//
// The workers only read the image (it must not change while they run: they start once it has
// been decrypted), log nothing and touch neither the decode budget nor the decoded-stream
// cache. What they make is a candidate: the reading thread takes it in place of running the
// decoder only when its own parse of the stream found the same raw data with FlateDecode as its
// only filter, and when its own decoder would have given the same bytes under the limit in
// force then. Everything else (the budget, the cache, the log) happens on the reading thread
// as if it had decoded the stream itself, so the recovery does not depend on the workers.
//
// What is held ahead is bounded (kAheadBytes of decoded data, kAheadStreams streams, none
// larger than kStreamBytes); what the reading thread passes by without asking for it is freed.
// Only plain streams are decoded (see DecodeAt).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "syntax/syntax.h"

namespace PDFParser {

// Whether the data is one zlib stream from its first byte that inflates to its end within the
// data (the check that stored data whose first filter is FlateDecode decodes).
bool InflatesToEnd(const char* data, size_t length);

// The decoding of one stream done ahead.
struct CAheadDecoding {
    // The raw data the worker found, relative to the stream's dictionary.
    Pos rawStart = 0;
    size_t rawLength = 0;
    // With `hasBytes`: what FlateDecode made of it with the output limit `outputLimit`, never
    // reached; whether it ended cleanly, and the length of the zlib stream when the whole
    // output is that stream's (see PDFFilter::Flate::WholeStreamLength). Without: the data was
    // only checked (an image, or FlateDecode followed by other filters).
    bool hasBytes = false;
    std::vector<char> bytes;
    bool clean = false;
    size_t wholeStream = 0;
    size_t outputLimit = 0;
    // InflatesToEnd of the raw data: 1 or 0, -1 when not known.
    int inflatesToEnd = -1;
    // A plain stream (see CDecodeAhead::DecodeAt).
    bool plain = false;
};

class CDecodeAhead {
public:
    static constexpr size_t kAheadBytes = size_t(4) << 20;
    static constexpr size_t kAheadStreams = 32;
    static constexpr size_t kStreamBytes = size_t(8) << 20;

    // Over the image of `size` bytes (it must outlive this object and stay unchanged).
    // `outputLimit` is the decoders' own limit for this image. Starts `workers` threads (fewer
    // when the system has no more); they wait for hints.
    CDecodeAhead(const char* image, size_t size, size_t outputLimit, unsigned workers);
    // Stops the workers (each finishes the stream in hand) and frees what they held.
    ~CDecodeAhead();
    CDecodeAhead(const CDecodeAhead&) = delete;
    CDecodeAhead& operator=(const CDecodeAhead&) = delete;

    // The workers for a thread setting (settings::Threads(): 0 is one per core): none for one
    // thread, else one less than the threads, at most kMaxWorkers.
    static constexpr unsigned kMaxWorkers = 3;
    static unsigned WorkersFor(unsigned threads);

    // The worker threads running.
    size_t Workers() const { return threads_.size(); }

    // Called by the reading thread for a stream it will ask for later (its dictionary at the
    // image offset), in the order it will ask: the workers decode the hinted streams in that
    // order, a bounded window ahead of the last one asked for. A stream hinted again keeps its
    // first place.
    void Hint(uint64_t offset);

    // Called by the reading thread when it is about to decode the stream whose dictionary lies
    // at the image offset: the decoding done ahead for it, if one was (waited for while a
    // worker is on it), else null. What was hinted well before it and is still held is freed.
    std::unique_ptr<CAheadDecoding> Take(uint64_t offset);

    // For tests: Take also waits for a hinted stream no worker has started on, so that every
    // hinted stream the workers can decode is decoded ahead.
    void WaitForEveryHint() { patient_ = true; }

    // Counts for tests and measurements: decodings handed out, and the ones freed unasked.
    size_t Taken() const;
    size_t Dropped() const;

    // The worker's work on one stream, in the open for tests: the raw data of the stream whose
    // dictionary starts at text[0], parsed within `length` bytes, when its first filter is
    // FlateDecode: decoded with the output limit when that is its only filter and it is no
    // image, else checked. Null for anything else: no stream, another first filter, data
    // without endstream, output that reaches kStreamBytes, and data whose decoding would log.
    //
    // With `others` false, only plain streams are decoded (no keys but /Length, /Filter and
    // /DecodeParms: page contents, character maps); for another stream *skipped is set.
    static std::unique_ptr<CAheadDecoding> DecodeAt(const char* text, size_t length,
                                                    size_t outputLimit, bool others = true,
                                                    bool* skipped = nullptr);

private:
    // kPassed: the reading thread went past it without asking; kDone: the reading thread asked
    // for it; kNothing: nothing to decode ahead.
    enum EState : unsigned char { kWaiting, kWorking, kHeld, kPassed, kDone, kNothing };

    void Work();
    // Whether a worker may take one more stream. Locked.
    bool Room() const {
        return held_.size() + working_ < kAheadStreams && heldBytes_ < kAheadBytes;
    }
    // Frees what is held at [from, to) and marks it passed. Locked.
    void PassOver(size_t from, size_t to);

    const char* image_;
    size_t size_;
    size_t outputLimit_;

    mutable std::mutex mutex_;
    // Workers wait on `work_` for room or work, the reading thread on `done_` for a stream a
    // worker is on; each is only signalled while someone waits on it.
    std::condition_variable work_;
    std::condition_variable done_;
    unsigned idle_ = 0;
    bool readerWaits_ = false;
    bool patient_ = false;
    // The hinted streams' dictionary offsets in hint order, their states, and their places.
    std::vector<uint64_t> starts_;
    std::vector<EState> states_;
    std::unordered_map<uint64_t, size_t> places_;
    std::unordered_map<size_t, std::unique_ptr<CAheadDecoding>> held_;
    size_t heldBytes_ = 0;
    size_t working_ = 0;
    // The next hint a worker takes, the one after the reading thread's last request, and the
    // one below which everything was passed over (kBehindKept behind the requests: a page
    // asks for its streams in no set order).
    static constexpr size_t kBehindKept = 16;
    size_t next_ = 0;
    size_t reader_ = 0;
    size_t passed_ = 0;
    size_t taken_ = 0;
    size_t dropped_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace PDFParser
