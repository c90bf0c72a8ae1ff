#pragma once
// The log line: local time, severity, thread id and message. Used by the log file, the debugger
// output and the desktop program's log alike.
#include <string>

#include "foundation/Logger.h"

// Fixed-width severity names: "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERB"; "NONE" for any
// other value.
const char* severityName(zlog::Severity severity) noexcept;

struct ZelLogFormatter {
    // Text written at the start of a new file before any line: none.
    static std::string header();
    // One line, e.g. "2025-03-07 09:05:01.042 WARN  [10244] text\n" (local time).
    static std::string format(const zlog::Record& record);
};
