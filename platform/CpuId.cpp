/*
 * Runs CPUID for one leaf and subleaf on x86 and leaves all four registers zero elsewhere.
 */
#include "platform/CpuId.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

CpuIdRegisters platformCpuId(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuIdRegisters r;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
}
