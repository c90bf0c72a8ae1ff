#pragma once
// The converter's six CUDA kernels built a second time, for the CPU, so that the fake driver can
// run a launch. The kernel source is the same one the core library carries as PTX; here every
// thread of the grid runs in turn on the calling thread. Device pointers are plain host addresses
// in the fake driver, so the kernels read and write host memory.
#include <cstdint>

struct FakeCudaLaunchShape {
    unsigned gridX = 1, gridY = 1, gridZ = 1;
    unsigned blockX = 1, blockY = 1, blockZ = 1;
};

struct FakeCudaKernel {
    const char* name;  // the kernel's entry name, as the PTX's ".entry" lines give it
    // Runs every thread of grid x block. kernelParams is the driver's parameter array: one
    // pointer per kernel parameter, each pointing at that parameter's value (an i32 or a 64-bit
    // device pointer), in the kernel's parameter order.
    void (*launch)(const FakeCudaLaunchShape& shape, void** kernelParams);
};

// The kernel of that name, or null when the image has none of that name.
const FakeCudaKernel* findFakeCudaKernel(const char* name);

// Every kernel, in the image's order ("zelkor_nv12_to_bgra" first); count receives the number.
const FakeCudaKernel* fakeCudaKernels(std::int32_t& count);
