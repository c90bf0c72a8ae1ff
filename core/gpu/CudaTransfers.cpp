/*
 * Moves converted pixels from CUDA device memory to host buffers and makes sure the stream is idle
 * and the context popped when a conversion ends. A path calls beginCudaWork first, enqueues its
 * work, then copies either through copyCudaScratchToHost, which waits itself, or through
 * enqueueCudaPlaneCopyToHost, which leaves the wait to the caller. ScopedCudaStreamCompletion
 * carries an armed flag that finish, drainBeforeFallback and the destructor each clear, so one
 * object synchronises at most once. Failures are reported as a static name for the caller plus, in
 * many cases, a log line.
 */
#include "gpu/CudaTransfers.h"

#include <cstdlib>
#include <limits>

#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "gpu/CudaDriver.h"
#include "gpu/FailureName.h"

namespace {

// Widths and pitches are in bytes, not pixels: a 1920-pixel P010 row has a widthBytes of 3840.
CUDA_MEMCPY2D deviceToHostCopy(CUdeviceptr source, std::uint64_t sourcePitch, std::uint8_t* host,
                               std::uint64_t hostPitch, std::uint64_t widthBytes, std::uint64_t rows) {
    // Value-initialisation zeroes the fields not set below, so the copy starts at the first byte
    // of the first row on both sides.
    CUDA_MEMCPY2D copy{};
    copy.srcMemoryType = cudaMemoryDevice;
    copy.srcDevice = source;
    copy.srcPitch = static_cast<std::size_t>(sourcePitch);
    copy.dstMemoryType = cudaMemoryHost;
    copy.dstHost = host;
    copy.dstPitch = static_cast<std::size_t>(hostPitch);
    copy.WidthInBytes = static_cast<std::size_t>(widthBytes);
    copy.Height = static_cast<std::size_t>(rows);
    return copy;
}

}  // namespace

const char* cudaErrorName(CUresult result) {
    const char* text = nullptr;
    if (cudaDriver::cuGetErrorName(result, &text) != cudaResultSuccess || text == nullptr) return "CUDA_ERROR_UNKNOWN";
    return text;
}

// Catches exits that called neither finish nor drainBeforeFallback. A destructor cannot return a
// result, so a failure is only logged.
ScopedCudaStreamCompletion::~ScopedCudaStreamCompletion() {
    if (!armed) return;
    armed = false;
    const CUresult result = cudaDriver::cuStreamSynchronize(stream);
    if (result != cudaResultSuccess)
        ZEL_LOG_FN(zlog::warning, "ScopedCudaStreamCompletion", "CUDA stream cleanup after a conversion failure returned {}",
                   cudaErrorName(result));
}

bool ScopedCudaStreamCompletion::finish(const char** name, const char* failureName, const char* label) {
    // With the flag already cleared there is nothing left to wait for, and the call reports
    // success without touching the stream.
    if (!armed) return true;
    armed = false;
    const CUresult result = cudaDriver::cuStreamSynchronize(stream);
    if (result == cudaResultSuccess) return true;
    setFailureName(name, failureName);
    ZEL_LOG_FN(zlog::warning, "ScopedCudaStreamCompletion::finish", "CUDA {} synchronization failed: {}", label,
               cudaErrorName(result));
    return false;
}

// Work still running on the stream could write into the host buffer while the CPU conversion fills
// it, so the caller waits here first. If the wait itself fails, its name replaces the one set
// earlier.
void ScopedCudaStreamCompletion::drainBeforeFallback(const char** name) {
    if (!armed) return;
    armed = false;
    const CUresult result = cudaDriver::cuStreamSynchronize(stream);
    if (result == cudaResultSuccess) return;
    setFailureName(name, "cuda_fallback_stream_sync_error");
    ZEL_LOG_FN(zlog::warning, "ScopedCudaStreamCompletion::drainBeforeFallback",
               "CUDA stream drain before CPU fallback failed: {}", cudaErrorName(result));
}

// Locals are destroyed in reverse order, so a path should declare this guard before its
// ScopedCudaStreamCompletion; the stream is then synchronised while the context is still current.
CudaContextGuard::~CudaContextGuard() {
    if (!pushed) return;
    CUcontext popped = nullptr;
    cudaDriver::cuCtxPopCurrent(&popped);
}

bool beginCudaWork(CUcontext context, CudaContextGuard& guard, const char** name) {
    if (cudaDriver::cuInit(0) != cudaResultSuccess) {
        setFailureName(name, "cuda_init_error");
        return false;
    }
    if (cudaDriver::cuCtxPushCurrent(context) != cudaResultSuccess) {
        setFailureName(name, "cuda_context_error");
        return false;
    }
    // Set only after the push succeeded; otherwise the guard would pop a context that the caller
    // had made current.
    guard.pushed = true;
    return true;
}

