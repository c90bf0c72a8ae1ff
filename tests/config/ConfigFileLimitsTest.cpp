// Config.toml that would hurt to read or to replace: text nested too deeply for the parser's stack
// is refused as malformed before it is parsed (on a small thread stack, as host threads may have),
// and a file that exists but cannot be read is left exactly as it is.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "GoldenConfig.h"
#include "capabilities/UnreadableFile.h"
#include "LogCapture.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigToml.h"
#include "foundation/TomlNesting.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string& part, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += part;
    return text;
}

std::string nestedArray(int depth) { return "x = " + std::string(depth, '[') + std::string(depth, ']') + "\n"; }
std::string nestedInlineTable(int depth) { return "x = " + repeat("{a = ", depth) + "1" + std::string(depth, '}') + "\n"; }
std::string dottedKey(int parts) { return "a" + repeat(".a", parts - 1) + " = 1\n"; }
std::string tableHeader(int parts) { return "[a" + repeat(".a", parts - 1) + "]\nx = 1\n"; }

// Runs the work on a thread with a 256 KiB stack: the parser's recursion over a few hundred
// levels would overflow it.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto* job = new std::function<void()>(work);
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* arg) -> void* {
                      auto* f = static_cast<std::function<void()>*>(arg);
                      (*f)();
                      delete f;
                      return nullptr;
                  },
                  job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(TomlNesting, CountsEveryKindOfLevelAndSkipsStringsAndComments) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {
        {configtest::goldenDefaultConfigLf, 1},
        {"", 0},
        {"a = 1\n", 1},
        {"a = [1, [2, [3]]]\n", 4},
        {"a = [1.5, 2.25, 3.125]\n", 2},  // dots of numbers are no key parts
        {"a.b.c = 1\n", 3},
        {"x = {a.b = {c = [1]}}\n", 7},
        {"[t.u]\nk = [[1]]\n", 5},
        {"[[t]]\nk = 1\n", 3},
        {"a = \"[[[[.{{\" # [[[[[[\n", 1},
        {"a = '''\n[[[[[\n'''\nb = \"\"\"x\\\"\"\"[[[[\"\"\"\n", 1},
        {"\"a.b.c\" = 1\n", 1},
        {"a = [\n [\n  1,\n ],\n]\nb.c = 2\n", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(scanTomlNesting(c.text).depth, c.depth) << c.text;

    // The scan stops at the first level above the limit and names its line.
    const TomlNestingScan deep = scanTomlNesting("a = 1\nb = 2\nc = " + std::string(100000, '['), 32);
    EXPECT_EQ(deep.depth, 33u);
    EXPECT_EQ(deep.line, 3u);
}

TEST(TomlNesting, DeepTextOfEveryKindIsMalformedAndKeptBesideTheDefaults) {
    const std::string golden = configtest::withCrLf(configtest::goldenDefaultConfigLf);
    const std::string texts[] = {nestedArray(6000), nestedInlineTable(6000), dottedKey(6000), tableHeader(6000),
                                 "# deep\r\n" + nestedArray(33)};
    configtest::takeLoggedLines();
    for (const std::string& text : texts) {
        zeltest::TempDir dir;
        zeltest::writeBytes(dir.path() / "Config.toml", text);
        ConfigLoadStatus status = ConfigLoaded;
        ZelUserConfig loaded;
        onSmallStack([&] { loaded = loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackAlways, &status); });
        EXPECT_EQ(status, ConfigMalformed) << text.substr(0, 20);
        EXPECT_EQ(loaded, ZelUserConfig{});
        EXPECT_EQ(zeltest::readFileBytes(dir.path() / "Config.toml"), golden);
        EXPECT_EQ(zeltest::readFileBytes(dir.path() / "Config.toml.bad"), text);
        const auto lines = configtest::takeLoggedLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].severity, zlog::error);
        EXPECT_NE(lines[0].message.find("deeper than 32 levels"), std::string::npos) << lines[0].message;
    }
    // Up to the limit the text is read as TOML.
    std::istringstream within("debugLogs = true\nx = " + std::string(31, '[') + std::string(31, ']') + "\n");
    EXPECT_TRUE(loadZelUserConfigFromStream(within).debugLogs);
}

// A file left by another account (or made unreadable) is neither replaced nor copied, whatever the
// write-back mode; the defaults stand for this load and the message says which file and why. An
// ordinary user cannot give a file to another account: for them the first case is their own file
// without any permission.
TEST(ConfigLoad, AFileThatCannotBeReadIsLeftAsItIs) {
    const std::string settings = "debugLogs = true\nmaxFrameCacheSize = 42\n";
    struct Case {
        const char* name;
        bool anotherAccount;  // as far as the tests' user can arrange it (makeUnreadable)
        mode_t mode;
    };
    const Case cases[] = {{"another account's file", true, 0600}, {"own file without read permission", false, 0200}};
    for (const Case& c : cases) {
        for (int mode : {0, 1, 2}) {
            zeltest::TempDir dir;
            const fs::path path = dir.path() / "Config.toml";
            zeltest::writeBytes(path, settings);
            zeltest::UnreadableFile made{::geteuid(), c.mode, true};
            if (c.anotherAccount) {
                made = zeltest::makeUnreadable(path);
            } else {
                ::chmod(path.c_str(), c.mode);
            }
            configtest::takeLoggedLines();
            ConfigLoadStatus status = ConfigLoaded;
            ZelUserConfig loaded;
            {
                zeltest::LoweredFileCapabilities noOverride;
                loaded = loadZelUserConfigFromFolder(dir.path(), mode, &status);
            }
            EXPECT_EQ(status, ConfigUnreadable) << c.name << ", mode " << mode;
            EXPECT_EQ(loaded, ZelUserConfig{});
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, made.owner);
            EXPECT_EQ(info.st_mode & 07777, made.mode);
            EXPECT_EQ(zeltest::readUnreadable(path, made), settings) << c.name << ", mode " << mode;
            EXPECT_FALSE(fs::exists(dir.path() / "Config.toml.bad"));
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

            const std::string message = configLoadStatusMessage(status);
            EXPECT_EQ(message, "Config.toml cannot be read: " + path.string() + " (Permission denied" +
                                   "). It was left as it is, and default values are used until it can be read. "
                                   "Make the file readable for your user account, or delete it to start again "
                                   "from the default values.");
            const auto lines = configtest::takeLoggedLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].severity, zlog::error);
            EXPECT_NE(lines[0].message.find(path.string()), std::string::npos) << lines[0].message;
        }
    }
}

}  // namespace
