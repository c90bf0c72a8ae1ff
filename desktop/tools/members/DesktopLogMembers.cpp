// The desktop program's log.
#include "DesktopLog.h"
#include "foundation/Logger.h"
#include "foundation/LoggerSetup.h"
#include "wxUI/wxUiLog.h"

namespace {

// The window's and the log export's lines go to this log with their own function names.
void logWxUiLine(WxUiLogLevel level, const char* function, const std::string& message) {
    const zlog::Severity severity = level == WxUiLogLevel::error     ? zlog::error
                                    : level == WxUiLogLevel::warning ? zlog::warning
                                                                     : zlog::info;
    ZEL_LOG_FN(severity, function, "{}", message);
}

}  // namespace

void InitializeLogger(const DesktopLogHostVersion& hostVersion) {
    // The core library's set-up serves both programs: "<name>.log" in Logs, rolling at 50 MiB
    // (maxLogFileSizeMB 0) with 2 files, the debugger output and the three start-up lines.
    InitializeLogger(zlog::debug, "Zelkor Desktop", 0, static_cast<unsigned>(hostVersion.major),
                     static_cast<unsigned>(hostVersion.minor), static_cast<unsigned>(hostVersion.patch));
    setWxUiLogSink(logWxUiLine);
}
