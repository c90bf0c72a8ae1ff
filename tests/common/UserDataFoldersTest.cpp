#include "Utils/UserDataFolders.h"
#include "support/TestSupport.h"

TEST(UserDataFolders, ConfigFileLiesInTheUserDataFolder) {
    const auto config = getConfigFilePath();
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(config.filename(), "Config.toml");
    EXPECT_TRUE(std::filesystem::is_directory(config.parent_path()));
}
