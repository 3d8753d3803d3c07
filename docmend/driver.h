// The recovery driver behind the exports: four passes over one source file.
#pragma once

#include <cstdint>
#include <string>

#include "Common/logger/errors.h"
#include "docmend.h"
#include "docmend/outputname.h"
#include "stuffer/report.h"

namespace docmend {

// The outcome of one recovery.
struct Recovery {
    int status = status::kOk;
    std::string outputPath;     // the file written (status 0 or -26); empty otherwise
    uint32_t systemError = 0;   // with -5: the system's code for the failed write, 0 when none
    bool sourceChanged = false; // with -2: the source changed while it was being read
    // What pass 4 saved and lost (all 0 when the recovery ended before pass 4).
    PDFStuffer::CRecoveryReport report;
    // Wall-clock time of each pass in milliseconds, 0 for a pass that did not run.
    uint64_t passMilliseconds[4] = {0, 0, 0, 0};
};

// Where the recovered file goes when the caller names it: exactly `path` (written under a
// temporary name beside it and renamed when complete). An existing file at `path` is replaced
// only with `replace`; otherwise the write fails (status -5, with the system's code for an
// existing file).
struct OutputFile {
    std::string path;
    bool replace = false;
};

// One recovery as FileRecover runs it, with what a caller needs to report it. A null or empty
// output folder is the current folder. Calls are serialized: a second call waits until the
// first has ended; a call made from a callback of the running recovery fails with -2.
Recovery Recover(const char* sourcePath, const char* outputFolder, const char* password,
                 DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                 int userData, const char* logPath);

// Recover into the exact file `output` names (the output folder is not used).
Recovery Recover(const char* sourcePath, const OutputFile& output, const char* password,
                 DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                 int userData, const char* logPath);

// Recover's status alone (FileRecover).
int RecoverFile(const char* sourcePath, const char* outputFolder, const char* password,
                DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                int userData, const char* logPath);

} // namespace docmend
