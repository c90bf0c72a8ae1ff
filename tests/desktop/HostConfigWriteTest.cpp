// The real plug-in modules in the host program and what a host start does to Config.toml: a complete
// file is not touched, a file missing keys is completed against the file as it stands when it is
// written (another writer, the settings window, may have changed it a moment before), the loader's
// lines reach the host's log, and each cause of a warning is shown once per start.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "foundation/ConfigFile.h"
#include "lockwaits/LockWaits.h"

namespace desktoptest {
namespace {

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class HostConfigWrite : public ::testing::Test {
protected:
    void SetUp() override {
        home = freshDataHome(std::string("host-write-") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder = home + "/Corvantis/Zelkor";
        configPath = folder + "/Config.toml";
        clip = home + "/clip.mkv";
        const ChildResult made = runChild({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                                           "-frames:v", "5", "-c:v", "ffv1", clip},
                                          {}, std::nullopt, 60);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        std::filesystem::create_directories(folder);
    }
    std::vector<std::string> importArgs(std::vector<std::string> prefix = {}) const {
        prefix.insert(prefix.end(), {ZELKOR_HOST_PROGRAM, clip, "--frames", "0"});
        return prefix;
    }
    std::map<std::string, std::string> env() const { return {{"XDG_DATA_HOME", home}}; }
    ChildResult importClip(std::vector<std::string> prefix = {}) {
        return runChild(importArgs(std::move(prefix)), env(), std::nullopt, 120);
    }
    // Every log file the host wrote.
    std::string hostLogs() const {
        std::string logs;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "/Logs", error))
            if (entry.path().extension() == ".log") logs += readFile(entry.path().string());
        return logs;
    }

    std::string home;
    std::string folder;
    std::string configPath;
    std::string clip;
};

TEST_F(HostConfigWrite, ACompleteConfigIsNotTouchedAndOneMissingKeysIsCompleted) {
    ZelUserConfig edited;
    edited.maxFrameCacheSize = 42;
    writeFile(configPath, userConfigFileText(edited));
    // Dated back: a write now, however soon, would give the file another time.
    std::filesystem::last_write_time(configPath,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    struct stat before {};
    ASSERT_EQ(::stat(configPath.c_str(), &before), 0);
    ChildResult r = importClip();
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    struct stat after {};
    ASSERT_EQ(::stat(configPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    writeFile(configPath, "maxFrameCacheSize = 42\n");
    r = importClip();
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(readFile(configPath), userConfigFileText(edited));
}

// The settings window writes while the host is about to complete the file: the host waits for it and
// completes what the window wrote, rather than putting back what it had read.
TEST_F(HostConfigWrite, AStartCompletesTheFileAsItStandsWhenItWrites) {
    writeFile(configPath, "maxFrameCacheSize = 42\n");
    const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // the window's write in progress
    Child host(importArgs(), env(), std::nullopt);
    // The host has read the file and waits for the folder's lock to complete it.
    EXPECT_TRUE(zeltest::waitUntil([&] { return zeltest::waitsForFileLock(host.pid(), folder); }))
        << "the host never waited for the lock";
    const std::string windowWrote = "maxFrameCacheSize = 42\ndebugLogs = true\n";
    writeFile(configPath + ".new", windowWrote);
    std::filesystem::rename(configPath + ".new", configPath);
    ::close(lock);
    const ChildResult r = host.wait(120);
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    ZelUserConfig expected;
    expected.maxFrameCacheSize = 42;
    expected.debugLogs = true;
    EXPECT_EQ(readFile(configPath), userConfigFileText(expected));
}

// The loader runs before the logger exists; its lines reach the log all the same.
TEST_F(HostConfigWrite, TheLoadersLinesReachTheLog) {
    const std::string deep = "x = " + std::string(6000, '[') + std::string(6000, ']') + "\n";
    writeFile(configPath, deep);
    const ChildResult r = importClip();
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    const std::string logs = hostLogs();
    EXPECT_NE(logs.find("deeper than 32 levels"), std::string::npos) << logs.substr(0, 3000);
    EXPECT_NE(logs.find("Config.toml was reset to the defaults; the file was kept as " + configPath + ".bad"),
              std::string::npos)
        << logs.substr(0, 3000);
    EXPECT_NE(logs.find("File has been reset to default values because it was malformed."), std::string::npos)
        << "the warning shown is in the log too";
}

// A Config.toml the host cannot use stays as it is, and the start says so once, naming the file and
// what is wrong with it.
TEST_F(HostConfigWrite, EachCauseIsShownOncePerStart) {
    struct Case {
        const char* name;
        bool folderInItsPlace;
        std::string told;
    };
    const Case cases[] = {
        {"a folder in its place", true,
         "Config.toml " + configPath +
             " cannot be read (Is a directory). It was left as it is, and default values are used until it can be "
             "read; the Zelkor log file has the details.\n"},
        {"no read permission", false,
         "Config.toml cannot be read: " + configPath +
             " (Permission denied). It was left as it is, and default values are used until it can be read. Make "
             "the file readable for your user account, or delete it to start again from the default values.\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(configPath);
        std::vector<std::string> prefix;
        if (c.folderInItsPlace) {
            std::filesystem::create_directory(configPath);
        } else {
            writeFile(configPath, "debugLogs = true\n");
            ::chmod(configPath.c_str(), 0);
            // Root reads past file modes: the host runs without those rights.
            if (::geteuid() == 0) prefix = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
        }
        const ChildResult r = importClip(prefix);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err.substr(0, 2000);
        EXPECT_EQ(countOf(r.err, kConfigLoadFailedTitle), 1u) << c.name << ": " << r.err.substr(0, 3000);
        EXPECT_NE(r.err.find(std::string(kConfigLoadFailedTitle) + c.told), std::string::npos) << c.name << ": " << r.err.substr(0, 3000);
        EXPECT_EQ(r.err.find("reset to default"), std::string::npos) << c.name;
        EXPECT_NE(hostLogs().find(c.told.substr(0, c.told.size() - 1)), std::string::npos) << c.name;
        EXPECT_FALSE(std::filesystem::exists(configPath + ".bad")) << c.name;
        ::chmod(configPath.c_str(), 0600);
    }
}

}  // namespace
}  // namespace desktoptest
