#pragma once
// The block of text the core library logs once at start-up: the build lines, the hardware report
// (system and processor, operating system, memory, drives) and one line per graphics adapter.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/CpuId.h"
#include "platform/DisplayAdapters.h"
#include "platform/LocalDrives.h"
#include "platform/SystemFacts.h"

// What the processor reports through CPUID.
struct CpuIdInfo {
    std::string vendor;
    std::string brand;
    std::int32_t threadsPerCore = 1;
    std::int32_t cores = 0;
    std::int32_t logicalCores = 0;
    bool hyperThreaded = false, sse = false, sse2 = false, sse3 = false, sse41 = false, sse42 = false, avx = false,
         avx2 = false;
};

// The whole block. logLevel is the logger's severity, levelSource where it came from
// ("environment", "user_config" or "beta_default").
std::string buildStartupDiagnostics(int logLevel, const char* levelSource);

void appendBuildInfo(std::ostream& out, int logLevel, const char* levelSource);
void appendHardwareReport(std::ostream& out);
// The [GPU] lines of the real machine; failures are logged as warnings, not written.
void appendGpuIdentity(std::ostream& out);

// The pieces, with the machine's facts passed in.
void appendSystemAndCpuReport(std::ostream& out, const SystemInfoFacts& system, const CpuIdQuery& cpuid);
void appendOsVersionReport(std::ostream& out, const OsVersionFacts& os);
void appendMemoryReport(std::ostream& out, const MemoryStatusFacts& memory);
void appendDrivesReport(std::ostream& out, const std::vector<std::string>& drives, const DriveSizeQuery& size);
void appendGpuIdentity(std::ostream& out, const GraphicsAdapterList& adapters,
                       const std::vector<DisplayDriverInfo>& drivers);

CpuIdInfo readCpuIdInfo(const CpuIdQuery& cpuid);
