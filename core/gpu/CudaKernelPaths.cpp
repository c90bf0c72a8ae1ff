/*
 * Turns an NV12 or P010 frame in CUDA memory into the caller's host planes, by a packed 32-bit
 * kernel, a chroma split, an even downscale or a plain copy. Each route checks its input, begins
 * work in the device's context, and queues its work on the device's stream; the kernel routes
 * first prepare the slot's module and scratch buffer, where the kernel output waits for the copy
 * to the host. One slot must serve one call at a time, because that buffer is reused. The name
 * argument carries the reason of a failure or the path taken on success.
 */
#include "gpu/CudaKernelPaths.h"

#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "engine/state/FrameRequest.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "foundation/PixelFormat.h"
#include "gpu/CudaConversion.h"
#include "gpu/CudaConvertCache.h"
#include "gpu/CudaDriver.h"
#include "gpu/CudaTransfers.h"
#include "gpu/FailureName.h"
#include "gpu/GpuConvertEligibility.h"

namespace {

constexpr unsigned kBlock = 16;
// Pitches reach the kernels as signed 32-bit integers, so a longer row cannot be described to
// them.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// FFmpeg keeps the device address of a CUDA frame in its ordinary data pointers. The value is only
// passed to the driver; the CPU must not dereference it.
CUdeviceptr devicePointer(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Both formats have luma in plane 0 and interleaved chroma in plane 1. Requiring positive line
// sizes also keeps a negative stride from becoming a huge number in the unsigned casts later. The
// source itself must not be null.
bool sourcePlanesPresent(const AVFrame* source) {
    return source->data[0] != nullptr && source->data[1] != nullptr && source->linesize[0] > 0 &&
           source->linesize[1] > 0;
}

bool devicePresent(const AVCUDADeviceContext* device) { return device != nullptr && device->cuda_ctx != nullptr; }

bool outputFits(const FrameRequest* request, ZelPixelFormat format, const char** name) {
    GpuConvertOutputCheck check;
    if (validateHardwareConvertOutput(request, format, &check, "cuda", 0)) return true;
    setFailureName(name, check.reason);
    return false;
}

// Launches a kernel with 16 x 16 blocks over width x height on the stream.
CUresult launchOver(CUfunction kernel, std::int32_t width, std::int32_t height, CUstream stream, void** params) {
    // Rounds up so that a partial block still covers the last pixels: 1080 rows give 1095 / 16 =
    // 68 blocks, or 1088 rows. The grid can therefore reach past the picture, and the exact size
    // has to travel in the kernel's parameters.
    const unsigned gridX = (static_cast<unsigned>(width) + kBlock - 1) / kBlock;
    const unsigned gridY = (static_cast<unsigned>(height) + kBlock - 1) / kBlock;
    return cudaDriver::cuLaunchKernel(kernel, gridX, gridY, 1, kBlock, kBlock, 1, 0, stream, params, nullptr);
}

// The format arrives as a runtime string, hence fmt::runtime, and needs one placeholder for the
// error name.
void logPerfWarning(const char* function, const char* format, CUresult result) {
    if (perfVerboseEnabled()) ZEL_LOG_FN(zlog::warning, function, fmt::runtime(format), cudaErrorName(result));
}

// One host plane to fill from a device plane.
struct PlaneCopy {
    CUdeviceptr source;
    std::uint64_t sourcePitch;
    // The picture bytes of one row, without padding; either pitch may be larger.
    std::uint64_t rowBytes;
    std::int32_t rows;
    std::uint8_t* host;
    // Stays signed, as in the request, so that zero and negative values can be refused before it
    // is widened.
    std::int32_t hostPitch;
};

// Checks the host side and the presence of the source, but not the source pitch, which is left to
// the caller. The sign test has to come before the cast below: a pitch of -1 would turn into a
// huge unsigned value and pass as wide enough.
bool planeBuffersFit(const PlaneCopy& plane, const char** name) {
    if (plane.source == 0 || plane.host == nullptr || plane.hostPitch <= 0 || plane.rowBytes == 0 || plane.rows <= 0) {
        setFailureName(name, "cuda_missing_plane_buffer");
        return false;
    }
    if (static_cast<std::uint64_t>(plane.hostPitch) < plane.rowBytes) {
        setFailureName(name, "cuda_plane_stride_too_small");
        return false;
    }
    return true;
}

// Enqueues every plane copy; on a failure waits for the stream before the CPU takes over.
bool enqueuePlaneCopies(const PlaneCopy* planes, int count, ScopedCudaStreamCompletion& completion, CUstream stream,
                        const char** name) {
    for (int i = 0; i < count; ++i) {
        const PlaneCopy& p = planes[i];
        if (!enqueueCudaPlaneCopyToHost(p.source, p.sourcePitch, p.rowBytes, p.rows, p.host, p.hostPitch, stream, name)) {
            // Copies queued in earlier rounds, and any kernel before them, may still be running.
            // Without this wait they could write into host planes that the CPU conversion is
            // already filling.
            completion.drainBeforeFallback(name);
            return false;
        }
    }
    return true;
}

}  // namespace

// Runs one of four kernels into the scratch buffer, then copies the result to host plane 0. The
// caller must pass a valid request and a source with both planes, as neither is checked here. The
// kernel follows the request's format while order is passed on as given, so the two must agree:
// cudaKernelOrderBgra with BGRA_32, cudaKernelOrderArgb with ARGB_32.
bool launchCudaPackedKernel(CudaConvertCache& slot, const AVCUDADeviceContext* device, const AVFrame* source,
                            const FrameRequest* request, std::int32_t sourceSoftwareFormat, bool scaled,
                            std::int32_t fullRange, std::int32_t matrix, std::int32_t order, const char** name) {
    std::int32_t width = request->width;
    std::int32_t height = request->height;
    const std::int64_t rowBytes = std::int64_t(width) * 4;
    // The widest row that passes is 536870911 pixels, or 2147483644 bytes; one pixel more exceeds
    // the 32-bit pitch. The product is zero when either dimension is zero.
    if (rowBytes > kInt32Max || rowBytes * height == 0) {
        setFailureName(name, "cuda_output_too_large");
        return false;
    }
    if (!devicePresent(device)) {
        setFailureName(name, "cuda_missing_device_context");
        return false;
    }
    CudaContextGuard context;
    if (!beginCudaWork(device->cuda_ctx, context, name)) return false;
    if (!slot.ensureModule(device->cuda_ctx, name)) return false;
    // Rows are packed without padding: 1920 x 1080 needs 7680 x 1080 = 8294400 bytes. This has to
    // follow beginCudaWork, since ensureScratch expects the context to be current.
    if (!slot.ensureScratch(static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(height), name))
        return false;

    const bool nv12 = sourceSoftwareFormat == AV_PIX_FMT_NV12;
    const bool p010 = sourceSoftwareFormat == AV_PIX_FMT_P010LE;
    const auto format = static_cast<ZelPixelFormat>(request->format);
    CUfunction kernel = nullptr;
    const char* path = nullptr;
    // The output byte order and the source format choose the kernel; scaled changes only the
    // reported path name.
    if (format == ZelPixelFormat::BGRA_32 && nv12) {
        kernel = slot.nv12ToBgra;
        path = scaled ? "cuda_scale_bgra_nv12" : "cuda_bgra_nv12";
    } else if (format == ZelPixelFormat::BGRA_32 && p010) {
        kernel = slot.p010ToBgra;
        path = scaled ? "cuda_scale_bgra_p010" : "cuda_bgra_p010";
    } else if (format == ZelPixelFormat::ARGB_32 && nv12) {
        kernel = slot.nv12ToArgb;
        path = scaled ? "cuda_scale_argb_nv12" : "cuda_argb_nv12";
    } else if (format == ZelPixelFormat::ARGB_32 && p010) {
        kernel = slot.p010ToArgb;
        path = scaled ? "cuda_scale_argb_p010" : "cuda_argb_p010";
    } else {
        setFailureName(name, "cuda_unsupported_sw_format");
        return false;
    }
    // Stored ahead of the launch, so a failure after this point has to overwrite it with its own
    // reason.
    setFailureName(name, path);

    CUdeviceptr luma = devicePointer(source->data[0]);
    CUdeviceptr chroma = devicePointer(source->data[1]);
    std::int32_t lumaPitch = source->linesize[0];
    std::int32_t chromaPitch = source->linesize[1];
    CUdeviceptr destination = slot.scratch;
    std::int32_t destinationPitch = static_cast<std::int32_t>(rowBytes);
    // The driver takes the address of each argument and reads as many bytes as the kernel
    // declares. The order and the width of these variables must therefore match the kernel's
    // parameter list, which the compiler cannot check.
    void* params[] = {&luma,  &chroma, &lumaPitch, &chromaPitch, &destination, &destinationPitch,
                      &width, &height, &fullRange, &matrix,      &order};
    const CUresult launched = launchOver(kernel, width, height, device->stream, params);
    if (launched != cudaResultSuccess) {
        setFailureName(name, "cuda_kernel_launch_error");
        logPerfWarning("launchCudaPackedKernel", "[PERF] cuda convert kernel launch failed: {}", launched);
        return false;
    }
    // Uses the kernel's own stream, which runs its work in order, so the copy reads finished
    // pixels.
    return copyCudaScratchToHost(slot.scratch, static_cast<std::uint64_t>(rowBytes), height, request->planes[0],
                                 request->rowBytes[0], device->stream, name);
}

// NV12 luma already has the output's layout and is copied straight from the frame; only the
// interleaved chroma goes through the kernel, which separates it into two planes in the scratch
// buffer. The scaled flag selects nothing but the name reported on success.
bool launchCudaYuv420PKernel(CudaConvertCache& slot, const AVCUDADeviceContext* device, const AVFrame* source,
                             const FrameRequest* request, std::int32_t sourceSoftwareFormat, bool scaled,
                             const char** name) {
    if (request == nullptr || request->format != static_cast<std::int32_t>(ZelPixelFormat::YUV420P)) {
        setFailureName(name, "cuda_wrong_yuv420p_output");
        return false;
    }
    if (source == nullptr || source->format != AV_PIX_FMT_CUDA) {
        setFailureName(name, "cuda_wrong_input");
        return false;
    }
    if (request->width < 1 || request->height < 1 || source->width < 1 || source->height < 1) {
        setFailureName(name, "cuda_invalid_size");
        return false;
    }
    if (!outputFits(request, ZelPixelFormat::YUV420P, name)) return false;
    if (!sourcePlanesPresent(source)) {
        setFailureName(name, "cuda_missing_input_plane");
        return false;
    }
    if (sourceSoftwareFormat != AV_PIX_FMT_NV12) {
        setFailureName(name, "cuda_unsupported_yuv420p_sw_format");
        return false;
    }
    if (!devicePresent(device)) {
        setFailureName(name, "cuda_missing_device_context");
        return false;
    }

    CudaContextGuard context;
    if (!beginCudaWork(device->cuda_ctx, context, name)) return false;
    const std::int32_t width = request->width;
    const std::int32_t height = request->height;
    std::int32_t chromaWidth = width / 2;
    std::int32_t chromaHeight = height / 2;
    const std::int64_t chromaBytes = std::int64_t(chromaWidth) * chromaHeight;
    // A width or height of 1 halves to 0 and is refused here. At the upper limit both chroma
    // planes together take 2147483646 bytes, which still fits a signed 32-bit integer.
    if (chromaBytes < 1 || chromaBytes > 1073741823) {
        setFailureName(name, "cuda_yuv420p_output_too_large");
        return false;
    }
    if (!slot.ensureModule(device->cuda_ctx, name)) return false;
    if (!slot.ensureScratch(static_cast<std::uint64_t>(chromaBytes) * 2, name)) return false;

    CUdeviceptr cb = slot.scratch;
    // Cr starts right behind Cb: for 1920 x 1080 each plane is 960 x 540 = 518400 bytes, so Cr
    // lies at offset 518400 of 1036800.
    CUdeviceptr cr = slot.scratch + static_cast<std::uint64_t>(chromaBytes);
    const PlaneCopy planes[] = {
        {devicePointer(source->data[0]), static_cast<std::uint64_t>(source->linesize[0]),
         static_cast<std::uint64_t>(width), height, request->planes[0], request->rowBytes[0]},
        {cb, static_cast<std::uint64_t>(chromaWidth), static_cast<std::uint64_t>(chromaWidth), chromaHeight,
         request->planes[1], request->rowBytes[1]},
        {cr, static_cast<std::uint64_t>(chromaWidth), static_cast<std::uint64_t>(chromaWidth), chromaHeight,
         request->planes[2], request->rowBytes[2]},
    };
    // Checked before the launch, so a host plane that does not fit is refused with nothing queued
    // on the stream.
    for (const PlaneCopy& plane : planes)
        if (!planeBuffersFit(plane, name)) return false;
    // Only luma needs this test, because the two scratch planes have a pitch equal to their row
    // length.
    if (static_cast<std::uint64_t>(source->linesize[0]) < static_cast<std::uint64_t>(width)) {
        setFailureName(name, "cuda_plane_stride_too_small");
        return false;
    }

    CUdeviceptr chroma = devicePointer(source->data[1]);
    std::int32_t chromaPitch = source->linesize[1];
    std::int32_t cbPitch = chromaWidth;
    std::int32_t crPitch = chromaWidth;
    void* params[] = {&chroma, &chromaPitch, &cb, &cbPitch, &cr, &crPitch, &chromaWidth, &chromaHeight};
    // The grid spans the chroma size, not the picture size: 960 x 540 gives 60 x 34 blocks.
    const CUresult launched = launchOver(slot.nv12ToYuv420pUv, chromaWidth, chromaHeight, device->stream, params);
    if (launched != cudaResultSuccess) {
        setFailureName(name, "cuda_yuv420p_kernel_launch_error");
        logPerfWarning("launchCudaYuv420PKernel", "[PERF] cuda yuv420p kernel launch failed: {}", launched);
        return false;
    }
    // Declared after the context guard, so it is destroyed first, while the guard still exists.
    ScopedCudaStreamCompletion completion(device->stream);
    if (!enqueuePlaneCopies(planes, 3, completion, device->stream, name)) return false;
    // The copies are asynchronous, so the host planes hold the picture only once the stream has
    // finished; success must not be reported earlier.
    if (!completion.finish(name, "cuda_yuv420p_sync_error", "YUV420P conversion")) return false;
    setFailureName(name, scaled ? "cuda_scale_yuv420p_nv12" : "cuda_yuv420p_nv12");
    return true;
}

// Shrinks luma and chroma in one kernel run and copies the result from the scratch buffer. NV12
// becomes three 8-bit planes; P010 becomes 16-bit luma plus one plane of interleaved chroma. The
// factor is derived from the two frame sizes, and zero means that they do not qualify.
bool scaleCudaYuvToHost(CudaConvertCache& slot, const AVCUDADeviceContext* device, const AVFrame* source,
                        const FrameRequest* request, std::int32_t sourceSoftwareFormat, const char** name) {
    const bool p010 = sourceSoftwareFormat == AV_PIX_FMT_P010LE;
    // Any source format other than P010 is checked against YUV420P here; the matching test below
    // then refuses those that are not NV12.
    if (!outputFits(request, p010 ? ZelPixelFormat::YUV420P10U : ZelPixelFormat::YUV420P, name)) return false;
    const auto format = static_cast<ZelPixelFormat>(request->format);
    const bool matching = (format == ZelPixelFormat::YUV420P && sourceSoftwareFormat == AV_PIX_FMT_NV12) ||
                          (format == ZelPixelFormat::YUV420P10U && p010);
    std::int32_t factor = source != nullptr ? evenDownscaleFactorIgnoringChroma(source->width, source->height,
                                                                                request->width, request->height)
                                            : 0;
    // A null source has factor 0, so the test order keeps source->format from being read through a
    // null pointer.
    if (!matching || factor == 0 || source->format != AV_PIX_FMT_CUDA) {
        setFailureName(name, "cuda_yuv420_scale_invalid_request");
        return false;
    }
    if (!sourcePlanesPresent(source)) {
        setFailureName(name, "cuda_missing_input_plane");
        return false;
    }
    if (!devicePresent(device)) {
        setFailureName(name, "cuda_missing_device_context");
        return false;
    }

    CudaContextGuard context;
    if (!beginCudaWork(device->cuda_ctx, context, name)) return false;
    std::int32_t outputWidth = request->width;
    std::int32_t outputHeight = request->height;
    const std::int64_t sampleBytes = p010 ? 2 : 1;
    const std::int64_t lumaRow = std::int64_t(outputWidth) * sampleBytes;
    std::int64_t scratchBytes = 0;
    // The scratch holds the luma rows plus half as many rows for chroma: 1920 x 1080 from NV12
    // takes 1920 x 1620 = 3110400 bytes, from P010 twice that. A source chroma row is as long as a
    // luma row, because each pair of samples serves two pixels.
    const bool fits = lumaRow <= kInt32Max &&
                      !__builtin_mul_overflow(lumaRow, std::int64_t(outputHeight) + outputHeight / 2, &scratchBytes) &&
                      source->linesize[0] >= std::int64_t(source->width) * sampleBytes &&
                      source->linesize[1] >= std::int64_t(source->width) * sampleBytes;
    if (!fits) {
        setFailureName(name, "cuda_yuv420_scale_stride_error");
        return false;
    }
    if (!slot.ensureModule(device->cuda_ctx, name)) return false;
    if (!slot.ensureScratch(static_cast<std::uint64_t>(scratchBytes), name)) return false;

    const std::int32_t chromaRows = outputHeight / 2;
    CUdeviceptr destinationLuma = slot.scratch;
    CUdeviceptr destinationChroma = slot.scratch + static_cast<std::uint64_t>(lumaRow * outputHeight);
    std::int32_t destinationLumaPitch = static_cast<std::int32_t>(lumaRow);
    // P010 chroma stays interleaved and fills a whole luma row, while NV12 chroma is split into
    // planes of half that width.
    std::int32_t destinationChromaPitch = static_cast<std::int32_t>(p010 ? lumaRow : lumaRow / 2);
    const auto chromaRow = static_cast<std::uint64_t>(destinationChromaPitch);
    // The kernel receives only the start of the chroma area, so it and this table must agree that
    // Cr follows directly after chromaRows rows of Cb.
    PlaneCopy planes[3] = {
        {destinationLuma, static_cast<std::uint64_t>(lumaRow), static_cast<std::uint64_t>(lumaRow), outputHeight,
         request->planes[0], request->rowBytes[0]},
        {destinationChroma, chromaRow, chromaRow, chromaRows, request->planes[1], request->rowBytes[1]},
        {destinationChroma + chromaRow * static_cast<std::uint64_t>(chromaRows), chromaRow, chromaRow, chromaRows,
         request->planes[2], request->rowBytes[2]},
    };
    // For P010 the third entry points just past the scratch data in use, so it must be neither
    // checked nor copied.
    const int planeCount = p010 ? 2 : 3;
    for (int i = 0; i < planeCount; ++i)
        if (!planeBuffersFit(planes[i], name)) return false;

    CUdeviceptr luma = devicePointer(source->data[0]);
    CUdeviceptr chroma = devicePointer(source->data[1]);
    std::int32_t lumaPitch = source->linesize[0];
    std::int32_t chromaPitch = source->linesize[1];
    std::int32_t p010Flag = p010 ? 1 : 0;
    // Both destinations, their pitches and the output size go in beside the factor, in the
    // kernel's parameter order; the flag is a full 32-bit integer rather than a bool.
    void* params[] = {&luma,
                      &chroma,
                      &lumaPitch,
                      &chromaPitch,
                      &destinationLuma,
                      &destinationChroma,
                      &destinationLumaPitch,
                      &destinationChromaPitch,
                      &outputWidth,
                      &outputHeight,
                      &factor,
                      &p010Flag};
    const CUresult launched = launchOver(slot.yuv420Scale, outputWidth, outputHeight, device->stream, params);
    if (launched != cudaResultSuccess) {
        setFailureName(name, "cuda_yuv420_scale_kernel_launch_error");
        logPerfWarning("scaleCudaYuvToHost", "[PERF] cuda scale launch failed: {}", launched);
        return false;
    }
    ScopedCudaStreamCompletion completion(device->stream);
    if (!enqueuePlaneCopies(planes, planeCount, completion, device->stream, name)) return false;
    if (!completion.finish(name, "cuda_yuv420_scale_sync_error", "YUV scale conversion")) return false;
    if (p010) setFailureName(name, factor == 2 ? "cuda_half_yuv420p10u_p010" : "cuda_quarter_yuv420p10u_p010");
    else setFailureName(name, "cuda_scale_yuv420p_nv12");
    return true;
}

// Needs neither kernel nor slot: the output keeps P010's layout of 16-bit luma and interleaved
// chroma, so both planes are copied unchanged. That is why the source and request sizes must be
// equal.
bool copyCudaP010ToYuv420p10(const AVCUDADeviceContext* device, const AVFrame* source, const FrameRequest* request,
                             std::int32_t sourceSoftwareFormat, const char** name) {
    if (!outputFits(request, ZelPixelFormat::YUV420P10U, name)) return false;
    if (source == nullptr || source->format != AV_PIX_FMT_CUDA || sourceSoftwareFormat != AV_PIX_FMT_P010LE ||
        source->width != request->width || source->height != request->height) {
        setFailureName(name, "cuda_yuv420p10u_nonidentity_request");
        return false;
    }
    if (!sourcePlanesPresent(source)) {
        setFailureName(name, "cuda_missing_input_plane");
        return false;
    }
    if (!devicePresent(device)) {
        setFailureName(name, "cuda_missing_device_context");
        return false;
    }
    CudaContextGuard context;
    if (!beginCudaWork(device->cuda_ctx, context, name)) return false;

    // One length serves both planes: at width 1920, luma has 1920 samples of 2 bytes and chroma
    // 960 pairs of 4 bytes, 3840 bytes each. The comparison below is signed, so negative strides
    // fail it too.
    const std::int64_t rowBytes = std::int64_t(request->width) * 2;
    if (source->linesize[0] < rowBytes || source->linesize[1] < rowBytes || request->rowBytes[0] < rowBytes ||
        request->rowBytes[1] < rowBytes) {
        setFailureName(name, "cuda_yuv420p10u_stride_too_small");
        return false;
    }
    const PlaneCopy planes[] = {
        {devicePointer(source->data[0]), static_cast<std::uint64_t>(source->linesize[0]),
         static_cast<std::uint64_t>(rowBytes), request->height, request->planes[0], request->rowBytes[0]},
        {devicePointer(source->data[1]), static_cast<std::uint64_t>(source->linesize[1]),
         static_cast<std::uint64_t>(rowBytes), request->height / 2, request->planes[1], request->rowBytes[1]},
    };
    // Covers the case where the luma copy is queued and the chroma copy then fails, as the first
    // may still be writing to the host.
    ScopedCudaStreamCompletion completion(device->stream);
    if (!enqueuePlaneCopies(planes, 2, completion, device->stream, name)) return false;
    if (!completion.finish(name, "cuda_yuv420p10u_sync_error", "P010 copy")) return false;
    setFailureName(name, "cuda_yuv420p10u_p010");
    return true;
}
