// Config.toml: the exact written text, reading TOML text into the record, and the load cases with
// their statuses, log lines and write-back behaviour.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "GoldenConfig.h"
#include "LogCapture.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigToml.h"
#include "Utils/TextConversions.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using configtest::goldenDefaultConfigLf;
using configtest::withCrLf;

namespace {

// Replaces only the first match, in a copy, so the golden text passed in stays as it is. A text
// without the searched part records a failure that names it; otherwise an expected value could
// silently equal the unchanged golden file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Parses through the stream loader, which lets a syntax error escape as an exception instead of
// turning it into a load status; the syntax error test depends on that.
ZelUserConfig fromText(const std::string& text) {
    std::istringstream in(text);
    return loadZelUserConfigFromStream(in);
}

// Gives each of the fifteen keys a value that differs from its default. A key lost while writing
// or reading would come back as the default and fail the comparison, so a field added to the
// record has to be changed here too.
ZelUserConfig everyFieldChanged() {
    ZelUserConfig c;
    c.disable = c.overrideAdobe = c.debugLogs = true;
    c.gpuDecodeMode = GpuDecodeMode::disabled;
    c.disableMultithreading = c.disableThumbnailCache = c.disableFrameCache = true;
    c.reduceWarnings = c.disableSeekingTable = c.disableAutomaticOverride = true;
    // 300 is the highest size the loader accepts; 301 would be clamped while reading and the round
    // trip would no longer be equal.
    c.maxFrameCacheSize = 300;
    // Larger than the signed 32-bit maximum of 2147483647, so a detour through a signed 32-bit
    // value would show.
    c.maxPercentUsageAvailableMemory = 4000000000u;
    c.maxLogFileSizeMB = -1;
    c.thumbnailTimecode = ThumbnailTimecodeMode::hide_when_zero;
    // Reading normalises the list, so these entries are already lower case, without a leading dot,
    // comma or outer blanks. The quote and the backslash exercise TOML escaping, the last entry
    // multi-byte UTF-8.
    c.overrideExtensions = {"mkv", "mov", "a\"b\\c", "\xC3\xA9t\xC3\xA9"};
    return c;
}

// Collects standard output only. The exit status is not looked at, and a pipe that cannot be
// opened gives an empty string, so a failed command shows up as a mismatch in the caller's
// comparison.
std::string runCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // A line longer than 511 characters arrives in several pieces, which the appending joins
        // again.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

TEST(ConfigFileText, FreshWriteEqualsTheGoldenFileByteForByte) {
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "Config.toml";
    saveZelUserConfig(path, ZelUserConfig{});
    const std::string bytes = zeltest::readFileBytes(path);
    EXPECT_EQ(bytes, withCrLf(goldenDefaultConfigLf));
    // Has to stop the test here: with fewer than five bytes the subtraction in the next check
    // would wrap around and substr would throw.
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes.substr(bytes.size() - 5), "\"\r\n\r\n");  // last key line, then the empty line
    std::size_t bareLineFeeds = 0;
    // Adds 1 for a line feed without a carriage return before it: "a\r\n" counts 0, "a\n" counts
    // 1. Testing i == 0 first keeps the index from going below the start.
    for (std::size_t i = 0; i < bytes.size(); ++i) bareLineFeeds += bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
    EXPECT_EQ(bareLineFeeds, 0u);
}

// Reads the file with a second, independent parser, so a mistake shared by this program's writer
// and reader cannot hide. It needs a python3 with tomllib on the search path. Python dictionaries
// keep insertion order, so the joined keys show the order in the file.
TEST(ConfigFileText, PythonTomllibReadsTheFifteenKeysInOrder) {
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "Config.toml";
    saveZelUserConfig(path, ZelUserConfig{});
    ::setenv("ZELTEST_TOML_PATH", path.c_str(), 1);  // read only by the child below
    // The script takes the path from the environment, so the path needs no quoting inside the
    // nested shell and Python strings.
    const std::string listed = runCommand(
        "python3 -c 'import os, tomllib; d = tomllib.load(open(os.environ[\"ZELTEST_TOML_PATH\"], \"rb\")); "
        "print(\",\".join(d)); print(d[\"maxLogFileSizeMB\"], repr(d[\"overrideExtensions\"]))'");
    // The last line shows types as well as values: 50 is printed from a number, and repr puts
    // quotes around the empty extension list because it is a string.
    EXPECT_EQ(listed,
              "disable,overrideAdobe,debugLogs,gpuDecodeMode,reduceWarnings,disableMultithreading,"
              "disableThumbnailCache,disableFrameCache,disableSeekingTable,disableAutomaticOverride,"
              "maxFrameCacheSize,maxPercentUsageAvailableMemory,maxLogFileSizeMB,thumbnailTimecode,"
              "overrideExtensions\n50 ''\n");
}

