// Recovers one hostile document made on the spot and prints the time, the peak memory and the
// size of what was written. Run by hand (one shape per process, so the peak is the shape's):
//     bench_hostile contents [pages] [references] [MiB decoded]   (default 200 5 1024)
//     bench_hostile tounicode [fonts] [MiB decoded]              (default 40 1024)
//     bench_hostile lastchar [millions of widths]                (default 50)
//     bench_hostile keep DIR SHAPE ...   writes the source into DIR and recovers nothing
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench.h"
#include "platform/platform.h"
#include "tests/docmend/hostile_shapes.h"

namespace {

long Arg(int argc, char** argv, int index, long fallback) {
    return argc > index ? std::atol(argv[index]) : fallback;
}

std::string Make(const std::string& shape, int argc, char** argv, int first) {
    const size_t mib = size_t(1) << 20;
    if (shape == "contents")
        return hostile::SharedContents(static_cast<int>(Arg(argc, argv, first, 200)),
                                       static_cast<int>(Arg(argc, argv, first + 1, 5)),
                                       static_cast<size_t>(Arg(argc, argv, first + 2, 1024)) * mib);
    if (shape == "tounicode")
        return hostile::SharedToUnicode(static_cast<int>(Arg(argc, argv, first, 40)),
                                        static_cast<size_t>(Arg(argc, argv, first + 1, 1024)) *
                                            mib);
    if (shape == "lastchar")
        return hostile::HugeLastChar(static_cast<size_t>(Arg(argc, argv, first, 50)) * 1000000);
    return std::string();
}

bool Write(const std::string& path, const std::string& bytes) {
    auto file = platform::OpenFile(path, platform::OpenMode::kTruncate);
    return file && file->Write(bytes.data(), bytes.size()) && file->Flush();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::strcmp(argv[1], "keep") == 0) {
        const std::string bytes = Make(argv[3], argc, argv, 4);
        const std::string path = std::string(argv[2]) + platform::kPathSeparator + argv[3] + ".pdf";
        if (bytes.empty() || !Write(path, bytes)) return 1;
        std::printf("%s: %.1f MiB\n", path.c_str(), bytes.size() / 1048576.0);
        return 0;
    }
    const std::string shape = argc > 1 ? argv[1] : "";
    const std::string bytes = Make(shape, argc, argv, 2);
    if (bytes.empty()) {
        std::fprintf(stderr, "usage: bench_hostile contents|tounicode|lastchar [numbers]\n");
        return 2;
    }
    const bench::Scratch scratch("docmend-hostile");
    if (!scratch.Ok()) return 1;
    const std::string source = scratch.Path(shape + ".pdf");
    if (!Write(source, bytes)) return 1;
    const bench::Timing run = bench::TimeRecovery(source, scratch);

    std::printf("%s: source %.2f MiB, status %d, recovered %.2f MiB\n", shape.c_str(),
                bytes.size() / 1048576.0, run.status, run.written / 1048576.0);
    std::printf("time %.3f s, peak memory %.1f MiB (%.1f MiB before the recovery)\n", run.seconds,
                run.peak, run.peakBefore);
    return run.status == 0 ? 0 : 1;
}
