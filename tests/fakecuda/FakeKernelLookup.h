#pragma once
// The CPU kernels the fake driver runs on launch, found by their PTX entry names.
#if __has_include("FakeKernelTable.h")
#include "FakeKernelTable.h"
#else
struct FakeCudaKernel {
    const char* name;
    void (*run)(unsigned gridX, unsigned gridY, unsigned gridZ, unsigned blockX, unsigned blockY, unsigned blockZ,
                void** params);
};
const FakeCudaKernel* findFakeCudaKernel(const char* name);
#endif
