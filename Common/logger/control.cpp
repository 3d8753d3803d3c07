#include "Common/logger/control.h"

#include <atomic>

namespace control {
namespace {

// Read by worker threads while the host may install another flag from its own thread.
std::atomic<const volatile char*> g_cancel{nullptr};
volatile char g_privateFlag = 0;
PercentHook g_hook = nullptr;
int g_userData = 0;

} // namespace

const volatile char* CancelFlag() {
    return g_cancel.load();
}
void InstallCancelFlag(const volatile char* flag) {
    g_cancel.store(flag);
}
void InstallPrivateFlagIfNone() {
    const volatile char* none = nullptr;
    g_cancel.compare_exchange_strong(none, &g_privateFlag);
}
bool CancelRequested() {
    const volatile char* flag = g_cancel.load();
    // The host raises its byte from any thread while workers poll it: one atomic byte read.
    return flag != nullptr && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

void SetProgressHook(PercentHook hook, int userData) {
    g_hook = hook;
    g_userData = userData;
}
bool HasProgressHook() {
    return g_hook != nullptr;
}
void ReportProgress(int percent) {
    if (g_hook) g_hook("", percent, g_userData);
}

} // namespace control
