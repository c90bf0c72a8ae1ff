// loadZelUserConfig through the real user data folder lookup; each test runs in its own process
// with its own XDG_DATA_HOME and HOME (see CMakeLists.txt).
#include <filesystem>

#include <gtest/gtest.h>

#include "GoldenConfig.h"
#include "foundation/ConfigFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(ConfigUserFolder, MissingFileIsCreatedInTheUserDataFolder) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const fs::path file = fs::path(std::getenv("XDG_DATA_HOME")) / "Corvantis" / "Zelkor" / "Config.toml";
    fs::remove(file);
    ConfigLoadStatus status = ConfigLoaded;
    EXPECT_EQ(loadZelUserConfig(ConfigWriteBackOnFailure, &status), ZelUserConfig{});
    EXPECT_EQ(status, ConfigFileMissing);
    EXPECT_EQ(zeltest::readFileBytes(file), configtest::withCrLf(configtest::goldenDefaultConfigLf));
    EXPECT_EQ(loadZelUserConfig(ConfigWriteBackOnFailure, &status), ZelUserConfig{});
    EXPECT_EQ(status, ConfigLoaded);
}

TEST(ConfigUserFolder, NoUserDataFolderGivesStatusTwo) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    ConfigLoadStatus status = ConfigLoaded;
    EXPECT_EQ(loadZelUserConfig(ConfigWriteBackAlways, &status), ZelUserConfig{});
    EXPECT_EQ(status, ConfigNoUserFolder);
}

}  // namespace
