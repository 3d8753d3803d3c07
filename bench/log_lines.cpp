// The cost of a log line at the default level: the mix of lines a large recovery writes most
// (formatted object and page lines, plain lines, labelled values), held as a recovery holds
// them, written to a log of its own in a scratch folder. Run by hand:
//   bench_log_lines [thousands of rounds, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Common/logger/logger.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    const long rounds = (argc > 1 ? std::atol(argv[1]) : 200) * 1000;
    std::string temp;
    if (!platform::TempFolder(&temp)) return 1;
    const std::string base =
        temp + platform::kPathSeparator + "bench-log-" + std::to_string(platform::ProcessId());
    if (!platform::CreateFolder(base, true)) return 1;
    long lines = 0;
    double seconds = 0;
    {
        CLogStream log(CLogStream::kProductNumber, "", base);
        log.SetThreshold(kLogAll);
        CLogStream::SetTestTarget(&log);
        const auto start = std::chrono::steady_clock::now();
        {
            CLogHold hold;
            for (long i = 0; i < rounds; ++i) {
                const unsigned n = static_cast<unsigned>(i);
                LogInfoF("Found object Type=%u, ID=%08d, Gen=0x%08x, Offs=0x%08x", 5u,
                         static_cast<int>(n), 0u, n * 211u);
                LogInfoF("CPDFFile destructor %d object", static_cast<int>(n));
                LogInfo("S: PDFParser::CPDFFile::CreatePageColorSpaces()");
                LogDebug("Searching in file");
                LogInfoF("Next page[s] obj offset %d, ID %u, Gen %u", static_cast<int>(n * 97u), n,
                         0u);
                LogInfoF("\nCreating page #%u/%u", n + 1, 69760u);
                LogDebug("Found, using previous definition");
                LogInfoF("FontName '%s'", "F1");
                lines += 8;
            }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        CLogStream::SetTestTarget(nullptr);
    }
    // The stream removed its log; the storage leaves its own folder.
    platform::RemoveFolder(base + platform::kPathSeparator + "tmp_G");
    platform::RemoveFolder(base);
    std::printf("%ld lines in %.3f s: %.1f ns a line\n", lines, seconds,
                seconds * 1e9 / static_cast<double>(lines));
    return 0;
}
