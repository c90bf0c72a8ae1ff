/*
 * Sets up process logging: derives the rolling limits from the configured megabytes, names the log
 * file after the host and attaches a file and a debugger appender to the logger. InitializeLogger
 * does this under a once flag and writes the start-up lines last, since they pass through the
 * logger just made. For sizes of zero or more, the appender and the logged rotation text both take
 * their values from logRotationFor.
 */
#include "foundation/LoggerSetup.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "Utils/UserDataFolders.h"
#include "foundation/LogAppenders.h"

zlog::Severity severityFromNumber(unsigned number) noexcept {
    // The range is tested before the cast, so 7, or a -1 converted to a huge unsigned value,
    // becomes none.
    return number >= 1 && number <= 6 ? static_cast<zlog::Severity>(number) : zlog::none;
}

std::string formatVersionLine(fmt::format_string<int, int, int, int> format, int a, int b, int c, int d) {
    return fmt::vformat(format, fmt::make_format_args(a, b, c, d));
}

std::string formatHostVersionLine(fmt::format_string<const std::string&, unsigned, unsigned, unsigned> format,
                                  const std::string& text, unsigned major, unsigned minor, unsigned patch) {
    return fmt::vformat(format, fmt::make_format_args(text, major, minor, patch));
}

LogRotation logRotationFor(int maxLogFileSizeMB) noexcept {
    LogRotation rotation;
    if (maxLogFileSizeMB < 0) {
        rotation.sizeMB = 50;
        // With 0 the appender skips its size test, so the 50 set above does not limit the file.
        rotation.filesKept = 0;
    } else {
        rotation.sizeMB = maxLogFileSizeMB == 0 ? 50 : maxLogFileSizeMB;
        // The count includes the current file: "Name.log" plus one older "Name.1.log", which the
        // next roll replaces.
        rotation.filesKept = 2;
    }
    // Widened before multiplying, because 2048 MB is 2147483648 bytes, one more than a 32-bit int
    // holds.
    rotation.maxFileSize = std::max<std::int64_t>(1000, static_cast<std::int64_t>(rotation.sizeMB) * 1048576);
    return rotation;
}

std::string logRotationText(int maxLogFileSizeMB) {
    // Handled apart, as the general text would read "50 MB per file, 0 files kept".
    if (maxLogFileSizeMB < 0) return "disabled (single unbounded log)";
    const LogRotation rotation = logRotationFor(maxLogFileSizeMB);
    return fmt::format(logRotationSizeFormatString, rotation.sizeMB, rotation.filesKept);
}

namespace {
void writeStartupLines(const std::string& hostDisplayName, int maxLogFileSizeMB, unsigned major, unsigned minor,
                       unsigned patch) {
    if (!zlog::accepts(zlog::info)) return;
    // The function name is spelled out because __func__ here would give writeStartupLines.
    zlog::writeMessage(zlog::info, "InitializeLogger", __LINE__,
                       formatVersionLine(loadingVersionFormatString, kZelkorVersionMajor, kZelkorVersionMinor,
                                         kZelkorVersionPatch, kZelkorBuildNumber));
    zlog::writeMessage(zlog::info, "InitializeLogger", __LINE__,
                       fmt::format(logRotationFormatString, logRotationText(maxLogFileSizeMB)));
    zlog::writeMessage(zlog::info, "InitializeLogger", __LINE__,
                       formatHostVersionLine(hostVersionFormatString, hostDisplayName, major, minor, patch));
}
}  // namespace

void InitializeLogger(zlog::Severity maxSeverity, const std::string& hostDisplayName, int maxLogFileSizeMB,
                      unsigned hostVersionMajor, unsigned hostVersionMinor, unsigned hostVersionPatch) {
    static std::once_flag once;
    // A plain return, as for a missing folder, counts as done and is not repeated; an exception
    // leaving the lambda would leave the flag unset, so a later call would run it again.
    std::call_once(once, [&] {
        const LogRotation rotation = logRotationFor(maxLogFileSizeMB);
        const std::filesystem::path folder = getAppDataFolder("Logs");
        if (folder.empty()) return;
        std::filesystem::path file = folder / hostDisplayName;
        file.replace_extension(".log");

        // Never destroyed, like the logger: host and decoder threads may still log while the
        // exit-time destructors run. The file is written without buffering, so nothing is lost.
        static auto* const fileAppender = new RollingFileAppender(file, rotation.maxFileSize, rotation.filesKept);
        static auto* const debugAppender = new DebugOutputAppender();
        zlog::createLogger(maxSeverity).addAppender(fileAppender).addAppender(debugAppender);
        writeStartupLines(hostDisplayName, maxLogFileSizeMB, hostVersionMajor, hostVersionMinor, hostVersionPatch);
    });
}
