/*
 * Turns one decoded frame into the format, size, range and matrix a request asks for, writing into
 * the request's planes. A short-lived object carries each call: a hardware frame may first be
 * offered to the GPU dispatcher and is otherwise mapped or copied to system memory; then the
 * direct v210 packer is tried, and libswscale takes what remains. The scaler, the key it was built
 * for, the intermediate image and the work frames live in the FrameConversionState, so later calls
 * with equal parameters reuse them. Nothing here locks that state, so two calls must not use it at
 * once.
 */
#include "engine/convert/CpuPixelConversion.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "engine/convert/ConversionDispatcher.h"
#include "engine/convert/ConvertOutcomeLog.h"
#include "engine/decode/D3D11FrameTransfer.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/state/FrameConversionState.h"
#include "engine/convert/FrameScaling.h"
#include "engine/state/TimestampRange.h"
#include "engine/convert/V210Packing.h"
#include "engine/convert/VuyaPacking.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "gpu/DecodePolicy.h"
#include "gpu/GpuConvertEligibility.h"
#include "engine/state/BenchmarkRunTag.h"
#include "engine/decode/DecodePolicyContextBuilder.h"

namespace {

// An unset or empty variable counts as enabled; otherwise the flag's value decides. The static
// keeps the first answer, so changing the variable later in the process has no effect.
bool directConvertEnabled() {
    static const bool enabled = getEnvString("ZELKOR_DIRECT_CONVERT").empty() || envFlagEnabled("ZELKOR_DIRECT_CONVERT");
    return enabled;
}

bool isHardwareFormat(int format) {
    if (format == AV_PIX_FMT_NONE) return false;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

bool hasAlpha(int format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// The J formats have the same memory layout as their twins and differ only in implying full range.
// AV_PIX_FMT_NONE means "not a J format", and run() uses that both to keep the format and to leave
// the range alone.
AVPixelFormat plainTwinOfFullRangeFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: return AV_PIX_FMT_NONE;
    }
}

// A null frame reads as AV_NOPTS_VALUE, which lets sameFrameTimestamp take a missing sidecar
// without a check of its own.
std::int64_t timestampOf(const AVFrame* frame) {
    return frame != nullptr ? frameTimestampWithSource(frame).timestamp : AV_NOPTS_VALUE;
}

// 1 and 2 are the values of AVCOL_RANGE_MPEG (limited) and AVCOL_RANGE_JPEG (full), so run() can
// cast an accepted override straight to AVColorRange. Other values mean no override.
bool rangeOverridden(const FrameRequest& request) {
    return request.colourRangeOverride == 1 || request.colourRangeOverride == 2;
}

// The per-call decisions of the decode policy.
struct PolicyRoutes {
    // These two gate the dispatcher and the v210 packer. tryDirectV210 goes past its first test
    // when either is set, but packs only with directCpu.
    bool directHardware = true;
    bool directCpu = true;
    bool mapHardware = false;
    std::int32_t scalerThreads = 0;
};

// A policy may leave any decision open; the fallbacks here repeat the defaults of PolicyRoutes:
// both direct routes allowed, no mapping, and 0 threads.
PolicyRoutes policyRoutes(const ConversionContext& context, const FrameRequest& request) {
    const DecodePolicyDecision decision =
        evaluateZelkorDecodePolicy(zelkorSelectedDecodePolicyId(), makeDecodePolicyContext(context, &request));
    return {decision.allowDirectHardwareConvert.value_or(true), decision.allowDirectCpuConvert.value_or(true),
            decision.mapHardwareFramesForCpuConvert.value_or(false), decision.swsThreads.value_or(0)};
}

// Scaler threads: for NV12/NV21 sources every thread's share of source and output rows is even.
std::int32_t scalerThreadCount(std::int32_t configured, int sourceFormat, std::int32_t sourceHeight,
                               std::int32_t outputHeight) {
    // Other formats pass the configured count through unchanged, including 0, which libswscale
    // takes as automatic.
    if (sourceFormat != AV_PIX_FMT_NV12 && sourceFormat != AV_PIX_FMT_NV21) return configured;
    std::int32_t t = 0;
    // An explicit count is capped at 16. Without one, the count is the processors plus one, with
    // the same ceiling: 8 processors give 9 threads, 32 give 16.
    if (configured > 0) t = std::min(configured, 16);
    else if (av_cpu_count() <= 1) t = 1;
    else t = std::min(av_cpu_count(), 15) + 1;
    // An odd height has an odd share even with one thread, so no count could meet the rule.
    // Returning here also guarantees that the search below can stop at 1.
    if (sourceHeight <= 0 || outputHeight <= 0 || (sourceHeight & 1) || (outputHeight & 1)) return 1;
    // The share is rows divided by threads, rounded up. For 1080 source rows and 720 output rows
    // with 16 threads, the shares are 68 and 45; 45 is odd, so the count drops to 15, where 72 and
    // 48 are both even.
    const auto oddShare = [](std::int32_t rows, std::int32_t threads) { return ((rows + threads - 1) / threads) & 1; };
    while (t > 1 && (oddShare(sourceHeight, t) || oddShare(outputHeight, t))) --t;
    return t;
}

// The matrix of the scaler's output: the request's explicit matrix, else the source's own, so a
// YUV output keeps the source's matrix as the command line's scale filter does.
int destinationMatrix(std::int32_t requestMatrix, int sourceColorspace) {
    return requestMatrix != AVCOL_SPC_UNSPECIFIED ? requestMatrix : sourceColorspace;
}

// The bytes one row of each output plane needs; null reason when the planes fit.
const char* outputBufferRefusal(const FrameRequest& request, AVPixelFormat scalerFormat, int& plane,
                                std::int64_t& need) {
    // This refusal leaves plane and need untouched, so the caller must initialise both before it
    // puts them in its message.
    if (request.width <= 0 || request.height <= 0) return "invalid_output_size";
    const auto format = static_cast<ZelPixelFormat>(request.format);
    int planes = 1;
    std::int64_t needs[4] = {};
    // v210 stores six pixels in 16 bytes, and a partial group still takes a whole one. The
    // division must come before the multiplication: width 1280 gives 1285 / 6 = 214 groups, or
    // 3424 bytes.
    if (format == ZelPixelFormat::V210_422P10U) needs[0] = (std::int64_t(request.width) + 5) / 6 * 16;
    else if (format == ZelPixelFormat::VUYA) needs[0] = 4 * std::int64_t(request.width);
    else {
        planes = av_pix_fmt_count_planes(scalerFormat);
        for (int i = 0; i < planes && i < 4; ++i) needs[i] = av_image_get_linesize(scalerFormat, request.width, i);
    }
    // The loop counts with the caller's reference, so on a refusal plane and need already name the
    // plane that failed and the bytes it wanted.
    for (plane = 0; plane < planes && plane < 4; ++plane) {
        need = needs[plane];
        if (request.planes[plane] == nullptr || request.rowBytes[plane] == 0) return "missing_output_buffer";
        // The absolute value admits negative strides, used for bottom-up images. A need of zero or
        // less covers the error codes av_image_get_linesize can return.
        if (need <= 0 || std::llabs(static_cast<long long>(request.rowBytes[plane])) < need)
            return "output_stride_too_small";
    }
    return nullptr;
}

// Maps the scaler's 16-bit samples to half their range in place, so 65535 becomes 32767. It must
// run exactly once per scaled image, because a second pass would halve the values again.
void halveSixteenBitSamples(const FrameRequest& request) {
    const std::int64_t samples = std::int64_t(request.width) * 4;
    for (std::int32_t row = 0; row < request.height; ++row) {
        // The offset is computed in 64 bits and from the signed stride, so large images do not
        // overflow and bottom-up buffers walk backwards.
        std::uint8_t* p = request.planes[0] + std::int64_t(row) * request.rowBytes[0];
        for (std::int64_t i = 0; i < samples; ++i, p += 2) {
            std::uint16_t v;
            // memcpy reads the sample without requiring the host's buffer to be aligned to two
            // bytes.
            std::memcpy(&v, p, 2);
            v = static_cast<std::uint16_t>(v >> 1);
            std::memcpy(p, &v, 2);
        }
    }
}

// A frame that describes the state's intermediate image.
void describeImage(AVFrame& image, const FrameConversionState& state, const FrameRequest& request,
                   AVPixelFormat format) {
    // The image borrows the state's planes and holds no buffer references. Its width is the
    // requested one, while the line sizes come from the allocation, whose width may have been
    // rounded up.
    image.format = format;
    image.width = request.width;
    image.height = request.height;
    for (int i = 0; i < 4; ++i) {
        image.data[i] = state.imagePlanes[i];
        image.linesize[i] = state.imageLineSizes[i];
    }
}

// The parameters a scaler is built from. A setting that initScaler starts to depend on must also
// be added here, in keyMatches and in storeKey, or a stale scaler would be reused after it
// changes.
struct ScalerKey {
    std::int32_t sourceWidth, sourceHeight, sourceFormat;
    std::int32_t outputWidth, outputHeight, outputFormat, outputFullRange;
    std::int32_t sourceRange, sourceColorspace, outputMatrix, threads;
};

bool keyMatches(const FrameConversionState& s, const ScalerKey& k) {
    // The stored values count only while a scaler exists, so the null test comes first and a state
    // without a scaler never matches.
    return s.scaler != nullptr && s.sourceWidth == k.sourceWidth && s.sourceHeight == k.sourceHeight &&
           s.sourceFormat == k.sourceFormat && s.outputWidth == k.outputWidth && s.outputHeight == k.outputHeight &&
           s.outputFormat == k.outputFormat && s.outputFullRange == k.outputFullRange && s.sourceRange == k.sourceRange &&
           s.sourceColorspace == k.sourceColorspace && s.outputMatrix == k.outputMatrix && s.scalerThreads == k.threads;
}

void storeKey(FrameConversionState& s, const ScalerKey& k) {
    s.sourceWidth = k.sourceWidth;
    s.sourceHeight = k.sourceHeight;
    s.sourceFormat = k.sourceFormat;
    s.outputWidth = k.outputWidth;
    s.outputHeight = k.outputHeight;
    s.outputFormat = k.outputFormat;
    s.outputFullRange = k.outputFullRange;
    s.sourceRange = k.sourceRange;
    s.sourceColorspace = k.sourceColorspace;
    s.outputMatrix = k.outputMatrix;
    s.scalerThreads = k.threads;
}

// libswscale here configures itself only at sws_init_context: sizes, formats, ranges and threads
// are set as options first, then the colour matrices.
int initScaler(SwsContext* scaler, const AVFrame& source, const ScalerKey& key, AVPixelFormat outputFormat) {
    // Only AVCOL_RANGE_JPEG counts as full; an unspecified range is therefore read as limited.
    const bool sourceFull = source.color_range == AVCOL_RANGE_JPEG;
    const bool outputFull = key.outputFullRange == 1;
    // Refused before set-up: libswscale's threaded set-up leaks its slice contexts when it fails.
    if (!sws_isSupportedInput(static_cast<AVPixelFormat>(source.format)) || !sws_isSupportedOutput(outputFormat))
        return AVERROR(EINVAL);
    av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_double(scaler, "param0", 0.0, 0);
    av_opt_set_double(scaler, "param1", 0.0, 0);
    av_opt_set_int(scaler, "srcw", source.width, 0);
    av_opt_set_int(scaler, "srch", source.height, 0);
    // The format must be the plain twin that run() put into source. The full-range meaning of a J
    // format travels separately, through src_range.
    av_opt_set_int(scaler, "src_format", source.format, 0);
    av_opt_set_int(scaler, "dstw", key.outputWidth, 0);
    av_opt_set_int(scaler, "dsth", key.outputHeight, 0);
    av_opt_set_int(scaler, "dst_format", outputFormat, 0);
    av_opt_set_int(scaler, "src_range", sourceFull ? 1 : 0, 0);
    av_opt_set_int(scaler, "dst_range", outputFull ? 1 : 0, 0);
    av_opt_set_int(scaler, "threads", key.threads, 0);
    const int result = sws_init_context(scaler, nullptr, nullptr);
    if (result < 0) return result;
    // Brightness 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point,
    // leaves the picture unadjusted, so just the matrices and ranges affect the values.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(source.colorspace), sourceFull ? 1 : 0,
                             sws_getCoefficients(destinationMatrix(key.outputMatrix, source.colorspace)),
                             outputFull ? 1 : 0, 0, 1 << 16, 1 << 16);
    return 0;
}

