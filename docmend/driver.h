// The recovery driver behind the exports: four passes over one source file.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "docmend.h"

namespace docmend {

// The output file name: "<folder><sep>Recovered <base> DD-MM-YYYY HH.MM.SS.pdf" for the start
// time in local time, where <base> is the source's name without folder and extension. The
// name is limited to kMaxOutputName bytes with the terminating zero; a longer one is cut.
constexpr size_t kMaxOutputName = 260;
std::string OutputFileName(const char* outputFolder, const char* sourcePath, std::time_t start);

// The source's name without folder and extension.
std::string BaseName(const char* sourcePath);

int RecoverFile(const char* sourcePath, const char* outputFolder, const char* password,
                DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                int userData, const char* logPath);

} // namespace docmend