TEST(ConfigFileText, EveryKeyRoundTripsThroughTheFile) {
    zeltest::TempDir dir;
    saveZelUserConfig(dir.path() / "Config.toml", everyFieldChanged());
    // Starts at a value the load must not return, so a status that was never written fails the
    // check below.
    ConfigLoadStatus status = ConfigReadFailed;
    EXPECT_EQ(loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackNever, &status), everyFieldChanged());
    EXPECT_EQ(status, ConfigLoaded);
}

// This order is not the order of the file: thumbnailTimecode comes before the three size keys here
// and after them in Config.toml. The lines end in a plain LF, not CR LF.
TEST(ConfigFileText, PopupTextHasNoCommentsAndTheAssignmentOrder) {
    ZelTomlValue table;  // empty: userConfigToToml makes it a table
    ZelUserConfig config;
    config.maxLogFileSizeMB = -1;
    config.overrideExtensions = {"mkv", "mov"};
    userConfigToToml(table, config);
    EXPECT_EQ(configTomlText(table),
              "disable = false\noverrideAdobe = false\ndebugLogs = false\ngpuDecodeMode = \"recommended\"\n"
              "reduceWarnings = false\ndisableMultithreading = false\ndisableThumbnailCache = false\n"
              "disableFrameCache = false\ndisableSeekingTable = false\ndisableAutomaticOverride = false\n"
              "thumbnailTimecode = \"always_show\"\nmaxFrameCacheSize = 10\nmaxPercentUsageAvailableMemory = 50\n"
              "maxLogFileSizeMB = -1\noverrideExtensions = \"mkv, mov\"\n\n");
}

// Casts numbers below and above the known modes into the enum. Comparing the whole file shows both
// that the default text is written and that no other key is affected.
TEST(ConfigFileText, ThumbnailTimecodeOutsideTheKnownModesIsWrittenAsTheDefault) {
    zeltest::TempDir dir;
    for (std::int32_t outside : {3, -1, 0x7FFFFFFF}) {
        ZelUserConfig config;
        config.thumbnailTimecode = static_cast<ThumbnailTimecodeMode>(outside);
        saveZelUserConfig(dir.path() / "Config.toml", config);
        EXPECT_EQ(zeltest::readFileBytes(dir.path() / "Config.toml"), withCrLf(goldenDefaultConfigLf)) << outside;
    }
}

// One text for the stream loader and what must come of it. The expected record is given as a
// function, so a row can name a default record with one field changed without building it in the
// table.
struct StreamCase {
    const char* name;
    std::string text;
    ZelUserConfig (*expected)();
    // Full messages in the order they are logged; an empty list means that the row must log
    // nothing at all.
    std::vector<std::string> warnings;
};

ZelUserConfig defaults() { return {}; }
// Makes a function without parameters for one member and one value, which fits the pointer in the
// case tables. The value has to be a compile-time constant usable as a template argument, so the
// extension list cannot be set this way and has its own test.
template <auto Member, auto Value>
ZelUserConfig with() {
    ZelUserConfig c;
    c.*Member = Value;
    return c;
}

