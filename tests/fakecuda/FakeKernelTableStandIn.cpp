// Used while no CPU build of the kernels is linked: the fake knows no kernel, so a launch fails.
#include "FakeKernelLookup.h"

const FakeCudaKernel* findFakeCudaKernel(const char*) {
    return nullptr;
}