// Carries one call from construction to takeResult. call_ points at request_, context_ refers into
// call_ and status_ into context_, so the members must stay declared in this order, and a copied
// or moved object would still refer to the old one.
class FrameConversion {
public:
    FrameConversion(ConversionContext context, FrameConversionState& state, FrameRequest request, const AVFrame* frame,
                    const AVFrame* sidecar)
        : request_(request),
          frame_(frame),
          sidecar_(sidecar),
          call_{context, state, std::chrono::steady_clock::now(), &request_, {}, {}, false},
          context_(call_.context),
          status_(context_.request) {}

    void run();
    // Moves the result out, so it is meant to be called once, after run().
    NrResult takeResult() { return std::move(result_); }

private:
    // Ends the call's work by recording the outcome and keeping the result. Callers must return
    // right after it: a second call would record another outcome and replace the result.
    void finish(NrResult&& outcome, const std::string& path) {
        result_ = call_.logConvertOutcomeOnce(std::move(outcome), path);
    }
    bool tryGpu(const AVFrame* hardwareFrame);
    bool bringToSystemMemory();
    bool tryDirectV210();
    bool prepareScaler(const AVFrame& source, AVPixelFormat outputFormat, std::int32_t threads);
    void scale(const AVFrame& source, AVPixelFormat outputFormat);

