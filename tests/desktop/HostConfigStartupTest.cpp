// The real plug-in modules in the host program with a Config.toml that hurts: nested thousands of
// levels deep (reset as malformed, kept as Config.toml.bad), or one the host cannot read (another
// account's when the tests run as root, the user's own without permissions otherwise: left as it is). The host starts, imports, and the user is told.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "capabilities/UnreadableFile.h"

namespace desktoptest {
namespace {

class HostConfigStartup : public ::testing::Test {
protected:
    void SetUp() override {
        home = freshDataHome(std::string("host-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        configPath = home + "/Corvantis/Zelkor/Config.toml";
        clip = home + "/clip.mkv";
        const ChildResult made = runChild({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                                           "-frames:v", "5", "-c:v", "ffv1", clip},
                                          {}, std::nullopt, 60);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    // The host program importing the clip; prefix runs it through another program (setpriv).
    ChildResult importClip(std::vector<std::string> prefix = {}) {
        prefix.insert(prefix.end(), {ZELKOR_HOST_PROGRAM, clip, "--frames", "0"});
        return runChild(prefix, {{"XDG_DATA_HOME", home}}, std::nullopt, 120);
    }

    std::string home;
    std::string configPath;
    std::string clip;
};

TEST_F(HostConfigStartup, ADeeplyNestedConfigIsResetAsMalformed) {
    const std::string deep = "x = " + std::string(6000, '[') + std::string(6000, ']') + "\n";
    writeFile(configPath, deep);
    const ChildResult r = importClip();
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(std::string(kConfigLoadFailedTitle) +
                         "File has been reset to default values because it was malformed. Check Zelkor log file for "
                         "more details.\n"),
              std::string::npos)
        << r.err.substr(0, 2000);
    EXPECT_EQ(readFile(configPath + ".bad"), deep);
    const std::string after = readFile(configPath);
    EXPECT_NE(after.find("maxFrameCacheSize = 10\r\n"), std::string::npos) << after.substr(0, 200);
    EXPECT_EQ(after.find('['), std::string::npos);
}

TEST_F(HostConfigStartup, AConfigThatCannotBeReadIsLeftAsItIs) {
    const std::string settings = "debugLogs = true\nmaxFrameCacheSize = 42\n";
    writeFile(configPath, settings);
    const zeltest::UnreadableFile unreadable = zeltest::makeUnreadable(configPath);
    // Without root's rights to read past file modes, in this process and what it starts.
    const ChildResult r = importClip(zeltest::withoutFileOverrideRights());
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(std::string(kConfigLoadFailedTitle) + "Config.toml cannot be read: " + configPath +
                         " (Permission denied). It was left as it is, and default values are used until it can be "
                         "read. Make the file readable for your user account, or delete it to start again from the "
                         "default values.\n"),
              std::string::npos)
        << r.err.substr(0, 2000);
    struct stat info {};
    ASSERT_EQ(::stat(configPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, unreadable.owner);
    EXPECT_EQ(info.st_mode & 07777, unreadable.mode);
    EXPECT_EQ(zeltest::readUnreadable(configPath, unreadable), settings);
    EXPECT_FALSE(std::filesystem::exists(configPath + ".bad"));
}

}  // namespace
}  // namespace desktoptest
