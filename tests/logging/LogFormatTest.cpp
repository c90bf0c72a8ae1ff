// The log line format, severity numbers and the rotation settings.
#include <climits>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "foundation/LogFormatter.h"
#include "foundation/LoggerSetup.h"
#include "support/TestSupport.h"

namespace {

// Checks formatted lines and the set-up helpers against literal expected values, without creating
// a logger. recordAt fixes the thread id at 10244 and takes the time, severity and message from
// the caller, so a complete line can be predicted. The format tests pass such records to
// ZelLogFormatter, and the LoggerSetup tests run tables of ordinary and extreme numbers through
// the conversions.
zlog::Record recordAt(std::int64_t seconds, int ms, zlog::Severity severity, std::string message) {
    zlog::Record record;
    record.timeSeconds = seconds;
    record.milliseconds = ms;
    record.severity = severity;
    record.threadId = 10244;
    record.function = "test";
    record.message = std::move(message);
    return record;
}

TEST(LogFormat, SeverityNamesArePaddedToFiveColumns) {
    // Each field is the name padded to five characters plus one space. 7 lies outside the known
    // severities and is printed as NONE, just like 0.
    const struct {
        int severity;
        const char* field;
    } cases[] = {{0, "NONE  "}, {1, "FATAL "}, {2, "ERROR "}, {3, "WARN  "},
                 {4, "INFO  "}, {5, "DEBUG "}, {6, "VERB  "}, {7, "NONE  "}};
    for (const auto& c : cases) {
        const std::string line =
            ZelLogFormatter::format(recordAt(1700000000, 7, static_cast<zlog::Severity>(c.severity), "text"));
        SCOPED_TRACE(line);
        EXPECT_TRUE(logtest::hasLinePrefix(line));
        // Skipping the 24 characters of the timestamp makes the check independent of the time
        // zone. The formatter ends a line with a bare line feed.
        EXPECT_EQ(line.substr(24), std::string(c.field) + "[10244] text\n");
    }
    EXPECT_EQ(ZelLogFormatter::header(), "");
}

TEST(LogFormat, MessageIsWrittenUnchanged) {
    // Braces in a finished message are not taken as a placeholder, and the inner line feed and the
    // UTF-8 bytes pass through as they are.
    const std::string line = ZelLogFormatter::format(recordAt(0, 0, zlog::info, "a {} b\nc\xC3\xA9"));
    EXPECT_NE(line.find("] a {} b\nc\xC3\xA9\n"), std::string::npos) << line;
}

// Runs under TZ=XYZ-5:45 (five hours 45 minutes east of UTC): the time printed is local.
TEST(LogFormatLocalTime, PrintsLocalTimeWithMilliseconds) {
    // The time zone belongs to the whole process, so this test cannot share one with tests that
    // run under another zone.
    ZELTEST_REQUIRE_OWN_PROCESS();
    EXPECT_EQ(ZelLogFormatter::format(recordAt(0, 42, zlog::warning, "x")),
              "1970-01-01 05:45:00.042 WARN  [10244] x\n");
    // 1741338301 is 09:05:01 UTC; adding 5:45 gives 14:50:01, and 5 milliseconds are padded to
    // 005.
    EXPECT_EQ(ZelLogFormatter::format(recordAt(1741338301, 5, zlog::error, "y")),
              "2025-03-07 14:50:01.005 ERROR [10244] y\n");
}

TEST(LoggerSetup, SeverityFromNumber) {
    // Numbers above 6 become none instead of being cast to a severity that does not exist, even
    // those too large for a signed int.
    const struct {
        unsigned number;
        zlog::Severity severity;
    } cases[] = {{0, zlog::none},    {1, zlog::fatal}, {2, zlog::error},   {3, zlog::warning}, {4, zlog::info},
                 {5, zlog::debug},   {6, zlog::verbose}, {7, zlog::none}, {4000000000u, zlog::none}};
    for (const auto& c : cases) EXPECT_EQ(severityFromNumber(c.number), c.severity) << c.number;
}

TEST(LoggerSetup, RotationForConfiguredSize) {
    // 0 selects the default of 50 MB. Any negative size turns rolling off through filesKept 0,
    // while maxFileSize still holds the default.
    const struct {
        int mb;
        std::int64_t maxFileSize;
        int filesKept;
        const char* text;
    } cases[] = {
        {0, 50LL * 1048576, 2, "50 MB per file, 2 files kept"},
        {1, 1048576, 2, "1 MB per file, 2 files kept"},
        {-1, 50LL * 1048576, 0, "disabled (single unbounded log)"},
        {INT_MIN, 50LL * 1048576, 0, "disabled (single unbounded log)"},
        // Far beyond 32 bits once in bytes: computed in 64 bits.
        {INT_MAX, static_cast<std::int64_t>(INT_MAX) * 1048576, 2, "2147483647 MB per file, 2 files kept"},
    };
    for (const auto& c : cases) {
        const LogRotation rotation = logRotationFor(c.mb);
        EXPECT_EQ(rotation.maxFileSize, c.maxFileSize) << c.mb;
        EXPECT_EQ(rotation.filesKept, c.filesKept) << c.mb;
        EXPECT_EQ(logRotationText(c.mb), c.text);
    }
}

TEST(LoggerSetup, StartupLineFormats) {
    EXPECT_EQ(formatVersionLine(loadingVersionFormatString, 2, 0, 0, 153), "Loading Zelkor 2.0.0.153");
    // "Adobe" is not among the arguments: callers pass the bare host name.
    EXPECT_EQ(formatHostVersionLine(hostVersionFormatString, "Premiere Pro", 25, 1, 0), "Adobe Premiere Pro 25.1.0");
}

}  // namespace
