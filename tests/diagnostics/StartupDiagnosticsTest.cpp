/*
 * Feeds made-up facts to each startup report function and compares the text that comes back, then
 * builds the real block once on the host. The CPU cases are register tables replayed through a
 * query function, so vendor, core and flag decoding runs without the matching processor. Operating
 * system, memory, drive and GPU tests pass plain structs or text in the same way. The GPU tests
 * empty the shared log capture first, because lines left there by earlier work would be counted as
 * their own.
 */
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/StartupDiagnostics.h"
#include "support/LogCapture.h"
#include "support/VulkanDriverPin.h"

ZELTEST_VULKAN_LEAK_SUPPRESSIONS("")

namespace {

// Registers of a fake processor by leaf and sub-leaf; leaves not listed answer zeros.
using CpuTable = std::map<std::pair<std::uint32_t, std::uint32_t>, CpuIdRegisters>;

// The lambda captures the table by value, so the query does not depend on the caller's table
// staying alive.
CpuIdQuery fakeCpu(const CpuTable& table) {
    return [table](std::uint32_t leaf, std::uint32_t subleaf) {
        const auto found = table.find({leaf, subleaf});
        return found == table.end() ? CpuIdRegisters{} : found->second;
    };
}

// Packs the first character into the lowest byte, the order in which CPUID returns text: "Genu"
// becomes 0x756E6547. The array size of 5 admits just four characters and the terminator. Going
// through uint8_t first keeps a negative char from spreading its sign bit over the higher bytes.
constexpr std::uint32_t text4(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// CPUID spells the vendor in the order EBX, EDX, ECX, and the parameters follow that reading
// order. The register struct is filled as EAX, EBX, ECX, EDX, so the last two texts swap places
// here.
CpuIdRegisters vendor(std::uint32_t highest, const char (&b)[5], const char (&d)[5], const char (&c)[5]) {
    return {highest, text4(b), text4(c), text4(d)};
}

// Flags of leaf 1, reported in EDX. The ones on the next line belong to ECX; kHt and kAvx are the
// same bit 28, so only the register a flag is put in tells them apart.
constexpr std::uint32_t kHt = 1u << 28, kSse = 1u << 25, kSse2 = 1u << 26;
constexpr std::uint32_t kSse3 = 1u << 0, kSse41 = 1u << 19, kSse42 = 1u << 20, kAvx = 1u << 28;

// Brand leaves spelling "  Fake CPU @ 3.0GHz" with trailing zero bytes.
void addBrand(CpuTable& table, std::uint32_t extendedHighest) {
    // EAX of this leaf states the highest extended leaf. A caller passing 0x80000001 puts the
    // brand leaves out of reach even though the table holds them.
    table[{0x80000000u, 0}] = {extendedHighest, 0, 0, 0};
    table[{0x80000002u, 0}] = {text4("  Fa"), text4("ke C"), text4("PU @"), text4(" 3.0")};
    table[{0x80000003u, 0}] = {text4("GHz\0"), 0, 0, 0};
    table[{0x80000004u, 0}] = {};
}

// One fake processor with the values readCpuIdInfo must give for it; name only labels a failed
// expectation.
struct CpuCase {
    const char* name;
    CpuTable table;
    std::string vendor;
    std::string brand;
    int cores, logicalCores;
    bool hyperThreaded, avx2;
};

// The first case must stay the Intel one with all flags set, since the SystemAndCpuLines test
// takes element 0. push_back copies the table, so a later change to t makes a new variant and
// leaves the stored cases alone.
std::vector<CpuCase> cpuCases() {
    std::vector<CpuCase> cases;
    {  // Recent Intel: topology from leaf 11.
        CpuTable t;
        t[{0, 0}] = vendor(0x16, "Genu", "ineI", "ntel");
        t[{1, 0}] = {0, 0, kSse3 | kSse41 | kSse42 | kAvx, kHt | kSse | kSse2};
        // Bit 5 of EBX in leaf 7 is AVX2.
        t[{7, 0}] = {0, 1u << 5, 0, 0};
        // In leaf 11, EBX counts logical processors and bits 8 to 15 of ECX give the level type, 1
        // for threads and 2 for cores. Here 2 threads per core and 16 logical processors give 16 /
        // 2 = 8 cores.
        t[{11, 0}] = {0, 2, 1u << 8, 0};
        t[{11, 1}] = {0, 16, 2u << 8, 0};
        addBrand(t, 0x80000008u);
        cases.push_back({"intel leaf 11", t, "GenuineIntel", "Fake CPU @ 3.0GHz", 8, 16, true, true});
        // A zero here must not be used as a divisor: the expected 16 cores are what 16 / 1 gives.
        t[{11, 0}] = {0, 0, 1u << 8, 0};  // no threads per core reported
        cases.push_back({"intel zero threads per core", t, "GenuineIntel", "Fake CPU @ 3.0GHz", 16, 16, true, true});
    }
    {  // Older Intel: leaves 1 and 4 only; leaf 7 and the brand leaves lie beyond what it reports.
        CpuTable t;
        t[{0, 0}] = vendor(5, "Genu", "ineI", "ntel");
        // Bits 16 to 23 of EBX in leaf 1 hold the logical processor count, here 4.
        t[{1, 0}] = {0, 4u << 16, kSse3, kHt | kSse | kSse2};
        // Bits 26 to 31 of EAX in leaf 4 hold the core count minus one, so 1 means 2 cores.
        t[{4, 0}] = {1u << 26, 0, 0, 0};
        // The AVX2 bit is set, yet the expected avx2 is false because leaf 0 reports 5 as the
        // highest leaf.
        t[{7, 0}] = {0, 1u << 5, 0, 0};
        addBrand(t, 0x80000001u);
        cases.push_back({"older intel", t, "GenuineIntel", "", 2, 4, true, false});
        // With the HT flag clear, the 4 in leaf 1 and the 2 cores of leaf 4 are both to be
        // ignored, giving 1 and 1.
        t[{1, 0}] = {0, 4u << 16, kSse3, kSse | kSse2};
        cases.push_back({"older intel without hyper-threading", t, "GenuineIntel", "", 1, 1, false, false});
        // The flag is set but the logical count is 0. Leaf 4 answers 0, meaning one core, and the
        // logical count is expected to be 2.
        t[{1, 0}] = {0, 0, kSse3, kHt};
        t[{4, 0}] = {};
        cases.push_back({"older intel, one core with hyper-threading", t, "GenuineIntel", "", 1, 2, true, false});
    }
    {  // AMD: cores from leaf 0x80000008.
        CpuTable t;
        t[{0, 0}] = vendor(0xD, "Auth", "enti", "cAMD");
        t[{1, 0}] = {0, 16u << 16, kSse3 | kAvx, kHt | kSse | kSse2};
        t[{7, 0}] = {0, 1u << 5, 0, 0};
        addBrand(t, 0x80000008u);
        // The low byte of ECX holds the core count minus one, so 7 means 8 cores; the 16 logical
        // ones come from leaf 1.
        t[{0x80000008u, 0}] = {0, 0, 7, 0};
        cases.push_back({"amd", t, "AuthenticAMD", "Fake CPU @ 3.0GHz", 8, 16, true, true});
        // Without the HT flag both counts fall to 1. AVX is cleared here as well, but avx2 stays
        // true since it is read from leaf 7.
        t[{1, 0}] = {0, 16u << 16, 0, kSse};
        cases.push_back({"amd without hyper-threading", t, "AuthenticAMD", "Fake CPU @ 3.0GHz", 1, 1, false, true});
    }
    {
        CpuTable t;
        t[{0, 0}] = vendor(0xD, "Cent", "aurH", "auls");
        // For a vendor without a counting rule both counts stay 0, although leaf 1 says 8. The HT
        // flag is still reported, and the brand is empty because the extended leaves answer zeros.
        t[{1, 0}] = {0, 8u << 16, 0, kHt};
        cases.push_back({"unknown vendor", t, "CentaurHauls", "", 0, 0, true, false});
    }
    return cases;
}

TEST(CpuIdInfo, CountsFlagsAndBrandPerVendor) {
    for (const CpuCase& c : cpuCases()) {
        const CpuIdInfo info = readCpuIdInfo(fakeCpu(c.table));
        EXPECT_EQ(info.vendor, c.vendor) << c.name;
        EXPECT_EQ(info.brand, c.brand) << c.name;
        EXPECT_EQ(info.cores, c.cores) << c.name;
        EXPECT_EQ(info.logicalCores, c.logicalCores) << c.name;
        EXPECT_EQ(info.hyperThreaded, c.hyperThreaded) << c.name;
        EXPECT_EQ(info.avx2, c.avx2) << c.name;
    }
}

TEST(CpuIdInfo, SystemAndCpuLines) {
    // The two addresses come out as 16 hexadecimal digits and the other figures as decimal, so
    // 0x10000 prints as 0000000000010000.
    SystemInfoFacts system{9, 8, 4096, 8664, 0x10000, 0x00007FFFFFFFEFFFull, 255};
    std::ostringstream out;
    appendSystemAndCpuReport(out, system, fakeCpu(cpuCases()[0].table));
    EXPECT_EQ(out.str(),
              "     - System : \n"
              "         - OEM ID: 9\n"
              "         - Number of processors: 8\n"
              "         - Page size: 4096\n"
              "         - Processor type: 8664\n"
              "         - Minimum application address: 0000000000010000\n"
              "         - Maximum application address: 00007FFFFFFFEFFF\n"
              "         - Active processor mask: 255\n"
              "         - CPU vendor : GenuineIntel\n"
              "         - CPU Brand String : Fake CPU @ 3.0GHz\n"
              "         - Cores number : 8\n"
              "         - Logical cores number : 16\n"
              "         - Is CPU Hyper threaded : 1\n"
              "         - SSE : 1\n"
              "         - SSE2 : 1\n"
              "         - SSE3 : 1\n"
              "         - SSE41 : 1\n"
              "         - SSE42 : 1\n"
              "         - AVX : 1\n"
              "         - AVX2 : 1\n");

    std::ostringstream failed;
    // An exception from the query must not leave the report function. The system lines are kept,
    // and a single CPU line follows the processor mask directly.
    appendSystemAndCpuReport(failed, system, [](std::uint32_t, std::uint32_t) -> CpuIdRegisters {
        throw std::runtime_error("no cpuid");
    });
    EXPECT_NE(failed.str().find("Active processor mask: 255\n         - CPU : Impossible to get CPU INFOs\n"),
              std::string::npos);
}

TEST(OsVersion, LineFromUnameAndOsRelease) {
    struct Case {
        const char* osRelease;
        std::string systemName, kernelRelease;
        std::string line;
    };
    // PRETTY_NAME wins over NAME and VERSION_ID, which are joined when it is absent. Values may be
    // in double quotes, single quotes or none. Only the server variant prints Server; a
    // workstation or no variant prints Client. With no facts at all both names read Unknown and
    // the B part is left out.
    const std::vector<Case> cases = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Linux",
         "6.1.0-13-amd64", "        - Linux Debian GNU/Linux 12 (bookworm) B6.1.0-13-amd64 - Client\n"},
        {"NAME=Fedora\nVERSION_ID=40\nVARIANT_ID=server\n", "Linux", "6.8.5", "        - Linux Fedora 40 B6.8.5 - Server\n"},
        {"NAME='Arch Linux'\nVARIANT_ID=workstation\n", "Linux", "6.9.1-arch1", "        - Linux Arch Linux B6.9.1-arch1 - Client\n"},
        {"", "", "", "        - Unknown Unknown - Client\n"},
    };
    for (const Case& c : cases) {
        OsVersionFacts facts{c.systemName, c.kernelRelease, "", ""};
        parseOsRelease(c.osRelease, facts);
        std::ostringstream out;
        appendOsVersionReport(out, facts);
        EXPECT_EQ(out.str(), c.line) << c.osRelease;
    }
}