// A value of the wrong type leaves the default in place and does not fail the load. The old key
// enableGpuDecode counts only when it is false and gpuDecodeMode is absent: false then gives
// disabled, while true leaves recommended.
TEST(ConfigFromStream, KeysTypesClampAndOldKey) {
    using C = ZelUserConfig;
    // Numbers are cut to 32 bits before the clamp. For maxFrameCacheSize, -1 becomes 4294967295,
    // which is above 300 and is clamped with that number in the warning, whereas 4294967306 is
    // 2^32 + 10, becomes 10 and passes without one. For the signed maxLogFileSizeMB, 4294967295
    // has all 32 low bits set and is read as -1.
    const StreamCase cases[] = {
        {"empty", "", defaults, {}},
        {"only a byte-order mark", "\xEF\xBB\xBF", defaults, {}},
        {"byte-order mark and a key", "\xEF\xBB\xBF" "debugLogs = true\n", with<&C::debugLogs, true>, {}},
        {"no final line break", "debugLogs = true", with<&C::debugLogs, true>, {}},
        {"CR LF lines", "# c\r\nreduceWarnings = true\r\n", with<&C::reduceWarnings, true>, {}},
        {"integer instead of boolean", "disable = 1\n", defaults, {}},
        {"unknown keys ignored", "extra = 5\n[table]\nx = 1\n", defaults, {}},
        {"cache 301", "maxFrameCacheSize = 301\n", with<&C::maxFrameCacheSize, 300u>,
         {"maxFrameCacheSize 301 is too high, clamping to 300"}},
        {"cache 300", "maxFrameCacheSize = 300\n", with<&C::maxFrameCacheSize, 300u>, {}},
        {"cache 0", "maxFrameCacheSize = 0\n", with<&C::maxFrameCacheSize, 0u>, {}},
        {"cache -1", "maxFrameCacheSize = -1\n", with<&C::maxFrameCacheSize, 300u>,
         {"maxFrameCacheSize 4294967295 is too high, clamping to 300"}},
        {"cache 2^32+10", "maxFrameCacheSize = 4294967306\n", with<&C::maxFrameCacheSize, 10u>, {}},
        {"cache as text", "maxFrameCacheSize = \"20\"\n", defaults, {}},
        {"memory percent unbounded", "maxPercentUsageAvailableMemory = 150\n",
         with<&C::maxPercentUsageAvailableMemory, 150u>, {}},
        {"log size -1", "maxLogFileSizeMB = -1\n", with<&C::maxLogFileSizeMB, -1>, {}},
        {"log size low 32 bits", "maxLogFileSizeMB = 4294967295\n", with<&C::maxLogFileSizeMB, -1>, {}},
        {"gpu maximum", "gpuDecodeMode = \"maximum\"\n", with<&C::gpuDecodeMode, GpuDecodeMode::maximum>, {}},
        {"gpu disabled", "gpuDecodeMode = \"disabled\"\n", with<&C::gpuDecodeMode, GpuDecodeMode::disabled>, {}},
        {"gpu upper case", "gpuDecodeMode = \"MAXIMUM\"\n", defaults, {}},
        {"gpu wrong type", "gpuDecodeMode = 1\n", defaults, {}},
        {"old key false", "enableGpuDecode = false\n", with<&C::gpuDecodeMode, GpuDecodeMode::disabled>, {}},
        {"old key true", "enableGpuDecode = true\n", defaults, {}},
        {"old key wrong type", "enableGpuDecode = 0\n", defaults, {}},
        {"new key wins", "enableGpuDecode = false\ngpuDecodeMode = \"maximum\"\n",
         with<&C::gpuDecodeMode, GpuDecodeMode::maximum>, {}},
        {"timecode hide when zero", "thumbnailTimecode = \"hide_when_zero\"\n",
         with<&C::thumbnailTimecode, ThumbnailTimecodeMode::hide_when_zero>, {}},
        {"timecode always hide", "thumbnailTimecode = \"always_hide\"\n",
         with<&C::thumbnailTimecode, ThumbnailTimecodeMode::always_hide>, {}},
        {"timecode unknown text", "thumbnailTimecode = \"sometimes\"\n", defaults, {}},
        {"timecode integer", "thumbnailTimecode = 2\n", defaults, {}},
    };
    // Drops what earlier tests logged, so that the first row sees only its own lines.
    configtest::takeLoggedLines();
    for (const auto& c : cases) {
        // Compares the whole record, so a row also fails when its text changes a field it should
        // not touch.
        EXPECT_EQ(fromText(c.text), c.expected()) << c.name;
        std::vector<std::string> warnings;
        for (const auto& line : configtest::takeLoggedLines()) {
            EXPECT_EQ(line.severity, zlog::warning) << c.name;
            EXPECT_EQ(line.function, "loadZelUserConfigFromStream") << c.name;
            warnings.push_back(line.message);
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

// The first text is split at the commas, then each part loses its outer blanks, one leading dot
// and its upper case, and the empty third part is dropped. Only one dot goes, so "..mp4" keeps the
// other. A TOML array is the wrong type here and leaves the list empty.
TEST(ConfigFromStream, ExtensionListIsNormalised) {
    EXPECT_EQ(fromText("overrideExtensions = \" .MKV , mov,, webm \"\n").overrideExtensions,
              (std::vector<std::string>{"mkv", "mov", "webm"}));
    EXPECT_EQ(fromText("overrideExtensions = \"..mp4\"\n").overrideExtensions, (std::vector<std::string>{".mp4"}));
    EXPECT_TRUE(fromText("overrideExtensions = [\"mkv\"]\n").overrideExtensions.empty());
}

// The texts are a missing value, brackets that are never closed, a key given twice and a string
// that is never ended. The folder loader reports such text as ConfigMalformed, but the stream
// loader leaves the exception to its caller.
TEST(ConfigFromStream, TextThatIsNotTomlThrowsTheSyntaxError) {
    for (const char* text : {"disable = \n", "[[[\n", "disable = true\ndisable = false\n", "key = \"open\n"})
        EXPECT_THROW(fromText(text), toml::syntax_error) << text;
}

// One load case: the file before (nullopt: none), the mode, and what must follow.
struct LoadCase {
    const char* name;
    // An empty string is an existing file of zero bytes, which loads successfully; it is a
    // different case from no file.
    std::optional<std::string> before;
    // In these rows 0 writes nothing, 1 writes only when the file is missing or malformed, and 2
    // also rewrites a file that was read successfully.
    int mode;
    ConfigLoadStatus status;
    std::optional<std::string> after;  // nullopt: no file
    ZelUserConfig (*expected)();
    // A row that sets this also has to fail with a "missing value" error, because the loop looks
    // for those words in the same line.
    const char* loggedError;  // start of the error line, or null for no line
    // Last and with a default, so that rows without a kept copy can leave it out. Setting it makes
    // the loop expect a second log line and one more file in the folder.
    std::optional<std::string> kept = std::nullopt;  // Config.toml.bad afterwards; nullopt: none
};

TEST(ConfigLoad, StatusWriteBackAndLogForEveryCase) {
    const std::string golden = withCrLf(goldenDefaultConfigLf);
    const std::string malformed = "debugLogs = true\ndisable = \n";
    const std::string userFile = "# mine\nextra = 1\ndebugLogs = true\n";
    // A rewrite is made from the record and not from the old text, so the user's own comment and
    // the unknown key are gone and only the changed value remains.
    const std::string userFileNormalised = replaced(golden, "debugLogs = false", "debugLogs = true");
    const std::string oldKey = "enableGpuDecode = false\n";
    // Rewriting also moves the old key over to the new one: enableGpuDecode = false ends up as
    // gpuDecodeMode = "disabled".
    const std::string oldKeyNormalised = replaced(golden, "gpuDecodeMode = \"recommended\"", "gpuDecodeMode = \"disabled\"");
    auto debugOn = with<&ZelUserConfig::debugLogs, true>;
    auto gpuOff = with<&ZelUserConfig::gpuDecodeMode, GpuDecodeMode::disabled>;

    // An empty file is valid TOML, so mode 1 leaves it alone and only mode 2 fills it in. The
    // malformed text starts with a valid debugLogs = true, yet the defaults are expected: nothing
    // is taken over from a file that fails to parse.
    const LoadCase cases[] = {
        {"missing, mode 0", std::nullopt, 0, ConfigFileMissing, std::nullopt, defaults, nullptr},
        {"missing, mode 1", std::nullopt, 1, ConfigFileMissing, golden, defaults, nullptr},
        {"missing, mode 2", std::nullopt, 2, ConfigFileMissing, golden, defaults, nullptr},
        {"empty, mode 0", "", 0, ConfigLoaded, "", defaults, nullptr},
        {"empty, mode 1", "", 1, ConfigLoaded, "", defaults, nullptr},
        {"empty, mode 2", "", 2, ConfigLoaded, golden, defaults, nullptr},
        {"malformed, mode 0", malformed, 0, ConfigMalformed, malformed, defaults, "[error]"},
        {"malformed, mode 1", malformed, 1, ConfigMalformed, golden, defaults, "[error]", malformed},
        {"malformed, mode 2", malformed, 2, ConfigMalformed, golden, defaults, "[error]", malformed},
        {"unknown key, mode 0", userFile, 0, ConfigLoaded, userFile, debugOn, nullptr},
        {"unknown key, mode 1", userFile, 1, ConfigLoaded, userFile, debugOn, nullptr},
        {"unknown key, mode 2", userFile, 2, ConfigLoaded, userFileNormalised, debugOn, nullptr},
        {"old key, mode 2", oldKey, 2, ConfigLoaded, oldKeyNormalised, gpuOff, nullptr},
        {"golden, mode 2", golden, 2, ConfigLoaded, golden, defaults, nullptr},
    };
    configtest::takeLoggedLines();
    for (const auto& c : cases) {
        // A fresh folder for each row, since the count at the end of the loop would include files
        // from the row before.
        zeltest::TempDir dir;
        const fs::path path = dir.path() / "Config.toml";
        if (c.before) zeltest::writeBytes(path, *c.before);
        // No row expects this status, so a load that forgets to set it fails in every row.
        ConfigLoadStatus status = ConfigReadFailed;
        EXPECT_EQ(loadZelUserConfigFromFolder(dir.path(), c.mode, &status), c.expected()) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        if (c.after)
            EXPECT_EQ(zeltest::readFileBytes(path), *c.after) << c.name;
        else
            EXPECT_FALSE(fs::exists(path)) << c.name;
        if (c.kept) {
            EXPECT_EQ(zeltest::readFileBytes(dir.path() / "Config.toml.bad"), *c.kept) << c.name;
        }
        const auto lines = configtest::takeLoggedLines();
        if (c.loggedError) {
            // The checks below index into the list, so a wrong count must end the test. A kept
            // copy adds a warning after the error, which makes two lines.
            ASSERT_EQ(lines.size(), c.kept ? 2u : 1u) << c.name;
            EXPECT_EQ(lines[0].severity, zlog::error) << c.name;
            EXPECT_EQ(lines[0].function, "loadZelUserConfig") << c.name;
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test.
            EXPECT_EQ(lines[0].message.rfind(c.loggedError, 0), 0u) << lines[0].message;
            EXPECT_NE(lines[0].message.find("missing value"), std::string::npos) << lines[0].message;
            if (c.kept) {
                EXPECT_EQ(lines[1].severity, zlog::warning) << c.name;
                EXPECT_EQ(lines[1].message, "Config.toml was reset to the defaults; the file was kept as " +
                                                (dir.path() / "Config.toml.bad").string());
            }
        } else {
            EXPECT_TRUE(lines.empty()) << c.name << ": " << (lines.empty() ? "" : lines[0].message);
        }
        // Counts every entry: a missing file in mode 0 gives 0 + 0, a malformed one in mode 1
        // gives 1 + 1. This is also what catches a Config.toml.bad in rows that expect none.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                  (c.after ? 1 : 0) + (c.kept ? 1 : 0))
            << c.name << ": no temporary file is left behind";
    }
}

// What the user typed into a file that does not parse survives its reset: the file is kept as
// Config.toml.bad (the latest one), and when that copy cannot be made the file is not reset.
TEST(ConfigLoad, AFileThatDoesNotParseIsKeptBesideItBeforeTheReset) {
    const std::string golden = withCrLf(goldenDefaultConfigLf);
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "Config.toml";
    const fs::path kept = dir.path() / "Config.toml.bad";
    ConfigLoadStatus status = ConfigLoaded;

    zeltest::writeBytes(path, "my settings, typed in by hand");
    loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackOnFailure, &status);
    EXPECT_EQ(status, ConfigMalformed);
    EXPECT_EQ(zeltest::readFileBytes(path), golden);
    EXPECT_EQ(zeltest::readFileBytes(kept), "my settings, typed in by hand");

    // The next reset replaces the earlier copy; its permission bits stay.
    ::chmod(kept.c_str(), 0600);
    zeltest::writeBytes(path, "debugLogs = yes\n");
    // Uses the other write-back mode on purpose: a malformed file is kept and reset under both.
    loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackAlways, &status);
    EXPECT_EQ(status, ConfigMalformed);
    EXPECT_EQ(zeltest::readFileBytes(path), golden);
    EXPECT_EQ(zeltest::readFileBytes(kept), "debugLogs = yes\n");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A copy that cannot be written (a folder holds its name): the file is left as it is.
    fs::remove(kept);
    // A folder in the way blocks the copy even when the tests run as root, whom permission bits
    // would not stop.
    fs::create_directory(kept);
    zeltest::writeBytes(path, "debugLogs = yes\n");
    configtest::takeLoggedLines();
    loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackOnFailure, &status);
    // The status is the same whether or not the reset took place; only the second log line tells
    // the two apart.
    EXPECT_EQ(status, ConfigMalformed);
    EXPECT_EQ(zeltest::readFileBytes(path), "debugLogs = yes\n");
    const auto lines = configtest::takeLoggedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].severity, zlog::error);
    EXPECT_EQ(lines[1].message,
              "Config.toml was not reset to the defaults: its copy " + kept.string() + " could not be written");
    // The two entries are Config.toml and the folder that blocks the copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "no temporary file is left behind";
}

