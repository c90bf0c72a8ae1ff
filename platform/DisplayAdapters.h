#pragma once
// Stand-ins for the display-class devices with their drivers (the PCI display controllers of
// sysfs) and for the graphics adapter list (the Vulkan physical devices, through the loader
// opened at run time; a software device such as lavapipe says so).
#include <cstdint>
#include <string>
#include <vector>

struct DisplayDriverInfo {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t subsystemId = 0;  // subsystem device id in the high 16 bits, subsystem vendor low
    std::string driverVersion;      // the kernel module's version, else the kernel release
    std::string driverDate;         // not known here: empty
    std::string driverProvider;     // the kernel driver's name
};

// PCI display controllers (class 0x03), at most 64, in the order of their bus addresses.
std::vector<DisplayDriverInfo> platformDisplayDrivers();

struct GraphicsAdapterInfo {
    std::string name;  // UTF-8
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t subsystemId = 0;  // not reported by Vulkan: 0
    std::uint32_t revision = 0;     // not reported by Vulkan: 0
    std::uint32_t luidHigh = 0, luidLow = 0;  // 0 unless the driver gives a LUID
    std::uint64_t dedicatedVideoMemory = 0;   // device-local heaps of a discrete device
    std::uint64_t dedicatedSystemMemory = 0;  // 0
    std::uint64_t sharedSystemMemory = 0;     // every other heap
    bool software = false;                    // a CPU device
};

struct GraphicsAdapterList {
    // 0 when enumerated; else the failing VkResult, or -1000 when no Vulkan loader is installed.
    int failure = 0;
    std::vector<GraphicsAdapterInfo> adapters;  // at most 16
};
GraphicsAdapterList platformGraphicsAdapters();
