// Decoding ahead: worker threads inflate the FlateDecode streams the reading thread said it
// will ask for (the page contents of the page tree's nodes as it walks them), in the order it
// will ask, so that it finds them decoded when it comes to them; and they check the stored data
// of the images and forms the pages name (whether it inflates to its end), so that the writing
// of a page finds the answer ready.
//
// The workers only read the image (it must not change while they run: they start once it has
// been decrypted), log nothing and touch neither the decode budget nor the decoded-stream
// cache. What they make is a candidate: the reading thread takes it in place of running the
// decoder only when its own parse of the stream found the same raw data with FlateDecode as its
// only filter, and when its own decoder would have given the same bytes under the limit in
// force then. Everything else (the budget, the cache, the log) happens on the reading thread
// as if it had decoded the stream itself, so the recovery does not depend on the workers.
//
// A page content's decoded bytes are also checked as page content there (CheckContentData:
// the operators, the names they select, the cleaning of damaged content). The check is a
// function of those bytes alone and logs nothing: the reading thread takes a copy of it with the
// bytes and applies it as its own check of them (CContentStream::CheckContent), so that what the
// check logs comes out on the reading thread, in its place.
//
// The reading thread copies the bytes it takes and gives the decoding back: each worker frees
// what it made, so that no thread frees into another one's heap (and the heaps of the workers
// stay small). The reading thread waits for a worker only about as long as the decoding would
// take it (a worker may be off its processor): a stream a worker has not started on, or has not
// finished by then, it decodes itself, and the worker's result is dropped.
//
// What is held ahead is bounded (kAheadBytes of decoded data, kAheadStreams streams, none
// larger than kStreamBytes), and so are the hints kept (those well behind the reading place
// are forgotten); what the reading thread passes by without asking for it is freed. Only plain
// streams are decoded (see DecodeAt).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "syntax/contentclean.h"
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
    // The image offset of the stream's dictionary (the "<<") that rawStart counts from.
    uint64_t dictionary = 0;
    // The worker that made it: the one that frees it (see CDecodeAhead::GiveBack).
    unsigned maker = 0;
    // With `hasBytes`, for a page content's stream: the check of `bytes` as page content
    // (CheckContentData, unclean when the decoding did not end cleanly), which the reading
    // thread takes as its own check of the same bytes.
    std::unique_ptr<CContentCheck> check;

    // The bytes it holds, as the bound of what is held ahead counts them.
    size_t Size() const { return bytes.size() + (check ? check->cleaned.text.size() : 0); }
};

class CDecodeAhead {
public:
    static constexpr size_t kAheadBytes = size_t(2) << 20;
    static constexpr size_t kAheadStreams = 512;
    static constexpr size_t kStreamBytes = size_t(512) << 10;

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

    // What a hint asks for: the stream decoded (a plain stream only: a page content's, whose
    // decoded bytes are checked as page content too), or its stored data checked
    // (InflatesToEnd, when its first filter is FlateDecode), or a font program decoded (a
    // stream of any keys, not checked as content; a request to decode takes it).
    enum EHint : unsigned char { kDecode, kCheck, kProgram };

    // Called by the reading thread for a stream it will ask for later (its dictionary at the
    // image offset), in the order it will ask: the workers take the hinted streams in that
    // order, a bounded window ahead of the last one asked for. A stream hinted again keeps its
    // first place (while its hint is kept).
    void Hint(uint64_t offset, EHint kind = kDecode);
    // The same for several streams, in their order, taking the lock once.
    void Hint(const std::vector<uint64_t>& offsets, EHint kind = kDecode);

    // Called by the reading thread when it is about to decode or check the stream whose
    // dictionary lies at the image offset: what was done ahead for it, if anything was, else
    // null. `rawLength`, the length of the stream's stored data, tells how long the reading
    // thread would take over the stream itself: while a worker is on it (or holds the lock),
    // it is waited for about that long. What was hinted well before it and is still held is
    // freed. A decoding taken is given back once its bytes were copied.
    // Only a hint of the kind asked for is taken (a check is left for its own request; a
    // request to decode takes a font program's decoding too).
    std::unique_ptr<CAheadDecoding> Take(uint64_t offset, EHint kind = kDecode,
                                         size_t rawLength = 0);
    // Takes back a decoding that Take handed out; the worker that made it frees it (it is
    // handed over with the next hint or request).
    void GiveBack(std::unique_ptr<CAheadDecoding> decoding);

    // The hints kept (for tests: they stay bounded however many were given).
    size_t HintsKept() const;

    // For tests: Take waits for a hinted stream a worker is on or has not started on, and for
    // the lock, so that every hinted stream the workers can decode is decoded ahead.
    void WaitForEveryHint() { patient_ = true; }