    NrResult result_;
    FrameRequest request_;
    // Starts as the caller's frame and is switched to a work frame of the state once
    // bringToSystemMemory succeeds, so later steps see system-memory pixels through the same
    // pointer.
    const AVFrame* frame_;
    const AVFrame* sidecar_;
    ConvertCallRecord call_;
    ConversionContext& context_;
    FrameRequestStatus& status_;
    PolicyRoutes routes_;
    bool directAllowed_ = false;
    // Keeps run() from asking the dispatcher again with the sidecar. It is set by tryGpu whatever
    // the answer, and by tryDirectV210 for requests it considers.
    bool gpuAttempted_ = false;
    bool done_ = false;
};

// Asks the dispatcher; true when the call has ended (converted or failed).
bool FrameConversion::tryGpu(const AVFrame* hardwareFrame) {
    // The dispatcher has three answers: an error code, a finished conversion, or success with
    // converted still 0. The last is no failure; it returns false, and the CPU route goes on.
    std::uint8_t converted = 0;
    std::string path;
    NrResult dispatched = tryConvertMatchingHardwareFrame(context_, &request_, hardwareFrame, &converted, &path);
    gpuAttempted_ = true;
    if (dispatched.code != nrOk) {
        finish(std::move(dispatched), "error");
        return true;
    }
    if (converted) {
        finish(NrResult(), path);
        return true;
    }
    return false;
}

