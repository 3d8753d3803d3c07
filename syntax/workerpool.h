// A set of worker threads that whoever needs background work hands it to instead of starting
// threads of its own (today the output document's packing of streams and making of object
// texts). Threads start as work comes, up to a bound, and are joined when the pool goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace PDFParser {

class CWorkerPool {
public:
    // The tasks posted together and waited for together. A group must be waited for (Wait)
    // before it goes when any of its tasks was posted.
    class CGroup {
    public:
        CGroup() = default;
        CGroup(const CGroup&) = delete;
        CGroup& operator=(const CGroup&) = delete;

    private:
        friend class CWorkerPool;
        // Tasks posted and not finished (queued or running), under the pool's lock.
        size_t pending_ = 0;
    };

    // Up to `threads` worker threads (at least one).
    explicit CWorkerPool(unsigned threads);
    // Every task posted runs (tasks that look at the cancel flag end soon); the threads are
    // joined.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Queues the task in the group; urgent tasks (someone waits for them) go before the
    // others. False, and the task is left to the caller, when the queue is full or no thread
    // can take it. A task's exception stays in its future.
    bool Post(CGroup& group, std::packaged_task<void()>&& task, bool urgent = false);
    // Runs the group's tasks that no worker has started yet on the calling thread, then waits
    // for the others to finish.
    void Wait(CGroup& group);
    // Every task of the group has finished.
    bool Done(const CGroup& group) const;

    unsigned MaxThreads() const { return maxThreads_; }
    // The threads started so far.
    size_t Started() const;

    // The bound of the queue.
    static constexpr size_t kQueued = 64;

private:
    struct CEntry {
        CGroup* group;
        std::packaged_task<void()> task;
    };
    void Work();

    const unsigned maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<CEntry> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stop_ = false;
};

} // namespace PDFParser
