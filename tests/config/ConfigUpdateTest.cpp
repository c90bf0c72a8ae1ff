// Writing Config.toml against the file as it stands: a change merged into what the user left there,
// a file that does not parse kept as Config.toml.bad before it is replaced (or left alone), a file
// that cannot be read never written, and a start-up normalisation that leaves a complete file
// untouched and waits for another writer.
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "capabilities/LoweredFileCapabilities.h"
#include "lockwaits/LockWaits.h"
#include "foundation/ConfigFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

const auto tickWarnings = [](ZelUserConfig& config) { config.reduceWarnings = true; };

// One change made against each kind of file; what the file holds afterwards.
TEST(ConfigUpdate, MergesIntoTheFileAsItStandsAndKeepsWhatDoesNotParse) {
    ZelUserConfig fallback;  // what the window last read
    fallback.debugLogs = true;
    struct Case {
        const char* name;
        std::optional<std::string> before;
        bool replaceUnusable;
        ConfigLoadStatus status;
        bool saved;
        bool keptBad;
        std::optional<ZelUserConfig> after;  // nullopt: the file is as before
    };
    ZelUserConfig handEdited;
    handEdited.maxFrameCacheSize = 42;
    handEdited.reduceWarnings = true;
    ZelUserConfig fromFallback = fallback;
    fromFallback.reduceWarnings = true;
    const std::string unparsable = "maxFrameCacheSize = 42\nthumbnailTimecode = tru\n";
    const Case cases[] = {
        {"hand edit that parses", "maxFrameCacheSize = 42\n", false, ConfigLoaded, true, false, handEdited},
        {"missing", std::nullopt, false, ConfigFileMissing, true, false, fromFallback},
        {"does not parse, replaced", unparsable, true, ConfigMalformed, true, true, fromFallback},
        {"does not parse, left", unparsable, false, ConfigMalformed, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        zeltest::TempDir dir;
        const fs::path path = dir.path() / "Config.toml";
        if (c.before) zeltest::writeBytes(path, *c.before);
        const ConfigUpdate update = updateZelUserConfigInFolder(dir.path(), tickWarnings, fallback, c.replaceUnusable);
        EXPECT_EQ(update.status, c.status) << c.name;
        EXPECT_EQ(update.saved, c.saved) << c.name;
        EXPECT_EQ(fs::exists(dir.path() / "Config.toml.bad"), c.keptBad) << c.name;
        if (c.keptBad) {
            EXPECT_EQ(zeltest::readFileBytes(dir.path() / "Config.toml.bad"), *c.before) << c.name;
            EXPECT_EQ(update.report.keptAs, (dir.path() / "Config.toml.bad").string());
            EXPECT_NE(update.report.error.find("tru"), std::string::npos) << update.report.error;
        }
        if (c.after) {
            EXPECT_EQ(zeltest::readFileBytes(path), userConfigFileText(*c.after)) << c.name;
            EXPECT_EQ(update.config, *c.after) << c.name;
        } else {
            EXPECT_EQ(zeltest::readFileBytes(path), c.before.value_or("")) << c.name;
        }
    }
}

// A change the file already holds writes nothing: the user's own text, comments and all, stays.
TEST(ConfigUpdate, AValueTheFileAlreadyHoldsWritesNothing) {
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "Config.toml";
    const std::string mine = "# my settings\nreduceWarnings = true\n";
    zeltest::writeBytes(path, mine);
    const struct stat before = statOf(path);
    const ConfigUpdate update = updateZelUserConfigInFolder(dir.path(), tickWarnings, ZelUserConfig{}, true);
    EXPECT_TRUE(update.saved);
    EXPECT_FALSE(update.report.written);
    EXPECT_EQ(zeltest::readFileBytes(path), mine);
    EXPECT_EQ(statOf(path).st_ino, before.st_ino);
}

// A file that cannot be read (a folder in its place, or no read permission) is never written, and the
// report names why.
TEST(ConfigUpdate, AFileThatCannotBeReadIsNeverWritten) {
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "Config.toml";
    fs::create_directory(path);
    ConfigUpdate update = updateZelUserConfigInFolder(dir.path(), tickWarnings, ZelUserConfig{}, true);
    EXPECT_FALSE(update.saved);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(update.report.problem, "cannot be read (Is a directory)");
    EXPECT_FALSE(fs::exists(dir.path() / "Config.toml.bad"));

    fs::remove(path);
    zeltest::writeBytes(path, "debugLogs = true\n");
    ::chmod(path.c_str(), 0200);
    {
        zeltest::LoweredFileCapabilities noOverride;
        update = updateZelUserConfigInFolder(dir.path(), tickWarnings, ZelUserConfig{}, true);
    }
    EXPECT_EQ(update.status, ConfigUnreadable);
    EXPECT_FALSE(update.saved);
    EXPECT_EQ(update.report.problem, "cannot be read (Permission denied)");
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(zeltest::readFileBytes(path), "debugLogs = true\n");
}

// The start-up load normalises the file only when its text would change; a complete file keeps its
// inode and time. A load that normalises waits for another writer and writes what that one left.
TEST(ConfigLoadAlways, WritesOnlyWhatMustChangeAgainstTheFileAsItStands) {
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "Config.toml";
    ZelUserConfig edited;
    edited.maxFrameCacheSize = 42;
    zeltest::writeBytes(path, userConfigFileText(edited));
    // Dated back: a write now, however soon, would give the file another time.
    zeltest::setChangedAgo(path, std::chrono::minutes(1));
    const struct stat before = statOf(path);
    ConfigLoadStatus status = ConfigReadFailed;
    EXPECT_EQ(loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackAlways, &status), edited);
    EXPECT_EQ(status, ConfigLoaded);
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(lastConfigFileReport().written);

    // A file missing keys, and another writer holding the folder: the load waits, then completes
    // the file that writer left.
    zeltest::writeBytes(path, "maxFrameCacheSize = 42\n");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    ZelUserConfig loaded;
    std::thread start([&] { loaded = loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackAlways, nullptr); });
    // The load has read the file and waits for the folder's lock.
    EXPECT_TRUE(zeltest::waitUntil([&] { return zeltest::waitsForFileLock(::getpid(), dir.path()); }))
        << "the load never waited for the lock";
    zeltest::writeBytes(path, "maxFrameCacheSize = 42\ndebugLogs = true\n");  // the window's change, made meanwhile
    ::close(folder);
    start.join();
    ZelUserConfig merged = edited;
    merged.debugLogs = true;
    EXPECT_EQ(loaded, merged);
    EXPECT_EQ(zeltest::readFileBytes(path), userConfigFileText(merged));
}

}  // namespace
