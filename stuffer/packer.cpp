/*
 * Streams are compressed by pool threads and the calling thread together. Start gathers the work
 * into one sorted list and posts identical tasks, which claim positions from a shared atomic
 * counter through Pack. Finish joins in on the calling thread, then waits, so the list must stay
 * unchanged until Finish or Stop has returned.
 */
#include "stuffer/packer.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "Common/logger/control.h"

namespace PDFStuffer {

unsigned PackingThreads(unsigned threads, size_t work) {
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    // With 8 threads and 3 items this gives 3; with no items it gives 1, so the count - 1 in
    // PackStreams cannot wrap.
    if (work < threads) threads = static_cast<unsigned>(std::max<size_t>(work, 1));
    return threads;
}

void CPackBatch::Stop() {
    if (!active_) return;
    // Moves the counter past the end: a worker completes the stream it holds, and its next claim
    // ends its loop.
    next_.store(work_.size());
    if (pool_) pool_->Wait(group_);
    active_ = false;
    results_.clear();
}

void CPackBatch::Start(const std::vector<CPDFStream*>& streams, CWorkerPool* pool,
                       unsigned workers) {
    work_.clear();
    for (CPDFStream* stream : streams)
        if (stream && stream->NeedsPacking()) work_.push_back(stream);
    // Largest first, so that one big stream does not start last and keep the others waiting.
    std::stable_sort(work_.begin(), work_.end(), [](const CPDFStream* a, const CPDFStream* b) {
        return a->HeldBytes() > b->HeldBytes();
    });
    next_.store(0);
    failed_.store(0);
    pool_ = pool;
    results_.clear();
    active_ = true;
    if (!pool_) return;
    workers = std::min<unsigned>(
        workers, static_cast<unsigned>(std::min<size_t>(work_.size(), CWorkerPool::kQueued)));
    for (unsigned w = 0; w < workers; ++w) {
        std::packaged_task<void()> task([this] { Pack(); });
        std::future<void> result = task.get_future();
        // A refused task loses no work, since streams are not assigned to workers in advance.
        if (!pool_->Post(group_, std::move(task))) break;
        results_.push_back(std::move(result));
    }
}

bool CPackBatch::Done() const {
    // Without a pool this is true at once, even though Finish still has everything to pack.
    return !active_ || !pool_ || pool_->Done(group_);
}

size_t CPackBatch::Finish() {
    if (!active_) return 0;
    // The calling thread's own share; its fatal condition waits for the workers to stop.
    std::packaged_task<void()> own([this] { Pack(); });
    std::future<void> result = own.get_future();
    own();
    if (pool_) pool_->Wait(group_);
    active_ = false;
    std::vector<std::future<void>> results;
    // Emptied before any get, which may throw, so the batch is already inactive and holds no old
    // results.
    results.swap(results_);
    result.get();
    for (std::future<void>& worker : results)
        worker.get();
    return failed_.load();
}

void CPackBatch::Pack() {
    for (;;) {
        if (control::CancelRequested()) return;
        // The atomic increment gives each index to one thread; with 3 streams, a claim of 3 or
        // more ends the loop.
        const size_t i = next_.fetch_add(1);
        if (i >= work_.size()) return;
        if (!work_[i]->Pack()) failed_.fetch_add(1);
    }
}

size_t PackStreams(const std::vector<CPDFStream*>& streams, CWorkerPool* pool, unsigned threads) {
    CPackBatch batch;
    const unsigned count = PackingThreads(threads, streams.size());
    batch.Start(streams, pool, count - 1);
    return batch.Finish();
}

size_t PackStreams(const std::vector<CPDFStream*>& streams, unsigned threads) {
    const unsigned count = PackingThreads(threads, streams.size());
    if (count <= 1) return PackStreams(streams, nullptr, 1);
    CWorkerPool pool(count - 1);
    return PackStreams(streams, &pool, count);
}

} // namespace PDFStuffer
