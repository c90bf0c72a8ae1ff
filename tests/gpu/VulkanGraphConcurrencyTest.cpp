// Four files convert on the Vulkan device at once, each with its own device, frames and graph
// cache as files have, through more keys than a cache keeps, releasing their graphs now and then.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VulkanGraphSupport.h"
#include "engine/state/ConversionContext.h"
#include "gpu/VulkanFilterGraph.h"
#include "support/TestSupport.h"
#include "support/VulkanDriverPin.h"

ZELTEST_VULKAN_LEAK_SUPPRESSIONS("")

using namespace convtest;
using namespace vkgraphtest;

namespace {

// Four files convert at once, each with its own device, frames and graph cache, through more
// keys than a cache keeps, releasing their graphs now and then.
TEST(VulkanGraphConcurrency, FourFilesConvertEvictAndRelease) {
    BufferPtr probe = vulkanDevice();
    if (!probe) GTEST_SKIP() << "no Vulkan device";
    probe.reset();
    zeltest::TempDir folder;
    const std::string raw = testPicture(folder.path(), AV_PIX_FMT_NV12, 64, 48);
    ASSERT_FALSE(raw.empty());
    constexpr int kRounds = 12;
    std::atomic<int> failures{0};
    std::atomic<int> conversions{0};
    const auto work = [&](int index) {
        BufferPtr device = vulkanDevice();
        FramePtr software = frameFromRaw(raw, AV_PIX_FMT_NV12, 64, 48);
        VulkanFrame hardware = device ? upload(device.get(), software.get()) : VulkanFrame{};
        if (!hardware.frame) {
            ++failures;
            return;
        }
        const ConversionSource picture{0, {}, nullptr, device.get(), 1};
        FilterGraphCache cache;
        for (int i = 0; i < kRounds; ++i) {
            const int width = 16 * (1 + (i + index) % 6);
            const FrameRequest request = requestOf(width, 48, ZelPixelFormat::BGRA_32);
            if (ensureGraph(picture, cache, hardware.frame.get(), request, AV_PIX_FMT_BGRA) != 0 ||
                runCurrentGraph(cache, hardware.frame.get()).size() != static_cast<size_t>(width) * 48 * 4)
                ++failures;
            else
                ++conversions;
            if (cache.slots.size() > maxFilterGraphsPerCache) ++failures;
            if (i == kRounds / 2) clearFilterGraphCache(cache);
        }
        clearFilterGraphCache(cache);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(conversions.load(), 4 * kRounds);
}

}  // namespace
