/*
 * Converts one CUDA frame into the request's output on a leased converter slot. convertCudaFrame
 * asks for the plan first, then leases a slot, ties it to the frame's device and passes both to
 * convertOnSlot. That function either reduces planar video directly, or scales through a cached
 * filter graph when sizes differ and then runs the kernel or copy for the output format. Helpers
 * report failure through a name pointer, which becomes the outcome's path.
 */
#include "gpu/CudaConversion.h"

#include <chrono>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "engine/state/ConversionContext.h"
#include "engine/state/FrameRequest.h"
#include "foundation/PixelFormat.h"
#include "gpu/CudaConvertCache.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/CudaDriverTypes.h"
#include "gpu/CudaKernelParameters.h"
#include "gpu/CudaKernelPaths.h"
#include "gpu/CudaScaleGraph.h"
#include "gpu/GpuConvertEligibility.h"

namespace {

// Adds the milliseconds from construction to destruction to a total, whatever the exit.
class ScopedStageTimer {
public:
    // A null total is accepted and simply records nothing. The steady clock keeps adjustments of
    // the system time out of the figures.
    explicit ScopedStageTimer(double* total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~ScopedStageTimer() {
        if (total_ != nullptr)
            *total_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    // A copy would add the same interval to the total a second time when it is destroyed.
    ScopedStageTimer(const ScopedStageTimer&) = delete;
    ScopedStageTimer& operator=(const ScopedStageTimer&) = delete;

private:
    double* total_;
    std::chrono::steady_clock::time_point start_;
};

// Both pointers are borrowed from the source frame's frames context, so the record is usable only
// while that frame keeps its reference.
struct CudaDevice {
    AVBufferRef* deviceRef = nullptr;           // the frames context's device, not owned
    const AVCUDADeviceContext* cuda = nullptr;  // its CUDA context and stream
};

// The CUDA device behind the frame's frames context, or an empty record.
CudaDevice cudaDeviceOf(const AVFrame* source) {
    if (source->hw_frames_ctx == nullptr || source->hw_frames_ctx->data == nullptr) return {};
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(source->hw_frames_ctx->data);
    if (frames->device_ref == nullptr || frames->device_ctx == nullptr) return {};
    // The type has to be tested before the cast below: hwctx is an untyped pointer whose real
    // structure depends on the device type.
    if (frames->device_ctx->type != AV_HWDEVICE_TYPE_CUDA) return {};
    const auto* cuda = static_cast<const AVCUDADeviceContext*>(frames->device_ctx->hwctx);
    if (cuda == nullptr || cuda->cuda_ctx == nullptr) return {};
    return {frames->device_ref, cuda};
}

// The slot keeps a reference to the device whose context owns its module and scratch buffer, so
// that device cannot go away while the slot still points into it. A slot of another device is
// released first; when that fails the slot keeps its old device and this conversion falls back.
bool bindSlotToDevice(CudaConvertCache& slot, const CudaDevice& device) {
    // The data pointers are compared, not the references: two AVBufferRef objects for the same
    // device have different addresses but share their data.
    if (slot.device != nullptr && slot.device->data == device.deviceRef->data) return true;
    if ((slot.device != nullptr || slot.context != nullptr) && !slot.release()) return false;
    slot.device = av_buffer_ref(device.deviceRef);
    if (slot.device == nullptr) return false;
    // The context is stored only once the device reference is held, so a failed av_buffer_ref does
    // not leave the slot naming a context it does not keep alive.
    slot.context = device.cuda->cuda_ctx;
    return true;
}

// The frame that scale_cuda made of the source at the request's size, in the cache's current
// slot's output frame; the name is set on failure.
AVFrame* scaleThroughGraph(const ConversionSource& picture, FilterGraphCache& cache, const AVFrame* source,
                           const FrameRequest* request, std::int32_t softwareFormat, const char** name) {
    const int built = ensureCudaScaleGraph(picture, cache, source, request, softwareFormat);
    if (built < 0) {
        *name = built == AVERROR_FILTER_NOT_FOUND ? "cuda_scale_filter_missing" : "cuda_scale_filter_error";
        return nullptr;
    }
    AVFrame* output = cache.current.frame;
    // The output frame is reused from call to call, so what it still refers to is dropped before
    // the sink fills it again.
    av_frame_unref(output);

    AVFrame* clone = nullptr;
    const std::int32_t range = resolveOutputColorRange(picture, source, request);
    // The range travels to the graph as a frame property. The source is const, so a differing
    // range is set on a clone, which shares the picture buffers and costs no pixel copy.
    if (range != source->color_range) {
        clone = av_frame_clone(source);
        if (clone == nullptr) {
            *name = "cuda_scale_source_frame_alloc";
            return nullptr;
        }
        clone->color_range = static_cast<AVColorRange>(range);
    }
    // With KEEP_REF the graph takes its own reference and leaves the passed frame intact. Without
    // it the caller's source would be emptied, which is also why casting away const is acceptable
    // here.
    const int sent = av_buffersrc_add_frame_flags(cache.current.source,
                                                  clone != nullptr ? clone : const_cast<AVFrame*>(source),
                                                  AV_BUFFERSRC_FLAG_KEEP_REF);
    av_frame_free(&clone);
    if (sent < 0) {
        *name = "cuda_scale_buffersrc_error";
        // A graph that failed to accept or deliver a frame is not kept for the next request; its
        // slot is erased.
        eraseCudaScaleGraphSlot(cache, cache.currentIndex);
        return nullptr;
    }
    if (av_buffersink_get_frame(cache.current.sink, output) < 0) {
        *name = "cuda_scale_buffersink_error";
        eraseCudaScaleGraphSlot(cache, cache.currentIndex);
        return nullptr;
    }
    const auto* outputFrames = output->hw_frames_ctx != nullptr
                                   ? reinterpret_cast<const AVHWFramesContext*>(output->hw_frames_ctx->data)
                                   : nullptr;
    // The kernels that follow read two planes and choose their code by softwareFormat, so the
    // graph's result must have exactly the requested size, two planes with positive line sizes and
    // the same software format as the source.
    const bool fits = output->format == AV_PIX_FMT_CUDA && output->width == request->width &&
                      output->height == request->height && output->data[0] != nullptr &&
                      output->data[1] != nullptr && output->linesize[0] > 0 && output->linesize[1] > 0 &&
                      outputFrames != nullptr && outputFrames->sw_format == softwareFormat;
    if (!fits) {
        *name = "cuda_scale_output_invalid";
        av_frame_unref(output);
        eraseCudaScaleGraphSlot(cache, cache.currentIndex);
        return nullptr;
    }
    // The frame stays the cache's property: the caller unreferences it after use but must not free
    // it.
    return output;
}

// The checks before a packed kernel runs; the name of the first that fails.
const char* packedRefusal(const AVFrame* source, const FrameRequest* request) {
    // Here source is the kernel's input, which may be the scaled frame and not the decoded one, so
    // format and sizes are checked again although the plan has looked at the original.
    if (!isCudaRgbConvertEnabled(request->format)) return "cuda_packed_rgb_verify_blocked";
    if (source->format != AV_PIX_FMT_CUDA) return "cuda_wrong_input";
    if (request->width < 1 || request->height < 1 || source->width < 1 || source->height < 1)
        return "cuda_invalid_size";
    // 4:2:0 chroma has half the size in both directions, 1920x1080 giving 960x540, which an odd
    // width or height cannot provide.
    if (request->width % 2 != 0 || request->height % 2 != 0) return "cuda_odd_420_size";
    GpuConvertOutputCheck check;
    if (!validateHardwareConvertOutput(request, static_cast<ZelPixelFormat>(request->format), &check, "cuda", 1))
        return check.reason != nullptr ? check.reason : "cuda_output_invalid";
    if (source->data[0] == nullptr || source->data[1] == nullptr || source->linesize[0] <= 0 ||
        source->linesize[1] <= 0)
        return "cuda_missing_input_plane";
    return nullptr;
}

bool convertPacked(const ConversionSource& picture, CudaConvertCache& slot, const AVCUDADeviceContext* device,
                   const AVFrame* source, const FrameRequest* request, std::int32_t softwareFormat, bool scaled,
                   const char** name) {
    if (const char* refusal = packedRefusal(source, request)) {
        *name = refusal;
        return false;
    }
    // Matrix and range are resolved from the picture and the frame together, so colour data
    // missing on the frame can still be supplied. Any range other than JPEG is passed to the
    // kernel as 0.
    const std::int32_t matrix = cudaKernelMatrixForColorSpace(resolveFrameColorSpace(picture, source));
    const std::int32_t fullRange = resolveOutputColorRange(picture, source, request) == AVCOL_RANGE_JPEG ? 1 : 0;
    const std::int32_t order =
        request->format == static_cast<std::int32_t>(ZelPixelFormat::BGRA_32) ? cudaKernelOrderBgra : cudaKernelOrderArgb;
    return launchCudaPackedKernel(slot, device, source, request, softwareFormat, scaled, fullRange, matrix, order, name);
}

// The frame's conversion on a leased slot, scaling through the cache's graphs when needed.
struct SlotConversion {
    // The record holds references only and must not outlive the call it is built for.
    const ConversionSource& picture;
    FilterGraphCache& scaleGraphs;
    RequestTimings& timings;
    CudaConvertCache& slot;
    const CudaDevice& device;
};

CudaConversionOutcome convertOnSlot(const SlotConversion& on, const AVFrame* source, const FrameRequest* request,
                                    std::int32_t softwareFormat) {
    const auto format = static_cast<ZelPixelFormat>(request->format);
    const bool p010 = softwareFormat == AV_PIX_FMT_P010LE;
    const char* name = "cpu";
    RequestTimings& timings = on.timings;
    CudaConvertCache& slot = on.slot;
    const CudaDevice& device = on.device;

    // Direct reduction needs equal bit depth on both sides: NV12 at 3840x2160 to yuv420p at
    // 1920x1080 has factor 2 and returns here. The plan has already refused planar requests with
    // any other ratio or chroma location, so a planar request of another size never reaches the
    // graph below.
    const bool reducible = (format == ZelPixelFormat::YUV420P && !p010) || (format == ZelPixelFormat::YUV420P10U && p010);
    if (reducible &&
        evenDownscaleFactorIgnoringChroma(source->width, source->height, request->width, request->height) != 0) {
        // One call both reduces and delivers the planes, so its whole duration counts as packing
        // time.
        ScopedStageTimer timer(&timings.convertPackMs);
        const bool done = scaleCudaYuvToHost(slot, device.cuda, source, request, softwareFormat, &name);
        return {static_cast<std::uint8_t>(done ? 1 : 0), name};
    }

    AVFrame* scaledFrame = nullptr;
    if (request->width != source->width || request->height != source->height) {
        ScopedStageTimer timer(&timings.convertScaleMs);
        scaledFrame = scaleThroughGraph(on.picture, on.scaleGraphs, source, request, softwareFormat, &name);
        if (scaledFrame == nullptr) return {0, name};
    }
    const AVFrame* input = scaledFrame != nullptr ? scaledFrame : source;
    const bool scaled = scaledFrame != nullptr;

    bool done = false;
    {
        // The enclosing block ends this timer before the scaled frame is released, keeping that
        // work out of the packing time.
        ScopedStageTimer timer(&timings.convertPackMs);
        if (format == ZelPixelFormat::YUV420P)
            done = launchCudaYuv420PKernel(slot, device.cuda, input, request, softwareFormat, scaled, &name);
        else if (format == ZelPixelFormat::YUV420P10U)
            done = copyCudaP010ToYuv420p10(device.cuda, input, request, softwareFormat, &name);
        else if (packedRgb(format))
            done = convertPacked(on.picture, slot, device.cuda, input, request, softwareFormat, scaled, &name);
    }
    // Reached on success and failure alike, so the scaled picture's buffers are given up while the
    // frame object stays in the cache.
    if (scaledFrame != nullptr) av_frame_unref(scaledFrame);
    return {static_cast<std::uint8_t>(done ? 1 : 0), name};
}

}  // namespace

CudaConversionOutcome convertCudaFrame(const ConversionSource& picture, FilterGraphCache& scaleGraphs,
                                       RequestTimings& timings, const AVFrame* source, const FrameRequest* request) {
    // Planning comes before the lease, so a request that cannot run does not occupy one of the
    // shared slots.
    const CudaConversionPlan plan = planCudaConversion(picture, source, request);
    if (!plan.supported) return {0, plan.reason};

    // The lease is a local, so the slot stays reserved until the conversion has returned,
    // whichever exit is taken.
    CudaConverterLease lease(cudaConverterPool());
    const CudaDevice device = cudaDeviceOf(source);
    if (device.cuda == nullptr) return {0, "cuda_missing_device_context"};
    if (!bindSlotToDevice(lease.slot(), device)) return {0, "cuda_context_error"};
    return convertOnSlot({picture, scaleGraphs, timings, lease.slot(), device}, source, request,
                         plan.sourceSoftwareFormat);
}