TEST(MemoryReport, EightLinesInKilobytesOrUnknown) {
    // Sizes go in as bytes and come out divided by 1024: 16 << 30 bytes print as 16777216 KB. The
    // leading true marks the figures as known.
    MemoryStatusFacts memory{true, 42, 16ull << 30, 8ull << 30, 20ull << 30, 12ull << 30, 128ull << 40, 100ull << 40, 0};
    std::ostringstream out;
    appendMemoryReport(out, memory);
    EXPECT_EQ(out.str(),
              "        - There is  42 percent of memory in use\n"
              "        - There are  16777216 total KB of physical memory\n"
              "        - There are  8388608 free  KB of physical memory\n"
              "        - There are  20971520 total KB of paging file\n"
              "        - There are  12582912 free  KB of paging file\n"
              "        - There are  137438953472 total KB of virtual memory\n"
              "        - There are  107374182400 free  KB of virtual memory\n"
              "        - There are  0 free  KB of extended memory\n");
    std::ostringstream unknown;
    appendMemoryReport(unknown, MemoryStatusFacts{});
    EXPECT_NE(unknown.str().find("There is  unknown percent"), std::string::npos);
    // The zeros of a default struct must not show up as if they were measured sizes.
    EXPECT_EQ(unknown.str().find("There are  0 "), std::string::npos);
}