// Maps (VideoToolbox, when the policy asks) or transfers a hardware frame; false when the call ended.
bool FrameConversion::bringToSystemMemory() {
    FrameConversionState& state = call_.state;
    const AVFrame* frame = frame_;
    bool mapFailed = false;
    if (routes_.mapHardware && frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
        // A reference to the state's slot, so a frame allocated here stays in the state and later
        // calls reuse it.
        AVFrame*& mapped = state.workFrames[conversionMappedFrame];
        if (mapped == nullptr && (mapped = av_frame_alloc()) == nullptr) {
            finish(NrResult(nrOutOfMemory), "error");
            return false;
        }
        // Drops whatever an earlier call left mapped; av_hwframe_map needs a clean destination.
        av_frame_unref(mapped);
        const auto start = std::chrono::steady_clock::now();
        const int result = av_hwframe_map(mapped, frame, AV_HWFRAME_MAP_READ);
        if (result >= 0) {
            call_.mapped = true;
            status_.timings.transferMs += elapsedMsSince(start);
            status_.transferStage = "convert_map_fallback";
            // The timestamp and colour metadata must follow the pixels, because the later
            // timestamp check, range choice and matrix comparison read them from this frame.
            const int copied = av_frame_copy_props(mapped, frame);
            if (copied < 0) {
                finish(nrUnknownError(context_, "Error copying mapped hardware frame properties {}", copied), "error");
                return false;
            }
            frame_ = mapped;
            // Only the working snapshot is refreshed. The decoded one keeps the hardware frame's
            // values, so the two show what the move to system memory changed.
            snapshotConversionParameters(call_.working, frame_);
            return true;
        }
        // An earlier reason is kept, so the status names the first cause of the fallback.
        if (status_.directConvertFallbackReason.empty())
            status_.directConvertFallbackReason = "hw_map_failed:" + avErrorToString(result);
        // A failed mapping does not end the call. The transfer below still runs, and this flag
        // only selects a different stage name.
        mapFailed = true;
    }
    AVFrame*& transfer = state.workFrames[conversionTransferFrame];
    if (transfer == nullptr && (transfer = av_frame_alloc()) == nullptr) {
        finish(NrResult(nrOutOfMemory), "error");
        return false;
    }
    // Clears the previous call's frame before the slot is filled again, so its buffers and
    // properties do not carry over.
    av_frame_unref(transfer);
    const auto start = std::chrono::steady_clock::now();
    const int result = transferHardwareFrameData(transfer, frame);
    if (result < 0) {
        finish(nrUnknownError(context_, "Error transferring hardware frame to system memory {}", result), "error");
        return false;
    }
    // Added to the existing value rather than assigned, so transfer time already counted for this
    // request is kept.
    status_.timings.transferMs += elapsedMsSince(start);
    status_.transferStage = mapFailed ? "convert_map_failed_transfer_fallback" : "convert_fallback";
    const int copied = av_frame_copy_props(transfer, frame);
    if (copied < 0) {
        finish(nrUnknownError(context_, "Error copying hardware frame properties {}", copied), "error");
        return false;
    }
    frame_ = transfer;
    snapshotConversionParameters(call_.working, frame_);
    return true;
}

