// InitializeLogger runs once per process: each case runs in a process of its own, with the
// configured size and severity given by ZELTEST_MAX_LOG_MB and ZELTEST_SEVERITY.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "foundation/LoggerSetup.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs InitializeLogger against a temporary data folder and reads the host's log back to check the
// startup lines, their order and the severity limit. messagesOf strips the prefix from each line
// and marks a line that has none, so the continuation of a multi-line message can be compared too.
// The environment has to be prepared before InitializeLogger, and the first call settles the
// logger for the rest of the process.
std::vector<std::string> messagesOf(const std::vector<std::string>& lines) {
    std::vector<std::string> messages;
    for (const auto& line : lines) {
        const auto message = logtest::messageAfterPrefix(line);
        messages.push_back(message ? *message : "(no prefix) " + line);
    }
    return messages;
}

TEST(LoggerSetupProcess, WritesStartupLinesToHostLog) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    // Both variables must be set for this test, since atoi needs a string and not null.
    const int mb = std::atoi(std::getenv("ZELTEST_MAX_LOG_MB"));
    const auto severity = static_cast<zlog::Severity>(std::atoi(std::getenv("ZELTEST_SEVERITY")));
    zeltest::TempDir home;
    // This has to come before InitializeLogger, which places its log below this folder.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", home.path().c_str(), 1), 0);

    InitializeLogger(severity, "Premiere Pro", mb, 25, 1, 0);
    ZEL_LOG_WARN("after set-up\nsecond physical line");
    InitializeLogger(zlog::verbose, "Other Host", 1, 1, 2, 3);  // a second call changes nothing

    const fs::path logs = home.path() / "Corvantis" / "Zelkor" / "Logs";
    EXPECT_FALSE(fs::exists(logs / "Other Host.log"));
    const std::string bytes = zeltest::readFileBytes(logs / "Premiere Pro.log");
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    std::string bad;
    const auto messages = messagesOf(logtest::crlfLines(bytes, &bad));
    EXPECT_EQ(bad, "");

    std::vector<std::string> expected;
    // Severity numbers grow with detail, so the three startup lines appear from info (4) upwards
    // and are absent at warning (3). A size of 0 is reported as 50 MB.
    if (severity >= zlog::info) {
        expected = {"Loading Zelkor 2.0.0.153",
                    mb < 0 ? "Log rotation: disabled (single unbounded log)"
                           : "Log rotation: " + std::to_string(mb == 0 ? 50 : mb) + " MB per file, 2 files kept",
                    "Adobe Premiere Pro 25.1.0"};
    }
    // Expected in every run, so the configured severity has to let warnings through.
    expected.push_back("after set-up");
    expected.push_back("(no prefix) second physical line");
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(zlog::processLogger()->maxSeverity(), severity);
}

// Without a user data folder there is no logger, and logging does nothing.
TEST(LoggerSetupProcess, NoLogsFolderMeansNoLogger) {
    // Both variables are removed below because a user data folder is by convention XDG_DATA_HOME
    // or else a folder under HOME.
    ZELTEST_REQUIRE_OWN_PROCESS();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    InitializeLogger(zlog::verbose, "Premiere Pro", 0, 25, 1, 0);
    EXPECT_EQ(zlog::processLogger(), nullptr);
    // Even fatal, the most severe level, is refused when there is no logger.
    EXPECT_FALSE(zlog::accepts(zlog::fatal));
    ZEL_LOG_ERROR("nowhere {}", 1);
}

}  // namespace