TEST(DrivesReport, LocalFileSystemsOnlyAndUnknownFigures) {
    // Only /, /mnt/my disk and /media/usb may remain. tmpfs, proc, nfs4 and fuse.sshfs are not
    // local disks, while /srv/bound and /mnt/again repeat the devices 254:0 and 254:1 already
    // listed. The escape \040 is an octal space. The optional field shared:5 shifts the later
    // columns, so the file system type has to be found from the lone dash.
    const std::string mountinfo =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "28 27 0:25 / /run rw - tmpfs tmpfs rw\n"
        "29 27 0:40 / /net/share rw - nfs4 server:/share rw\n"
        "30 27 0:41 / /home/u/remote rw - fuse.sshfs u@host: rw\n"
        "31 27 254:0 /srv/data /srv/bound rw - ext4 /dev/vda rw\n"
        "32 27 254:1 / /mnt/my\\040disk rw shared:5 - xfs /dev/vdb rw\n"
        "33 27 254:1 / /mnt/again rw - xfs /dev/vdb rw\n"
        "34 27 8:1 / /media/usb rw - vfat /dev/sda1 rw\n"
        "35 21 0:20 / /proc rw - proc proc rw\n";
    const std::vector<std::string> drives = parseLocalDrives(mountinfo);
    EXPECT_EQ(drives, (std::vector<std::string>{"/", "/mnt/my disk", "/media/usb"}));

    std::ostringstream out;
    // The default answer plays a drive whose size cannot be read, which must print unknown for
    // both figures. A GB here is 1024 cubed bytes, so 1610612736 prints as 1.5.
    appendDrivesReport(out, drives, [](const std::string& drive) {
        if (drive == "/media/usb") return DriveSizeAnswer{};
        return DriveSizeAnswer{true, 100ull << 30, 1610612736};
    });
    EXPECT_EQ(out.str(),
              "    - Drive / has :\n"
              "        - Bytes Total: 107374182400(100 GB)\n"
              "        - Bytes Available: 1610612736(1.5 GB)\n"
              "    - Drive /mnt/my disk has :\n"
              "        - Bytes Total: 107374182400(100 GB)\n"
              "        - Bytes Available: 1610612736(1.5 GB)\n"
              "    - Drive /media/usb has :\n"
              "        - Bytes Total: unknown\n"
              "        - Bytes Available: unknown\n");
}

