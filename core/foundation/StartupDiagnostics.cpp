/*
 * Composes the start-up report as text: build lines, then hardware, then graphics adapters. The
 * append functions write to a stream supplied by the caller and mostly take the machine's facts as
 * arguments, while appendHardwareReport and the one-argument appendGpuIdentity fetch the real
 * facts from the platform layer and pass them on. Processor data is decoded from raw CPUID
 * registers by readCpuIdInfo, which asks for a leaf only after checking that the processor reports
 * it. Facts that cannot be read become words such as "unknown" or "unavailable", and adapter
 * enumeration problems go to the logger instead of the text.
 */
#include "foundation/StartupDiagnostics.h"

#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "Utils/Utf8Text.h"
#include "foundation/BuildConstants.h"
#include "foundation/Logger.h"

namespace {

// Handed to the logger as the function name, so the three GPU warnings carry the same origin.
constexpr const char* kGpuWarningFunction = "`anonymous-namespace'::appendGpuIdentity";
// Compared with GraphicsAdapterList::failure, so it must equal the value the platform layer stores
// there. Other non-zero failures are logged as a VkResult.
constexpr int kNoVulkanLoader = -1000;

const char* severityName(int level) {
    static const char* const names[] = {"none", "fatal", "error", "warning", "info", "debug", "verbose"};
    // The range test must follow the array: seven names, valid levels 0 to 6.
    return level >= 0 && level <= 6 ? names[level] : "unknown";
}

bool bit(std::uint32_t value, int index) { return ((value >> index) & 1u) != 0; }

// Copies the four bytes in memory order, lowest byte first on x86: 0x756E6547 becomes "Genu". The
// explicit length keeps zero bytes, which would otherwise end the text early.
std::string registerText(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// Changes only ASCII letters, so the result does not depend on the locale.
std::string upperCased(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Legacy Intel and AMD counts: a processor without hyper-threading has one core and one thread.
void adjustForHyperThreading(CpuIdInfo& info) {
    if (!info.hyperThreaded) {
        info.logicalCores = 1;
        info.cores = 1;
    } else if (info.cores <= 1) {
        // With the flag set but at most one core known, there must be at least two threads: 1
        // logical and 0 cores become 2 and 1. Larger core counts are left as read.
        info.logicalCores = std::max(2, info.logicalCores);
        info.cores = 1;
    }
}

// Walks the first four levels of CPUID leaf 11. Bits 8 to 15 of ECX give the level type, 1 for
// threads and 2 for cores, and the low half of EBX gives the logical processors at that level.
// Without a type 1 level, threadsPerCore keeps its default of 1.
void readIntelTopology(CpuIdInfo& info, const CpuIdQuery& cpuid) {
    for (std::uint32_t subleaf = 0; subleaf < 4; ++subleaf) {
        const CpuIdRegisters level = cpuid(11, subleaf);
        const std::uint32_t type = (level.ecx >> 8) & 0xFF;
        if (type == 1) info.threadsPerCore = static_cast<std::int32_t>(level.ebx & 0xFFFF);
        if (type == 2) info.logicalCores = static_cast<std::int32_t>(level.ebx & 0xFFFF);
    }
    // A level that reports no threads counts as one thread per core.
    info.cores = info.threadsPerCore > 0 ? info.logicalCores / info.threadsPerCore : info.logicalCores;
}

std::string readBrand(const CpuIdQuery& cpuid) {
    // Leaf 0x80000000 returns the highest extended leaf. The brand needs all three leaves up to
    // 0x80000004, so with fewer it stays empty.
    if (cpuid(0x80000000u, 0).eax < 0x80000004u) return {};
    std::string brand;
    for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        const CpuIdRegisters r = cpuid(leaf, 0);
        // Each leaf adds 16 characters, 48 in total, in the order EAX, EBX, ECX, EDX. The vendor
        // text uses a different order.
        brand += registerText(r.eax) + registerText(r.ebx) + registerText(r.ecx) + registerText(r.edx);
    }
    // Some processors pad the brand with blanks on the left; a brand made only of blanks becomes
    // empty.
    std::size_t blanks = 0;
    while (blanks < brand.size() && blanks < 1000 && brand[blanks] == ' ') ++blanks;
    brand.erase(0, blanks);
    keepPrintable(brand);
    return brand;
}

// Writing an int keeps the output at 1 or 0 even if the stream has boolalpha set.
void writeFlag(std::ostream& out, const char* label, bool value) { out << label << (value ? 1 : 0) << '\n'; }

// Divides by 2 to the power 30, so 1610612736 bytes give 1.5. The local stream has default
// formatting, six significant digits, whatever the state of the report's stream.
std::string gigabytes(std::uint64_t bytes) {
    std::ostringstream text;
    text << static_cast<float>(bytes) * std::ldexp(1.0f, -30);
    return text.str();
}

std::string upperHex16(std::uint64_t value) { return fmt::format("{:016X}", value); }

// Looks for an exact match including the subsystem first, then settles for vendor and device
// alone, where the last such driver wins. The pointer refers into drivers, so that vector must
// outlive its use; null means no match.
const DisplayDriverInfo* matchDriver(const GraphicsAdapterInfo& adapter, const std::vector<DisplayDriverInfo>& drivers) {
    for (const DisplayDriverInfo& driver : drivers) {
        if (driver.vendorId == adapter.vendorId && driver.deviceId == adapter.deviceId &&
            driver.subsystemId == adapter.subsystemId)
            return &driver;
    }
    const DisplayDriverInfo* last = nullptr;
    for (const DisplayDriverInfo& driver : drivers) {
        if (driver.vendorId == adapter.vendorId && driver.deviceId == adapter.deviceId) last = &driver;
    }
    return last;
}

// The null test comes first and short-circuits, so the field is read only when there is a driver.
std::string orUnavailable(const DisplayDriverInfo* driver, const std::string DisplayDriverInfo::*field) {
    return driver == nullptr || (driver->*field).empty() ? "unavailable" : driver->*field;
}

}  // namespace

CpuIdInfo readCpuIdInfo(const CpuIdQuery& cpuid) {
    CpuIdInfo info;
    const CpuIdRegisters leaf0 = cpuid(0, 0);
    const std::uint32_t highestLeaf = leaf0.eax;
    // The vendor text is spread over EBX, EDX and ECX in this order, giving "GenuineIntel" or
    // "AuthenticAMD".
    info.vendor = registerText(leaf0.ebx) + registerText(leaf0.edx) + registerText(leaf0.ecx);
    keepPrintable(info.vendor);
    // Declared outside the block because the core counts below need its EBX again.
    CpuIdRegisters leaf1;
    if (highestLeaf >= 1) {
        leaf1 = cpuid(1, 0);
        info.hyperThreaded = bit(leaf1.edx, 28);
        info.sse = bit(leaf1.edx, 25);
        info.sse2 = bit(leaf1.edx, 26);
        info.sse3 = bit(leaf1.ecx, 0);
        info.sse41 = bit(leaf1.ecx, 19);
        info.sse42 = bit(leaf1.ecx, 20);
        info.avx = bit(leaf1.ecx, 28);
    }
    // On Intel processors a leaf above the highest one answers with another leaf's data, so
    // without this check the AVX2 bit could come from unrelated registers.
    if (highestLeaf >= 7) info.avx2 = bit(cpuid(7, 0).ebx, 5);

    const std::string vendor = upperCased(info.vendor);
    // The thread and core counts depend on the vendor. Intel with leaf 11 uses the topology
    // levels, older Intel and AMD use the legacy fields, and another vendor leaves both counts at
    // 0.
    if (vendor.find("INTEL") != std::string::npos && highestLeaf >= 11) {
        readIntelTopology(info, cpuid);
    } else if (vendor.find("INTEL") != std::string::npos) {
        if (highestLeaf >= 1) info.logicalCores = static_cast<std::int32_t>((leaf1.ebx >> 16) & 0xFF);
        // The field in bits 26 to 31 holds the count minus one, so 3 means 4 cores.
        if (highestLeaf >= 4) info.cores = static_cast<std::int32_t>((cpuid(4, 0).eax >> 26) & 0x3F) + 1;
        adjustForHyperThreading(info);
    } else if (vendor.find("AMD") != std::string::npos) {
        if (highestLeaf >= 1) {
            info.logicalCores = static_cast<std::int32_t>((leaf1.ebx >> 16) & 0xFF);
            if (cpuid(0x80000000u, 0).eax >= 0x80000008u)
                info.cores = static_cast<std::int32_t>(cpuid(0x80000008u, 0).ecx & 0xFF) + 1;
        }
        // If the extended leaf was missing, cores is still 0 and is raised to 1 here.
        adjustForHyperThreading(info);
    }
    info.brand = readBrand(cpuid);
    return info;
}

// A null levelSource is written as empty text, because fmt throws when given a null string.
void appendBuildInfo(std::ostream& out, int logLevel, const char* levelSource) {
    out << fmt::format(
        "[BUILD] git={} branch={} dirty={} type={} architecture={}/{} compiler={} generator={} build_log_level={} "
        "effective_log_level={} effective_log_source={} configured_at={}\n",
        kBuildGitRevision, kBuildGitBranch, kBuildGitDirty, kBuildType, kBuildArchitecture, kBuildPointerBits,
        kBuildCompiler, kBuildGenerator, 3, severityName(logLevel), levelSource ? levelSource : "", kBuildConfiguredAt);
    // This line is constant text, so a change of feature has to be entered here by hand.
    out << "[FEATURES] v2=on perf_testing=off convert_verify=off hwaccel_ffvantis=on async_importer=off "
           "cuda_convert_built=on profiling=off tracy=off tracy_on_demand=off burnin_overlay=off\n";
}

void appendSystemAndCpuReport(std::ostream& out, const SystemInfoFacts& system, const CpuIdQuery& cpuid) {
    out << "     - System : \n";
    out << "         - OEM ID: " << system.oemId << '\n';
    out << "         - Number of processors: " << system.numberOfProcessors << '\n';
    out << "         - Page size: " << system.pageSize << '\n';
    out << "         - Processor type: " << system.processorType << '\n';
    out << "         - Minimum application address: " << upperHex16(system.minimumApplicationAddress) << '\n';
    out << "         - Maximum application address: " << upperHex16(system.maximumApplicationAddress) << '\n';
    out << "         - Active processor mask: " << system.activeProcessorMask << '\n';
    // All processor facts are read before the first CPU line is written, so a query that throws
    // leaves the system lines and the single fallback line, not half a list.
    try {
        const CpuIdInfo cpu = readCpuIdInfo(cpuid);
        out << "         - CPU vendor : " << cpu.vendor << '\n';
        out << "         - CPU Brand String : " << cpu.brand << '\n';
        out << "         - Cores number : " << cpu.cores << '\n';
        out << "         - Logical cores number : " << cpu.logicalCores << '\n';
        writeFlag(out, "         - Is CPU Hyper threaded : ", cpu.hyperThreaded);
        writeFlag(out, "         - SSE : ", cpu.sse);
        writeFlag(out, "         - SSE2 : ", cpu.sse2);
        writeFlag(out, "         - SSE3 : ", cpu.sse3);
        writeFlag(out, "         - SSE41 : ", cpu.sse41);
        writeFlag(out, "         - SSE42 : ", cpu.sse42);
        writeFlag(out, "         - AVX : ", cpu.avx);
        writeFlag(out, "         - AVX2 : ", cpu.avx2);
    } catch (...) {
        out << "         - CPU : Impossible to get CPU INFOs\n";
    }
}

// Only the exact text "server" gives Server; anything else, including an empty variant, gives
// Client. A kernel release 6.1.0 is written as " B6.1.0" and left out when empty.
void appendOsVersionReport(std::ostream& out, const OsVersionFacts& os) {
    out << "        - " << (os.systemName.empty() ? "Unknown" : os.systemName) << ' '
        << (os.prettyName.empty() ? "Unknown" : os.prettyName);
    if (!os.kernelRelease.empty()) out << " B" << os.kernelRelease;
    out << (os.variantId == "server" ? " - Server" : " - Client") << '\n';
}

void appendMemoryReport(std::ostream& out, const MemoryStatusFacts& memory) {
    // When the query failed, each figure reads "unknown" instead of a misleading number. Division
    // drops the remainder, so 2047 bytes count as 1 KB.
    const auto kb = [&](std::uint64_t bytes) { return memory.ok ? std::to_string(bytes / 1024) : std::string("unknown"); };
    out << "        - There is  " << (memory.ok ? std::to_string(memory.memoryLoadPercent) : "unknown")
        << " percent of memory in use\n";
    out << "        - There are  " << kb(memory.totalPhysical) << " total KB of physical memory\n";
    out << "        - There are  " << kb(memory.availablePhysical) << " free  KB of physical memory\n";
    out << "        - There are  " << kb(memory.totalPageFile) << " total KB of paging file\n";
    out << "        - There are  " << kb(memory.availablePageFile) << " free  KB of paging file\n";
    out << "        - There are  " << kb(memory.totalVirtual) << " total KB of virtual memory\n";
    out << "        - There are  " << kb(memory.availableVirtual) << " free  KB of virtual memory\n";
    out << "        - There are  " << kb(memory.availableExtendedVirtual) << " free  KB of extended memory\n";
}

void appendDrivesReport(std::ostream& out, const std::vector<std::string>& drives, const DriveSizeQuery& size) {
    for (const std::string& drive : drives) {
        out << "    - Drive " << drive << " has :\n";
        const DriveSizeAnswer answer = size(drive);
        if (!answer.ok) {
            out << "        - Bytes Total: unknown\n        - Bytes Available: unknown\n";
            // A drive that cannot be measured does not stop the report; the next one is still
            // tried.
            continue;
        }
        out << "        - Bytes Total: " << answer.totalBytes << '(' << gigabytes(answer.totalBytes) << " GB)\n";
        out << "        - Bytes Available: " << answer.freeBytes << '(' << gigabytes(answer.freeBytes) << " GB)\n";
    }
}

// The OS and memory headings are written here because their pieces write only the lines beneath.
// The system piece brings its own heading, and each drive starts its own block.
void appendHardwareReport(std::ostream& out) {
    out << "Architecture : Linux\n";
    out << "Hardware informations : \n";
    appendSystemAndCpuReport(out, platformSystemInfo(), &platformCpuId);
    out << "     - OS Version : \n";
    appendOsVersionReport(out, platformOsVersion());
    out << "     - Memory : \n";
    appendMemoryReport(out, platformMemoryStatus());
    appendDrivesReport(out, platformLocalDrives(), &platformDriveSize);
}

void appendGpuIdentity(std::ostream& out, const GraphicsAdapterList& adapters,
                       const std::vector<DisplayDriverInfo>& drivers) {
    if (adapters.failure == kNoVulkanLoader) {
        ZEL_LOG_FN(zlog::warning, kGpuWarningFunction, "[GPU] Vulkan adapter enumeration failed: no Vulkan loader");
        // Returning here also avoids the second warning about finding no adapters.
        return;
    }
    // Other failures do not return: adapters already in the list are still written, and an empty
    // list adds the warning at the end.
    if (adapters.failure != 0) {
        ZEL_LOG_FN(zlog::warning, kGpuWarningFunction, "[GPU] Vulkan adapter enumeration failed: VkResult={}",
                   adapters.failure);
    }
    std::size_t index = 0;
    for (const GraphicsAdapterInfo& adapter : adapters.adapters) {
        const DisplayDriverInfo* driver = matchDriver(adapter, drivers);
        // Memory sizes are cut to whole MiB, so 8589934592 bytes give 8192. A missing driver
        // version or date reads "unavailable", a missing provider stays empty.
        out << fmt::format(
            "[GPU] adapter={} name=\"{}\" vendor=0x{:04X} device=0x{:04X} subsystem=0x{:08X} revision={} "
            "luid={:08X}:{:08X} dedicated_vram_mib={} dedicated_system_mib={} shared_system_mib={} software={} "
            "driver={} driver_date={} driver_provider=\"{}\"\n",
            index, adapter.name, adapter.vendorId, adapter.deviceId, adapter.subsystemId, adapter.revision,
            adapter.luidHigh, adapter.luidLow, adapter.dedicatedVideoMemory / 1048576,
            adapter.dedicatedSystemMemory / 1048576, adapter.sharedSystemMemory / 1048576,
            adapter.software ? "yes" : "no", orUnavailable(driver, &DisplayDriverInfo::driverVersion),
            orUnavailable(driver, &DisplayDriverInfo::driverDate), driver ? driver->driverProvider : "");
        ++index;
    }
    if (index == 0) ZEL_LOG_FN(zlog::warning, kGpuWarningFunction, "[GPU] Vulkan reported no graphics adapters");
}

// Both temporaries live until the call ends, so the driver pointers taken inside remain valid.
void appendGpuIdentity(std::ostream& out) { appendGpuIdentity(out, platformGraphicsAdapters(), platformDisplayDrivers()); }

// GPU warnings are logged while the text is being built, so they reach the logger before the
// caller has the block.
std::string buildStartupDiagnostics(int logLevel, const char* levelSource) {
    std::ostringstream out;
    appendBuildInfo(out, logLevel, levelSource);
    appendHardwareReport(out);
    appendGpuIdentity(out);
    return out.str();
}
