#pragma once
// The processor's CPUID answers. Callers take the query as a function so that tests can feed
// the leaves of other processors.
#include <cstdint>
#include <functional>

struct CpuIdRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

using CpuIdQuery = std::function<CpuIdRegisters(std::uint32_t leaf, std::uint32_t subleaf)>;

// The real instruction (all zero on a processor without it).
CpuIdRegisters platformCpuId(std::uint32_t leaf, std::uint32_t subleaf);
