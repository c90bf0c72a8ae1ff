#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ProcessSpawn.h"
#include "platform/ThreadInput.h"
#include "support/TestSupport.h"

namespace {

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

struct ShellCase {
    const char* script;
    std::string output;
    std::uint32_t exitCode;
};

TEST(ProcessSpawn, ChildOutputAndExitCode) {
    const std::vector<ShellCase> cases = {
        {"printf 'hello\\n'; exit 3", "hello\n", 3},
        {"printf out; printf err >&2", "outerr", 0},
        // 5100, 5101 and -1 of the desktop program arrive as their low 8 bits.
        {"exit 236", "", 236},
        {"exit 237", "", 237},
        {"exit 255", "", 255},
        {"kill -TERM $$", "", 128 + SIGTERM},
        // Far more than one pipe's worth, written before the end.
        {"head -c 200000 /dev/zero | tr '\\0' x; printf end", std::string(200000, 'x') + "end", 0},
    };
    for (const ShellCase& c : cases) {
        SpawnOptions options;
        std::string output;
        EXPECT_EQ(spawnProcess(shell(c.script), nullptr, output, options), c.exitCode) << c.script;
        EXPECT_EQ(output, c.output) << c.script;
        EXPECT_EQ(options.standardInput, -1);
        // Reaped: no zombie is left behind.
        EXPECT_NE(options.childProcessId, 0u);
        EXPECT_EQ(::kill(static_cast<pid_t>(options.childProcessId), 0), -1) << c.script;
    }
}

TEST(ProcessSpawn, ArgumentsArriveUnsplitAndEnvironmentCanBeGiven) {
    SpawnOptions options;
    std::string output;
    const std::vector<std::string> argv = {"/bin/sh", "-c", "printf '%s|' \"$@\" \"$MARK\"", "sh", "a b", "\"q\" $HOME;x"};
    const std::vector<std::string> environment = {"MARK=set"};
    EXPECT_EQ(spawnProcess(argv, &environment, output, options), 0u);
    EXPECT_EQ(output, "a b|\"q\" $HOME;x|set|");
}

std::vector<std::string> loggedTexts;

void recordLog(std::uintptr_t, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    loggedTexts.emplace_back(text);
}

TEST(ProcessSpawn, MissingProgramReportsErrnoAndDirectory) {
    loggedTexts.clear();
    SpawnOptions options;
    options.log = &recordLog;
    bool started = false;
    options.user = &started;
    options.onStart = [](SpawnOptions& o) { return *static_cast<bool*>(o.user) = true, 0; };
    std::string output;
    EXPECT_EQ(spawnProcess({"/nonexistent/Zelkor", "-popup"}, nullptr, output, options), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(started);
    ASSERT_EQ(loggedTexts.size(), 1u);
    EXPECT_EQ(loggedTexts[0], "Spawn(): CreateProcessW failed. Error 2. Current directory: " +
                                  std::filesystem::current_path().string());
}

TEST(ProcessSpawn, ProgramIsNeverLookedUpOnPath) {
    SpawnOptions options;
    std::string output;
    EXPECT_EQ(spawnProcess({"sh", "-c", "true"}, nullptr, output, options), static_cast<std::uint32_t>(ENOENT));
}

// The wait ends with the child: the grandchild below sleeps five minutes (only so that a wait held
// by it ends at all) and still runs when the wait is over, whatever the machine's load.
TEST(ProcessSpawn, GrandchildHoldingTheOutputDoesNotHoldTheWait) {
    SpawnOptions options;
    std::string output;
    EXPECT_EQ(spawnProcess(shell("sleep 300 & echo $!; printf done"), nullptr, output, options), 0u);
    const std::size_t lineEnd = output.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_EQ(output.substr(lineEnd + 1), "done");
    const pid_t grandchild = std::stoi(output.substr(0, lineEnd));
    EXPECT_TRUE(zeltest::processRuns(grandchild)) << "the wait lasted until the grandchild ended";
    ::kill(grandchild, SIGKILL);
}

TEST(ProcessSpawn, GrandchildThatKeepsWritingDoesNotHoldTheWait) {
    const zeltest::TempDir dir;
    const std::string pidFile = (dir.path() / "writer-pid").string();
    SpawnOptions options;
    std::string output;
    // The writer never ends by itself, not even once nobody reads what it writes: the wait is over
    // while it still runs.
    const std::string writes = "(trap '' PIPE; while :; do echo y 2>/dev/null; done) & echo $! > '" + pidFile + "'";
    EXPECT_EQ(spawnProcess(shell(writes + "; sleep 0.2"), nullptr, output, options), 0u);
    EXPECT_EQ(output.substr(0, 4), "y\ny\n");
    std::ifstream file(pidFile);
    int writer = 0;
    EXPECT_TRUE(file >> writer && writer > 0);
    EXPECT_TRUE(zeltest::processRuns(writer)) << "the wait ended only with the writer";
    if (writer > 0) ::kill(writer, SIGKILL);
}

struct CallbackLog {
    std::string sequence;  // S start, I input, D idle
};

TEST(ProcessSpawn, MessageAwareWaitCallsInputThenIdle) {
    CallbackLog log;
    SpawnOptions options;
    options.user = &log;
    options.flags = kSpawnMessageAwareWait;
    options.onStart = [](SpawnOptions& o) {
        static_cast<CallbackLog*>(o.user)->sequence += 'S';
        postThreadInput();
        return 0;
    };
    options.onInput = [](SpawnOptions& o) {
        static_cast<CallbackLog*>(o.user)->sequence += 'I';
        dispatchThreadInput();
        return 0;
    };
    options.onIdle = [](SpawnOptions& o) { static_cast<CallbackLog*>(o.user)->sequence += 'D'; };
    std::string output;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(spawnProcess(shell("sleep 0.4"), nullptr, output, options), 0u);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_GE(log.sequence.size(), 4u) << log.sequence;
    EXPECT_EQ(log.sequence.substr(0, 3), "SID");
    // Afterwards only idle steps of 50 ms: about 8 for 400 ms, and never more than the wait holds (a
    // loaded machine starts and ends the child later, so the wait itself is the measure).
    EXPECT_EQ(log.sequence.find('I', 3), std::string::npos) << log.sequence;
    EXPECT_GE(log.sequence.size(), 5u);
    EXPECT_LE(log.sequence.size(), 6u + static_cast<std::size_t>(waited / 50)) << log.sequence << " in " << waited << " ms";
}

TEST(ProcessSpawn, WithoutMessageAwareWaitInputIsNotWatched) {
    CallbackLog log;
    SpawnOptions options;
    options.user = &log;
    options.onStart = [](SpawnOptions&) { return postThreadInput(), 0; };
    options.onInput = [](SpawnOptions& o) { return static_cast<CallbackLog*>(o.user)->sequence += 'I', 0; };
    std::string output;
    EXPECT_EQ(spawnProcess(shell("sleep 0.2"), nullptr, output, options), 0u);
    EXPECT_EQ(log.sequence, "");
    EXPECT_EQ(dispatchThreadInput(), 1u);
}

}  // namespace
