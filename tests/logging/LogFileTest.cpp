// The rolling log file: its bytes, its rolling, and its exclusive lock against a second process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "foundation/LogAppenders.h"
#include "foundation/LogFormatter.h"
#include "support/TestSupport.h"

// Feeds hand-built records straight to RollingFileAppender and reads the files back as bytes,
// covering the first open, reopening, rolling and a path that cannot be opened. For the lock, the
// last test keeps the file open here and starts this same test program again as a child that runs
// only LogFileChild.LogsOneLine. The child gets the log path through its environment, which is
// copied from environ and extended, and its stderr comes back through a pipe. In an ordinary run,
// without that variable, the child test skips itself.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Time, thread id and function are fixed, so tests can compare line endings such as "[4242]
// first", and a line's length depends on the message alone.
zlog::Record makeRecord(zlog::Severity severity, std::string message) {
    zlog::Record record;
    record.timeSeconds = 1741338301;
    record.milliseconds = 42;
    record.severity = severity;
    record.threadId = 4242;
    record.function = "test";
    record.message = std::move(message);
    return record;
}

// A file that does not exist yet counts as 0 bytes, so the size can be asked before the first
// write without an exception.
std::int64_t sizeOrZero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(LogFile, OpensAtFirstWriteWithBomAndCrLfLines) {
    zeltest::TempDir dir;
    const fs::path file = dir.path() / "Premiere Pro.log";
    RollingFileAppender appender(file, 1048576, 2);
    EXPECT_FALSE(fs::exists(file));

    appender.write(makeRecord(zlog::warning, "first"));
    // A line feed inside a message becomes a CR LF line end as well, and what follows it has no
    // prefix. That is why three records give four lines and index 2 is left out of the prefix
    // check.
    appender.write(makeRecord(zlog::info, "two\nphysical lines"));
    appender.write(makeRecord(zlog::none, "none"));

    const std::string bytes = zeltest::readFileBytes(file);
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    std::string bad;
    const auto lines = logtest::crlfLines(bytes, &bad);
    EXPECT_EQ(bad, "");
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i : {0u, 1u, 3u}) EXPECT_TRUE(logtest::hasLinePrefix(lines[i])) << lines[i];
    EXPECT_TRUE(lines[0].ends_with("WARN  [4242] first"));
    EXPECT_TRUE(lines[1].ends_with("INFO  [4242] two"));
    EXPECT_EQ(lines[2], "physical lines");
    EXPECT_TRUE(lines[3].ends_with("NONE  [4242] none"));
}

TEST(LogFile, ReopenedFileIsAppendedWithoutSecondBom) {
    zeltest::TempDir dir;
    const fs::path file = dir.path() / "Host.log";
    {
        // The inner scope destroys this appender, and so closes the file, before the second one
        // opens it.
        RollingFileAppender first(file, 1048576, 2);
        first.write(makeRecord(zlog::info, "one"));
    }
    RollingFileAppender second(file, 1048576, 2);
    second.write(makeRecord(zlog::info, "two"));
    const std::string bytes = zeltest::readFileBytes(file);
    // The search starts at offset 1, so the mark at the very start is not found and any other one
    // is.
    EXPECT_EQ(bytes.find("\xEF\xBB\xBF", 1), std::string::npos);
    std::string bad;
    EXPECT_EQ(logtest::crlfLines(bytes, &bad).size(), 2u);
    EXPECT_EQ(bad, "");
}

// With the smallest maximum: only X.log and X.1.log ever exist, X.log rolls exactly when it is
// already larger than the maximum before a write, and the two files always hold the newest lines
// without a gap.
TEST(LogFile, RollsOnlyPastTheMaximumKeepingTwoFiles) {
    zeltest::TempDir dir;
    const fs::path file = dir.path() / "X.log";
    const fs::path older = dir.path() / "X.1.log";
    RollingFileAppender appender(file, 10, 2);  // raised to 1000
    EXPECT_EQ(appender.maxFileSize(), 1000);

    int rolls = 0;
    for (int i = 0; i < 300; ++i) {
        const std::int64_t before = sizeOrZero(file);
        // The dots vary the line length from 0 to 30 extra characters (i = 6 adds 30, i = 7 adds
        // none), so rolls are tried at different file sizes.
        appender.write(makeRecord(zlog::info, "record " + std::to_string(i) + std::string(i % 7 * 5, '.')));
        const std::int64_t after = sizeOrZero(file);
        // Appending can only make X.log grow. After a roll it holds just the mark and one new
        // line, less than 100 bytes, so a smaller size means that a roll took place.
        const bool rolled = after < before;
        ASSERT_EQ(rolled, before > 1000) << "write " << i << " found " << before << " bytes";
        rolls += rolled;
        const auto names = namesIn(dir.path());
        for (const auto& name : names) ASSERT_TRUE(name == "X.log" || name == "X.1.log") << name;
    }
    // Lines average about 64 bytes, so 300 of them pass the maximum well over five times. Without
    // this check the test could pass with hardly a roll.
    EXPECT_GT(rolls, 5);

    std::string bad;
    auto lines = logtest::crlfLines(zeltest::readFileBytes(older), &bad);
    const auto current = logtest::crlfLines(zeltest::readFileBytes(file), &bad);
    EXPECT_EQ(bad, "");
    // The older file goes first, which puts the lines of both files in the order they were
    // written.
    lines.insert(lines.end(), current.begin(), current.end());
    ASSERT_FALSE(lines.empty());
    // The last line has to be record 299, so the first number follows from the count: 25 surviving
    // lines would have to start at record 275.
    const int first = 300 - static_cast<int>(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k)
        EXPECT_NE(lines[k].find("] record " + std::to_string(first + static_cast<int>(k))), std::string::npos)
            << lines[k];
    EXPECT_EQ(zeltest::readFileBytes(older).substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(zeltest::readFileBytes(file).substr(0, 3), "\xEF\xBB\xBF");
}

TEST(LogFile, NoRollingKeepsOneUnboundedFile) {
    zeltest::TempDir dir;
    const fs::path file = dir.path() / "X.log";
    RollingFileAppender appender(file, 1000, 0);
    // 1100 lines of 1039 bytes each come to about 1.14 million bytes, past both the given maximum
    // of 1000 and 1048576.
    const std::string payload(1000, 'p');
    for (int i = 0; i < 1100; ++i) appender.write(makeRecord(zlog::info, payload));
    EXPECT_GT(sizeOrZero(file), 1048576);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"X.log"});
}

