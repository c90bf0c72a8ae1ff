/*
 * Checks where the user data folders lie and what callers get when they cannot be made, along with
 * the timestamp and the free disk space. Two roads lead to the folders: getAppDataFolder returns a
 * path, empty on failure, and getUserHomeFolder with its relatives fills a backslash-joined string
 * and returns an OperationResult. The second road depends on the process-wide app info and both
 * depend on environment variables, so the tests that vary these need a process of their own.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "Utils/AvailableDiskSpace.h"
#include "Utils/CommonAppInfo.h"
#include "Utils/FileOperations.h"
#include "Utils/Timestamp.h"
#include "Utils/UserDataFolders.h"
#include "platform/DiskSpace.h"
#include "platform/NativeFiles.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(UserDataFolders, ConfigFileLiesInTheUserDataFolder) {
    const auto config = getConfigFilePath();
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(config.filename(), "Config.toml");
    // The folder has to exist once the path has been handed out; the configuration file itself
    // need not.
    EXPECT_TRUE(std::filesystem::is_directory(config.parent_path()));
}

TEST(UserDataFolders, TimestampIsLocalTimeInFileNameForm) {
    const std::string stamp = makeTimestamp();
    // Just the shape is checked, not the clock value. regex_match must fit the whole string, so
    // extra text before or after it fails.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})"))) << stamp;
}

TEST(UserDataFolders, AvailableDiskSpaceAsksThePathItself) {
    zeltest::TempDir dir;
    EXPECT_GT(getAvailableDiskSpace(dir.path()), 0);

    fs::path asked;
    setDiskSpaceQueryForTesting([&](const fs::path& path) {
        asked = path;
        return DiskSpaceAnswer{true, 12345, {}};
    });
    // "sub" does not exist, yet it is asked for as it is, with the backslash turned into a real
    // separator and no existing parent put in its place.
    EXPECT_EQ(getAvailableDiskSpace(fs::path(dir.path().string() + "\\sub")), 12345);
    EXPECT_EQ(asked, dir.path() / "sub");

    // A failure that carries an error code is thrown, while one without a code, as in the next
    // query, comes back as -1.
    setDiskSpaceQueryForTesting(
        [](const fs::path&) { return DiskSpaceAnswer{false, 0, std::make_error_code(std::errc::io_error)}; });
    EXPECT_THROW(getAvailableDiskSpace(dir.path()), fs::filesystem_error);
    setDiskSpaceQueryForTesting([](const fs::path&) { return DiskSpaceAnswer{false, 0, {}}; });
    EXPECT_EQ(getAvailableDiskSpace(dir.path()), -1);
    // The query stays set beyond this test body, so it is cleared last; otherwise the made-up
    // failure would answer later questions in the same process.
    setDiskSpaceQueryForTesting({});
}

// The tests below run in their own process with XDG_DATA_HOME pointing at a folder of their own
// (see CMakeLists.txt); they start by emptying it.
fs::path freshDataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An unset variable gives an empty path and touches nothing. Callers must stop on it, or their
    // joined paths would become relative to the current folder.
    const fs::path home = xdg != nullptr ? fs::path(xdg) : fs::path();
    if (!home.empty()) {
        fs::remove_all(home);
        fs::create_directories(home);
    }
    return home;
}

// The expected paths rest on three of these fields: the user data and logs subfolders and the
// settings file name.
CommonAppInfo desktopAppInfo() {
    CommonAppInfo info;
    info.firstNumber = 0x1000002;
    info.secondNumber = 153;
    info.productName = "Zelkor";
    info.secondProductName = "Zelkor";
    info.userDataSubFolderName = "Zelkor";
    info.settingsFileName = "Config.toml";
    info.logsSubFolderName = "Logs";
    return info;
}

TEST(UserDataFoldersOwnHome, BothRoadsCreateAndNameTheSameFolder) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const fs::path home = freshDataHome();
    ASSERT_FALSE(home.empty());
    fs::remove(home);  // the base folder itself is created on demand

    const fs::path logs = getAppDataFolder("Logs");
    EXPECT_EQ(logs, home / "Corvantis" / "Zelkor" / "Logs");
    EXPECT_TRUE(fs::is_directory(logs));
    const fs::path data = getAppDataFolder("");
    // Path comparison goes element by element, and a trailing separator adds an empty last
    // element, so the same folder without it would not be equal.
    EXPECT_EQ(data, home / "Corvantis" / "Zelkor" / "");  // ends with a separator
    EXPECT_EQ(getConfigFilePath(), home / "Corvantis" / "Zelkor" / "Config.toml");
    EXPECT_FALSE(fs::exists(getConfigFilePath()));

    // Before the desktop program fills the record the user-home road ends at Corvantis.
    std::string userHome;
    ASSERT_FALSE(getUserHomeFolder(userHome).failed);
    EXPECT_EQ(userHome, home.string() + "\\Corvantis");

    setCommonAppInfo(desktopAppInfo());
    // The same call now answers one folder deeper, so the answer given before the record was
    // filled must not be reused.
    ASSERT_FALSE(getUserHomeFolder(userHome).failed) << operationMessage(getUserHomeFolder(userHome));
    EXPECT_EQ(userHome, home.string() + "\\Corvantis\\Zelkor");
    // The two roads spell the folder with different separators, so the comparison is made on disk
    // after nativePath has translated the string.
    EXPECT_TRUE(fs::equivalent(nativePath(userHome), data));

    std::string sub;
    ASSERT_FALSE(getUserLogsFolder(sub, "").failed);
    EXPECT_EQ(sub, home.string() + "\\Corvantis\\Zelkor\\Logs");
    ASSERT_FALSE(getUserCacheFolder(sub).failed);
    EXPECT_TRUE(fs::is_directory(home / "Corvantis" / "Zelkor" / "Cache"));
    ASSERT_FALSE(getUserPresetsFolder(sub).failed);
    EXPECT_TRUE(fs::is_directory(home / "Corvantis" / "Zelkor" / "Presets"));
}

TEST(UserDataFoldersOwnHome, AFileInTheWayGivesNoFolder) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const fs::path home = freshDataHome();
    ASSERT_FALSE(home.empty());
    fs::create_directories(home / "Corvantis");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first call. With Corvantis a real folder, just the last step of the creation fails.
    std::ofstream(home / "Corvantis" / "Zelkor") << "not a folder";

    EXPECT_TRUE(getAppDataFolder("").empty());
    EXPECT_TRUE(getAppDataFolder("Logs").empty());
    EXPECT_TRUE(getConfigFilePath().empty());  // never the bare relative name

    setCommonAppInfo(desktopAppInfo());
    std::string userHome;
    const OperationResult result = getUserHomeFolder(userHome);
    EXPECT_TRUE(result.failed);
    std::string shown = home.string();
    // The failure message shows backslashes throughout, unlike a successful answer, which keeps
    // the slashes of the home part. Error 17 is EEXIST on Linux.
    std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_EQ(operationMessage(result), "Impossible to create Directory at : " + shown + "\\Corvantis\\Zelkor (error 17)");
    // The failed attempts must leave the user's file as it was.
    EXPECT_EQ(zeltest::readFileBytes(home / "Corvantis" / "Zelkor"), "not a folder");
}

TEST(UserDataFoldersOwnHome, IniFileIsCreatedEmptyAndNeverOverwritten) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const fs::path home = freshDataHome();
    ASSERT_FALSE(home.empty());
    setCommonAppInfo(desktopAppInfo());
    const fs::path config = home / "Corvantis" / "Zelkor" / "Config.toml";

    fs::create_directories(config);  // an empty folder in its place is removed
    std::string out;
    ASSERT_FALSE(createIniFileIfMissing(out).failed);
    EXPECT_EQ(out, home.string() + "\\Corvantis\\Zelkor\\Config.toml");
    EXPECT_TRUE(fs::is_regular_file(config));
    EXPECT_EQ(fs::file_size(config), 0u);

    // Opening the stream this way truncates the file and closes it at once, so the second call
    // meets a finished file with content.
    std::ofstream(config) << "overrideAdobe = true\n";
    ASSERT_FALSE(createIniFileIfMissing(out).failed);
    EXPECT_EQ(zeltest::readFileBytes(config), "overrideAdobe = true\n");
}

TEST(UserDataFoldersNoHome, MissingVariablesGiveTheExactFailures) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    std::string out = "unchanged";
    EXPECT_TRUE(getAppDataFolder("Logs").empty());
    EXPECT_TRUE(getConfigFilePath().empty());
    // The message names USERPROFILE on this platform too; callers see exactly this text.
    EXPECT_EQ(operationMessage(getUserHomeFolder(out)), "getUserHomeFolder - Impossible to get USERPROFILE env ...");
}

TEST(UserDataFoldersUnmakeableHome, ABaseFolderThatCannotBeMadeGivesTheExactFailures) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    std::string out;
    EXPECT_TRUE(getAppDataFolder("").empty());
    EXPECT_TRUE(getConfigFilePath().empty());
    // The wording tells the stages apart: no variable, a base folder that cannot be made as here,
    // or a subfolder that fails under an existing base.
    EXPECT_EQ(operationMessage(getUserHomeFolder(out)), "Impossible to get User Folder Path ...");
}

TEST(UserDataFoldersHomeFallback, WithoutXdgDataHomeTheFolderLiesUnderHome) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const fs::path home = std::getenv("HOME");
    // This deletes HOME itself, so the test must run with HOME set to a scratch folder.
    fs::remove_all(home);
    const fs::path expected = home / ".local" / "share" / "Corvantis" / "Zelkor" / "";
    EXPECT_EQ(getAppDataFolder(""), expected);
    std::string out;
    ASSERT_FALSE(getUserHomeFolder(out).failed);
    // No app info is set in this process, so this road ends at Corvantis while getAppDataFolder
    // already goes down to Zelkor.
    EXPECT_EQ(out, (home / ".local" / "share").string() + "\\Corvantis");
}

}  // namespace
