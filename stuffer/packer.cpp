#include "stuffer/packer.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "Common/logger/control.h"
#include "Common/logger/logger.h"

namespace PDFStuffer {

unsigned PackingThreads(unsigned threads, size_t work) {
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    if (work < threads) threads = static_cast<unsigned>(std::max<size_t>(work, 1));
    return threads;
}

size_t PackStreams(const std::vector<CPDFStream*>& streams, unsigned threads) {
    std::vector<CPDFStream*> work;
    work.reserve(streams.size());
    for (CPDFStream* stream : streams)
        if (stream && stream->NeedsPacking()) work.push_back(stream);
    if (work.empty()) return 0;
    // Largest first, so that one big stream does not start last and keep the others waiting.
    std::stable_sort(work.begin(), work.end(), [](const CPDFStream* a, const CPDFStream* b) {
        return a->HeldBytes() > b->HeldBytes();
    });
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    auto worker = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= work.size() || control::CancelRequested()) return;
            if (!work[i]->Pack()) failed.fetch_add(1);
        }
    };
    std::vector<std::thread> helpers;
    const unsigned count = PackingThreads(threads, work.size());
    helpers.reserve(count - 1);
    for (unsigned t = 1; t < count; ++t) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            LogError("PackStreams: no more worker threads; the others do the work");
            break;
        }
    }
    worker();
    for (std::thread& helper : helpers)
        helper.join();
    return failed.load();
}

} // namespace PDFStuffer
