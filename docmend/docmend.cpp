#include <chrono>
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
// The folder of a file's path, for the free-space check of pass 1: the current folder for a
// bare name.
std::string FolderOf(const std::string& path) {
    size_t cut = path.size();
    while (cut > 0 && !platform::IsPathSeparator(path[cut - 1]))
        --cut;
    if (cut == 0) return OutputFolder(nullptr);
    return path.substr(0, cut);
}

// Milliseconds since the previous lap (or the clock's start), for the passes' timings.
class CLapClock {
public:
    uint64_t Lap() {
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
        last_ = now;
        return static_cast<uint64_t>(elapsed.count());
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// `exact`, when not null, names the output file; the folder then is not used.
bool RunPasses(const char* sourcePath, const std::string& outputFolder, const OutputFile* exact,
               const char* password, DocmendTextProgress textProgress,
               DocmendPercentProgress percentProgress, int userData, std::time_t start,
               Recovery* recovery, bool* compositeFont) {
    int* status = &recovery->status;
    uint64_t* laps = recovery->passMilliseconds;
    std::unique_ptr<PDFParser::CPDFFile> source;
    CLapClock clock;
    try {
        textProgress("Pass 1: opening file...", userData);
        int result = PDFParser::CPDFFile::Open(sourcePath, outputFolder.c_str(), &source);
        laps[0] = clock.Lap();
        if (result != status::kOk) {
            *status = result;
            return true;
        }

        textProgress("done", userData);
        percentProgress("", 10, userData);
        textProgress("Pass 2: parsing file...", userData);
        result = source->RunParsingPass(password);
        source->CheckSourceUnchanged();
        laps[1] = clock.Lap();
        if (result != 0) {
            *status = result;
            return true;
        }

        textProgress("done", userData);
        percentProgress("", 40, userData);
        textProgress("Pass 3: recovering file data...", userData);
        result = source->Parse();
        source->CheckSourceUnchanged();
        laps[2] = clock.Lap();
        if (result == 0) result = source->RecoverableStatus();
        if (result != 0) {
            *status = result;
            return true;
        }

        textProgress("done", userData);
        percentProgress("", 80, userData);
        textProgress("Pass 4: writing recovered data...", userData);
        PDFStuffer::COutputTarget target;
        target.permissionsOf = sourcePath;
        PDFParser::CPDFFile* reading = source.get();
        target.beforeClaim = [reading] { reading->CheckSourceUnchanged(); };
        std::unique_ptr<COutputName> names;
        if (exact) {
            const std::string path = exact->path;
            target.name = [path](unsigned n) { return n == 1 ? path : std::string(); };
            target.replace = exact->replace;
        } else {
            // An existing folder is used as it is; a missing parent makes the writer fail.
            if (!platform::IsFolder(outputFolder)) platform::CreateFolder(outputFolder, false);
            // The names are measured against the folder's limits once it exists.
            names = std::make_unique<COutputName>(outputFolder, sourcePath, start);
            const COutputName* candidates = names.get();
            target.name = [candidates](unsigned n) { return candidates->Candidate(n); };
        }
        PDFParser::CWriteResult written = PDFParser::WriteRecovered(*source, std::move(target));
        laps[3] = clock.Lap();
        recovery->report = written.report;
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
    } catch (const CSourceChanged& e) {
        *status = e.Code();
        recovery->sourceChanged = true;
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

Recovery RecoverLocked(const char* sourcePath, const char* outputFolder, const OutputFile* exact,
                       const char* password, DocmendTextProgress textProgress,
                       DocmendPercentProgress percentProgress, int userData, const char* logPath) {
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

        if (RunPasses(sourcePath, exact ? FolderOf(exact->path) : OutputFolder(outputFolder), exact,
                      password ? password : "", textProgress, percentProgress, userData, start,
                      &recovery, &compositeFont))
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

namespace {

// Runs `recover` under the process-wide lock, one recovery at a time; a call from a callback of
// the running recovery is refused, since waiting would never end.
template <typename Run> Recovery RunAlone(Run recover) {
    platform::LockGuard guard(g_recoveryLock);
    if (g_recoveryRunning) {
        Recovery refused;
        refused.status = status::kFailure;
        return refused;
    }
    CRecoveryScope scope;
    return recover();
}

} // namespace

Recovery Recover(const char* sourcePath, const char* outputFolder, const char* password,
                 DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                 int userData, const char* logPath) {
    return RunAlone([&] {
        return RecoverLocked(sourcePath, outputFolder, nullptr, password, textProgress,
                             percentProgress, userData, logPath);
    });
}

Recovery Recover(const char* sourcePath, const OutputFile& output, const char* password,
                 DocmendTextProgress textProgress, DocmendPercentProgress percentProgress,
                 int userData, const char* logPath) {
    return RunAlone([&] {
        return RecoverLocked(sourcePath, nullptr, &output, password, textProgress, percentProgress,
                             userData, logPath);
    });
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