bool copyCudaScratchToHost(CUdeviceptr scratch, std::uint64_t rowBytes, std::int32_t rows, std::uint8_t* host,
                           std::int32_t hostStride, CUstream stream, const char** name) {
    // Armed before the argument checks, so even an early return waits for work already enqueued on
    // the stream, such as a kernel writing to scratch.
    ScopedCudaStreamCompletion completion(stream);
    if (host == nullptr || hostStride == 0 || rows < 1) {
        setFailureName(name, "cuda_missing_output_buffer");
        return false;
    }
    // The magnitude is compared because the stride may be negative. A 1920-pixel row of 4-byte
    // pixels needs 7680 bytes, so strides of 7680 and -7680 both pass and 7000 fails.
    if (static_cast<std::uint64_t>(std::llabs(hostStride)) < rowBytes) {
        setFailureName(name, "cuda_output_stride_too_small");
        return false;
    }
    CUresult result = cudaResultSuccess;
    // Scratch rows are tightly packed, so the source pitch equals rowBytes. With 7680-byte rows
    // and a host stride of 8192, the last 512 bytes of each host row stay untouched.
    if (hostStride > 0) {
        const CUDA_MEMCPY2D copy = deviceToHostCopy(scratch, rowBytes, host, static_cast<std::uint64_t>(hostStride),
                                                    rowBytes, static_cast<std::uint64_t>(rows));
        result = cudaDriver::cuMemcpy2DAsync(&copy, stream);
    } else {
        // Bottom-up rows: image row i goes to host + i x stride, one copy per row.
        for (std::int32_t row = 0; row < rows && result == cudaResultSuccess; ++row) {
            // The pitch of a 2D copy is unsigned and cannot step backwards, hence the separate row
            // copies. With a stride of -7680, row 2 is read at scratch + 15360 and written at host
            // - 15360, so host must point at the image's top row, the highest in memory.
            std::uint8_t* destination = host + static_cast<std::int64_t>(row) * hostStride;
            result = cudaDriver::cuMemcpyDtoHAsync(destination, scratch + static_cast<std::uint64_t>(row) * rowBytes,
                                                   static_cast<std::size_t>(rowBytes), stream);
        }
    }
    if (result != cudaResultSuccess) {
        setFailureName(name, "cuda_copy_error");
        // Some rows may already be enqueued when a later one fails, so the stream is drained
        // before the buffer goes back to the caller.
        completion.drainBeforeFallback(name);
        if (perfVerboseEnabled())
            ZEL_LOG_FN(zlog::warning, "copyCudaScratchToHost", "[PERF] cuda convert copy/sync failed: {}",
                       cudaErrorName(result));
        return false;
    }
    return completion.finish(name, "cuda_copy_error", "packed conversion");
}

// Success means only that the copy was queued. Source and host memory must stay valid, and the
// host data must not be read, until the caller synchronises the stream.
bool enqueueCudaPlaneCopyToHost(CUdeviceptr source, std::uint64_t sourcePitch, std::uint64_t widthBytes,
                                std::int32_t rows, std::uint8_t* host, std::int32_t hostPitch, CUstream stream,
                                const char** name) {
    // Unlike the scratch copy, a negative host pitch is rejected here, so planes are written
    // top-down only.
    if (source == 0 || host == nullptr || hostPitch <= 0 || sourcePitch == 0 || widthBytes == 0 || rows <= 0) {
        setFailureName(name, "cuda_missing_plane_buffer");
        return false;
    }
    if (sourcePitch < widthBytes || static_cast<std::uint64_t>(hostPitch) < widthBytes) {
        setFailureName(name, "cuda_plane_stride_too_small");
        return false;
    }
    const CUDA_MEMCPY2D copy = deviceToHostCopy(source, sourcePitch, host, static_cast<std::uint64_t>(hostPitch),
                                                widthBytes, static_cast<std::uint64_t>(rows));
    const CUresult result = cudaDriver::cuMemcpy2DAsync(&copy, stream);
    if (result == cudaResultSuccess) return true;
    setFailureName(name, "cuda_plane_copy_error");
    if (perfVerboseEnabled())
        ZEL_LOG_FN(zlog::warning, "enqueueCudaPlaneCopyToHost", "[PERF] cuda convert plane copy failed: {}",
                   cudaErrorName(result));
    return false;
}
