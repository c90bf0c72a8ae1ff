// Log level resolution, the host version check and the start-up notices.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "importer/StartupEnvironment.h"

namespace {

// A usable environment value wins whatever debugLogs says: "off" gives none even with debugLogs
// on. Otherwise debugLogs = true gives debug from "user_config", and with it off the level is info
// from "beta_default".
TEST(LogLevel, EnvironmentNamesNumbersAndFallbacks) {
    // Names match in either case, and "Trace" is another word for verbose. Numbers count as levels
    // from 0, none, through 3, warning, and 7 gives none again. A negative number, an unknown
    // word, an empty string or a number too large is passed over as if the variable were unset.
    const struct {
        const char* value;  // null: unset
        bool debugLogs;
        zlog::Severity severity;
        const char* source;
    } cases[] = {
        {"WARNING", false, zlog::warning, "environment"},
        {"Trace", false, zlog::verbose, "environment"},
        {"off", true, zlog::none, "environment"},
        {"0", true, zlog::none, "environment"},
        {"7", false, zlog::none, "environment"},
        {"3", false, zlog::warning, "environment"},
        {"-1", false, zlog::info, "beta_default"},
        {"loud", true, zlog::debug, "user_config"},
        {"", false, zlog::info, "beta_default"},
        {"99999999999", false, zlog::info, "beta_default"},  // does not fit 32 bits: ignored
        {nullptr, true, zlog::debug, "user_config"},
        {nullptr, false, zlog::info, "beta_default"},
    };
    for (const auto& c : cases) {
        // Null and "" are separate cases: one removes the variable, the other sets it to an empty
        // value. Both must fall back to the configuration.
        if (c.value) {
            setenv("ZELKOR_LOG_LEVEL", c.value, 1);
        } else {
            unsetenv("ZELKOR_LOG_LEVEL");
        }
        ZelUserConfig config;
        config.debugLogs = c.debugLogs;
        const ResolvedLogLevel level = resolveLogLevel(config);
        EXPECT_EQ(level.severity, c.severity) << (c.value ? c.value : "(unset)");
        // Compares the text, since EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(level.sourceName, c.source) << (c.value ? c.value : "(unset)");
    }
    unsetenv("ZELKOR_LOG_LEVEL");
}

// The rows sit on the edges of the ranges. For Premiere Pro 12 is too old, 13 and 27 are
// supported, 28 is newer than tested and 29 too recent. After Effects starts at 16 and Audition at
// 14. Premiere Elements has a code of its own but no range, so it answers as unknown, like code 0.
TEST(HostVersion, RangesOfEveryApplication) {
    const struct {
        std::uint32_t code;
        // Major, minor, patch. The largest minor and patch after 27 must not spill into the next
        // major: that row stays supported, where 28 would be newer than tested.
        std::uint32_t version[3];
        HostCompatibility expected;
    } cases[] = {
        {kHostAppPremierePro, {28, 3, 1}, HostNewerThanTested},
        {kHostAppPremierePro, {29, 0, 0}, HostTooRecent},
        {kHostAppPremierePro, {27, 9, 9}, HostSupported},
        {kHostAppPremierePro, {12, 9, 0}, HostTooOld},
        {kHostAppPremierePro, {13, 0, 0}, HostSupported},
        {kHostAppPremierePro, {27, 0xFFFFFFFFu, 0xFFFFFFFFu}, HostSupported},
        {kHostAppAfterEffects, {15, 1, 0}, HostTooOld},
        {kHostAppAfterEffects, {16, 0, 0}, HostSupported},
        {kHostAppMediaEncoder, {28, 0, 0}, HostNewerThanTested},
        {kHostAppMediaEncoder, {25, 2, 0}, HostSupported},
        {kHostAppAudition, {13, 9, 9}, HostTooOld},
        {kHostAppAudition, {14, 0, 0}, HostSupported},
        {kHostAppPremiereElements, {24, 0, 0}, HostUnknownApplication},
        {0, {0, 0, 0}, HostUnknownApplication},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkHostVersion(c.code, c.version), c.expected)
            << hostAppName(c.code) << " " << c.version[0] << "." << c.version[1] << "." << c.version[2];
    }
    EXPECT_EQ(hostAppName(kHostAppMediaEncoder), "Media Encoder");
    // An application without a name of its own gets "App", which the notices then place after
    // "Adobe".
    EXPECT_EQ(hostAppName(kHostAppPremiereElements), "App");
}

