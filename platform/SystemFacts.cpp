/*
 * Gathers processor, memory and system version facts from kernel calls and from text files such as
 * /proc/meminfo, filling plain structs on each call with no caching. The file helpers give an
 * empty text or 0 when something is missing, so one absent source leaves a gap instead of stopping
 * the rest. The exception is physical memory: without it platformMemoryStatus returns early, as
 * the other figures build on it.
 */
#include "platform/SystemFacts.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/AvailableMemory.h"

namespace {

std::string readWholeFile(const char* path) {
    // Read to the end of the stream, since /proc files report a size of 0. A file that cannot be
    // opened gives an empty string.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The value after "key:" in kB, in bytes; 0 when absent.
std::uint64_t meminfoBytes(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The colon is part of the match, so a longer key with the same start is passed over.
        if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
        try {
            // stoull skips the blanks and stops before the unit: 2048 kB gives 2097152. Text
            // without a number throws and gives 0.
            return std::stoull(line.substr(key.size() + 1)) * 1024;
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// The user address space of x86-64 with 4-level paging: 64 KiB up to 128 TiB less one page.
constexpr std::uint64_t kLowestUserAddress = 0x10000;
// Inclusive last address, which is why the size computed below adds 1.
constexpr std::uint64_t kHighestUserAddress = 0x00007FFFFFFFEFFFull;

std::uint64_t mappedBytes() {
    const std::string status = readWholeFile("/proc/self/status");
    const std::size_t at = status.find("VmSize:");
    if (at == std::string::npos) return 0;
    try {
        // 7 is the length of VmSize:, and the figure counts mapped address space, not resident
        // memory.
        return std::stoull(status.substr(at + 7)) * 1024;
    } catch (...) {
        return 0;
    }
}

std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

SystemInfoFacts platformSystemInfo() {
    SystemInfoFacts facts;
#if defined(__x86_64__)
    facts.oemId = 9;
    facts.processorType = 8664;
#endif
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    facts.numberOfProcessors = processors > 0 ? static_cast<std::uint32_t>(processors) : 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    facts.pageSize = page > 0 ? static_cast<std::uint32_t>(page) : 0;
    facts.minimumApplicationAddress = kLowestUserAddress;
    facts.maximumApplicationAddress = kHighestUserAddress;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        // The mask has 64 bits: CPUs 0 and 2 give 5, and CPUs from 64 up have no bit. It holds the
        // CPUs this thread may use, so it can have fewer bits than numberOfProcessors.
        for (int cpu = 0; cpu < 64; ++cpu)
            if (CPU_ISSET(cpu, &set)) facts.activeProcessorMask |= std::uint64_t{1} << cpu;
    }
    return facts;
}

MemoryStatusFacts platformMemoryStatus() {
    MemoryStatusFacts facts;
    const AvailableMemoryAnswer physical = platformAvailableMemory();
    // A total of 0 would divide by zero in the load percentage.
    if (!physical.ok || physical.totalBytes == 0) return facts;
    facts.ok = true;
    facts.totalPhysical = physical.totalBytes;
    facts.availablePhysical = physical.availableBytes;
    const std::uint64_t used = physical.totalBytes > physical.availableBytes ? physical.totalBytes - physical.availableBytes : 0;
    // Rounded down: 1000 total with 255 available gives 74.
    facts.memoryLoadPercent = static_cast<std::uint32_t>(used * 100 / physical.totalBytes);
    const std::string meminfo = readWholeFile("/proc/meminfo");
    facts.totalPageFile = physical.totalBytes + meminfoBytes(meminfo, "SwapTotal");
    facts.availablePageFile = physical.availableBytes + meminfoBytes(meminfo, "SwapFree");
    facts.totalVirtual = kHighestUserAddress + 1 - kLowestUserAddress;
    rlimit limit{};
    // A lower address space limit replaces the full range.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < facts.totalVirtual)
        facts.totalVirtual = limit.rlim_cur;
    const std::uint64_t mapped = mappedBytes();
    facts.availableVirtual = facts.totalVirtual > mapped ? facts.totalVirtual - mapped : 0;
    return facts;
}

void parseOsRelease(const std::string& text, OsVersionFacts& facts) {
    std::string name, version, pretty;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = unquote(line.substr(equals + 1));
        if (key == "PRETTY_NAME") pretty = value;
        else if (key == "NAME") name = value;
        else if (key == "VERSION_ID") version = value;
        else if (key == "VARIANT_ID") facts.variantId = value;
    }
    // PRETTY_NAME wins; otherwise NAME=Foo with VERSION_ID=12 gives Foo 12, and NAME alone gives
    // Foo.
    facts.prettyName = !pretty.empty() ? pretty : version.empty() ? name : name + " " + version;
}

OsVersionFacts platformOsVersion() {
    OsVersionFacts facts;
    utsname names{};
    if (::uname(&names) == 0) {
        facts.systemName = names.sysname;
        facts.kernelRelease = names.release;
    }
    std::string release = readWholeFile("/etc/os-release");
    if (release.empty()) release = readWholeFile("/usr/lib/os-release");
    parseOsRelease(release, facts);
    return facts;
}
