// A child for the log's exit test: holds the process-wide log's lines in the background with a
// slow writer, gathers more than one piece of lines, so that a piece is on its way, and ends
// the process at once, as a host that exits in the middle of a recovery does. It must end.
#include <cstdlib>
#include <string>

#include "Common/logger/logger.h"
#include "platform/platform.h"

int main() {
    CLogStream& log = CLogStream::Instance();
    log.SetWriterPauseForTesting([] { platform::SleepMilliseconds(300); });
    log.HoldLines(true, true);
    const std::string line(200, 'x');
    for (int i = 0; i < 1000; ++i)
        log.Write(kLogInfo, line.c_str());
    std::exit(7);
}
