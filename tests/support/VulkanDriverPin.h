#pragma once
// Mesa's Vulkan drivers keep a few allocations until they are unloaded at exit, when the leak
// checker can no longer name them. A test program that creates Vulkan devices keeps the loader and
// every installed driver loaded, and names them in its leak suppressions.
//
// Use in exactly one source file of such a program:
//   ZELTEST_VULKAN_LEAK_SUPPRESSIONS("leak:more\n")
namespace zeltest {
// Loads the Vulkan loader and the installed drivers so that they are never unloaded.
bool pinVulkanDrivers();
}  // namespace zeltest

#define ZELTEST_VULKAN_LEAK_SUPPRESSIONS(extra)                                                  \
    extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan\n" extra; } \
    [[maybe_unused]] static const bool zeltestVulkanDriversPinned = ::zeltest::pinVulkanDrivers();
