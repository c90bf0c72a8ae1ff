#pragma once
// Facts about the machine for the start-up report: the system information, the memory status and
// the operating system, as far as Linux has them.
#include <cstdint>
#include <string>

// Stand-in for GetSystemInfo.
struct SystemInfoFacts {
    std::uint32_t oemId = 0;                // processor architecture code (9: x86-64)
    std::uint32_t numberOfProcessors = 0;   // online processors
    std::uint32_t pageSize = 0;
    std::uint32_t processorType = 0;        // 8664 for x86-64
    std::uint64_t minimumApplicationAddress = 0;
    std::uint64_t maximumApplicationAddress = 0;
    std::uint64_t activeProcessorMask = 0;  // processors 0 to 63 this process may run on
};
SystemInfoFacts platformSystemInfo();

// Stand-in for GlobalMemoryStatusEx: physical memory from /proc/meminfo, the paging file as
// physical memory plus swap, the virtual space as this process's address space.
struct MemoryStatusFacts {
    bool ok = false;
    std::uint32_t memoryLoadPercent = 0;
    std::uint64_t totalPhysical = 0, availablePhysical = 0;
    std::uint64_t totalPageFile = 0, availablePageFile = 0;
    std::uint64_t totalVirtual = 0, availableVirtual = 0;
    std::uint64_t availableExtendedVirtual = 0;  // always 0
};
MemoryStatusFacts platformMemoryStatus();

// The operating system: uname and /etc/os-release.
struct OsVersionFacts {
    std::string systemName;     // uname sysname ("Linux")
    std::string kernelRelease;  // uname release ("6.1.0-13-amd64")
    std::string prettyName;     // os-release PRETTY_NAME, else NAME and VERSION_ID
    std::string variantId;      // os-release VARIANT_ID ("server", "workstation", or empty)
};
OsVersionFacts platformOsVersion();
// Parses os-release text into the name and variant fields of facts.
void parseOsRelease(const std::string& text, OsVersionFacts& facts);