// The memory sizes are the same for each adapter: 8 << 30 bytes print as 8192 MiB and 3 << 29 as
// 1536 MiB.
GraphicsAdapterInfo adapter(const char* name, std::uint32_t vendorId, std::uint32_t deviceId, std::uint32_t subsystem,
                            bool software) {
    GraphicsAdapterInfo a;
    a.name = name;
    a.vendorId = vendorId;
    a.deviceId = deviceId;
    a.subsystemId = subsystem;
    a.dedicatedVideoMemory = 8ull << 30;
    a.sharedSystemMemory = 3ull << 29;
    a.software = software;
    return a;
}

TEST(GpuIdentity, AdaptersTakeTheirDriverLines) {
    zeltest::takeLoggedLines(zlog::verbose);
    // The first adapter finds its driver by vendor, device and subsystem. The second has subsystem
    // 0 and two drivers for its vendor and device, and the later entry is expected. The third has
    // no entry, so its driver fields read unavailable.
    const std::vector<DisplayDriverInfo> drivers = {
        {0x10DE, 0x2684, 0x16F11043, "550.54", "", "nvidia"},
        {0x1002, 0x744C, 0x00011002, "6.1.0", "", "amdgpu-first"},
        {0x1002, 0x744C, 0x00021002, "6.1.1", "", "amdgpu-second"},
    };
    GraphicsAdapterList list;
    list.adapters = {adapter("NVIDIA GeForce", 0x10DE, 0x2684, 0x16F11043, false),
                     adapter("AMD Radeon", 0x1002, 0x744C, 0, false),
                     adapter("llvmpipe (LLVM 15.0.6, 256 bits)", 0x10005, 0, 0, true)};
    // The two halves print as eight hexadecimal digits each, high half first: 00000001:00ABCDEF.
    list.adapters[0].luidHigh = 1;
    list.adapters[0].luidLow = 0xABCDEF;
    std::ostringstream out;
    appendGpuIdentity(out, list, drivers);
    EXPECT_EQ(out.str(),
              "[GPU] adapter=0 name=\"NVIDIA GeForce\" vendor=0x10DE device=0x2684 subsystem=0x16F11043 revision=0 "
              "luid=00000001:00ABCDEF dedicated_vram_mib=8192 dedicated_system_mib=0 shared_system_mib=1536 software=no "
              "driver=550.54 driver_date=unavailable driver_provider=\"nvidia\"\n"
              "[GPU] adapter=1 name=\"AMD Radeon\" vendor=0x1002 device=0x744C subsystem=0x00000000 revision=0 "
              "luid=00000000:00000000 dedicated_vram_mib=8192 dedicated_system_mib=0 shared_system_mib=1536 software=no "
              "driver=6.1.1 driver_date=unavailable driver_provider=\"amdgpu-second\"\n"
              "[GPU] adapter=2 name=\"llvmpipe (LLVM 15.0.6, 256 bits)\" vendor=0x10005 device=0x0000 "
              "subsystem=0x00000000 revision=0 luid=00000000:00000000 dedicated_vram_mib=8192 dedicated_system_mib=0 "
              "shared_system_mib=1536 software=yes driver=unavailable driver_date=unavailable driver_provider=\"\"\n");
    EXPECT_TRUE(zeltest::takeLoggedLines(zlog::verbose).empty());
}

