// Config.toml shared between processes without a lock: one process rewrites the file in a loop
// while another loads it in a loop. The loader must always see a whole file.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* folderVariable = "ZELTEST_CONFIG_RACE_FOLDER";

// Two settings that differ from the defaults in every field, so a fallback to defaults shows.
ZelUserConfig settings(bool first) {
    ZelUserConfig c;
    c.disable = c.overrideAdobe = c.debugLogs = true;
    c.gpuDecodeMode = first ? GpuDecodeMode::maximum : GpuDecodeMode::disabled;
    c.disableMultithreading = c.disableThumbnailCache = c.disableFrameCache = true;
    c.reduceWarnings = c.disableSeekingTable = c.disableAutomaticOverride = true;
    c.maxFrameCacheSize = first ? 100 : 200;
    c.maxPercentUsageAvailableMemory = first ? 70 : 80;
    c.maxLogFileSizeMB = first ? -1 : 500;
    c.thumbnailTimecode = first ? ThumbnailTimecodeMode::always_hide : ThumbnailTimecodeMode::hide_when_zero;
    c.overrideExtensions = first ? std::vector<std::string>{"mkv", "webm", "ogg", "flv", "mxf"}
                                 : std::vector<std::string>{"mov"};
    return c;
}

// The writer side, started by the test below in a child process.
TEST(ConfigRaceChild, RewriteLoop) {
    const char* folder = std::getenv(folderVariable);
    if (!folder) GTEST_SKIP() << "runs as the child of ConfigRace";
    const fs::path dir(folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    long writes = 0;
    std::ofstream(dir / "started").flush();
    while (!fs::exists(dir / "stop") && std::chrono::steady_clock::now() < deadline)
        saveZelUserConfig(dir / "Config.toml", settings(writes++ % 2 == 0));
    std::ofstream(dir / "writes") << writes;
}

TEST(ConfigRace, LoaderInAnotherProcessNeverSeesAPartialFile) {
    zeltest::TempDir dir;
    saveZelUserConfig(dir.path() / "Config.toml", settings(true));
    const std::string textA = zeltest::readFileBytes(dir.path() / "Config.toml");
    saveZelUserConfig(dir.path() / "Config.toml", settings(false));
    const std::string textB = zeltest::readFileBytes(dir.path() / "Config.toml");

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    envStrings.push_back(std::string(folderVariable) + "=" + dir.path().string());
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ConfigRaceChild.RewriteLoop";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // A loaded machine can take a while to start the child: the window opens once it writes.
    const auto startLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir.path() / "started") && std::chrono::steady_clock::now() < startLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // At least 1.5 s and 40 loads, however slow the machine (a sanitizer build under load), at most 20 s.
    long loads = 0, wrongStatus = 0, defaultsSeen = 0, otherRecord = 0, partialText = 0;
    const auto loopStart = std::chrono::steady_clock::now();
    const auto minimum = loopStart + std::chrono::milliseconds(1500);
    const auto limit = loopStart + std::chrono::seconds(20);
    for (auto now = loopStart; now < limit && (now < minimum || loads < 40); now = std::chrono::steady_clock::now()) {
        ConfigLoadStatus status = ConfigLoaded;
        // Write-back on failure, as a host opening a clip does: a partial read would overwrite the file.
        const ZelUserConfig loaded = loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackOnFailure, &status);
        wrongStatus += status != ConfigLoaded;
        defaultsSeen += loaded == ZelUserConfig{};
        otherRecord += loaded != settings(true) && loaded != settings(false);
        const std::string raw = zeltest::readFileBytes(dir.path() / "Config.toml");
        partialText += raw != textA && raw != textB;
        ++loads;
    }
    std::ofstream(dir.path() / "stop").flush();
    int childStatus = 0;
    ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);

    long writes = 0;
    std::ifstream(dir.path() / "writes") >> writes;
    EXPECT_GT(writes, 20) << "the writer must overlap the loads";
    EXPECT_GT(loads, 20);
    EXPECT_EQ(wrongStatus, 0);
    EXPECT_EQ(defaultsSeen, 0);
    EXPECT_EQ(otherRecord, 0);
    EXPECT_EQ(partialText, 0);
    RecordProperty("loads", std::to_string(loads));
    RecordProperty("writes", std::to_string(writes));
    std::cout << "loads=" << loads << " writes=" << writes << "\n";
}

// Host threads load with write-back at once (one load per opened clip) while another thread saves.
TEST(ConfigRace, ThreadsLoadingWithWriteBackShareOneFile) {
    zeltest::TempDir dir;
    saveZelUserConfig(dir.path() / "Config.toml", settings(true));
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (t == 0) {
                    saveZelUserConfig(dir.path() / "Config.toml", settings(i % 2 == 0));
                    continue;
                }
                ConfigLoadStatus status = ConfigReadFailed;
                const ZelUserConfig loaded = loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackAlways, &status);
                failures += status != ConfigLoaded || (loaded != settings(true) && loaded != settings(false));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "only Config.toml remains";
}

}  // namespace
