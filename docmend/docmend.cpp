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

// The folder the output goes to: the one given, or the current folder for a null or empty one
// ("." when the system cannot name it).
std::string OutputFolder(const char* outputFolder) {
    if (outputFolder && *outputFolder) return outputFolder;
    std::string current;
    if (!platform::CurrentFolder(&current) || current.empty()) current = ".";
    return current;
}

// Runs passes 1 to 4. Returns true when the call must return `*status` at once (an open
// failure, a failed pass 2 or 3, a failed write); false when the driver goes on to the
// closing reports with `*status`. *compositeFont tells whether the written file's
// source uses a composite (Type0) font.
bool RunPasses(const char* sourcePath, const std::string& outputFolder, const char* password,
               DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
               int userData, std::time_t start, Recovery* recovery, bool* compositeFont) {
    int* status = &recovery->status;
    std::unique_ptr<PDFParser::CPDFFile> source;
    try {
        textProgress("Pass 1: opening file...", userData);
        int result = PDFParser::CPDFFile::Open(sourcePath, outputFolder.c_str(), &source);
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
        if (result == 0) result = source->RecoverableStatus();
        if (result != 0) {
            *status = result;
            return true;
        }

        textProgress("done", userData);
        percentProgress("", 80, userData);
        textProgress("Pass 4: writing recovered data...", userData);
        // An existing folder is used as it is; a missing parent makes the writer fail.
        if (!platform::IsFolder(outputFolder)) platform::CreateFolder(outputFolder, false);
        // The names are measured against the folder's limits once it exists.
        COutputName names(outputFolder, sourcePath, start);
        PDFStuffer::COutputTarget target;
        target.name = [&names](unsigned n) { return names.Candidate(n); };
        target.permissionsOf = sourcePath;
        PDFParser::CWriteResult written = PDFParser::WriteRecovered(*source, std::move(target));
        if (!written.written) {
            LogDebugF("%s %d", kSourceName, 126);
            *status = status::kWriteFailed;
            recovery->systemError = written.systemError;
            return true;
        }
        LogDebugF("%s %d", kSourceName, 130);
        *compositeFont = source->HasCompositeFont();
        recovery->outputPath = written.path;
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

// One recovery at a time in the process: the compiled patterns keep their work space, and the
// log, the cancel byte and the progress hook are process-wide. The lock is the platform's (a
// critical section on Windows: no thread-local storage of the runtime in the DLL); a thread
// that holds it and finds a recovery running is calling from one of its callbacks.
platform::RecursiveLock g_recoveryLock;
bool g_recoveryRunning = false; // guarded by g_recoveryLock

class CRecoveryScope {
public:
    CRecoveryScope() { g_recoveryRunning = true; }
    ~CRecoveryScope() { g_recoveryRunning = false; }
    CRecoveryScope(const CRecoveryScope&) = delete;
    CRecoveryScope& operator=(const CRecoveryScope&) = delete;
};

Recovery RecoverLocked(const char* sourcePath, const char* outputFolder, const char* password,
                       DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                       int userData, const char* logPath) {
    Recovery recovery;
    int& status = recovery.status;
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
        CLogHold hold; // the recovery's lines in large writes
        LogInfo("S: FileRecover()");
        LogInfoF("Filename: %s", sourcePath ? sourcePath : "");
        control::InstallPrivateFlagIfNone();

        if (RunPasses(sourcePath, OutputFolder(outputFolder), password ? password : "",
                      textProgress, percentProgress, userData, start, &recovery, &compositeFont))
            return recovery;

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
    if (status != status::kOk && status != status::kType0Font) recovery.outputPath.clear();
    LogInfoF("F: FileRecover(), retcode=%i", status);
    return recovery;
}

} // namespace

Recovery Recover(const char* sourcePath, const char* outputFolder, const char* password,
                 DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                 int userData, const char* logPath) {
    platform::LockGuard guard(g_recoveryLock);
    if (g_recoveryRunning) {
        // From a callback of the running recovery: waiting would never end.
        Recovery refused;
        refused.status = status::kFailure;
        return refused;
    }
    CRecoveryScope scope;
    return RecoverLocked(sourcePath, outputFolder, password, textProgress, percentProgress,
                         userData, logPath);
}

int RecoverFile(const char* sourcePath, const char* outputFolder, const char* password,
                DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                int userData, const char* logPath) {
    return Recover(sourcePath, outputFolder, password, textProgress, percentProgress, userData,
                   logPath)
        .status;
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