// Takes the compatibility as given instead of asking checkHostVersion, so a test can pair a result
// with whichever host and version it needs. The fixed minor, patch and importer version are why
// the expected texts read 29.1.2 and Zelkor 2.0.0.
std::vector<PlannedStartupMessage> plan(const ZelUserConfig& config, HostCompatibility compatibility,
                                        std::uint32_t hostApp, std::uint32_t major) {
    const std::uint32_t version[3] = {major, 1, 2};
    const std::int32_t importer[3] = {2, 0, 0};
    return planStartupMessages(config, compatibility, hostApp, version, importer);
}

TEST(StartupNotices, CompatibilityNotices) {
    ZelUserConfig config;
    // A supported host with default settings plans nothing, so each notice in the cases below
    // comes from the one thing that case changes.
    EXPECT_TRUE(plan(config, HostSupported, kHostAppPremierePro, 25).empty());

    auto messages = plan(config, HostTooRecent, kHostAppPremierePro, 29);
    // Has to be an ASSERT: with an empty list the lines after it would index past the end.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message.title, "Zelkor is disabled");
    EXPECT_EQ(messages[0].message.text,
              std::string("This version of Adobe Premiere Pro (29.1.2) is not compatible with Zelkor 2.0.0. Please "
                          "check ") +
                  kProductPageAddress + " for an update supporting this version");
    EXPECT_FALSE(messages[0].queued);
    EXPECT_EQ(messages[0].message.eventType, 2);

    messages = plan(config, HostUnknownApplication, kHostAppPremiereElements, 24);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].message.text.find("Adobe App (24.1.2)"), std::string::npos);

    // Untested: shown at once in Premiere Pro, queued in Media Encoder.
    messages = plan(config, HostNewerThanTested, kHostAppPremierePro, 28);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message.title,
              "Zelkor wasn't tested with this version of Adobe Premiere Pro, please check for Zelkor updates");
    EXPECT_EQ(messages[0].message.text,
              std::string("This version of Adobe Premiere Pro (28.1.2) has not been tested with Zelkor 2.0.0 and will "
                          "be disabled for the next major Adobe update. Please check ") +
                  kProductPageAddress + " for an update supporting this new version");
    EXPECT_FALSE(messages[0].queued);
    // Same compatibility and version as the call before. Only the application differs, so it alone
    // decides whether the notice is queued.
    messages = plan(config, HostNewerThanTested, kHostAppMediaEncoder, 28);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].queued);
}

TEST(StartupNotices, SettingsNoticesAndDisabledStopsTheRest) {
    ZelUserConfig config;
    config.overrideAdobe = true;
    // 100 is the largest cache size that brings no notice, which leaves the override notice alone
    // in the list. 101 below is the first to add the memory warning.
    config.maxFrameCacheSize = 100;
    auto messages = plan(config, HostSupported, kHostAppPremierePro, 25);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message.title, kOverrideNoticeTitle);
    EXPECT_EQ(messages[0].message.text, "You can disable this option in Zelkor Desktop Settings application");

    config.maxFrameCacheSize = 101;
    messages = plan(config, HostTooOld, kHostAppPremierePro, 12);
    // A host refused for its version does not silence the settings notices. The order is fixed
    // too: the disabled notice first, then the override, then the cache size.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message.title, "Zelkor is disabled");
    EXPECT_EQ(messages[1].message.title, kOverrideNoticeTitle);
    EXPECT_EQ(messages[2].message.title,
              "'maxFrameCacheSize' is set to a high value in Zelkor settings, expect high memory usage");

    // Disabled in the configuration: one notice without a version, nothing else.
    config.disable = true;
    // The override, the cache size of 101 and the host that is too old are all still in place, and
    // gave three notices a moment ago. Setting disable replaces them with its own.
    messages = plan(config, HostTooOld, kHostAppPremierePro, 12);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message.title,
              "Zelkor is disabled, you can enable it again in the Zelkor Desktop Settings application");
    EXPECT_EQ(messages[0].message.text, "");
}

}  // namespace
