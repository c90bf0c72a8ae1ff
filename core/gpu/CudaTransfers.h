#pragma once
// The copies of a CUDA conversion from device memory into the host's buffers, and the guards that
// leave the context popped and the stream idle on every way out of a conversion path. All copies
// are asynchronous on the device's stream; a path synchronises once, at its end.
#include <cstdint>

#include "gpu/CudaDriverTypes.h"

// The driver's name of the result ("CUDA_ERROR_UNKNOWN" when it has none).
const char* cudaErrorName(CUresult result);

// Synchronises the stream once: at finish, before a CPU fallback, or when it goes out of scope.
struct ScopedCudaStreamCompletion {
    CUstream stream = nullptr;
    bool armed = false;

    explicit ScopedCudaStreamCompletion(CUstream s) : stream(s), armed(true) {}
    ~ScopedCudaStreamCompletion();
    ScopedCudaStreamCompletion(const ScopedCudaStreamCompletion&) = delete;
    ScopedCudaStreamCompletion& operator=(const ScopedCudaStreamCompletion&) = delete;

    // True when the enqueued work completed; a failure sets failureName. label names the stage in
    // the warning.
    bool finish(const char** name, const char* failureName, const char* label);
    // Waits for the enqueued work before the caller falls back to the CPU.
    void drainBeforeFallback(const char** name);
};

// Pops the context on scope exit when the path pushed it.
struct CudaContextGuard {
    bool pushed = false;
    CudaContextGuard() = default;
    ~CudaContextGuard();
    CudaContextGuard(const CudaContextGuard&) = delete;
    CudaContextGuard& operator=(const CudaContextGuard&) = delete;
};

// cuInit, then pushes the context ("cuda_init_error", "cuda_context_error").
bool beginCudaWork(CUcontext context, CudaContextGuard& guard, const char** name);

// Copies rows x rowBytes of the scratch buffer into the host buffer with the host's row stride;
// a negative stride fills the image bottom-up, row by row (row i at host + i x stride). Waits for
// the stream.
bool copyCudaScratchToHost(CUdeviceptr scratch, std::uint64_t rowBytes, std::int32_t rows, std::uint8_t* host,
                           std::int32_t hostStride, CUstream stream, const char** name);

// Enqueues rows x widthBytes from device memory (with its pitch) into the host buffer (with its
// pitch); does not wait.
bool enqueueCudaPlaneCopyToHost(CUdeviceptr source, std::uint64_t sourcePitch, std::uint64_t widthBytes,
                                std::int32_t rows, std::uint8_t* host, std::int32_t hostPitch, CUstream stream,
                                const char** name);