    // Counts for tests and measurements: decodings handed out, and the ones freed unasked.
    size_t Taken() const;
    size_t Dropped() const;
    // Called by the reading thread when it took a page content's check made here for its own;
    // and the count of those.
    void NoteCheckTaken() { ++checksTaken_; }
    size_t ChecksTaken() const { return checksTaken_; }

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
    // The worker's check of one stream: its raw data found as DecodeAt finds it, and, when its
    // first filter is FlateDecode, InflatesToEnd of that data (never decoded into bytes). Null
    // for anything else, and when `stop` is set (polled) before the check ends.
    static std::unique_ptr<CAheadDecoding> CheckAt(const char* text, size_t length,
                                                   const std::atomic<bool>* stop = nullptr);

private:
    // kPassed: the reading thread went past it without asking; kDone: the reading thread asked
    // for it; kNothing: nothing done ahead.
    enum EState : unsigned char { kWaiting, kWorking, kHeld, kPassed, kDone, kNothing };
    struct CEntry {
        uint64_t start = 0;
        EState state = kWaiting;
        EHint kind = kDecode;
        std::unique_ptr<CAheadDecoding> held;
    };

    void Work(unsigned worker);
    // Whether a worker may take one more stream. Locked.
    bool Room() const { return held_ + working_ < kAheadStreams && heldBytes_ < kAheadBytes; }
    // The entry of a hint's place (places count from the first hint ever given). Locked.
    CEntry& At(size_t place) { return entries_[place - first_]; }
    // Frees what is held at places [from, to), marks it passed, and forgets the hints no
    // longer needed. Locked.
    void PassOver(size_t from, size_t to);
    // Takes the lock for the reading thread: false when a worker held it all along kReaderTries
    // tries (always true when patient). Hands over what was given back meanwhile.
    static constexpr unsigned kReaderTries = 256;
    static constexpr size_t kWakeHints = 8;
    // With `wait`, the lock is waited for once the tries are spent.
    bool ReaderLock(std::unique_lock<std::mutex>& lock, bool wait = false);
    // Whether stored data of `rawLength` bytes is worth waiting for rather than decoding it
    // again: longer than kWaitWorth bytes; and the longest wait for a worker on it, in
    // microseconds (kWaitBase, and kWaitPerKiB for each KiB of it, about what decoding and
    // checking it would take the reading thread).
    static constexpr size_t kWaitWorth = 4096;
    static constexpr unsigned kWaitBase = 50;
    static constexpr unsigned kWaitPerKiB = 25;
    // Takes the lock for a worker.
    static constexpr unsigned kWorkerTries = 256;
    static void WorkerLock(std::unique_lock<std::mutex>& lock);
    // Moves the decodings given back to their workers' lists. Locked.
    void HandOver();
    // Wakes one idle worker, once kWakeHints hints wait, unless one was woken and has not yet
    // run. Locked; *wake is set when
    // the caller is to notify after unlocking.
    void WakeOne(bool* wake);

    const char* image_;
    size_t size_;
    size_t outputLimit_;

    mutable std::mutex mutex_;
    // Workers wait on `work_` for room or work, the reading thread on `done_` for a stream a
    // worker is on; each is only signalled while someone waits on it.
    std::condition_variable work_;
    std::condition_variable done_;
    unsigned idle_ = 0;
    bool woken_ = false;
    bool readerWaits_ = false;
    bool patient_ = false;
    // The hints kept, from place `first_` on, and the places of their dictionary offsets.
    std::deque<CEntry> entries_;
    size_t first_ = 0;
    std::unordered_map<uint64_t, size_t> places_;
    size_t held_ = 0;
    size_t heldBytes_ = 0;
    size_t working_ = 0;
    // Decodings given back, by the worker that frees them; and the reading thread's own list of
    // those not yet handed over (it is not locked).
    std::vector<std::vector<std::unique_ptr<CAheadDecoding>>> givenBack_;
    std::vector<std::unique_ptr<CAheadDecoding>> giving_;
    // The next place a worker takes, the one after the reading thread's last request, and the
    // one below which everything was passed over (kBehindKept behind the requests: a page
    // asks for its streams in no set order).
    static constexpr size_t kBehindKept = 16;
    size_t next_ = 0;
    size_t reader_ = 0;
    size_t passed_ = 0;
    size_t taken_ = 0;
    size_t checksTaken_ = 0; // the reading thread's alone
    size_t dropped_ = 0;
    bool stop_ = false;
    // Set with `stop_` and by a cancel seen: checks in hand stop.
    std::atomic<bool> quit_{false};
    std::vector<std::thread> threads_;
};

} // namespace PDFParser