// Packs the frame straight to v210 when no scaling, range change or matrix change is needed.
// Returning false is no error: the call goes on to the scaler.
bool FrameConversion::tryDirectV210() {
    if (!directAllowed_ || request_.format != static_cast<std::int32_t>(ZelPixelFormat::V210_422P10U) ||
        !(routes_.directHardware || routes_.directCpu))
        return false;
    // Set before the remaining tests, so the sidecar is not offered to the dispatcher later in
    // run(), even when packing is turned down below.
    gpuAttempted_ = true;
    if (!routes_.directCpu || frame_->width != request_.width || frame_->height != request_.height) return false;
    const std::int32_t range =
        rangeOverridden(request_) ? request_.colourRangeOverride : resolveFrameColorRange(context_.source, frame_);
    // Range 2 is full and 1 is limited. A limited frame with fullRange 1, for instance, fails here
    // and goes to the scaler, which converts the range; so does a range that resolves to neither
    // value.
    const bool rangeFits = (range == 2 && request_.fullRange == 1) || (range == 1 && request_.fullRange == 0);
    if (!rangeFits || !outputMatrixMatches(frame_, &request_)) return false;
    const auto format = static_cast<AVPixelFormat>(frame_->format);
    if (!packV210Frame(frame_, &request_, format)) return false;
    const bool p210 = format == AV_PIX_FMT_P210BE || format == AV_PIX_FMT_P210LE;
    finish(NrResult(), p210 ? "cpu_direct_v210_p210" : "cpu_direct_v210_yuv422p10");
    return true;
}

// Reuses the scaler or builds it for the new key; false when the call ended.
bool FrameConversion::prepareScaler(const AVFrame& source, AVPixelFormat outputFormat, std::int32_t threads) {
    FrameConversionState& state = call_.state;
    // The format is the frame's own, not its twin, so a change between YUVJ420P and YUV420P
    // rebuilds the scaler. The scaler's output format needs no entry: it follows from the request
    // format and the source format's alpha, and both are in the key.
    const ScalerKey key{frame_->width,    frame_->height,      frame_->format,  request_.width,
                        request_.height,  request_.format,     request_.fullRange, source.color_range,
                        source.colorspace, request_.colourMatrix, threads};
    if (keyMatches(state, key)) return true;
    if (state.scaler != nullptr)
        ZEL_LOG_FN(zlog::debug, "convertFrameWithState", "Reinitializing sws_ctx after parameter change");
    resetConversionScaler(state);
    state.scaler = sws_alloc_context();
    if (state.scaler == nullptr) {
        result_ = NrResult(nrOutOfMemory);
        return false;
    }
    const auto zelFormat = static_cast<ZelPixelFormat>(request_.format);
    // For v210 the scaler writes planar 4:2:2 10-bit, which is packed afterwards. The intermediate
    // image is obtained before the scaler is set up, so running out of memory shows up first.
    if (zelFormat == ZelPixelFormat::V210_422P10U &&
        !ensureConversionImageBuffer(state, request_.width, request_.height, AV_PIX_FMT_YUV422P10LE)) {
        resetConversionScaler(state);
        result_ = NrResult(nrOutOfMemory);
        return false;
    }
    const int initialised = initScaler(state.scaler, source, key, outputFormat);
    if (initialised < 0) {
        // A half-built scaler is never kept: the next frame builds afresh.
        resetConversionScaler(state);
        finish(nrUnknownError(context_, "sws_scale_frame failed with code {} ({})", initialised,
                              avErrorToString(initialised)),
               "error");
        return false;
    }
    // Stored only after a successful build, so the saved values describe the scaler that is in
    // place.
    storeKey(state, key);
    return true;
}

