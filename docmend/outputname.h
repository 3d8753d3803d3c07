// The name of a recovered file: "<folder><sep>Recovered <base> DD-MM-YYYY HH.MM.SS.pdf", where
// <base> is the source's name without folder and extension and the time is the start of the
// recovery in local time. The name is never cut blindly: when it (or the writer's temporary
// name beside it) would be too long for the system, only <base> is shortened, at a character
// boundary, so that the folder, "Recovered ", the date and ".pdf" stay whole. When a name is
// taken, the next one carries a counter before ".pdf": "... HH.MM.SS (2).pdf".
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace docmend {

class COutputName {
public:
    // The highest counter tried before the write gives up.
    static constexpr unsigned kMaxCounter = 1000;

    // `folder` is used as given ("" puts the name alone); the limits are the system's for it.
    COutputName(const std::string& folder, const char* sourcePath, std::time_t start,
                const platform::NameLimits& limits);
    COutputName(const std::string& folder, const char* sourcePath, std::time_t start);

    // The n-th name, from 1: the first without a counter, then " (n)". Empty when no name fits
    // with at least one byte of a non-empty base, and past kMaxCounter.
    std::string Candidate(unsigned n) const;

private:
    std::string prefix_; // the folder with its separator, and "Recovered "
    std::string base_;
    std::string date_; // " DD-MM-YYYY HH.MM.SS"
    platform::NameLimits limits_;
};

// The source's name without folder and extension.
std::string BaseName(const char* sourcePath);

// The first name for a recovery of `sourcePath` started at `start`, with the folder's limits.
std::string OutputFileName(const char* outputFolder, const char* sourcePath, std::time_t start);

} // namespace docmend