// An empty folder path stands for having no user data folder. Every write-back mode must end the
// same way, with a single error line and the default record.
TEST(ConfigLoad, NoUserDataFolderUsesDefaultsAndWritesNothing) {
    configtest::takeLoggedLines();
    for (int mode : {0, 1, 2}) {
        ConfigLoadStatus status = ConfigLoaded;
        EXPECT_EQ(loadZelUserConfigFromFolder({}, mode, &status), ZelUserConfig{});
        EXPECT_EQ(status, ConfigNoUserFolder);
        const auto lines = configtest::takeLoggedLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, zlog::error);
        EXPECT_EQ(lines[0].function, "loadZelUserConfig");
        EXPECT_EQ(lines[0].message, "Failed to get user configuration path");
    }
    EXPECT_EQ(loadZelUserConfigFromFolder({}, 2, nullptr), ZelUserConfig{});  // a null status is allowed
}

// A directory passes the opening and fails at the first read, which separates this status from
// ConfigUnreadable. The strongest write-back mode is used to show that even then nothing is
// replaced and no copy is made.
TEST(ConfigLoad, UnreadableFileGivesStatusFourAndLeavesItInPlace) {
    zeltest::TempDir dir;
    fs::create_directory(dir.path() / "Config.toml");  // opens, but cannot be read
    configtest::takeLoggedLines();
    ConfigLoadStatus status = ConfigLoaded;
    EXPECT_EQ(loadZelUserConfigFromFolder(dir.path(), ConfigWriteBackAlways, &status), ZelUserConfig{});
    EXPECT_EQ(status, ConfigReadFailed);
    const auto lines = configtest::takeLoggedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, zlog::error);
    EXPECT_FALSE(lines[0].message.empty());
    EXPECT_TRUE(fs::is_directory(dir.path() / "Config.toml"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ConfigSave, WidePathNamesTheSameFile) {
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "\xC3\xA9t\xC3\xA9" / "Config.toml";  // a non-ASCII folder name
    // Saving does not create folders, as the test for an unwritable place shows, so the parent has
    // to exist first.
    fs::create_directory(path.parent_path());
    EXPECT_TRUE(saveZelUserConfig(utf8ToWstring(path.string()), everyFieldChanged()));
    // Written through the wide path and opened through the narrow one: this works only if the
    // conversion gives back the same UTF-8 bytes.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(loadZelUserConfigFromStream(in), everyFieldChanged());
}

TEST(ConfigSave, UnwritablePlaceChangesNothingAndSaysSo) {
    zeltest::TempDir dir;
    // Starts as true, so the check below proves that the call returned false and did not merely
    // leave the variable alone.
    bool saved = true;
    EXPECT_NO_THROW(saved = saveZelUserConfig(dir.path() / "missing-folder" / "Config.toml", ZelUserConfig{}));
    EXPECT_FALSE(saved);
    EXPECT_FALSE(fs::exists(dir.path() / "missing-folder"));
    EXPECT_FALSE(saveZelUserConfig(std::wstring(), ZelUserConfig{}));
}

TEST(ConfigSave, ReplacingKeepsALinkAndThePermissions) {
    zeltest::TempDir dir;
    const fs::path real = dir.path() / "real.toml";
    const fs::path link = dir.path() / "Config.toml";
    zeltest::writeBytes(real, "debugLogs = true\n");
    ::chmod(real.c_str(), 0600);
    // The target is a bare file name, which is resolved from the link's own folder and so stays
    // inside the temporary one.
    fs::create_symlink(real.filename(), link);
    saveZelUserConfig(link, everyFieldChanged());
    EXPECT_TRUE(fs::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(real, std::ios::binary);
    EXPECT_EQ(loadZelUserConfigFromStream(in), everyFieldChanged());
}

}  // namespace
