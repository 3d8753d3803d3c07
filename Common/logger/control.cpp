#include "Common/logger/control.h"

namespace control {
namespace {

const volatile char* g_cancel = nullptr;
volatile char g_privateFlag = 0;
PercentHook g_hook = nullptr;
int g_userData = 0;

} // namespace

const volatile char* CancelFlag() {
    return g_cancel;
}
void InstallCancelFlag(const volatile char* flag) {
    g_cancel = flag;
}
void InstallPrivateFlagIfNone() {
    if (!g_cancel) g_cancel = &g_privateFlag;
}
bool CancelRequested() {
    return g_cancel != nullptr && *g_cancel != 0;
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
