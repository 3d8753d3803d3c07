// Compression of output streams on worker threads. Each stream is packed on its own (see
// CPDFStream::Pack), so the bytes of the written file do not depend on how many threads do it
// or in which order they finish.
#pragma once

#include <atomic>
#include <cstddef>
#include <future>
#include <vector>

#include "stuffer/pdfobject.h"
#include "syntax/workerpool.h"

namespace PDFStuffer {

using PDFParser::CWorkerPool;

// The worker threads a setting of `threads` gives: one per core for 0, never more than `work`
// items, at least 1.
unsigned PackingThreads(unsigned threads, size_t work);

// A set of streams packed by up to `workers` of a pool's threads, and by the thread that
// finishes it. A cancelled recovery stops handing out streams.
class CPackBatch {
public:
    CPackBatch() = default;
    CPackBatch(const CPackBatch&) = delete;
    CPackBatch& operator=(const CPackBatch&) = delete;
    ~CPackBatch() { Stop(); }
    // Hands out no more streams and waits for those being packed; what is left stays unpacked.
    void Stop();

    // Starts on the streams that need packing, the largest first (a batch must be finished
    // first); with no pool or no workers, Finish does all of it.
    void Start(const std::vector<CPDFStream*>& streams, CWorkerPool* pool, unsigned workers);
    // Started and not finished.
    bool Active() const { return active_; }
    // No worker has anything of it left to do.
    bool Done() const;
    // Packs what no worker took on the calling thread and waits for the workers. Returns how
    // many streams could not be packed (their data stays unpacked); a worker's fatal condition
    // goes on from here, once every worker has stopped.
    size_t Finish();

private:
    void Pack();

    std::vector<CPDFStream*> work_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> failed_{0};
    CWorkerPool* pool_ = nullptr;
    CWorkerPool::CGroup group_;
    std::vector<std::future<void>> results_;
    bool active_ = false;
};

// Packs every stream on up to `threads` threads (0: one per core), the calling thread among
// them: the others are the pool's (none: the calling thread alone). Returns how many streams
// could not be packed.
size_t PackStreams(const std::vector<CPDFStream*>& streams, CWorkerPool* pool, unsigned threads);
// The same with a pool of its own.
size_t PackStreams(const std::vector<CPDFStream*>& streams, unsigned threads);

} // namespace PDFStuffer
