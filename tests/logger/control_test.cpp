/*
 * Checks the cancel flag that a host shares with worker threads: installing, replacing and
 * removing it while it is polled, and the private flag that stands in when the host gives none.
 * The flag is one pointer shared by the whole process, so each test restores it to null on the way
 * out.
 */
#include "Common/logger/control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct CFlagReset {
    ~CFlagReset() { control::InstallCancelFlag(nullptr); }
};

// Worker threads poll the flag while the host installs, removes and raises flags from its own
// thread; the workers see the raised one (the thread sanitizer build checks the handover).
TEST(CancelFlag, FlagsInstalledWhileWorkersPollAreSeen) {
    CFlagReset reset;
    static volatile char lowered = 0;
    static volatile char raised = 1;
    control::InstallCancelFlag(nullptr);
    // Counts the workers that have begun, so that the installs below overlap with their polling.
    std::atomic<int> started{0};
    std::thread workers[2];
    for (std::thread& worker : workers)
        worker = std::thread([&started] {
            started.fetch_add(1);
            while (!control::CancelRequested()) {
            }
        });
    while (started.load() < 2) {
    }
    // Neither a lowered flag nor none at all may end a worker's loop; only the raised flag after
    // these rounds does.
    for (int round = 0; round < 1000; ++round) {
        control::InstallCancelFlag(&lowered);
        control::InstallCancelFlag(nullptr);
    }
    control::InstallCancelFlag(&raised);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(control::CancelFlag(), &raised);
    EXPECT_TRUE(control::CancelRequested());
}

TEST(CancelFlag, PrivateFlagOnlyWhereNoneIsInstalled) {
    CFlagReset reset;
    static volatile char host = 0;
    control::InstallCancelFlag(&host);
    control::InstallPrivateFlagIfNone();
    EXPECT_EQ(control::CancelFlag(), &host);
    host = 1;
    EXPECT_TRUE(control::CancelRequested());
    host = 0;

    control::InstallCancelFlag(nullptr);
    EXPECT_FALSE(control::CancelRequested());
    control::InstallPrivateFlagIfNone();
    ASSERT_NE(control::CancelFlag(), nullptr);
    // The private flag must be a new one, not the host's removed flag, and must start lowered.
    EXPECT_NE(control::CancelFlag(), &host);
    EXPECT_FALSE(control::CancelRequested());
}

} // namespace
