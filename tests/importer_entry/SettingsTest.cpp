// imGetPrefs8: the two-call prefs protocol with short and missing buffers, and the settings path
// that reloads Config.toml and applies it.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "EntryTestSupport.h"
#include "foundation/Logger.h"
#include "foundation/SupportFrameTelemetry.h"
#include "importer/SettingsSelector.h"
#include "importer/ZelkorPrivateData.h"

namespace zeltest {
namespace {

using SettingsSelector = EntryTest;

// Both calls share one record. The first has no buffer, so it only stores 32 in prefsLength; the
// second finds that length still there beside a buffer and fills it.
TEST_F(SettingsSelector, FirstTimeAsksForTheLengthThenFillsTheBlock) {
    alignas(8) HostPrefsRecord record{};
    record.firstTime = 1;
    EXPECT_EQ(callEntry(imGetPrefs8, nullptr, &record), imNoErr);
    EXPECT_EQ(record.prefsLength, 32);

    // An exact-size heap buffer: any write past it is caught under AddressSanitizer.
    auto buffer = std::make_unique<char[]>(32);
    // The filler gives the zero check below its meaning: a byte the call left alone in the upper
    // half would still read 0x5A.
    std::memset(buffer.get(), 0x5A, 32);
    record.prefs = buffer.get();
    EXPECT_EQ(callEntry(imGetPrefs8, nullptr, &record), imNoErr);
    ZelkorPrefsBlock block;
    std::memcpy(&block, buffer.get(), 32);
    EXPECT_EQ(block.version, 1u);
    EXPECT_EQ(block.size, 32u);
    const char zeros[16] = {};
    EXPECT_EQ(std::memcmp(buffer.get() + 16, zeros, 16), 0);
}

// A refusal still answers imNoErr and reports 32, so the host learns the size to come back with.
// Only a null record gives imOtherErr.
TEST_F(SettingsSelector, ShortOrMissingBufferIsRefusedWithoutAWrite) {
    const struct {
        int length;
        // 31 is one byte short. -8 must be compared as a signed number, since read as unsigned it
        // would pass for a huge buffer. 32 without a buffer shows that the length alone is not
        // enough.
        bool withBuffer;
    } cases[] = {{16, true}, {31, true}, {-8, true}, {32, false}};
    for (const auto& c : cases) {
        auto buffer = std::make_unique<char[]>(c.length > 0 ? c.length : 1);
        std::memset(buffer.get(), 0x5A, c.length > 0 ? c.length : 1);
        alignas(8) HostPrefsRecord record{};
        record.firstTime = 1;
        record.prefsLength = c.length;
        record.prefs = c.withBuffer ? buffer.get() : nullptr;
        EXPECT_EQ(callEntry(imGetPrefs8, nullptr, &record), imNoErr) << c.length;
        EXPECT_EQ(record.prefsLength, 32) << c.length;
        for (int i = 0; i < c.length; ++i) ASSERT_EQ(buffer[i], 0x5A) << c.length;
    }
    EXPECT_EQ(callEntry(imGetPrefs8, nullptr, nullptr), imOtherErr);
}

TEST_F(SettingsSelector, SettingsRequestAppliesConfigTomlAsItIsNow) {
    SupportFrameTelemetryWriter& writer = SupportFrameTelemetryWriter::instance();
    zlog::Logger* logger = zlog::processLogger();
    ASSERT_NE(logger, nullptr);
    // A level in the environment outranks debugLogs, so it has to be absent while the file's two
    // values are tried.
    unsetenv("ZELKOR_LOG_LEVEL");
    alignas(8) HostPrefsRecord record{};
    writeUserConfig("debugLogs = true\n");
    EXPECT_EQ(callEntry(imGetPrefs8, nullptr, &record), imNoErr);
    EXPECT_TRUE(writer.enabled.load());
    EXPECT_EQ(logger->maxSeverity(), zlog::debug);
    writeUserConfig("debugLogs = false\n");
    EXPECT_EQ(callEntry(imGetPrefs8, nullptr, &record), imNoErr);
    EXPECT_FALSE(writer.enabled.load());
    EXPECT_EQ(logger->maxSeverity(), zlog::info);
    // The environment decides over the file.
    setenv("ZELKOR_LOG_LEVEL", "error", 1);
    // The file still says debugLogs = false, which gave info just above, so error can only come
    // from the environment.
    EXPECT_EQ(callEntry(imGetPrefs8, nullptr, &record), imNoErr);
    EXPECT_EQ(logger->maxSeverity(), zlog::error);
    setenv("ZELKOR_LOG_LEVEL", "verbose", 1);
}

// Premiere Pro and Premiere Elements share kind 2, while Audition gets the same 0 as a code of 0.
TEST(SettingsHostKind, ByApplicationCode) {
    EXPECT_EQ(hostKindForAppCode(kHostAppMediaEncoder), 3);
    EXPECT_EQ(hostKindForAppCode(kHostAppPremierePro), 2);
    EXPECT_EQ(hostKindForAppCode(kHostAppPremiereElements), 2);
    EXPECT_EQ(hostKindForAppCode(kHostAppAfterEffects), 1);
    EXPECT_EQ(hostKindForAppCode(kHostAppAudition), 0);
    EXPECT_EQ(hostKindForAppCode(0), 0);
}

}  // namespace
}  // namespace zeltest
