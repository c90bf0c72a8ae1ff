#include "DesktopLogger.h"

#include "foundation/LoggerSetup.h"

void InitializeLogger(DesktopHostVersion version) {
    // The core library's set-up serves both programs: "<name>.log" in Logs, a rolling file of
    // 50 MiB (maxLogFileSizeMB 0) with 2 files, the debugger output and the three start-up lines.
    InitializeLogger(zlog::debug, "Zelkor Desktop", 0, static_cast<unsigned>(version.major),
                     static_cast<unsigned>(version.minor), static_cast<unsigned>(version.patch));
}
