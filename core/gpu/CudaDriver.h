#pragma once
// The CUDA driver binding: the core library never links the NVIDIA driver. A process-wide table
// of driver entry points is filled on first use from libcuda.so.1, and each wrapper below passes
// its arguments to the driver function of the same name and returns the driver's result. A wrapper
// answers 801 (CUDA_ERROR_NOT_SUPPORTED) when the driver library or its entry point is missing;
// a failed load is tried again by the next call, so a driver installed later is found. Nothing
// here logs. After the load a wrapper is one atomic pointer read and one indirect call.
#include <cstddef>
#include <cstdint>

#include "gpu/CudaDriverTypes.h"

namespace cudaDriver {

CUresult cuInit(unsigned flags);
CUresult cuGetErrorName(CUresult error, const char** name);
CUresult cuCtxPushCurrent(CUcontext context);
CUresult cuCtxPopCurrent(CUcontext* context);
CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned optionCount, CUjit_option* options,
                            void** optionValues);
CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name);
CUresult cuModuleUnload(CUmodule module);
CUresult cuMemAlloc(CUdeviceptr* pointer, std::size_t bytes);
CUresult cuMemFree(CUdeviceptr pointer);
CUresult cuLaunchKernel(CUfunction function, unsigned gridX, unsigned gridY, unsigned gridZ, unsigned blockX,
                        unsigned blockY, unsigned blockZ, unsigned sharedBytes, CUstream stream, void** kernelParams,
                        void** extra);
CUresult cuMemcpy2DAsync(const CUDA_MEMCPY2D* copy, CUstream stream);
CUresult cuMemcpyDtoHAsync(void* host, CUdeviceptr source, std::size_t bytes, CUstream stream);
CUresult cuStreamSynchronize(CUstream stream);

}  // namespace cudaDriver

// The driver's entry-point query of the 12.0 interface: (symbol, out function, CUDA version,
// flags, out symbol status).
using CudaEntryResolver = CUresult (*)(const char* symbol, void** function, int cudaVersion, std::uint64_t flags,
                                       int* symbolStatus);

// Loads the driver once: 0 when it is loaded (now or earlier), -1 when this attempt failed.
// Concurrent first callers wait for one load.
int ensureCudaDriverLoaded();

// The resolver for drivers without the entry-point query: the driver module's export of that name
// (null when missing). Ignores version, flags and status; always returns 0.
CUresult resolveCudaEntryByExportName(const char* symbol, void** function, int cudaVersion, std::uint64_t flags,
                                      int* symbolStatus);
