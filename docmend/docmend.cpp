#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "reader/pdffile.h"
#include "rebuild/writeparsed.h"

namespace docmend {
namespace {

const char kSourceName[] = "docmend/docmend";

// Stand-ins for callbacks a host left null.
void DOCMEND_CALL NoText(const char*, int) {}
void DOCMEND_CALL NoPercent(const char*, int, int) {}

// Runs passes 1 to 4. Returns true when the call must return `*status` at once (an open
// failure, a failed pass 2 or 3, a failed write); false when the driver goes on to the
// closing reports with `*status`. *compositeFont tells whether the written file's source
// uses a composite (Type0) font.
bool RunPasses(const char* sourcePath, const char* outputFolder, const char* password,
               DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
               int userData, std::time_t start, int* status, bool* compositeFont) {
    std::unique_ptr<PDFParser::CPDFFile> source;
    try {
        textProgress("Pass 1: opening file...", userData);
        int result = PDFParser::CPDFFile::Open(sourcePath, outputFolder, &source);
        if (result != status::kOk) {
            *status = result;
            return true;
        }

        textProgress("done", userData);
        percentProgress("", 10, userData);
        textProgress("Pass 2: parsing file...", userData);
        result = source->RunParsingPass(password);
        if (result != 0) {
            *status = result;
            return true;
        }

        textProgress("done", userData);
        percentProgress("", 40, userData);
        textProgress("Pass 3: recovering file data...", userData);
        result = source->Parse();
        if (result != 0) {
            *status = result;
            return true;
        }

        textProgress("done", userData);
        percentProgress("", 80, userData);
        textProgress("Pass 4: writing recovered data...", userData);
        // An existing folder is used as it is; a missing parent makes the writer fail.
        platform::CreateFolder(outputFolder ? outputFolder : "", false);
        std::string outputName = OutputFileName(outputFolder, sourcePath, start);
        if (!PDFParser::WriteParsedFile(*source, outputName.c_str())) {
            LogDebugF("%s %d", kSourceName, 126);
            *status = status::kWriteFailed;
            return true;
        }
        LogDebugF("%s %d", kSourceName, 130);
        *compositeFont = source->HasCompositeFont();
        return false;
    } catch (const CStatusError& e) {
        // A status raised by a pass (a fatal condition included: cancel, a failed write).
        *status = e.Code();
    } catch (const std::bad_alloc&) {
        LogErrorF("Not enough memory. Exiting with rc = %d", status::kNoMemory);
        *status = status::kNoMemory;
    } catch (...) {
        *status = status::kFailure;
    }
    return false;
}

} // namespace

std::string BaseName(const char* sourcePath) {
    std::string path(sourcePath ? sourcePath : "");
    size_t begin = path.size();
    while (begin > 0 && !platform::IsPathSeparator(path[begin - 1]))
        --begin;
    std::string name = path.substr(begin);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string OutputFileName(const char* outputFolder, const char* sourcePath, std::time_t start) {
    platform::LocalTime t;
    platform::ToLocalTime(start, &t);
    char name[kMaxOutputName];
    std::snprintf(name, sizeof name, "%s%cRecovered %s %02u-%02u-%04u %02u.%02u.%02u.pdf",
                  outputFolder ? outputFolder : "", platform::kPathSeparator,
                  BaseName(sourcePath).c_str(), static_cast<unsigned>(t.day),
                  static_cast<unsigned>(t.month), static_cast<unsigned>(t.year),
                  static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                  static_cast<unsigned>(t.second));
    return name;
}

int RecoverFile(const char* sourcePath, const char* outputFolder, const char* password,
                DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                int userData, const char* logPath) {
    int status = status::kOk;
    bool compositeFont = false;
    if (!textProgress) textProgress = NoText;
    if (!percentProgress) percentProgress = NoPercent;
    try {
        std::time_t start = platform::Now();
        control::SetProgressHook(percentProgress, userData);

        CLogStream& log = CLogStream::Instance();
        if (logPath && *logPath) {
            log.Disable();
            log.OpenAt(logPath);
            log.Enable();
        }
        LogInfo("S: FileRecover()");
        LogInfoF("Filename: %s", sourcePath ? sourcePath : "");
        control::InstallPrivateFlagIfNone();

        if (RunPasses(sourcePath, outputFolder, password ? password : "", textProgress,
                      percentProgress, userData, start, &status, &compositeFont))
            return status;

        textProgress("done", userData);
        percentProgress("", 100, userData);
        LogInfoF("F: FileRecover(), retcode=%i", status);
    } catch (...) {
        if (status == status::kOk) {
            LogError("T: exception in FileRecover()");
            status = status::kFailure;
        }
    }
    // The document was written but uses a composite font. A real failure keeps its own code.
    if (compositeFont && status == status::kOk) status = status::kType0Font;
    LogInfoF("F: FileRecover(), retcode=%i", status);
    return status;
}

} // namespace docmend

extern "C" {

DOCMEND_API int DOCMEND_CALL FileRecover(const char* sourcePath, const char* outputFolder,
                                         const char* password, DocmendTextProgress textProgress,
                                         DocmendPercentProgress percentProgress, int userData,
                                         const char* logPath) {
    return docmend::RecoverFile(sourcePath, outputFolder, password, textProgress, percentProgress,
                                userData, logPath);
}

DOCMEND_API char* DOCMEND_CALL SetBreakFlag(char* flag) {
    try {
        CLogStream::Instance();
        LogInfo("Running SetBreakFlag()");
    } catch (...) {
    }
    control::InstallCancelFlag(flag);
    return flag;
}

DOCMEND_API int DOCMEND_CALL isEnvReady(void) {
    return 0;
}

} // extern "C"
