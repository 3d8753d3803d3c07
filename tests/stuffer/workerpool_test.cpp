// The output document's pool of worker threads: threads start as work comes and stay for the
// next batch, the queue is bounded and urgent tasks go first, a waiting thread runs what no
// worker took, a task's fatal condition reaches whoever asks for its result, and a cancelled
// packing batch hands out no more streams.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Common/logger/control.h"
#include "stuffer/packer.h"
#include "syntax/workerpool.h"

namespace {

using PDFStuffer::CPDFStream;
using PDFParser::CWorkerPool;

// Keeps the pool's only thread busy until Release.
class CGate {
public:
    explicit CGate(CWorkerPool& pool) : pool_(pool) {
        std::packaged_task<void()> task([this] {
            started_.set_value();
            open_.get_future().wait();
        });
        EXPECT_TRUE(pool_.Post(group_, std::move(task)));
        started_.get_future().wait();
    }
    ~CGate() { Release(); }
    void Release() {
        if (released_) return;
        released_ = true;
        open_.set_value();
        pool_.Wait(group_);
    }

private:
    CWorkerPool& pool_;
    CWorkerPool::CGroup group_;
    std::promise<void> started_;
    std::promise<void> open_;
    bool released_ = false;
};

TEST(WorkerPool, ThreadsStartAsWorkComesAndServeTheNextBatches) {
    CWorkerPool pool(3);
    EXPECT_EQ(0u, pool.Started());
    std::atomic<int> done{0};
    for (int batch = 0; batch < 20; ++batch) {
        CWorkerPool::CGroup group;
        std::vector<std::future<void>> results;
        for (int i = 0; i < 8; ++i) {
            std::packaged_task<void()> task([&done] { done.fetch_add(1); });
            results.push_back(task.get_future());
            ASSERT_TRUE(pool.Post(group, std::move(task)));
        }
        pool.Wait(group);
        EXPECT_TRUE(pool.Done(group));
        for (auto& result : results)
            EXPECT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(0)));
    }
    EXPECT_EQ(160, done.load());
    EXPECT_GE(pool.Started(), 1u);
    EXPECT_LE(pool.Started(), 3u);
}

TEST(WorkerPool, UrgentTasksGoFirstAndTheQueueIsBounded) {
    CWorkerPool pool(1);
    CGate gate(pool);
    std::mutex mutex;
    std::string order;
    auto record = [&](char c) {
        return std::packaged_task<void()>([&, c] {
            std::lock_guard<std::mutex> lock(mutex);
            order += c;
        });
    };
    CWorkerPool::CGroup group;
    for (size_t i = 0; i + 1 < CWorkerPool::kQueued; ++i)
        ASSERT_TRUE(pool.Post(group, record('n')));
    ASSERT_TRUE(pool.Post(group, record('u'), true));
    EXPECT_FALSE(pool.Post(group, record('x'))); // full: the caller keeps the task
    EXPECT_FALSE(pool.Done(group));
    gate.Release();
    // The worker alone runs them, in the order it takes them (a waiting thread would run
    // some of them beside it).
    while (!pool.Done(group))
        std::this_thread::yield();
    ASSERT_EQ(CWorkerPool::kQueued, order.size());
    EXPECT_EQ('u', order[0]) << order;
    EXPECT_EQ(std::string::npos, order.find_first_not_of('n', 1));
}

TEST(WorkerPool, AWaitingThreadRunsWhatNoWorkerTook) {
    CWorkerPool pool(1);
    CGate gate(pool);
    CWorkerPool::CGroup group;
    std::vector<std::thread::id> ran(4);
    for (size_t i = 0; i < ran.size(); ++i) {
        std::packaged_task<void()> task([&ran, i] { ran[i] = std::this_thread::get_id(); });
        ASSERT_TRUE(pool.Post(group, std::move(task)));
    }
    pool.Wait(group); // the only worker is held by the gate
    for (const std::thread::id id : ran)
        EXPECT_EQ(std::this_thread::get_id(), id);
}

TEST(WorkerPool, AFatalConditionReachesWhoAsksForTheResult) {
    CWorkerPool pool(2);
    CWorkerPool::CGroup group;
    std::packaged_task<void()> task([] { throw std::bad_alloc(); });
    std::future<void> result = task.get_future();
    ASSERT_TRUE(pool.Post(group, std::move(task)));
    pool.Wait(group);
    EXPECT_THROW(result.get(), std::bad_alloc);
}

TEST(WorkerPool, EveryPostedTaskRunsBeforeThePoolGoes) {
    std::atomic<int> done{0};
    CWorkerPool::CGroup group;
    {
        CWorkerPool pool(2);
        for (int i = 0; i < 30; ++i) {
            std::packaged_task<void()> task([&done] { done.fetch_add(1); });
            ASSERT_TRUE(pool.Post(group, std::move(task)));
        }
    }
    EXPECT_EQ(30, done.load());
}

TEST(WorkerPool, ACancelledBatchLeavesTheStreamsUnpacked) {
    const std::string data(20000, 'a');
    std::vector<std::unique_ptr<CPDFStream>> streams;
    std::vector<CPDFStream*> pointers;
    for (int i = 0; i < 30; ++i) {
        streams.push_back(std::make_unique<CPDFStream>());
        streams.back()->SetFlateCompression();
        streams.back()->AppendData(data.data(), data.size());
        pointers.push_back(streams.back().get());
    }
    CWorkerPool pool(3);
    volatile char cancel = 1;
    control::InstallCancelFlag(&cancel);
    EXPECT_EQ(0u, PDFStuffer::PackStreams(pointers, &pool, 4));
    control::InstallCancelFlag(nullptr);
    for (const auto& stream : streams)
        EXPECT_TRUE(stream->NeedsPacking());
    // A batch abandoned while workers pack: those they took are packed, the rest are not.
    {
        PDFStuffer::CPackBatch batch;
        batch.Start(pointers, &pool, 3);
        batch.Stop();
        EXPECT_FALSE(batch.Active());
    }
    EXPECT_EQ(0u, PDFStuffer::PackStreams(pointers, &pool, 4));
    for (const auto& stream : streams)
        EXPECT_TRUE(stream->Sealed());
}

} // namespace
