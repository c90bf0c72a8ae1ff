/*
 * Manages what one converter slot holds on the GPU: a kernel module with its functions, and a
 * scratch buffer, both tied to one CUDA context. ensureModule has to succeed before the kernel
 * functions are used, and ensureScratch before the buffer is. Their driver calls act on the
 * calling thread's current context, so the caller must have made the slot's context current.
 * release gives everything back and returns the slot to its empty state.
 */
#include "gpu/CudaConvertCache.h"

#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "gpu/CudaDriver.h"
#include "gpu/CudaKernelImage.h"
#include "gpu/CudaTransfers.h"
#include "gpu/FailureName.h"

namespace {

// One row ties a kernel's name to the slot member that receives it, so a new kernel needs a
// member, a row here and a reset in release.
struct KernelLookup {
    const char* kernel;
    CUfunction CudaConvertCache::*function;
    const char* reason;
    const char* warning;
};

// The order in which the kernels are looked up; the first that is missing names the failure.
const KernelLookup kKernelLookups[] = {
    {"zelkor_nv12_to_bgra", &CudaConvertCache::nv12ToBgra, "cuda_missing_nv12_kernel",
     "[PERF] cuda convert missing nv12 kernel: {}"},
    {"zelkor_p010_to_bgra", &CudaConvertCache::p010ToBgra, "cuda_missing_p010_kernel",
     "[PERF] cuda convert missing p010 kernel: {}"},
    {"zelkor_nv12_to_argb", &CudaConvertCache::nv12ToArgb, "cuda_missing_nv12_argb_kernel",
     "[PERF] cuda convert missing nv12 argb kernel: {}"},
    {"zelkor_p010_to_argb", &CudaConvertCache::p010ToArgb, "cuda_missing_p010_argb_kernel",
     "[PERF] cuda convert missing p010 argb kernel: {}"},
    {"zelkor_nv12_to_yuv420p_uv", &CudaConvertCache::nv12ToYuv420pUv, "cuda_missing_nv12_yuv420p_kernel",
     "[PERF] cuda convert missing nv12 yuv420p kernel: {}"},
    {"zelkor_yuv420_scale", &CudaConvertCache::yuv420Scale, "cuda_missing_yuv420_scale_kernel",
     "[PERF] cuda convert missing YUV scale kernel: {}"},
};

bool holdsDeviceResources(const CudaConvertCache& slot) {
    return slot.context != nullptr || slot.module != nullptr || slot.scratch != 0;
}

}  // namespace

bool CudaConvertCache::ensureModule(CUcontext newContext, const char** name) {
    // Module, functions and scratch are valid only in the context that made them, so a change of
    // context empties the slot first. If that fails, the old context stays recorded and the
    // conversion is refused.
    if (newContext != context) {
        if (holdsDeviceResources(*this) && !release()) {
            setFailureName(name, "cuda_context_error");
            return false;
        }
        context = newContext;
    }
    // Loading and lookup are done once per context; later calls end here.
    if (module != nullptr) return true;

    // The driver reads the image up to its end; a zero byte behind it ends the PTX text as well.
    const std::span<const std::uint8_t> image = cudaKernelImage();
    std::vector<std::uint8_t> copy(image.begin(), image.end());
    copy.push_back(0);
    const CUresult loaded = cudaDriver::cuModuleLoadDataEx(&module, copy.data(), 0, nullptr, nullptr);
    if (loaded != cudaResultSuccess) {
        // Clears whatever the failed load may have left behind, so that release does not unload a
        // module that was never loaded.
        module = nullptr;
        setFailureName(name, "cuda_module_load_error");
        if (perfVerboseEnabled())
            ZEL_LOG_FN(zlog::warning, "CudaConvertCache::ensureModule", "[PERF] cuda convert failed to load module: {}",
                       cudaErrorName(loaded));
        release();
        return false;
    }
    for (const KernelLookup& lookup : kKernelLookups) {
        CUfunction function = nullptr;
        const CUresult found = cudaDriver::cuModuleGetFunction(&function, module, lookup.kernel);
        if (found != cudaResultSuccess || function == nullptr) {
            setFailureName(name, lookup.reason);
            if (perfVerboseEnabled())
                ZEL_LOG_FN(zlog::warning, "CudaConvertCache::ensureModule", fmt::runtime(lookup.warning),
                           cudaErrorName(found));
            // Gives up the whole slot, device reference and context included, so that a module
            // lacking a kernel is not taken for a complete one by the next call.
            release();
            return false;
        }
        this->*lookup.function = function;
    }
    return true;
}

bool CudaConvertCache::ensureScratch(std::uint64_t bytes, const char** name) {
    // The buffer only grows: with 6 MB held, a request for 4 MB reuses it, while one for 8 MB
    // replaces it with exactly 8 MB. The old contents are not carried over.
    if (scratch != 0 && scratchBytes >= bytes) return true;
    // Freed before the new allocation, so the two buffers never need room at the same time. The
    // fields are zeroed at once, so a failed allocation leaves no pointer to freed memory.
    if (scratch != 0) cudaDriver::cuMemFree(scratch);
    scratch = 0;
    scratchBytes = 0;
    CUdeviceptr allocated = 0;
    const CUresult result = cudaDriver::cuMemAlloc(&allocated, static_cast<std::size_t>(bytes));
    if (result != cudaResultSuccess || allocated == 0) {
        setFailureName(name, "cuda_scratch_alloc_error");
        if (perfVerboseEnabled())
            ZEL_LOG_FN(zlog::warning, "CudaConvertCache::ensureScratch",
                       "[PERF] cuda convert failed to allocate scratch bytes={} err={}", bytes, cudaErrorName(result));
        return false;
    }
    scratch = allocated;
    scratchBytes = bytes;
    return true;
}

bool CudaConvertCache::release() {
    // A slot without module and scratch has nothing to free in the context, so it is emptied
    // without making the context current. False is returned before any field has changed.
    if (context != nullptr && (module != nullptr || scratch != 0)) {
        // The module and the buffer belong to the context: without it current they cannot be
        // freed, so the slot keeps them for a later release.
        if (cudaDriver::cuCtxPushCurrent(context) != cudaResultSuccess) return false;
        if (scratch != 0) cudaDriver::cuMemFree(scratch);
        if (module != nullptr) cudaDriver::cuModuleUnload(module);
        CUcontext popped = nullptr;
        cudaDriver::cuCtxPopCurrent(&popped);
    }
    // Dropped only after the module and the buffer are gone, because this may be the last
    // reference that keeps the device and its context alive. av_buffer_unref also sets the pointer
    // to null.
    av_buffer_unref(&device);
    context = nullptr;
    module = nullptr;
    // The functions belong to the unloaded module and would otherwise dangle.
    nv12ToBgra = nv12ToArgb = p010ToBgra = p010ToArgb = nv12ToYuv420pUv = yuv420Scale = nullptr;
    scratch = 0;
    scratchBytes = 0;
    return true;
}
