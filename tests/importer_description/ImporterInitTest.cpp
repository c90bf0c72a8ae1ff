/*
 * Checks the record that NerithInit fills for the host, byte by byte, and the line it logs about
 * the host cache. expectInitRecord makes one call on a record with a known fill; a table of cases
 * uses it with the cache on, and a test in its own process uses it with the cache off. That last
 * test needs ZELKOR_ADOBE_PPIX_CACHE set to off from the start, whereas the table expects
 * dontCache 0.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "importer/FileDescription.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

// Reads by raw offset, so the checks pin the byte layout and do not depend on the record's member
// names.
std::int32_t readI32(const HostImporterInfo& info, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&info) + offset, 4);
    return value;
}

// Runs NerithInit on a record filled with 0xAB and checks every byte: the ones it must write and
// the ones it must leave as the host gave them.
void expectInitRecord(bool highPriority, bool overrideAdobe, std::int32_t interfaceVersion, std::int32_t priority,
                      std::int32_t dontCache) {
    imStdParms parms{};
    parms.imInterfaceVer = interfaceVersion;
    ZelUserConfig config;
    config.overrideAdobe = overrideAdobe;
    HostImporterInfo info;
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(NerithInit(&parms, &info, config, highPriority), imNoErr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    // Version 5 leaves bytes 72 to 75 alone and version 6 clears them, so the case table has both
    // sides of this limit.
    const bool field72Written = interfaceVersion > 5;
    for (std::size_t i = 0; i < sizeof(info); ++i) {
        const bool zeroSpan = (i >= 8 && i < 16) || (i >= 44 && i < 52) || (i >= 64 && i < 68) ||
                              (field72Written && i >= 72 && i < 76);
        // Bytes 36 to 43 and 52 to 55 carry values; the loop passes over them and the three
        // readI32 checks after it cover them.
        const bool written = zeroSpan || (i >= 36 && i < 44) || (i >= 52 && i < 56);
        if (zeroSpan) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        } else if (!written) {
            EXPECT_EQ(bytes[i], 0xAB) << "byte " << i;
        }
    }
    EXPECT_EQ(readI32(info, 36), 1);
    EXPECT_EQ(readI32(info, 40), dontCache);
    EXPECT_EQ(readI32(info, 52), priority);
}

TEST(ImporterInit, PriorityAndFixedFields) {
    struct Case { bool highPriority; bool overrideAdobe; std::int32_t version; std::int32_t priority; };
    // highPriority wins over overrideAdobe: with both set the priority is still 101. Override
    // alone gives 100, neither gives -100.
    for (const Case& c : std::vector<Case>{{true, false, 5, 101}, {true, true, 6, 101}, {false, true, 6, 100},
                                           {false, false, 6, -100}, {false, false, 5, -100}, {false, false, 0, -100}}) {
        SCOPED_TRACE(testing::Message() << "high priority " << c.highPriority << " override " << c.overrideAdobe
                                        << " version " << c.version);
        expectInitRecord(c.highPriority, c.overrideAdobe, c.version, c.priority, 0);
    }
    // Without standard parameters the interface version counts as 0: byte 72 stays the host's.
    HostImporterInfo info;
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(NerithInit(nullptr, &info, ZelUserConfig{}, false), imNoErr);
    EXPECT_EQ(readI32(info, 72), static_cast<std::int32_t>(0xABABABABu));
    // A null record is an error, while null standard parameters alone are accepted.
    EXPECT_EQ(NerithInit(nullptr, nullptr, ZelUserConfig{}, false), imOtherErr);
}

TEST(ImporterInit, LogsTheHostCacheSwitch) {
    zeltest::takeLoggedLines(zlog::debug);
    HostImporterInfo info{};
    NerithInit(nullptr, &info, ZelUserConfig{}, false);
    const auto lines = zeltest::takeLoggedLines(zlog::debug);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "NerithInit");
    const char* raw = std::getenv("ZELKOR_ADOBE_PPIX_CACHE");
    // An empty variable counts as unset. With any other value the text depends on the environment,
    // so just the line count and the function name are checked.
    if (raw == nullptr || *raw == '\0') {
        EXPECT_EQ(lines[0].message,
                  "[PERF] importer dontCache=0 adobe_ppix_cache_enabled=true env_ZELKOR_ADOBE_PPIX_CACHE=<unset>");
    }
}

// ZELKOR_ADOBE_PPIX_CACHE is read once per process: its own process with the cache switched off.
TEST(ImporterInitOwnProcess, HostCacheOffSetsDontCache) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    zeltest::takeLoggedLines(zlog::debug);
    expectInitRecord(false, false, 6, -100, 1);
    const auto lines = zeltest::takeLoggedLines(zlog::debug);
    // expectInitRecord calls NerithInit once, hence a single line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "[PERF] importer dontCache=1 adobe_ppix_cache_enabled=false env_ZELKOR_ADOBE_PPIX_CACHE=off");
}

}  // namespace
