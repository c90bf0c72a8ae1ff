#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "Utils/CommonAppInfo.h"
#include "Utils/UserDataFolders.h"
#include "Utils/cvLogging.h"
#include "Utils/cvMutex.h"
#include "lockwaits/LockWaits.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(TraceLog, LinesFromManyThreadsStayWhole) {
    zeltest::TempDir dir;
    TraceState state;
    state.minimumLevel = 0;
    state.fileSinkOn = true;
    state.traceFilePath = (dir.path() / "trace.log").string();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&state, t] {
            for (int i = 0; i < 50; ++i) traceLogTo(state, "line " + std::to_string(t), TraceLevel::Warn, "f", "fn");
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::ifstream in(dir.path() / "trace.log");
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) ASSERT_NE(line.find("| fn|line "), std::string::npos) << line;
    EXPECT_EQ(lines, 200);
}

// The other thread is checked once it provably waits in its lock call (asleep in the kernel on the
// lock); after the holder's first unlock it still sleeps there: an unlock that let the lock go
// would have woken it before returning.
TEST(TraceLog, NamedLockIsReentrantAndExclusive) {
    cvMutex mutex("");
    mutex.lock("");
    mutex.lock("");  // the holder may lock again
    std::atomic<bool> entered{false};
    std::atomic<pid_t> otherThread{0};
    std::thread other([&] {
        otherThread = ::gettid();
        mutex.lock("other");
        entered = true;
        mutex.unlock();
    });
    EXPECT_TRUE(zeltest::waitUntil([&] { return otherThread != 0 && zeltest::sleepsOnFutex(otherThread); }))
        << "the other thread never waited in its lock call";
    EXPECT_FALSE(entered);
    mutex.unlock();
    EXPECT_TRUE(zeltest::sleepsOnFutex(otherThread)) << "one unlock of two woke the waiter";
    EXPECT_FALSE(entered);
    mutex.unlock();
    other.join();
    EXPECT_TRUE(entered);
}

// In its own process with XDG_DATA_HOME of its own (see CMakeLists.txt): threads racing to create
// the user data folder on both roads all get it.
TEST(CommonConcurrencyOwnHome, ThreadsCreatingTheUserDataFolderAllSucceed) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const fs::path home = std::getenv("XDG_DATA_HOME");
    CommonAppInfo info;
    info.userDataSubFolderName = "Zelkor";
    setCommonAppInfo(info);
    for (int round = 0; round < 20; ++round) {
        fs::remove_all(home);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&failures, t] {
                if (t % 2 == 0) {
                    if (getAppDataFolder("Logs").empty()) ++failures;
                } else {
                    std::string out;
                    if (getUserHomeFolder(out).failed) ++failures;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(failures, 0) << "round " << round;
        EXPECT_TRUE(fs::is_directory(home / "Corvantis" / "Zelkor" / "Logs"));
    }
}

}  // namespace
