// The configuration record, its texts, the default option table and the extension list helpers.
#include <gtest/gtest.h>

#include "foundation/ExtensionList.h"
#include "foundation/OptionDescriptions.h"
#include "foundation/ZelUserConfig.h"

namespace {

// The order in which the keys stand in the written file. A new key has to be added here at its
// place in the option table.
const std::vector<std::string> keysInFileOrder = {
    "disable", "overrideAdobe", "debugLogs", "gpuDecodeMode", "reduceWarnings", "disableMultithreading",
    "disableThumbnailCache", "disableFrameCache", "disableSeekingTable", "disableAutomaticOverride",
    "maxFrameCacheSize", "maxPercentUsageAvailableMemory", "maxLogFileSizeMB", "thumbnailTimecode",
    "overrideExtensions"};

// No field keeps its default here, so a copy or move that forgets one cannot compare equal.
ZelUserConfig nonDefaultConfig() {
    ZelUserConfig c;
    c.disable = c.overrideAdobe = c.debugLogs = true;
    c.gpuDecodeMode = GpuDecodeMode::maximum;
    c.disableMultithreading = c.disableThumbnailCache = c.disableFrameCache = true;
    c.reduceWarnings = c.disableSeekingTable = c.disableAutomaticOverride = true;
    c.maxFrameCacheSize = 77;
    c.maxPercentUsageAvailableMemory = 33;
    c.maxLogFileSizeMB = -1;
    c.thumbnailTimecode = ThumbnailTimecodeMode::always_hide;
    c.overrideExtensions = {"mkv", "mov"};
    return c;
}

// The defaults exist twice, in the record and in the option table checked further down. A changed
// default has to be changed in both.
TEST(ZelUserConfigRecord, DefaultsMatchTheFileDefaults) {
    const ZelUserConfig c;
    EXPECT_FALSE(c.disable || c.overrideAdobe || c.debugLogs || c.disableMultithreading || c.disableThumbnailCache ||
                 c.disableFrameCache || c.reduceWarnings || c.disableSeekingTable || c.disableAutomaticOverride);
    EXPECT_EQ(c.gpuDecodeMode, GpuDecodeMode::recommended);
    EXPECT_EQ(c.maxFrameCacheSize, 10u);
    EXPECT_EQ(c.maxPercentUsageAvailableMemory, 50u);
    EXPECT_EQ(c.maxLogFileSizeMB, 50);
    EXPECT_EQ(c.thumbnailTimecode, ThumbnailTimecodeMode::always_show);
    EXPECT_TRUE(c.overrideExtensions.empty());
}

// Moving must leave the source's list empty and its plain fields as they were, for construction
// and assignment alike.
TEST(ZelUserConfigRecord, MoveEmptiesOnlyTheSourceList) {
    ZelUserConfig source = nonDefaultConfig();
    ZelUserConfig moved(std::move(source));
    EXPECT_EQ(moved, nonDefaultConfig());
    EXPECT_TRUE(source.overrideExtensions.empty());
    // With the list filled in again, one comparison covers all the other fields. It also makes the
    // source complete for the move assignment that follows.
    source.overrideExtensions = {"mkv", "mov"};
    EXPECT_EQ(source, nonDefaultConfig());  // every other field unchanged

    ZelUserConfig assigned;
    assigned = std::move(source);
    EXPECT_EQ(assigned, nonDefaultConfig());
    EXPECT_TRUE(source.overrideExtensions.empty());

    ZelUserConfig copy;
    copy = assigned;
    EXPECT_EQ(copy, assigned);
    EXPECT_EQ(assigned.overrideExtensions.size(), 2u);
}

TEST(ZelUserConfigRecord, LoadStatusMessages) {
    // Codes without a text, here 6 and the largest 32-bit value, must give an empty string. A null
    // pointer would fail, because EXPECT_STREQ tells null from empty.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, ""},
        {1, "File doesn't exist, a new one was created with default values."},
        {2, "Failed to open Zelkor configuration file. Temporarily using default values."},
        {3, "File has been reset to default values because it was malformed. Check Zelkor log file for more details."},
        {4, "File has been reset to default values. Check Zelkor log file for more details."},
        {6, ""},  // 5 is ConfigUnreadable, whose text names the file (ConfigFileLimitsTest)
        {0xFFFFFFFFu, ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(configLoadStatusMessage(static_cast<ConfigLoadStatus>(code)), text) << code;
}

TEST(ZelUserConfigRecord, ModeTextsStayInsideTheirTables) {
    EXPECT_STREQ(gpuDecodeModeText(GpuDecodeMode::disabled), "disabled");
    EXPECT_STREQ(thumbnailTimecodeText(ThumbnailTimecodeMode::hide_when_zero), "hide_when_zero");
    // Numbers on both sides of the known modes must fall back to the default text instead of
    // indexing outside the table.
    for (std::int32_t outside : {3, -1, 1000})
        EXPECT_STREQ(thumbnailTimecodeText(static_cast<ThumbnailTimecodeMode>(outside)), "always_show") << outside;
    EXPECT_STREQ(gpuDecodeModeText(static_cast<GpuDecodeMode>(-7)), "recommended");
}

// Walks the table in its own order, so the comparison also requires a table that keeps insertion
// order; one sorted by key would fail.
TEST(DefaultUserConfigTable, HoldsTheFifteenKeysInFileOrderWithTypedDefaults) {
    const auto& table = defaultUserConfigTable().as_table();
    std::vector<std::string> keys;
    for (const auto& [key, value] : table) keys.push_back(key);
    EXPECT_EQ(keys, keysInFileOrder);

    // A key added without a description fails here, as does a comment line that does not begin
    // with a space.
    for (const auto& [key, value] : table) {
        EXPECT_FALSE(value.comments().empty()) << key;
        for (const auto& line : value.comments()) EXPECT_EQ(line.front(), ' ') << key;
    }
    EXPECT_TRUE(table.at("disable").is_boolean());
    EXPECT_FALSE(table.at("disable").as_boolean());
    EXPECT_EQ(table.at("maxFrameCacheSize").as_integer(), 10);
    EXPECT_EQ(table.at("maxPercentUsageAvailableMemory").as_integer(), 50);
    EXPECT_EQ(table.at("maxLogFileSizeMB").as_integer(), 50);
    EXPECT_EQ(table.at("gpuDecodeMode").as_string().str, "recommended");
    EXPECT_EQ(table.at("thumbnailTimecode").as_string().str, "always_show");
    EXPECT_EQ(table.at("overrideExtensions").as_string().str, "");
    EXPECT_EQ(table.at("maxLogFileSizeMB").comments().size(), 7u);
}

// Emptiness is judged after normalising: in " , ,. ," the third part is a lone dot, which becomes
// empty and is dropped like the blank ones. Duplicates stay, and the order is kept.
TEST(ExtensionList, SplitNormalisesAndDropsEmptyEntries) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {" .MKV , mov,, webm ", {"mkv", "mov", "webm"}},
        {"..mp4", {".mp4"}},
        {"", {}},
        {" , ,. ,", {}},
        {"mov,mov", {"mov", "mov"}},
        {"\t.Webm\n", {"webm"}},
        {"\xC3\x80VI", {"\xC3\xA0vi"}},  // ÀVI: lower-cased beyond ASCII
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(splitExtensionList(text), expected) << text;
}

// The separator goes only between entries that are written, so {"", "mkv", ""} gives "mkv" without
// a stray comma on either side.
TEST(ExtensionList, JoinSkipsEmptyEntries) {
    EXPECT_EQ(joinExtensionList({"mkv", "mov", "webm"}), "mkv, mov, webm");
    EXPECT_EQ(joinExtensionList({"", "mkv", ""}), "mkv");
    EXPECT_EQ(joinExtensionList({"", ""}), "");
    EXPECT_EQ(joinExtensionList({}), "");
}

// Blanks inside the text stay. " . MOV " is trimmed to ". MOV" and loses its dot, which uncovers
// another blank, so the text has to be trimmed again after the dot is removed.
TEST(ExtensionList, TrimAndNormalizeInPlace) {
    std::string text = "  \t a b \r\n";
    trimWhitespace(text);
    EXPECT_EQ(text, "a b");
    text = " . MOV ";
    normalizeExtension(text);
    EXPECT_EQ(text, "mov");
}

}  // namespace