// Runs the prepared scaler and ends the call on each path. prepareScaler must have succeeded first
// with the same source and output format.
void FrameConversion::scale(const AVFrame& source, AVPixelFormat outputFormat) {
    FrameConversionState& state = call_.state;
    const auto zelFormat = static_cast<ZelPixelFormat>(request_.format);
    const std::int32_t range = request_.fullRange == 1 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    const std::int32_t matrix = request_.colourMatrix;
    const auto scaled = [&](int code) {
        finish(nrUnknownError(context_, "sws_scale_frame failed with code {} ({})", code, avErrorToString(code)),
               "error");
    };
    // The host's v210 and vuya layouts are not written by the scaler. It fills the state's
    // intermediate image, and a packer then writes that into the request's first plane.
    if (zelFormat == ZelPixelFormat::V210_422P10U || zelFormat == ZelPixelFormat::VUYA) {
        // For v210 the image normally exists already from prepareScaler; for vuya the first frame
        // allocates it here.
        if (!ensureConversionImageBuffer(state, request_.width, request_.height, outputFormat)) {
            finish(NrResult(nrOutOfMemory), "error");
            return;
        }
        const int code = swsScaleFrameToBuffer(state.scaler, &source, state.imagePlanes, state.imageLineSizes,
                                               request_.width, request_.height, outputFormat, range, matrix, nullptr);
        if (code < 0) return scaled(code);
        AVFrame image{};
        describeImage(image, state, request_, outputFormat);
        if (zelFormat == ZelPixelFormat::VUYA) {
            packVuyaFrame(&image, request_.planes[0], request_.rowBytes[0], request_.width, request_.height);
            finish(NrResult(), "cpu_sws_scale_frame");
            return;
        }
        if (!packV210Frame(&image, &request_, AV_PIX_FMT_YUV422P10LE)) {
            finish(nrUnknownError(context_, "sws intermediate V210 pack failed for {}x{} output", request_.width,
                                  request_.height),
                   "error");
            return;
        }
        finish(NrResult(), "sws_scale_frame_yuv422p10_to_v210");
        return;
    }
    const int code = swsScaleFrameToBuffer(state.scaler, &source, request_.planes, request_.rowBytes, request_.width,
                                           request_.height, outputFormat, range, matrix, &state);
    if (code < 0) return scaled(code);
    // Must follow the scaler, because it rewrites the samples just placed in the host's buffer.
    if (zelFormat == ZelPixelFormat::BGRA_64) halveSixteenBitSamples(request_);
    finish(NrResult(), "cpu_sws_scale_frame");
}

