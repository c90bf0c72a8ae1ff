/*
 * Lists the display hardware in two independent ways: the PCI devices with their kernel drivers
 * from sysfs, and the adapters with their memory as Vulkan reports them. The sysfs listing does
 * not fail on an attribute it cannot read but leaves it 0 or empty. The Vulkan listing loads the
 * library at run time, resolves its functions by name and returns a failure code with an empty
 * adapter list when a step fails.
 */
#include "platform/DisplayAdapters.h"

#include "platform/LoadedLibraryPins.h"

#define VK_NO_PROTOTYPES
#include <dlfcn.h>
#include <sys/utsname.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDevices = 64;
constexpr std::uint32_t kMaxAdapters = 16;
// Shares the failure field with the VkResult codes, none of which has this value.
constexpr int kNoLoader = -1000;

std::string firstLine(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::uint32_t hexNumber(const fs::path& path) {
    try {
        // Base 16 accepts the 0x prefix that sysfs writes; a missing or empty file makes stoul
        // throw and so gives 0.
        return static_cast<std::uint32_t>(std::stoul(firstLine(path), nullptr, 16));
    } catch (...) {
        return 0;
    }
}

std::string kernelRelease() {
    utsname names{};
    return ::uname(&names) == 0 ? names.release : "";
}

}  // namespace

std::vector<DisplayDriverInfo> platformDisplayDrivers() {
    std::vector<fs::path> devices;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/bus/pci/devices", error)) {
        // The top byte of the 24-bit class is the PCI base class, 0x03 for display controllers:
        // 0x030000 (VGA) and 0x030200 (3D) both pass.
        if ((hexNumber(entry.path() / "class") >> 16) == 0x03) devices.push_back(entry.path());
    }
    // Sorting before the cut makes the devices kept, and their order, independent of the directory
    // order.
    std::sort(devices.begin(), devices.end());
    if (devices.size() > kMaxDevices) devices.resize(kMaxDevices);
    std::vector<DisplayDriverInfo> drivers;
    for (const fs::path& device : devices) {
        DisplayDriverInfo info;
        info.vendorId = hexNumber(device / "vendor");
        info.deviceId = hexNumber(device / "device");
        // Device in the high half, vendor in the low: 0x1234 and 0x10de give 0x123410de.
        info.subsystemId = (hexNumber(device / "subsystem_device") << 16) | hexNumber(device / "subsystem_vendor");
        const fs::path driver = fs::read_symlink(device / "driver", error);
        // A device with no driver bound has no such link; it is still listed, with provider and
        // version empty.
        if (!error) {
            info.driverProvider = driver.filename().string();
            info.driverVersion = firstLine(fs::path("/sys/module") / info.driverProvider / "version");
            // Many modules carry no version of their own, so the kernel's release stands in.
            if (info.driverVersion.empty()) info.driverVersion = kernelRelease();
        }
        drivers.push_back(std::move(info));
    }
    return drivers;
}

GraphicsAdapterList platformGraphicsAdapters() {
    GraphicsAdapterList list;
    // The loader and the drivers the listing loads stay loaded: drivers are not made to be unloaded
    // while the process runs.
    const std::set<std::string> loadedBefore = platformLoadedLibraries();
    void* loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    auto getProc = loader ? reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(loader, "vkGetInstanceProcAddr")) : nullptr;
    if (getProc == nullptr) {
        list.failure = kNoLoader;
        return list;
    }
    auto createInstance = reinterpret_cast<PFN_vkCreateInstance>(getProc(nullptr, "vkCreateInstance"));
    if (createInstance == nullptr) {
        list.failure = kNoLoader;
        return list;
    }
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "Zelkor";
    // vkGetPhysicalDeviceProperties2 is a core function from version 1.1 on, which is why it is
    // looked up without a suffix.
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    if (const VkResult result = createInstance(&create, nullptr, &instance); result != VK_SUCCESS) {
        list.failure = result;
        return list;
    }
    auto destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(getProc(instance, "vkDestroyInstance"));
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(getProc(instance, "vkEnumeratePhysicalDevices"));
    auto properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(getProc(instance, "vkGetPhysicalDeviceProperties2"));
    auto memory = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        getProc(instance, "vkGetPhysicalDeviceMemoryProperties"));
    std::uint32_t count = kMaxAdapters;
    VkPhysicalDevice devices[kMaxAdapters];
    VkResult result = enumerate && properties2 && memory ? enumerate(instance, &count, devices) : VK_ERROR_INITIALIZATION_FAILED;
    // VK_INCOMPLETE means there are more devices than the array holds; the first 16 are used.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
        list.failure = result;
        // Skips the loop but still reaches the pinning and the instance's destruction below.
        count = 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        VkPhysicalDeviceIDProperties ids{};
        ids.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
        VkPhysicalDeviceProperties2 props{};
        props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        // Chaining the structure makes the one call below fill in the IDs as well.
        props.pNext = &ids;
        properties2(devices[i], &props);
        VkPhysicalDeviceMemoryProperties heaps{};
        memory(devices[i], &heaps);
        GraphicsAdapterInfo adapter;
        adapter.name = props.properties.deviceName;
        adapter.vendorId = props.properties.vendorID;
        adapter.deviceId = props.properties.deviceID;
        adapter.software = props.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
        // The eight LUID bytes mean something only when the driver marks them valid; otherwise
        // both halves keep their initial values.
        if (ids.deviceLUIDValid) {
            std::memcpy(&adapter.luidLow, ids.deviceLUID, 4);
            std::memcpy(&adapter.luidHigh, ids.deviceLUID + 4, 4);
        }
        const bool discrete = props.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
        for (std::uint32_t h = 0; h < heaps.memoryHeapCount && h < VK_MAX_MEMORY_HEAPS; ++h) {
            // Only a discrete GPU's device-local heaps count as dedicated: 8 GB local plus 16 GB
            // host gives 8 and 16, while an integrated GPU's heaps all count as shared.
            const bool local = (heaps.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
            (discrete && local ? adapter.dedicatedVideoMemory : adapter.sharedSystemMemory) += heaps.memoryHeaps[h].size;
        }
        list.adapters.push_back(std::move(adapter));
    }
    // Must come before the instance is destroyed, since that lets the Vulkan loader unload the
    // driver libraries.
    platformPinLibrariesLoadedSince(loadedBefore);
    if (destroyInstance) destroyInstance(instance, nullptr);
    return list;
}
