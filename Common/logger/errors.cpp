/*
 * Turns status codes into log lines, exceptions and printable reasons. RaiseStatus logs before it
 * throws; the containment templates later call FormatFaultText, which rethrows the exception being
 * handled to sort it by type, derived types before their bases.
 */
#include "Common/logger/errors.h"

#include "Common/logger/logger.h"

void RaiseStatus(const char* message, int code) {
    const std::string text = message ? message : "";
    LogErrorF("%s. Exiting with rc = %d", text.c_str(), code);
    if (status::IsFatal(code)) throw CFatalError(text, code);
    if (code == status::kFormat) throw CFormatFault(text, code);
    throw CStatusError(text, code);
}

void LogTrap(int level, const char* trapLine, const char* detail) {
    const char* line = trapLine ? trapLine : "T: exception";
    switch (level) {
    case kLogDebug:
        LogDebug(line);
        break;
    case kLogInfo:
        LogInfo(line);
        break;
    default:
        LogError(line);
        break;
    }
    if (detail && *detail) LogDebugValue("  cause:", detail);
}

namespace faults {

const char* FormatFaultText() {
    try {
        throw;
    } catch (const CFatalError&) {
        // The type alone decides here: CSourceChanged carries kFailure, which IsFatal does not
        // list.
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const CStatusError& e) {
        if (status::IsFatal(e.Code())) throw;
        // The text belongs to the exception being handled, so it must be used before the caller's
        // catch block ends.
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace faults

namespace status {

const char* ReasonFor(int code, Reason reason) {
    const char* plain = nullptr;
    for (const ReasonText& entry : kReasonTexts) {
        if (entry.code != code || entry.reason == Reason::kUnsupportedHandler) continue;
        if (entry.reason == reason) return entry.text;
        if (entry.reason == Reason::kPlain) plain = entry.text;
    }
    if (plain || code <= 0) return plain;
    // Code 6 has no entry and gets this text; code 5 with kFolder has already returned its plain
    // text.
    for (const ReasonText& entry : kReasonTexts)
        if (entry.reason == Reason::kUnsupportedHandler) return entry.text;
    return nullptr;
}

} // namespace status