void FrameConversion::run() {
    // The context's option replaces any override the request carried. It is applied before the
    // policy, the packer and the scaler read the request, and it changes just this object's copy.
    const auto& rangeOption = context_.options.color_range;
    if (rangeOption && *rangeOption == nrColorRangeLimited) request_.colourRangeOverride = 1;
    else if (rangeOption && *rangeOption == nrColorRangeFull) request_.colourRangeOverride = 2;
    // Taken before the null check so that the outcome of a missing frame is recorded with the
    // snapshot's default values.
    snapshotConversionParameters(call_.decoded, frame_);
    call_.working = call_.decoded;
    if (frame_ == nullptr) return finish(nrUnknownError(context_, "Frame not found"), "error");

    directAllowed_ = directConvertEnabled() && context_.options.direct_convert.value_or(true);
    routes_ = policyRoutes(context_, request_);

    if (isHardwareFormat(frame_->format)) {
        // A sidecar with the same timestamp is preferred to the frame itself. When there is none,
        // the second comparison below checks the frame against itself, which fails only if its
        // timestamp is unknown; such a frame skips the GPU.
        const AVFrame* gpuSource = sameFrameTimestamp(frame_, sidecar_) ? sidecar_ : frame_;
        if (directAllowed_ && routes_.directHardware && sameFrameTimestamp(frame_, gpuSource) && tryGpu(gpuSource))
            return;
        if (!bringToSystemMemory()) return;
    }
    if (tryDirectV210()) return;

    // The scaler's input: full-range "J" formats read as their plain twins with full range, the
    // interlaced flag cleared, and the range override applied.
    AVFrame source = *frame_;
    source.extended_data = source.data;  // FFmpeg rejects a video frame whose extended_data is elsewhere
    // source is a plain struct copy that shares the frame's buffers without holding references. It
    // must not be unreferenced and must not outlive frame_.
    const AVPixelFormat twin = plainTwinOfFullRangeFormat(frame_->format);
    if (twin != AV_PIX_FMT_NONE) source.format = twin;
    source.interlaced_frame = 0;
    // An override outranks the range a J format implies: YUVJ420P with override 1 is read as
    // limited, while without an override it is read as full.
    if (rangeOverridden(request_)) source.color_range = static_cast<AVColorRange>(request_.colourRangeOverride);
    else if (twin != AV_PIX_FMT_NONE) source.color_range = AVCOL_RANGE_JPEG;

    const AVPixelFormat outputFormat =
        scalerOutputFormat(static_cast<ZelPixelFormat>(request_.format), hasAlpha(source.format));
    int plane = 0;
    std::int64_t need = 0;
    // Checked before the scaler is built or run, so buffers that are missing or too small end the
    // call before libswscale can write to them.
    if (const char* refusal = outputBufferRefusal(request_, outputFormat, plane, need)) {
        return finish(nrUnknownError(context_, "{}: output plane {} of {}x{} {} has row bytes {}, {} needed", refusal,
                                     plane, request_.width, request_.height,
                                     pixelFormatName(static_cast<ZelPixelFormat>(request_.format)),
                                     plane < 8 ? request_.rowBytes[plane] : 0, need),
                      "error");
    }
    // A thread count in the options wins over the policy's, and an explicit 0 there also counts as
    // set.
    const std::int32_t configured = context_.options.conversion_threads.value_or(routes_.scalerThreads);
    const std::int32_t threads = scalerThreadCount(configured, source.format, source.height, request_.height);
    if (!prepareScaler(source, outputFormat, threads)) return;

    if (frameTimestampWithSource(frame_).source == frameTimestampNone && frame_->pkt_dts == AV_NOPTS_VALUE) {
        return finish(nrUnknownError(context_, "Invalid frame timestamp {} {}",
                                     frameTimestampWithSource(frame_).timestamp, frame_->pkt_dts),
                      "error");
    }
    // Reached with a frame already in system memory whose hardware original was kept as the
    // sidecar. After a successful pass through the dispatcher the scaler prepared above stays in
    // the state for later frames.
    if (directAllowed_ && routes_.directHardware && !gpuAttempted_ && sameFrameTimestamp(frame_, sidecar_) &&
        tryGpu(sidecar_))
        return;
    if (request_.format == static_cast<std::int32_t>(ZelPixelFormat::BGRA_32) &&
        !context_.logs.benchmarkLineLogged) {
        // Set before the tag and log level are tested, so the attempt is made once even when no
        // line is written.
        context_.logs.benchmarkLineLogged = 1;
        const std::string& tag = benchmarkRunTag();
        if (!tag.empty() && zlog::accepts(zlog::info)) {
            ZEL_LOG_FN(zlog::info, "convertFrameWithState",
                       "[AEBENCH] tag={} phase=convert convert_path=cpu dest_pix_fmt={} matched_hw_frame={} gpu_convert_requested={}",
                       tag, request_.format, sidecar_ != nullptr && sameFrameTimestamp(frame_, sidecar_) ? 1 : 0,
                       gpuConvertEnabledForDispatch() ? 1 : 0);
        }
    }
    // Set before scale, because scale ends the call and records its outcome.
    context_.run.swsThreads = threads;
    scale(source, outputFormat);
}

}  // namespace

