// The recovery driver behind the exports: four passes over one source file.
#pragma once

#include <cstdint>
#include <string>

#include "Common/logger/errors.h"
#include "docmend.h"
#include "docmend/outputname.h"

namespace docmend {

// The outcome of one recovery.
struct Recovery {
    int status = status::kOk;
    std::string outputPath;   // the file written (status 0 or -26); empty otherwise
    uint32_t systemError = 0; // with -5: the system's code for the failed write, 0 when none
};

// One recovery as FileRecover runs it, with what a caller needs to report it. A null or empty
// output folder is the current folder. Calls are serialized: a second call waits until the
// first has ended; a call made from a callback of the running recovery fails with -2.
Recovery Recover(const char* sourcePath, const char* outputFolder, const char* password,
                 DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                 int userData, const char* logPath);

// Recover's status alone (FileRecover).
int RecoverFile(const char* sourcePath, const char* outputFolder, const char* password,
                DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                int userData, const char* logPath);

} // namespace docmend
