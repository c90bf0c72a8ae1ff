// The desktop program's log.
#include "DesktopLog.h"
#include "foundation/LoggerSetup.h"

void InitializeLogger(const DesktopLogHostVersion& hostVersion) {
    // The core library's set-up serves both programs: "<name>.log" in Logs, rolling at 50 MiB
    // (maxLogFileSizeMB 0) with 2 files, the debugger output and the three start-up lines.
    InitializeLogger(zlog::debug, "Zelkor Desktop", 0, static_cast<unsigned>(hostVersion.major),
                     static_cast<unsigned>(hostVersion.minor), static_cast<unsigned>(hostVersion.patch));
}
