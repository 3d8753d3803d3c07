#include "Common/logger/errors.h"

#include "Common/logger/logger.h"

void RaiseStatus(const char* message, int code) {
    LogErrorF("%s. Exiting with rc = %d", message ? message : "", code);
    throw CStatusError(message ? message : "", code);
}
