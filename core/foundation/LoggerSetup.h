#pragma once
// Set-up of the core library's process logger and its start-up lines.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "foundation/Logger.h"

inline constexpr int kZelkorVersionMajor = 2;
inline constexpr int kZelkorVersionMinor = 0;
inline constexpr int kZelkorVersionPatch = 0;
inline constexpr int kZelkorBuildNumber = 153;

// Format strings of the three start-up lines.
inline constexpr const char loadingVersionFormatString[] = "Loading Zelkor {}.{}.{}.{}";
inline constexpr const char logRotationSizeFormatString[] = "{} MB per file, {} files kept";
inline constexpr const char logRotationFormatString[] = "Log rotation: {}";
inline constexpr const char hostVersionFormatString[] = "Adobe {} {}.{}.{}";

// 1 to 6 give the severity with that number; every other number gives none (0).
zlog::Severity severityFromNumber(unsigned number) noexcept;

std::string formatVersionLine(fmt::format_string<int, int, int, int> format, int a, int b, int c, int d);
std::string formatHostVersionLine(fmt::format_string<const std::string&, unsigned, unsigned, unsigned> format,
                                  const std::string& text, unsigned major, unsigned minor, unsigned patch);

// How the log file rolls for a configured maxLogFileSizeMB: 0 means 50; a negative value keeps
// one file that never rolls. The size is computed in 64 bits and never below 1000 bytes.
struct LogRotation {
    int sizeMB = 50;
    std::int64_t maxFileSize = 50LL * 1048576;
    int filesKept = 2;
};
LogRotation logRotationFor(int maxLogFileSizeMB) noexcept;

// The "Log rotation: " line's value for a configured maxLogFileSizeMB.
std::string logRotationText(int maxLogFileSizeMB);

// Creates the process logger once, with the log file "<host display name>.log" in the user data
// folder's Logs folder and the debugger output, and writes the three start-up lines. Without a
// Logs folder no logger is created and the process logs nothing. Later calls do nothing.
void InitializeLogger(zlog::Severity maxSeverity, const std::string& hostDisplayName, int maxLogFileSizeMB,
                      unsigned hostVersionMajor, unsigned hostVersionMinor, unsigned hostVersionPatch);
