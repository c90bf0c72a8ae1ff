// The graphics adapter list: the drivers a listing loads stay loaded for the process's life, so that
// a driver's allocations stay its own (the leak checker names them) and a second listing does not
// load it again.
#include <gtest/gtest.h>

#include <string>

#include "platform/DisplayAdapters.h"
#include "platform/LoadedLibraryPins.h"

namespace {

std::set<std::string> loadedVulkanDrivers() {
    std::set<std::string> drivers;
    for (const std::string& library : platformLoadedLibraries())
        if (library.find("libvulkan_") != std::string::npos) drivers.insert(library);
    return drivers;
}

}  // namespace

TEST(GraphicsAdapters, TheDriversAListingLoadsStayLoaded) {
    const GraphicsAdapterList first = platformGraphicsAdapters();
    if (first.adapters.empty()) GTEST_SKIP() << "no Vulkan adapter on this machine (failure " << first.failure << ")";
    const std::set<std::string> drivers = loadedVulkanDrivers();
    EXPECT_FALSE(drivers.empty()) << "the listing's instance is gone, and its drivers with it";

    const GraphicsAdapterList second = platformGraphicsAdapters();
    ASSERT_EQ(second.adapters.size(), first.adapters.size());
    for (std::size_t i = 0; i < first.adapters.size(); ++i) EXPECT_EQ(second.adapters[i].name, first.adapters[i].name);
    EXPECT_EQ(loadedVulkanDrivers(), drivers);
}
