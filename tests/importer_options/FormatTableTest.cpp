/*
 * Checks the importer's format table and the decisions built on it: extension lookup, flags per
 * class and host, the list of formats offered to a host, and whether the high priority module
 * claims a clip. Expected rows are given as indexes into formatTable() or as joined short names,
 * so reordering or inserting rows changes the expectations here. User settings come from
 * configWith(), which varies the automatic override switch and the extension list.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "importer/FormatTable.h"
#include "importer/HostFormatList.h"

namespace {

// Must differ from the kHostApp codes, so that the functions take their path for a host they do
// not know.
constexpr std::uint32_t unknownHost = 0x58585858u;  // 'XXXX'

// Changes only these two settings; the others keep the defaults of ZelUserConfig.
ZelUserConfig configWith(bool disableAutomaticOverride, std::vector<std::string> extensions) {
    ZelUserConfig config;
    config.disableAutomaticOverride = disableAutomaticOverride;
    config.overrideExtensions = std::move(extensions);
    return config;
}

// Keeps the order of the rows, so comparing the text checks the order as well as the membership.
// The pointers must not be null.
std::string shortNames(const std::vector<const FormatTableEntry*>& rows) {
    std::vector<std::string> names;
    for (const FormatTableEntry* row : rows) names.push_back(row->shortName);
    return fmt::format("{}", fmt::join(names, ","));
}

TEST(FormatTable, LookupsByExtensionAndCommaLists) {
    // The indexes below are only meaningful for a table of this size, so a different count ends
    // the test at once.
    ASSERT_EQ(formatTable().size(), 35u);
    EXPECT_EQ(findFormatByExtension("mka"), &formatTable()[2]);
    EXPECT_EQ(findFormatByExtension("m4v"), &formatTable()[19]);
    EXPECT_EQ(findFormatByExtension("png"), &formatTable()[34]);
    // A lookup takes one bare lower-case extension and matches it whole: other case, a leading
    // dot, a prefix or a comma list finds nothing.
    for (const char* missing : {"MKV", ".mkv", "", "mk", "mkv,mk3d"}) EXPECT_EQ(findFormatByExtension(missing), nullptr) << missing;

    // The number of parts is the number of commas plus one, and empty parts are kept. An empty
    // string therefore gives one empty part, not an empty list.
    EXPECT_EQ(splitCommaList(""), std::vector<std::string>{""});
    EXPECT_EQ(splitCommaList("a,"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(splitCommaList("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(containsString({"mov", "qt"}, "qt"));
    EXPECT_FALSE(containsString({"mov", "qt"}, "QT"));

    // Every override row found its format row: mp4, mov, avi, mp4, mov, mp4, mov, avi.
    const std::vector<int> rows = {19, 17, 16, 19, 17, 19, 17, 16};
    // Stops before the loop if the sizes differ, because the loop indexes both tables with the
    // same i.
    ASSERT_EQ(formatCodecOverrideTable().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(formatCodecOverrideTable()[i].format, &formatTable()[rows[i]]) << i;
}

// Audition gets flags of its own for classes 0 to 3, and class 3 shows the fallback: 8 for
// Audition, 16 for Premiere Pro and for an unknown host alike.
TEST(FormatTable, FlagsByClassAndHost) {
    struct Case { std::uint32_t formatClass; std::uint32_t host; std::int32_t flags; };
    const std::vector<Case> cases = {
        {0, kHostAppAudition, 16}, {0, kHostAppPremierePro, 16}, {1, kHostAppAudition, 4}, {1, kHostAppPremierePro, 0},
        {2, kHostAppAudition, 8},  {2, kHostAppAfterEffects, 0}, {3, kHostAppAudition, 8}, {3, kHostAppPremierePro, 16},
        {3, unknownHost, 16},     {4, kHostAppAudition, 0},     {4, kHostAppPremierePro, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatFlagsForClass(c.formatClass, c.host), c.flags) << c.formatClass << " " << c.host;
}

TEST(FormatTable, HostListsPerModuleAndConfiguration) {
    // Serves as the reference for the hosts that must get the full list. Its size is checked on
    // its own below, since comparing lists alone would not notice a row missing from all of them.
    const std::string all = shortNames(buildHostFormatList(kHostAppPremierePro, ZelUserConfig{}, false));
    struct Case { std::uint32_t host; ZelUserConfig config; bool highPriority; std::string names; };
    // After Effects gets 31 of the 35 formats. The high priority list holds AVI, MOV and MP4
    // unless the automatic override is disabled, plus rows named by an override extension.
    // "png,qt" gives "AVI,MOV,MP4,PNG": qt belongs to the MOV row, which is not added twice.
    // Override extensions must match exactly, so "MKV" and ".mkv" add nothing.
    const std::vector<Case> cases = {
        {kHostAppAfterEffects, {}, false,
         "Zelkor Custom File,FLAC,MKV,OGG,OPUS,FLV,WEBM,BINK,IVF,APNG,SPEEX,QOI,DTS,YUV4MPEG2,MJPG,360,AVI,MOV,MP3,MP4,MXF,"
         "WAVE,WMV,AAC,MPG,TS,WMA,VOB,AC3,3GP,AIFF"},
        {kHostAppMediaEncoder, {}, false, all},
        {kHostAppAudition, {}, false, all},
        {unknownHost, {}, false, all},
        {kHostAppPremierePro, {}, true, "AVI,MOV,MP4"},
        {kHostAppAfterEffects, {}, true, "AVI,MOV,MP4"},
        {kHostAppAudition, {}, true, "AVI,MOV,MP4"},
        {unknownHost, {}, true, "AVI,MOV,MP4"},
        {kHostAppPremierePro, configWith(true, {}), true, ""},
        {kHostAppPremierePro, configWith(true, {"mkv"}), true, "MKV"},
        {kHostAppPremierePro, configWith(true, {"MKV", ".mkv"}), true, ""},
        {kHostAppPremierePro, configWith(false, {"png", "qt"}), true, "AVI,MOV,MP4,PNG"},
        {kHostAppAfterEffects, configWith(true, {"png", "mka"}), true, "MKV"},
    };
    EXPECT_EQ(buildHostFormatList(kHostAppPremierePro, {}, false).size(), 35u);
    for (const Case& c : cases)
        EXPECT_EQ(shortNames(buildHostFormatList(c.host, c.config, c.highPriority)), c.names)
            << c.host << " high priority " << c.highPriority;
}

TEST(FormatTable, ClipClaimedByHighPriorityModule) {
    const std::vector<std::int32_t> h264Aac = {AV_CODEC_ID_H264, AV_CODEC_ID_AAC};
    const std::vector<std::int32_t> hevcAac = {AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC};
    const std::vector<std::int32_t> proresAc3 = {AV_CODEC_ID_PRORES, AV_CODEC_ID_AC3};
    const std::vector<std::int32_t> hap = {AV_CODEC_ID_HAP};
    const std::vector<std::int32_t> vp9 = {AV_CODEC_ID_VP9};
    // The codecs are held by pointer so that a case can pass null, meaning no open file, which
    // differs from an empty list. The vectors above must outlive the table.
    struct Case {
        const char* label;
        std::int32_t stream;
        std::string extension;
        ZelUserConfig config;
        std::uint32_t host;
        const std::vector<std::int32_t>* codecs;
        bool claimed;
    };
    // Extensions are resolved to a format row first, and the override rows are compared with that
    // row. This is why m4v follows the mp4 rule, both being row 19, while mkv with the same codec
    // is not claimed. An override extension counts for the whole row too: "qt" claims a mov clip
    // even with the automatic override off.
    const std::vector<Case> cases = {
        {"another stream is always claimed", 1, "mp4", {}, kHostAppPremierePro, &h264Aac, true},
        {"plain mp4", 0, "mp4", {}, kHostAppPremierePro, &h264Aac, false},
        {"hevc in audition", 0, "mp4", {}, kHostAppAudition, &hevcAac, true},
        {"hevc outside audition", 0, "mp4", {}, kHostAppPremierePro, &hevcAac, false},
        {"ac-3 in mov", 0, "mov", {}, kHostAppPremierePro, &proresAc3, true},
        {"ac-3 in mov, automatic override off", 0, "mov", configWith(true, {}), kHostAppPremierePro, &proresAc3, false},
        {"override extension of the row", 0, "mov", configWith(true, {"qt"}), kHostAppPremierePro, &h264Aac, true},
        {"vp9 in mp4 without an open file", 0, "mp4", {}, kHostAppPremierePro, nullptr, false},
        {"hap rows are never used", 0, "avi", {}, kHostAppPremierePro, &hap, false},
        {"no format row", 0, "xyz", configWith(false, {"xyz"}), kHostAppPremierePro, &vp9, false},
        {"vp9 in mkv: no override row", 0, "mkv", {}, kHostAppPremierePro, &vp9, false},
        {"vp9 in m4v: the mp4 row", 0, "m4v", {}, kHostAppPremierePro, &vp9, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isClipClaimedByOverride(c.stream, c.extension, c.config, c.host, c.codecs), c.claimed) << c.label;
}

}  // namespace
