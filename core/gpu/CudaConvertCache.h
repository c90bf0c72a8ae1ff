#pragma once
// One CUDA converter slot: the kernel module and the device scratch buffer that conversions on
// this slot reuse, in the CUDA context that owns them. The converter pool holds four and leases
// one to a conversion at a time.
#include <cstdint>

#include "gpu/CudaDriverTypes.h"

struct AVBufferRef;

struct CudaConvertCache {
    CUcontext context = nullptr;  // owns module and scratch; null while the slot is empty
    CUmodule module = nullptr;
    CUfunction nv12ToBgra = nullptr;
    CUfunction nv12ToArgb = nullptr;
    CUfunction p010ToBgra = nullptr;
    CUfunction p010ToArgb = nullptr;
    CUfunction nv12ToYuv420pUv = nullptr;
    CUfunction yuv420Scale = nullptr;
    CUdeviceptr scratch = 0;
    std::uint64_t scratchBytes = 0;
    // A reference to FFmpeg's CUDA device whose context this slot uses (set by the converter when
    // it binds the slot to a frame's device). Holding it keeps that device, and so the context,
    // alive while the slot keeps a module and a buffer in it.
    AVBufferRef* device = nullptr;
    std::uint8_t busy = 0;            // lease flags of the converter pool
    std::uint8_t releasePending = 0;

    // The module is loaded and the six kernels found, in that context. A context other than the
    // slot's releases the slot first and adopts the new one. Failures empty the slot (a later call
    // tries again); name receives the reason.
    bool ensureModule(CUcontext newContext, const char** name);
    // The scratch buffer holds at least that many bytes; it only grows. The context is current.
    bool ensureScratch(std::uint64_t bytes, const char** name);
    // Frees the scratch buffer and the module in the slot's context and empties the slot (its
    // device reference included); the lease flags stay. When the slot's context cannot be made
    // current, nothing is freed or forgotten, so a later release can free it: false.
    bool release();
};
