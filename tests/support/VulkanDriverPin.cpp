#include "support/VulkanDriverPin.h"

#include <dlfcn.h>

namespace zeltest {

bool pinVulkanDrivers() {
    // The loader, then every driver that mesa-vulkan-drivers installs; absent ones are skipped.
    const char* const libraries[] = {"libvulkan.so.1", "libvulkan_lvp.so", "libvulkan_intel.so",
                                     "libvulkan_intel_hasvk.so", "libvulkan_radeon.so"};
    for (const char* library : libraries) dlopen(library, RTLD_NOW | RTLD_NODELETE);
    return true;
}

}  // namespace zeltest
