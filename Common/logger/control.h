// The process-wide control state of a recovery: the host's cancel byte and the progress hook of
// the running call.
//
// One recovery runs at a time. The cancel byte may be set by the host from another thread; it
// is only ever read, with a plain byte read, at fixed checkpoints.
#pragma once

namespace control {

using PercentHook = void (*)(const char* text, int percent, int userData);

// The installed cancel byte (null until a host or the driver installs one).
const volatile char* CancelFlag();
void InstallCancelFlag(const volatile char* flag);
// Installs a private byte that holds 0 when no flag is installed yet.
void InstallPrivateFlagIfNone();
// True when a flag is installed and its byte is non-zero.
bool CancelRequested();

void SetProgressHook(PercentHook hook, int userData);
bool HasProgressHook();
// Calls the hook with the empty text, the percentage and the call's user data.
void ReportProgress(int percent);

} // namespace control
