// The host definitions: pixel format names and the suite helpers' handling of missing suites.
#include "importer/hostsdk/HostSdk.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

TEST(HostPixelFormatName, NamesEveryCodeOnceAndFallsBackForOthers)
{
    // Sets drop duplicates, so the size checks after the loop hold only if no two table entries
    // share a code and no two codes share a name.
    std::set<std::string> names;
    std::set<uint32_t> codes;
    for (uint32_t code : kHostPixelFormats) {
        std::string name = hostPixelFormatName(code);
        // rfind with start position 0 can only match at the beginning, so this is a prefix test;
        // the fallback name would fail it.
        EXPECT_EQ(name.rfind("PrPixelFormat_", 0), 0u) << name;
        names.insert(name);
        codes.insert(code);
        EXPECT_NE(code, 0u);
    }
    EXPECT_EQ(names.size(), std::size(kHostPixelFormats));
    EXPECT_EQ(codes.size(), std::size(kHostPixelFormats));
    EXPECT_STREQ(hostPixelFormatName(PrPixelFormat_BGRA_4444_8u), "PrPixelFormat_BGRA_4444_8u");
    EXPECT_STREQ(hostPixelFormatName(PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange),
                 "PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange");
    EXPECT_STREQ(hostPixelFormatName(0), "UUNAMED PIXEL FORMAT");
    EXPECT_STREQ(hostPixelFormatName(hostFourCC('n', 'o', 'p', 'e')), "UUNAMED PIXEL FORMAT");
}

TEST(HostFourCC, MatchesTheHostsValueConvention)
{
    EXPECT_EQ(hostFourCC('S', 'D', 'K', '_'), kHostOpenedFileType);
    EXPECT_EQ(hostFourCC('P', 'P', 'r', 'o'), kHostAppPremierePro);
    EXPECT_EQ(hostFourCC('A', 'M', 'E', ' '), kHostAppMediaEncoder);
}

namespace {

// A basic suite over fixed tables that offers every clip suite except the one named in `missing`,
// and records the order of acquisitions and releases.
struct RecordingHost {
    // The suite callbacks are plain function pointers with no context argument, so the state they
    // share is static and survives from one test to the next.
    static inline std::string missing;
    static inline std::vector<std::string> acquired;
    static inline std::vector<std::string> released;
    static inline char table[64] = {};

    static HostSuiteError acquire(const char* name, int32_t, const void** suite)
    {
        // A refused name is not logged, so `acquired` lists exactly the suites that need a
        // release.
        if (missing == name) {
            *suite = nullptr;
            return kHostSuiteErrNotFound;
        }
        acquired.emplace_back(name);
        *suite = table;
        return kHostSuiteNoError;
    }
    static HostSuiteError release(const char* name, int32_t)
    {
        released.emplace_back(name);
        return kHostSuiteNoError;
    }
    static inline HostBasicSuite basic{&acquire, &release};
    static HostBasicSuite* getBasic() { return &basic; }
};

} // namespace

TEST(HostSuites, NullLinksMeanNoSuiteAndNoMemoryFunctions)
{
    EXPECT_EQ(hostBasicSuite(nullptr), nullptr);
    EXPECT_EQ(hostMemoryFuncs(nullptr), nullptr);
    EXPECT_EQ(hostInterfaceVersion(nullptr), 0);

    imStdParms noSuites{6, 0, nullptr};
    EXPECT_EQ(hostBasicSuite(&noSuites), nullptr);
    EXPECT_EQ(hostMemoryFuncs(&noSuites), nullptr);

    // The getter sits at the end of a chain: stdParms, plug-in suites, utility functions, getter.
    // The checks break the chain one link later each time; `partial` points at `noUtilities`, so
    // filling in utilFuncs changes what the next call sees.
    HostPluginSuites noUtilities{1, 0, nullptr, nullptr};
    imStdParms partial{6, 0, &noUtilities};
    EXPECT_EQ(hostBasicSuite(&partial), nullptr);
    HostUtilityFuncs noGetter{nullptr};
    noUtilities.utilFuncs = &noGetter;
    EXPECT_EQ(hostBasicSuite(&partial), nullptr);

    ScopedHostSuite<HostAppInfoSuite> appInfo(&partial);
    EXPECT_FALSE(appInfo);
    EXPECT_EQ(appInfo.error(), kHostSuiteErrNotFound);

    ClipHostSuites suites;
    EXPECT_NE(acquireClipHostSuites(nullptr, suites), kHostSuiteNoError);
    EXPECT_EQ(suites.ppix, nullptr);
    // Cleanup may run after a failed acquisition, so it has to accept a null basic suite and a
    // struct that holds no suites.
    releaseClipHostSuites(nullptr, suites);
}

TEST(HostSuites, ClipSuitesAcquireInOrderAndReleaseOnlyWhatWasAcquired)
{
    HostUtilityFuncs utilities{&RecordingHost::getBasic};
    HostPluginSuites plugin{1, 0, nullptr, &utilities};
    imStdParms stdParms{6, 0, &plugin};
    ASSERT_EQ(hostBasicSuite(&stdParms), &RecordingHost::basic);

    RecordingHost::missing = kHostTimeSuiteName;
    RecordingHost::acquired.clear();
    RecordingHost::released.clear();
    ClipHostSuites suites;
    EXPECT_EQ(acquireClipHostSuites(hostBasicSuite(&stdParms), suites), kHostSuiteErrNotFound);
    const std::vector<std::string> expected{kHostPPixCreatorSuiteName, kHostPPixCacheSuiteName, kHostPPixSuiteName,
                                            kHostPPix2SuiteName, kHostStringSuiteName,
                                            kHostMemoryManagerSuiteName};
    EXPECT_EQ(RecordingHost::acquired, expected);
    EXPECT_EQ(suites.time, nullptr);
    // The failure does not undo the earlier acquisitions: memoryManager stays set, and the caller
    // has to release the six suites it got.
    EXPECT_NE(suites.memoryManager, nullptr);

    releaseClipHostSuites(hostBasicSuite(&stdParms), suites);
    // Each suite is released once, in the order of acquisition and not in reverse, and the time
    // suite is not among them.
    EXPECT_EQ(RecordingHost::released, expected);
    EXPECT_EQ(suites.ppixCreator, nullptr);

    // `missing` still names the time suite, so the app info suite is granted here; the inner block
    // ends the guard's life before the release log is checked.
    RecordingHost::released.clear();
    {
        ScopedHostSuite<HostAppInfoSuite> appInfo(&stdParms);
        EXPECT_TRUE(appInfo);
    }
    EXPECT_EQ(RecordingHost::released, std::vector<std::string>{kHostAppInfoSuiteName});
}
