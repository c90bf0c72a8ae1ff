// The configuration's frame cache and seeking-table settings reach the engine; ZELKOR_FRAME_CACHE,
// when set and not empty, decides the cache's on/off state instead of the configuration, and is
// read once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/SeekingTableSwitch.h"
#include "importer/ClipVideoState.h"
#include "importer/FrameCacheConfig.h"
#include "support/TestSupport.h"

namespace {

struct CacheState {
    bool enabled;
    std::uint32_t capacity;
    std::size_t entries;
};

CacheState applied(bool disableFrameCache, std::uint32_t size, bool disableSeekingTable = false) {
    ZelUserConfig config;
    config.disableFrameCache = disableFrameCache;
    config.maxFrameCacheSize = size;
    config.disableSeekingTable = disableSeekingTable;
    applyFrameCacheConfig(config);
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return {cache.enabled, cache.capacity, cache.entries.size()};
}

// Puts the defaults back for the other tests of the process.
struct RestoreDefaults {
    ~RestoreDefaults() { applyFrameCacheConfig(ZelUserConfig{}); }
};

}  // namespace

TEST(FrameCacheConfig, ConfigurationDecidesWithoutTheVariable) {
    if (!std::string(getenv("ZELKOR_FRAME_CACHE") ? getenv("ZELKOR_FRAME_CACHE") : "").empty())
        GTEST_SKIP() << "ZELKOR_FRAME_CACHE is set";
    RestoreDefaults restore;
    CacheState state = applied(false, 3);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.capacity, 3u);
    EXPECT_EQ(state.entries, 3u);
    state = applied(true, 7, true);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.capacity, 7u);
    EXPECT_EQ(state.entries, 0u);
    EXPECT_FALSE(seekingTableSwitch().load());
    applied(false, 10, false);
    EXPECT_TRUE(seekingTableSwitch().load());
}

TEST(FrameCacheConfigVariableOn, KeepsTheCacheOnAgainstTheConfiguration) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    CacheState state = applied(true, 4);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.entries, 4u);
    setenv("ZELKOR_FRAME_CACHE", "0", 1);  // read once: a later change has no effect
    state = applied(true, 5);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.entries, 5u);
}

TEST(FrameCacheConfigVariableOff, KeepsTheCacheOffAgainstTheConfiguration) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    CacheState state = applied(false, 4, true);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.capacity, 4u);
    EXPECT_EQ(state.entries, 0u);
    EXPECT_FALSE(seekingTableSwitch().load()) << "the variable governs only the cache";
}

TEST(ClipVideoState, StartsWithNoNaturalFormat) {
    ClipVideoState* state = createClipVideoState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->naturalFormat.load(), 0);
    destroyClipVideoState(state);
    destroyClipVideoState(nullptr);
}