TEST(GpuIdentity, FailuresAreWarningsOutsideTheBlock) {
    zeltest::takeLoggedLines(zlog::verbose);
    struct Case {
        int failure;
        std::string warning;
    };
    // -1000 has a text of its own, and another nonzero code is printed as a VkResult number. Code
    // 0 with an empty list is a third case: the enumeration worked but found nothing.
    for (const Case& c : std::vector<Case>{{-1000, "[GPU] Vulkan adapter enumeration failed: no Vulkan loader"},
                                           {-3, "[GPU] Vulkan adapter enumeration failed: VkResult=-3"},
                                           {0, "[GPU] Vulkan reported no graphics adapters"}}) {
        GraphicsAdapterList list;
        list.failure = c.failure;
        std::ostringstream out;
        appendGpuIdentity(out, list, {});
        EXPECT_EQ(out.str(), "");
        const auto lines = zeltest::takeLoggedLines(zlog::verbose);
        // Stops the test here when nothing was logged, because the checks below index the first
        // line.
        ASSERT_FALSE(lines.empty()) << c.failure;
        EXPECT_EQ(lines[0].severity, zlog::warning);
        EXPECT_EQ(lines[0].function, "`anonymous-namespace'::appendGpuIdentity");
        EXPECT_EQ(lines[0].message, c.warning);
    }
}

// Passes only on a matching host and build: Linux on x86_64, GCC with Ninja, a build log level of
// 3, and an llvmpipe Vulkan adapter present. The arguments 4 and "environment" must come back as
// effective level info and its source.
TEST(StartupDiagnostics, ThisMachine) {
    const std::string block = buildStartupDiagnostics(4, "environment");
    std::cout << block;
    EXPECT_TRUE(std::regex_search(block, std::regex("^\\[BUILD\\] git=[0-9a-f]{40} branch=\\S+ dirty=(true|false) "
                                                    "type=\\S+ architecture=x86_64/64 compiler=GNU \\S+ generator=Ninja "
                                                    "build_log_level=3 effective_log_level=info "
                                                    "effective_log_source=environment configured_at=\\S+Z\n")));
    EXPECT_NE(block.find("\n[FEATURES] v2=on perf_testing=off"), std::string::npos);
    EXPECT_NE(block.find("\nArchitecture : Linux\nHardware informations : \n     - System : \n"), std::string::npos);
    EXPECT_NE(block.find("     - OS Version : \n        - Linux "), std::string::npos);
    EXPECT_NE(block.find("     - Memory : \n        - There is  "), std::string::npos);
    // Covers the whole block, so one unreadable memory figure or drive size fails the test, as
    // would a branch name containing this word.
    EXPECT_EQ(block.find("unknown"), std::string::npos);
    EXPECT_NE(block.find("    - Drive / has :\n        - Bytes Total: "), std::string::npos);
    EXPECT_TRUE(std::regex_search(block, std::regex("\\[GPU\\] adapter=\\d+ name=\"llvmpipe[^\"]*\" vendor=0x10005 .* "
                                                    "software=yes ")));
}

}  // namespace
