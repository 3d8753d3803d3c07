// What the benchmark programs share: a scratch folder, and one recovery timed with its peak
// memory and the size of what it wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "docmend/driver.h"
#include "platform/platform.h"

namespace bench {

inline void DOCMEND_CALL NoText(const char*, int) {}
inline void DOCMEND_CALL NoPercent(const char*, int, int) {}

// Peak resident memory of the process in MiB, or -1 where it is not measured.
inline double PeakMiB() {
#if defined(_WIN32)
    return -1.0;
#else
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1.0;
#if defined(__APPLE__)
    return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);
#else
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
#endif
}

// <temp>/<prefix>-<seconds since 1970> with an "out" folder inside, for a source and what is
// recovered from it; removed with the files in them when it goes.
class Scratch {
public:
    explicit Scratch(const std::string& prefix) {
        std::string temp;
        if (!platform::TempFolder(&temp)) return;
        folder_ = temp + platform::kPathSeparator + prefix + "-" +
                  std::to_string(static_cast<long long>(std::time(nullptr)));
        out_ = folder_ + platform::kPathSeparator + "out";
        ok_ = platform::CreateFolder(folder_, true) && platform::CreateFolder(out_, true);
    }
    ~Scratch() {
        Empty(out_);
        Empty(folder_);
        platform::RemoveFolder(out_);
        platform::RemoveFolder(folder_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Folder() const { return folder_; }
    const std::string& OutFolder() const { return out_; }
    std::string Path(const std::string& name) const {
        return folder_ + platform::kPathSeparator + name;
    }

private:
    static void Empty(const std::string& folder) {
        std::vector<platform::FolderEntry> entries;
        if (folder.empty() || !platform::ListFolder(folder, &entries)) return;
        for (const platform::FolderEntry& entry : entries)
            if (entry.kind != platform::EntryKind::kFolder)
                platform::DeleteFile(folder + platform::kPathSeparator + entry.name);
    }

    bool ok_ = false;
    std::string folder_;
    std::string out_;
};

struct Timing {
    int status = 0;
    double seconds = 0;
    double peakBefore = 0; // MiB, -1 where not measured
    double peak = 0;
    uint64_t written = 0; // bytes in the output folder afterwards
};

// Recovers `source` into the scratch folder's "out" folder as FileRecover does.
inline Timing TimeRecovery(const std::string& source, const Scratch& scratch) {
    Timing timing;
    timing.peakBefore = PeakMiB();
    const auto start = std::chrono::steady_clock::now();
    timing.status = docmend::RecoverFile(source.c_str(), scratch.OutFolder().c_str(), "", NoText,
                                         NoPercent, 0, nullptr);
    timing.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.peak = PeakMiB();
    std::vector<platform::FolderEntry> entries;
    if (platform::ListFolder(scratch.OutFolder(), &entries)) {
        for (const platform::FolderEntry& entry : entries) {
            auto file =
                platform::OpenFile(scratch.OutFolder() + platform::kPathSeparator + entry.name,
                                   platform::OpenMode::kReadShared);
            if (file && file->Size() > 0) timing.written += static_cast<uint64_t>(file->Size());
        }
    }
    return timing;
}

} // namespace bench