TEST(LogFile, UnwritableFileDropsLinesQuietly) {
    zeltest::TempDir dir;
    RollingFileAppender appender(dir.path() / "missing" / "X.log", 1048576, 2);
    // Opening happens at the first write, so the missing folder matters only here. The line is
    // lost without an exception, and the folder is not created.
    appender.write(makeRecord(zlog::error, "dropped"));
    EXPECT_FALSE(appender.isOpen());
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// ---- a second process on the same file ----

// Child side: logs one line through a file appender and the debugger output, as the core library
// does, to the file named by ZELTEST_CHILD_LOG.
TEST(LogFileChild, LogsOneLine) {
    const char* path = std::getenv("ZELTEST_CHILD_LOG");
    if (path == nullptr) GTEST_SKIP() << "started by LogFile.SecondProcessIsLockedOut";
    // Both appenders are static because the logger keeps using them through pointers after this
    // body has ended.
    static RollingFileAppender fileAppender(path, 1048576, 2);
    static DebugOutputAppender debugAppender;
    zlog::createLogger(zlog::info).addAppender(&fileAppender).addAppender(&debugAppender);
    ZEL_LOG_INFO("line from child {}", ::getpid());
}

// The default exit code of -1 stands for a child that was not started or did not exit normally, so
// an empty result cannot pass for success.
struct ChildRun {
    int exitCode = -1;
    std::string stderrText;
};

// Starts this executable again with a filter for the one child test, collects its stderr until the
// pipe ends, then waits for its exit code. Stdout goes to /dev/null, so the child's test report
// does not mix with this one.
ChildRun runLoggingChild(const fs::path& logFile) {
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    envText.push_back("ZELTEST_CHILD_LOG=" + logFile.string());
    envText.push_back("ZELKOR_DEBUG_OUTPUT=1");
    std::vector<char*> envp;
    // Pointers are taken only once envText is complete: a later push_back could move the strings
    // and leave the earlier pointers dangling. The list has to end with a null pointer.
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LogFileChild.LogsOneLine";
    char* argv[] = {self.data(), filter.data(), nullptr};

    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends in the child when the new program starts. The copy that
    // adddup2 puts on stderr does not inherit the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ChildRun run;
    if (rc != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    char buffer[4096];
    // read returns 0 only when no write end is left open. This process has closed its own above,
    // so the loop ends when the child's stderr is closed.
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) run.stderrText.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    // Waiting comes after reading, because a child blocked on a full pipe would never exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(LogFile, SecondProcessIsLockedOut) {
    zeltest::TempDir dir;
    const fs::path file = dir.path() / "Premiere Pro.log";
    {
        RollingFileAppender owner(file, 1048576, 2);
        owner.write(makeRecord(zlog::info, "owner line"));
        // The lock is tested only if the owner really holds the file, so a failed open ends the
        // test here.
        ASSERT_TRUE(owner.isOpen());

        const ChildRun locked = runLoggingChild(file);
        ASSERT_EQ(locked.exitCode, 0) << locked.stderrText;
        EXPECT_NE(locked.stderrText.find("line from child"), std::string::npos) << locked.stderrText;
        // The debugger output got the whole formatted line, ended by a single line feed.
        const std::string& err = locked.stderrText;
        const std::size_t at = err.find("line from child");
        // The child's line is cut out of whatever else is on stderr: from just after the previous
        // line feed, or from 0 if there is none, up to the next line feed.
        const std::size_t lineStart = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
        const std::size_t lineEnd = err.find('\n', at);
        ASSERT_NE(lineEnd, std::string::npos) << err;
        const auto message = logtest::messageAfterPrefix(err.substr(lineStart, lineEnd - lineStart));
        ASSERT_TRUE(message.has_value()) << err;
        EXPECT_TRUE(message->starts_with("line from child ")) << *message;
        // The timestamp and its space fill 24 characters, and the severity field is 6 wide
        // including its padding.
        EXPECT_EQ(err.substr(lineStart + 24, 6), "INFO  ");
        EXPECT_NE(err[lineEnd - 1], '\r');
        const std::string bytes = zeltest::readFileBytes(file);
        EXPECT_EQ(bytes.find("line from child"), std::string::npos);

        // A second write shows that the child's attempt did not disturb the owner's open file.
        owner.write(makeRecord(zlog::info, "owner again"));
    }
    // Once the owner has closed the file, the next process writes to it.
    const ChildRun free = runLoggingChild(file);
    ASSERT_EQ(free.exitCode, 0);
    std::string bad;
    const auto lines = logtest::crlfLines(zeltest::readFileBytes(file), &bad);
    EXPECT_EQ(bad, "");
    // Two owner lines and one from the second child; the locked-out child's line was dropped, not
    // kept for later.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("owner line"));
    EXPECT_TRUE(lines[1].ends_with("owner again"));
    EXPECT_NE(lines[2].find("line from child"), std::string::npos);
}

}  // namespace
