#pragma once
// The CPU kernels the fake driver runs on launch, found by their PTX entry names. The table is
// the kernels' CPU build (FakeKernelTable.h); until that is in the tree, the same declarations
// stand here.
#if __has_include("FakeKernelTable.h")
#include "FakeKernelTable.h"
#else
struct FakeCudaLaunchShape {
    unsigned gridX = 1, gridY = 1, gridZ = 1;
    unsigned blockX = 1, blockY = 1, blockZ = 1;
};

struct FakeCudaKernel {
    const char* name;
    void (*launch)(const FakeCudaLaunchShape& shape, void** kernelParams);
};

const FakeCudaKernel* findFakeCudaKernel(const char* name);
#endif
