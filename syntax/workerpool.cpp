/*
 * Runs posted tasks on threads that start on demand and share one queue, guarded by one mutex that
 * is released while a task runs. Post raises the group's count of unfinished tasks, and whoever
 * runs a task, a worker in Work or the caller in Wait, lowers it afterwards. Wait returns once
 * that count is zero. Destruction lets the workers drain the queue before joining them.
 */
#include "syntax/workerpool.h"

#include <algorithm>
#include <system_error>

#include "Common/logger/logger.h"

namespace PDFParser {

CWorkerPool::CWorkerPool(unsigned threads) : maxThreads_(std::max(threads, 1u)) {}

CWorkerPool::~CWorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

bool CWorkerPool::Post(CGroup& group, std::packaged_task<void()>&& task, bool urgent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each refusal comes before the task is moved from, so the caller can still run it.
        if (stop_ || queue_.size() >= kQueued) return false;
        // A thread more when the idle ones are all spoken for.
        if (idle_ <= queue_.size() && threads_.size() < maxThreads_) {
            try {
                // A woken worker counts as idle until it holds the lock again, so idle threads are
                // compared with queued tasks: one idle and one queued start another thread.
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                LogError("CWorkerPool: no more worker threads; the others do the work");
                if (threads_.empty()) return false;
            }
        }
        if (urgent)
            queue_.push_front(CEntry{&group, std::move(task)});
        else
            queue_.push_back(CEntry{&group, std::move(task)});
        ++group.pending_;
    }
    wake_.notify_one();
    return true;
}

void CWorkerPool::Wait(CGroup& group) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto own = std::find_if(queue_.begin(), queue_.end(), [&group](const CEntry& entry) {
            return entry.group == &group;
        });
        if (own != queue_.end()) {
            {
                std::packaged_task<void()> task = std::move(own->task);
                queue_.erase(own);
                lock.unlock();
                task();
            }
            lock.lock();
            --group.pending_;
            continue;
        }
        if (group.pending_ == 0) return;
        finished_.wait(lock);
    }
}

bool CWorkerPool::Done(const CGroup& group) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return group.pending_ == 0;
}

size_t CWorkerPool::Started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void CWorkerPool::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return; // stopped, and nothing is left to do
        CGroup* group = queue_.front().group;
        {
            std::packaged_task<void()> task = std::move(queue_.front().task);
            queue_.pop_front();
            lock.unlock();
            task();
        }
        lock.lock();
        // Waiters of different groups share finished_, so all are woken and each checks its own
        // group again.
        if (--group->pending_ == 0) finished_.notify_all();
    }
}

} // namespace PDFParser