// The context and request are taken by value, so the range override set inside does not reach the
// caller's request. The state is a reference and keeps the scaler and work frames for the next
// call.
NrResult convertFrameWithState(ConversionContext context, FrameConversionState& state, FrameRequest request,
                               const AVFrame* frame, const AVFrame* hardwareSidecar) {
    FrameConversion conversion(context, state, request, frame, hardwareSidecar);
    conversion.run();
    return conversion.takeResult();
}

bool outputMatrixMatches(const AVFrame* frame, const FrameRequest* request) {
    if (frame == nullptr || request == nullptr) return false;
    // An explicit matrix has to be equal, with no allowance for unknown values: a request for
    // BT709 (1) does not match a frame marked unspecified (2).
    if (request->colourMatrix != AVCOL_SPC_UNSPECIFIED) return request->colourMatrix == frame->colorspace;
    switch (frame->colorspace) {
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_BT2020_NCL: return false;
        default: return true;
    }
}

bool sameFrameTimestamp(const AVFrame* a, const AVFrame* b) {
    const std::int64_t ta = timestampOf(a);
    // Testing one side is enough, since equality then means the other is known too. Two frames
    // without timestamps do not match.
    return ta != AV_NOPTS_VALUE && ta == timestampOf(b);
}

bool ensureConversionImageBuffer(FrameConversionState& state, std::uint32_t width, std::uint32_t height,
                                 AVPixelFormat format) {
    // An existing image is accepted without comparing its size or format, so it must be released
    // before a different width, height or format is asked for.
    if (state.imagePlanes[0] != nullptr) return true;
    // Rounds up to a multiple of 8, so 1918 becomes 1920 and 1920 stays as it is.
    const int roundedWidth = static_cast<int>((width + 7) / 8 * 8);
    return av_image_alloc(state.imagePlanes, state.imageLineSizes, roundedWidth, static_cast<int>(height), format, 32) >= 0;
}

void snapshotConversionParameters(ConversionSnapshot& snapshot, const AVFrame* frame) {
    if (frame == nullptr) {
        snapshot = ConversionSnapshot{};
        return;
    }
    // The order must match the accessors of ConversionSnapshot, which read the values by index.
    snapshot.values = {frame->format,         frame->width,           frame->height,    frame->color_range,
                       frame->colorspace,     frame->color_primaries, frame->color_trc, frame->chroma_location};
}

const char* pixFmtNameOrUnknown(AVPixelFormat format) {
    const char* name = av_get_pix_fmt_name(format);
    return name != nullptr ? name : "unknown";
}

const char* colorRangeName(std::int32_t range) {
    if (range == 1) return "limited";
    if (range == 2) return "full";
    return "unspecified";
}

AVPixelFormat scalerOutputFormat(ZelPixelFormat format, bool sourceHasAlpha) {
    switch (format) {
        case ZelPixelFormat::NONE: return AV_PIX_FMT_NONE;
        case ZelPixelFormat::ARGB_32: return AV_PIX_FMT_ARGB;
        case ZelPixelFormat::YUV420P: return AV_PIX_FMT_YUV420P;
        case ZelPixelFormat::BGRA_64: return AV_PIX_FMT_BGRA64LE;
        case ZelPixelFormat::YUV420P10U: return AV_PIX_FMT_P010LE;
        case ZelPixelFormat::YUV422P10U: return AV_PIX_FMT_YUV422P10LE;
        case ZelPixelFormat::P210_422P10U: return AV_PIX_FMT_P210LE;
        // Planar here; packV210Frame turns it into v210 afterwards. prepareScaler allocates its
        // image in this same format, so the two must change together.
        case ZelPixelFormat::V210_422P10U: return AV_PIX_FMT_YUV422P10LE;
        case ZelPixelFormat::VUYA: return sourceHasAlpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P;
        case ZelPixelFormat::UYVY422: return AV_PIX_FMT_UYVY422;
        // BGRA_32 and values not listed above share this four-byte format.
        default: return AV_PIX_FMT_BGRA;
    }
}
