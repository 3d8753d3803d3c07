// libFuzzer target: the whole recovery. The input is written to a source file, recovered into
// an output folder, and a recovered file is checked and read again (fuzz/recover_fuzz.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Common/logger/logger.h"
#include "fuzz/recover_fuzz.h"
#include "platform/platform.h"

namespace {

std::string g_folder; // this process's work folder
std::string g_source;
std::string g_output;
bool g_tally = false; // RECOVER_FUZZ_TALLY set: every input's status goes to stderr

void RemoveWorkFolder() {
    platform::DeleteFile(g_source);
    std::vector<platform::FolderEntry> left;
    if (platform::ListFolder(g_output, &left))
        for (const platform::FolderEntry& entry : left)
            platform::DeleteFile(g_output + platform::kPathSeparator + entry.name);
    platform::RemoveFolder(g_output);
    platform::RemoveFolder(g_folder);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The default temporary log stays, with a threshold above every level: nothing is
    // formatted or written per line. Format errors are the normal case here; only faults matter.
    CLogStream::Instance().SetThreshold(kLogAssert + 1);
    std::string base;
    if (!platform::TempFolder(&base)) std::abort();
    g_folder = base + platform::kPathSeparator + "docmend-recover-fuzz-" +
               std::to_string(platform::ProcessId());
    if (!platform::IsFolder(g_folder) && !platform::CreateFolder(g_folder, true)) std::abort();
    g_source = g_folder + platform::kPathSeparator + "in.pdf";
    g_output = g_folder + platform::kPathSeparator + "out";
    if (!platform::IsFolder(g_output) && !platform::CreateFolder(g_output, true)) std::abort();
    std::string tally;
    g_tally = platform::GetEnv("RECOVER_FUZZ_TALLY", &tally) && !tally.empty();
    std::atexit(RemoveWorkFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::unique_ptr<platform::File> file =
            platform::OpenFile(g_source, platform::OpenMode::kTruncate);
        if (!file || !file->Write(data, size) || !file->Flush()) std::abort();
    }
    int status = 0;
    std::string problem = recoverfuzz::RecoverAndCheck(g_source, g_output, &status);
    if (g_tally) std::fprintf(stderr, "recover_fuzz: size %zu status %d\n", size, status);
    if (!problem.empty()) {
        std::fprintf(stderr, "recover_fuzz: status %d: %s\n", status, problem.c_str());
        __builtin_trap();
    }
    return 0;
}
