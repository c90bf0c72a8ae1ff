/*
 * Opens the decoder for one stream of a file, trying the hardware backends in order and falling
 * back to software. openStreamComponent builds a StreamOpening that carries the status and the
 * collected failures through every attempt; each attempt configures a fresh codec context, opens
 * it, and either hands it over or undoes the file's hardware state. That hardware state lives in
 * nr_video_stream and is shared between attempts, so a failed one must be reset before the next
 * begins. The reason that remains at the end is logged and, if the options ask for it, published.
 */
#include "engine/decode/StreamComponentOpening.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "foundation/EnvSwitches.h"
#include "foundation/GpuDecodeStatus.h"
#include "foundation/Logger.h"
#include "gpu/DecoderNames.h"
#include "gpu/GpuDecodeMode.h"
#include "gpu/GpuRecommendation.h"
#include "gpu/HardwareDeviceCache.h"
#include "engine/state/HwaccelFailureReason.h"
#include "engine/state/BenchmarkRunTag.h"
#include "engine/state/NrFileRole.h"

namespace {

bool allowGpuStills() {
    // The function-local static reads the environment once per process, so a later change of the
    // variable has no effect.
    static const bool enabled = envFlagEnabled("ZELKOR_ALLOW_GPU_STILLS");
    return enabled;
}

bool allowAnyCudaMjpeg() {
    static const bool enabled = envFlagEnabled("ZELKOR_ALLOW_ANY_CUDA_MJPEG");
    return enabled;
}

// ZELKOR_HW_DECODE_THREADS: 4 when unset or empty; a value below 1 means no cap (0).
int hardwareDecodeThreadCap() {
    // Text that is not a number parses as 0 and so also lifts the cap.
    static const int cap = [] {
        const std::string value = getEnvString("ZELKOR_HW_DECODE_THREADS");
        if (value.empty()) return 4;
        const int parsed = std::atoi(value.c_str());
        return parsed < 1 ? 0 : parsed;
    }();
    return cap;
}

const char* pixelFormatNameOr(int format, const char* fallback) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : fallback;
}

const char* codecDisplayName(AVCodecID id) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    return descriptor != nullptr ? descriptor->name : avcodec_get_name(id);
}

// One opening of one stream: what every attempt needs, and the reasons collected on the way.
struct StreamOpening {
    nr_file* file;
    AVStream* stream;
    bool video;
    // 0 leaves the codec context's own threading settings in place.
    int threadCount;
    // Holds the reason of the current attempt only; each new hardware candidate overwrites it.
    HardwareOpenStatus status;
    // One entry per refused or failed candidate, merged into a single reason when software takes
    // over.
    std::vector<HwaccelFailureReason> failures;
};

// Copies the reason now in the status, so the caller must have set fallbackReason and
// fallbackDetail for this candidate first.
void recordHwaccelCandidateFailure(StreamOpening& opening, const std::string& candidate) {
    opening.failures.push_back(
        {opening.status.fallbackReason, candidate + ": " + opening.status.fallbackDetail});
}

void applyHardwareFrameSettings(StreamOpening& opening, AVCodecContext* context, AVHWDeviceType deviceType) {
    if (deviceType == AV_HWDEVICE_TYPE_D3D11VA) {
        context->extra_hw_frames = std::max(0, hwExtraFrames());
        // An explicitly set variable wins over the limit for large pictures below.
        const bool variableSet = !getEnvString("ZELKOR_HW_EXTRA_FRAMES").empty();
        // Large D3D11 pictures get at most 4 extra surfaces, which bounds video memory. 3840x2160
        // is exactly 8294400 pixels and is not limited; 4096x2160, at 8847360, is. The 64-bit cast
        // keeps the product from overflowing.
        if (!variableSet && context->width > 0 && context->height > 0 &&
            static_cast<std::int64_t>(context->width) * context->height > 8294400)
            context->extra_hw_frames = std::min(context->extra_hw_frames, 4);
    }
    const int cap = hardwareDecodeThreadCap();
    // A count of 0 lets FFmpeg choose, possibly far above the cap, so it is replaced too. With a
    // cap of 4, counts of 0 and 16 become 4 while 2 stays 2.
    if (cap > 0 && (context->thread_count == 0 || context->thread_count > cap)) context->thread_count = cap;
    (void)opening;
}

// Frees a codec context that has not been handed on when an exception passes.
struct CodecContextGuard {
    // Points at the owner's pointer variable, not at the context: setting that variable to null,
    // by freeing the context or by std::exchange on hand-over, disarms the guard.
    AVCodecContext** context;
    ~CodecContextGuard() {
        if (*context != nullptr) avcodec_free_context(context);
    }
};

// Allocates a context, picks the decoder and, for a hardware attempt on video, runs the device
// setup; the codec is not opened yet. Success does not mean that the setup worked, so
// openDecoderContext checks decodeActive and hw_device_ctx afterwards. The outputs are written
// only on success, and the caller then owns the context.
NrResult configureDecoderContext(StreamOpening& opening, AVHWDeviceType deviceType, const std::string& candidate,
                                 bool softwareOpen, AVCodecContext** contextOut, const AVCodec** decoderOut) {
    nr_file* file = opening.file;
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (context == nullptr) return nrUnknownError(file, "Failed to allocate codec context");
    const CodecContextGuard guard{&context};
    const int copied = avcodec_parameters_to_context(context, opening.stream->codecpar);
    if (copied != 0) {
        avcodec_free_context(&context);
        return nrUnknownError(file, "Failed to copy codec context with code {}", copied);
    }
    // Chosen before the device setup, which needs to know the decoder it prepares.
    const AVCodec* decoder =
        selectPreferredCodec(opening.stream->codecpar->codec_id, file->options, softwareOpen, deviceType,
                             announcesAlpha(opening.stream));
    if (decoder == nullptr) {
        avcodec_free_context(&context);
        return nrUnknownError(file, "Unsupported codec {}", static_cast<int>(opening.stream->codecpar->codec_id));
    }
    if (opening.threadCount > 0) {
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        context->thread_count = opening.threadCount;
    }
    if (opening.video && deviceType != AV_HWDEVICE_TYPE_NONE && !softwareOpen) {
        // Cleared for each candidate, so that a reason found afterwards belongs to this attempt
        // and not to the one before.
        file->nr_video_stream.hardwareHistory.failureReason = {};
        hardwareDecodeSetupFunction()(file, context, decoder, deviceType, candidate, &opening.status);
        // Applied after the general thread count above, so that the hardware cap has the last
        // word, and before avcodec_open2, which is when FFmpeg sets up its threads.
        if (file->nr_video_stream.hardware.decodeActive) applyHardwareFrameSettings(opening, context, deviceType);
    }
    if (perfVerboseEnabled()) {
        const AVCodecParameters* parameters = opening.stream->codecpar;
        const char* mediaType = av_get_media_type_string(parameters->codec_type);
        ZEL_LOG_INFO("[PERF] nr_file#{} open stream={} type={} codec_id={} codec_name={} selected_decoder={} ({}) "
                     "threads={} thread_type={} input_pix_fmt={} hw_device_ctx_preopen={} extra_hw_frames={}",
                     file->id, opening.stream->index, nameOrNullMarker(mediaType), static_cast<int>(parameters->codec_id),
                     codecDisplayName(parameters->codec_id), nameOrNullMarker(decoder->name),
                     nameOrNullMarker(decoder->long_name), context->thread_count,
                     threadTypeNames(context->thread_type), pixelFormatNameOr(parameters->format, "unknown"),
                     context->hw_device_ctx != nullptr ? 1 : 0, context->extra_hw_frames);
        if (opening.video) logCodecHardwareConfigs(file, decoder);
    }
    *decoderOut = decoder;
    *contextOut = std::exchange(context, nullptr);
    return NrResult();
}

// dav1d's frame delay follows the thread count; builds whose dav1d wrapper lacks the option skip it.
void setDav1dFrameDelay(const nr_file* file, const AVCodec* decoder, int threadCount, AVDictionary** options) {
    // The search runs on the decoder's option class because no private options object exists
    // before the codec is opened; FAKE_OBJ tells FFmpeg that only the class pointer is valid.
    if (av_opt_find(const_cast<AVClass**>(&decoder->priv_class), "max_frame_delay", nullptr, 0,
                    AV_OPT_SEARCH_FAKE_OBJ) == nullptr) {
        // The notice concerns the build rather than the file, so it is logged once per process.
        static std::once_flag once;
        std::call_once(once, [] {
            ZEL_LOG_INFO("libdav1d offers no max_frame_delay option in this FFmpeg build; its frame delay is left "
                         "to the decoder");
        });
        return;
    }
    // 4 threads give a delay of 4, 16 threads a delay of 8. If the option cannot be stored, a
    // warning is logged and the open goes on without it.
    const int delay = std::min(threadCount, 8);
    const int rc = av_dict_set_int(options, "max_frame_delay", delay, 0);
    if (rc < 0)
        ZEL_LOG_WARN("Could not set dav1d max_frame_delay={} for file '{}' with {} ({})", delay, file->path, rc,
                     avErrorToString(rc));
}

void abandonAttempt(nr_file* file, AVCodecContext** context) {
    // The reset comes first because it still works on the context's fields; the free then sets the
    // caller's pointer to null.
    resetHardwareDecodeState(file, *context);
    avcodec_free_context(context);
}

// Makes one complete attempt, hardware or software. contextOut is written only on success. Once
// configuration has succeeded, a failure returns a bare nrError, and for a hardware attempt the
// explanation is left in opening.status, where tryHardwareCandidates picks it up.
NrResult openDecoderContext(StreamOpening& opening, AVHWDeviceType deviceType, const std::string& candidate,
                            bool softwareOpen, bool hardwareAttempt, AVCodecContext** contextOut) {
    nr_file* file = opening.file;
    VideoDecoderState& state = file->nr_video_stream;
    AVCodecContext* context = nullptr;
    const AVCodec* decoder = nullptr;
    NrResult configured = configureDecoderContext(opening, deviceType, candidate, softwareOpen, &context, &decoder);
    if (!configured.ok()) return configured;
    const CodecContextGuard guard{&context};
    // Without an active setup and a device the codec would open as a software decoder and pass for
    // a hardware success, so the attempt ends here. The context is already freed, hence the null
    // passed to the reset.
    if (hardwareAttempt && (!state.hardware.decodeActive || context->hw_device_ctx == nullptr)) {
        avcodec_free_context(&context);
        resetHardwareDecodeState(file, nullptr);
        return NrResult(nrError);
    }
    AVDictionary* options = nullptr;
    // The name is compared as well because AV1 can be decoded by several decoders, and this option
    // is meant for libdav1d. Without a chosen thread count the delay is left alone.
    if (opening.stream->codecpar->codec_id == AV_CODEC_ID_AV1 && opening.threadCount > 0 &&
        std::string(decoder->name) == "libdav1d")
        setDav1dFrameDelay(file, decoder, opening.threadCount, &options);
    const int rc = avcodec_open2(context, decoder, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        if (state.hardware.decodeActive) {
            // The device type has to be read before abandonAttempt, which sets it to zero.
            const char* typeName = av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(state.hardware.deviceType));
            const HwaccelFailureReason reason =
                makeHwaccelFailureReason(typeName != nullptr ? typeName : "", rc, "hardware_decoder_open_failed");
            opening.status.fallbackReason = reason.code;
            opening.status.fallbackDetail = reason.detail;
            if (perfVerboseEnabled())
                ZEL_LOG_WARN("[PERF] nr_file#{} hardware decoder open failed backend={} with {} ({})", file->id,
                             nameOrNullMarker(
                                 av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(state.hardware.deviceType))),
                             rc, avErrorToString(rc));
        } else if (!hardwareAttempt && perfVerboseEnabled()) {
            ZEL_LOG_WARN("[PERF] nr_file#{} decoder open failed with {} ({})", file->id, rc, avErrorToString(rc));
        }
        abandonAttempt(file, &context);
        return NrResult(nrError);
    }
    // An open that succeeded can still have a pixel format rejection pending, and such a decoder
    // is not accepted as hardware. The rejection is recorded before abandonAttempt, which clears
    // the pending flag and type; the record makes tryHardwareCandidates skip this device type when
    // the file is opened again.
    if (hardwareAttempt && state.hardwareHistory.failedFormats.pending) {
        const std::int32_t pendingType = state.hardwareHistory.failedFormats.pendingDeviceType;
        const bool recorded = recordFailedHardwarePixelFormat(state.hardwareHistory.failedFormats);
        opening.status.fallbackReason = "hardware_pixel_format_negotiation_failed";
        opening.status.fallbackDetail = state.hardwareHistory.failureReason.detail;
        if (perfVerboseEnabled())
            ZEL_LOG_WARN("[PERF] nr_file#{} hardware decoder opened but rejected requested pixel format backend={} "
                         "recorded_rejection={}; trying next candidate",
                         file->id, nameOrNullMarker(av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(pendingType))),
                         recorded ? 1 : 0);
        abandonAttempt(file, &context);
        return NrResult(nrError);
    }
    *contextOut = std::exchange(context, nullptr);
    return NrResult();
}

// Fills the status's reason for a video stream before any attempt; true when candidates may run.
void setInitialVideoReason(StreamOpening& opening, const std::string& stillKind, bool candidatesEmpty) {
    nr_file* file = opening.file;
    HardwareOpenStatus& status = opening.status;
    VideoDecoderState& state = file->nr_video_stream;
    // The first matching branch wins, so a still picture is reported as such even when software
    // was requested. Cover art in JPEG gives "attached_picture_stream" with the detail
    // "attached_picture mjpeg". A hardware candidate that is tried later replaces the reason set
    // here.
    if (!stillKind.empty()) {
        status.fallbackReason = stillKind == "attached_picture" ? "attached_picture_stream" : "still_image_stream";
        status.fallbackDetail = stillKind + " " + avcodec_get_name(opening.stream->codecpar->codec_id);
    } else if (state.hardwareHistory.failedFormats.count > 0) {
        status.fallbackReason = "hardware_pixel_format_negotiation_failed";
    } else if (state.hardwareHistory.runtimeSoftwareFallback) {
        status.fallbackReason = "runtime_software_fallback";
    } else if (isSoftwareHwaccelMode(status.requestedBackend)) {
        status.admissionResult = "not_requested";
        status.fallbackReason = "software_requested";
    } else if (candidatesEmpty) {
        status.fallbackReason = "unsupported_requested_backend";
        status.fallbackDetail = status.requestedBackend;
    }
}

// A candidate the recommended GPU decode mode does not admit for this stream; false when admitted.
bool deniedByRecommendation(StreamOpening& opening, const std::string& candidate) {
    // The recommendation binds only in the recommended mode; in other modes the candidate goes on
    // to the remaining checks.
    if (effectiveGpuDecodeMode(opening.file->options) != gpuDecodeModeRecommended) return false;
    const AVCodecParameters* parameters = opening.stream->codecpar;
    const GpuRecommendationStreamInfo info = makeGpuRecommendationStreamInfo(parameters, candidate.c_str());
    const BetaGpuRecommendation recommendation = evaluateBetaGpuRecommendation(info);
    if (perfVerboseEnabled())
        ZEL_LOG_INFO("[PERF] nr_file#{} beta GPU recommendation {} backend={} codec={} profile={} pix_fmt={} "
                     "color_space={} color_range={} size={}x{} reason={}",
                     opening.file->id, recommendation.admitted ? "admitted" : "denied", candidate,
                     codecDisplayName(parameters->codec_id), parameters->profile,
                     pixelFormatNameOr(parameters->format, "unknown"),
                     nameOrNullMarker(av_color_space_name(parameters->color_space)),
                     nameOrNullMarker(av_color_range_name(parameters->color_range)), parameters->width,
                     parameters->height, recommendation.reason);
    if (recommendation.admitted) return false;
    opening.status.fallbackReason = recommendation.reason;
    opening.status.fallbackDetail = "Use 'GPU decode when available' to try hardware decoding for this media";
    // The denial is recorded here, so the caller just moves on; recording it there as well would
    // list the candidate twice.
    recordHwaccelCandidateFailure(opening, candidate);
    return true;
}

// Tries the hardware candidates in order; the opened context, or null when none opened.
AVCodecContext* tryHardwareCandidates(StreamOpening& opening, const std::vector<std::string>& candidates) {
    nr_file* file = opening.file;
    VideoDecoderState& state = file->nr_video_stream;
    for (const std::string& candidate : candidates) {
        // Software entries and names without a device type are passed over without a failure
        // entry, as nothing was tried.
        if (isSoftwareHwaccelMode(candidate)) continue;
        const AVHWDeviceType deviceType = deviceTypeForCandidate(candidate);
        if (deviceType == AV_HWDEVICE_TYPE_NONE) continue;
        // A default for attempts that fail without naming a cause. Clearing the detail keeps the
        // previous candidate's text out of this one's failure entry.
        opening.status.fallbackReason = "hardware_decoder_open_failed";
        opening.status.fallbackDetail.clear();
        // Checked before any device work, so a JPEG that CUDA cannot take costs no setup. Other
        // backends and codecs are not affected.
        if (candidate == "cuda" && opening.stream->codecpar->codec_id == AV_CODEC_ID_MJPEG && !allowAnyCudaMjpeg()) {
            const std::string denial = cudaMjpegDenial(opening.stream->codecpar);
            if (!denial.empty()) {
                opening.status.fallbackReason = "hwaccel_candidate_denied_for_stream";
                opening.status.fallbackDetail = denial;
                recordHwaccelCandidateFailure(opening, candidate);
                if (perfVerboseEnabled())
                    ZEL_LOG_INFO("[PERF] nr_file#{} hardware decode candidate={} denied for stream={}: {}", file->id,
                                 candidate, opening.stream->index, denial);
                continue;
            }
        }
        if (deniedByRecommendation(opening, candidate)) continue;
        // The rejected formats are kept in the file's history across resets, so a reopen does not
        // repeat a negotiation that has already failed.
        if (containsFailedHardwarePixelFormat(state.hardwareHistory.failedFormats, deviceType)) {
            opening.failures.push_back({"hardware_pixel_format_negotiation_failed", candidate});
            if (perfVerboseEnabled())
                ZEL_LOG_INFO("[PERF] nr_file#{} skipping previously rejected hardware decode backend={}", file->id,
                             nameOrNullMarker(av_hwdevice_get_type_name(deviceType)));
            continue;
        }
        AVCodecContext* context = nullptr;
        // softwareOpen is false and hardwareAttempt true: the attempt must end with an active
        // device or fail.
        NrResult opened = openDecoderContext(opening, deviceType, candidate, false, true, &context);
        if (opened.ok()) return context;
        // openDecoderContext has already undone its hardware state here, so the next candidate
        // starts afresh.
        recordHwaccelCandidateFailure(opening, candidate);
    }
    return nullptr;
}

// Works out the backend to report from the opened context and sends it to the published status and
// the log. Must run after the state's device type is final, as the backend name comes from it.
void logOpenedVideoDecoder(StreamOpening& opening, AVCodecContext* context) {
    nr_file* file = opening.file;
    VideoDecoderState& state = file->nr_video_stream;
    HardwareOpenStatus& status = opening.status;
    std::string chosenBackend = "software";
    // A device on the context means that hardware was chosen, so reasons left by earlier
    // candidates no longer apply.
    if (context->hw_device_ctx != nullptr) {
        status.fallbackReason = "none";
        status.fallbackDetail.clear();
        logGpuRuntimeVersionOnce(static_cast<AVHWDeviceType>(state.hardware.deviceType));
        const char* name = av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(state.hardware.deviceType));
        chosenBackend = name != nullptr ? name : "unknown";
    }
    std::string reasonCode = status.fallbackReason;
    std::string reasonDetail = status.fallbackDetail;
    // A failure reason in the history outranks both the device check and the status.
    // openStreamComponent therefore clears it once it has merged the candidates' failures, or the
    // merged reason would be hidden here.
    if (!state.hardwareHistory.failureReason.code.empty()) {
        chosenBackend = "software";
        reasonCode = state.hardwareHistory.failureReason.code;
        reasonDetail = state.hardwareHistory.failureReason.detail;
    }
    const char* decoderName = context->codec != nullptr ? context->codec->name : nullptr;
    if (file->options.report_gpu_decode_status)
        publishGpuDecodeSelection(file->id, file->path, status.requestedBackend, chosenBackend,
                                  nameOrNullMarker(decoderName), reasonCode, reasonDetail);
    ZEL_LOG_INFO("[DECODE] nr_file#{} role={} parent_nr_file_id={} stream={} gpu_mode={} requested_backend={} "
                 "chosen_decoder={} chosen_backend={} admission_result={} admission_reason=\"{}\" "
                 "software_fallback_reason={} software_fallback_detail=\"{}\"",
                 file->id, nrFileRoleName(file->role), file->parent_id, opening.stream->index,
                 gpuDecodeModeName(effectiveGpuDecodeMode(file->options)), status.requestedBackend,
                 nameOrNullMarker(decoderName), chosenBackend, status.admissionResult, status.admissionReason,
                 reasonCode, reasonDetail);
    if (perfVerboseEnabled())
        ZEL_LOG_INFO("[PERF] nr_file#{} opened decoder={} active_pix_fmt={} sw_pix_fmt={} hw_device_ctx_postopen={} "
                     "hw_frames_ctx_postopen={}",
                     file->id, nameOrNullMarker(decoderName), pixelFormatNameOr(context->pix_fmt, "unknown"),
                     pixelFormatNameOr(context->sw_pix_fmt, "unknown"), context->hw_device_ctx != nullptr ? 1 : 0,
                     context->hw_frames_ctx != nullptr ? 1 : 0);
}

void logBenchmarkOpen(const nr_file* file, const AVStream* stream, const AVCodecContext* context) {
    const std::string& tag = benchmarkRunTag();
    // Outside a tagged benchmark run nothing is logged.
    if (tag.empty()) return;
    std::string device = "none";
    if (context->hw_device_ctx != nullptr) {
        // The data of an FFmpeg device reference is an AVHWDeviceContext; the type is read from
        // there, not from the file's state.
        const auto* deviceContext = reinterpret_cast<const AVHWDeviceContext*>(context->hw_device_ctx->data);
        const char* name = av_hwdevice_get_type_name(deviceContext->type);
        device = name != nullptr ? name : "unknown";
    }
    ZEL_LOG_INFO("[AEBENCH] tag={} phase=open selected_decoder={} codec_name={} hw_device={} active_pix_fmt={} "
                 "sw_pix_fmt={} requested_hwaccel={} gpu_convert_requested={}",
                 tag, nameOrNullMarker(context->codec ? context->codec->name : nullptr),
                 avcodec_get_name(stream->codecpar->codec_id), device, pixelFormatNameOr(context->pix_fmt, "unknown"),
                 pixelFormatNameOr(context->sw_pix_fmt, "unknown"), effectiveHwaccelMode(file->options),
                 gpuConvertEnabled() ? 1 : 0);
}

}  // namespace

// Maps the accepted spellings of a backend to FFmpeg's device type. The comparison is exact and
// case-sensitive; any other name gives NONE, which tryHardwareCandidates skips.
AVHWDeviceType deviceTypeForCandidate(const std::string& candidate) {
    if (candidate == "cuda" || candidate == "nvdec" || candidate == "nvidia") return AV_HWDEVICE_TYPE_CUDA;
    if (candidate == "d3d11va" || candidate == "d3d11") return AV_HWDEVICE_TYPE_D3D11VA;
    if (candidate == "vulkan" || candidate == "vk") return AV_HWDEVICE_TYPE_VULKAN;
    if (candidate == "dxva2") return AV_HWDEVICE_TYPE_DXVA2;
    return AV_HWDEVICE_TYPE_NONE;
}

// Names the sort of still picture a stream holds, or returns an empty string for moving video. Any
// non-empty result keeps the stream off the GPU, because openStreamComponent then builds no
// candidate list.
std::string stillImageKind(const ContainerTraits& traits, const AVStream* stream) {
    // Tested before the environment switch, so ZELKOR_ALLOW_GPU_STILLS never sends cover art to
    // the GPU.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return "attached_picture";
    if (allowGpuStills()) return "";
    if (stream->disposition & AV_DISPOSITION_STILL_IMAGE) return "still_image";
    if (traits.imageFiles) return "image_file";
    // FFmpeg reports 0 frames when the count is unknown, so only a stated count of 1 makes a
    // still. With a duration of 40 it is a "single_frame", with none an "image_item".
    if (stream->nb_frames == 1) return stream->duration > 0 && stream->duration != AV_NOPTS_VALUE ? "single_frame" : "image_item";
    return "";
}

std::string cudaMjpegDenial(const AVCodecParameters* parameters) {
    std::string reason;
    const int format = parameters->format;
    // The YUVJ formats are the full-range twins of the same chroma layouts.
    const bool supportedLayout = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P ||
                                 format == AV_PIX_FMT_YUV444P || format == AV_PIX_FMT_GRAY8 ||
                                 format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                                 format == AV_PIX_FMT_YUVJ444P;
    // The first obstacle found is the one reported: a progressive JPEG of 32x32 is refused as
    // "progressive JPEG", not for its size. Only 0xC0, baseline, passes this test.
    if (parameters->profile != 0xC0)
        reason = parameters->profile == 0xC2 ? "progressive JPEG" : "not a baseline JPEG";
    else if (!supportedLayout)
        reason = "chroma layout NVDEC does not decode";
    else if (parameters->width < 64 || parameters->height < 64)
        reason = "smaller than NVDEC's 64x64 minimum";
    if (reason.empty()) return "";
    return "CUDA cannot decode this JPEG (" + reason + ", profile=" + std::to_string(parameters->profile) +
           " pix_fmt=" + pixelFormatNameOr(format, "unknown") + " " + std::to_string(parameters->width) + "x" +
           std::to_string(parameters->height) + "); it decodes on the CPU (ZELKOR_ALLOW_ANY_CUDA_MJPEG=1 bypasses)";
}

// Matroska and WebM files mark a VP8 or VP9 stream with a separate alpha layer by the tag
// alpha_mode=1; a missing tag or any other value counts as no alpha.
bool announcesAlpha(const AVStream* stream) {
    const AVDictionaryEntry* alphaMode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    return alphaMode != nullptr && alphaMode->value != nullptr && std::strcmp(alphaMode->value, "1") == 0;
}

// Picks the decoder for a codec id and may return null, which configureDecoderContext reports as
// an unsupported codec. Special choices go by name; where none applies or the named decoder is not
// in the build, FFmpeg's default is used.
const AVCodec* selectPreferredCodec(std::int32_t codecId, const NrOpenOptions& options, bool softwareOpen,
                                    std::int32_t deviceType, bool alphaAnnounced) {
    const bool policyAllows = isHardwareDecodeAllowedByPolicy(options);
    logDecoderCandidates(codecId);
    // All three conditions are needed: a request for a device type still gets the software choice
    // when the policy forbids hardware.
    const bool hardwareSelection = deviceType != AV_HWDEVICE_TYPE_NONE && !softwareOpen && policyAllows;
    const AVCodec* decoder = nullptr;
    if (hardwareSelection) {
        if (codecId == AV_CODEC_ID_AV1) {
            // FFmpeg's native "av1" decoder is the one that works through hwaccels. The default
            // lookup may return libdav1d, which decodes on the CPU only.
            decoder = avcodec_find_decoder_by_name("av1");
            if (decoder != nullptr && perfVerboseEnabled())
                ZEL_LOG_INFO("[PERF] overriding AV1 decoder selection for hwaccel request: preferring decoder={} ({}) "
                             "over FFmpeg default",
                             decoder->name, nameOrNullMarker(decoder->long_name));
        }
    } else if (!alphaAnnounced) {
        // FFmpeg's own VP8/VP9 decoder: after damage it decodes on as FFmpeg's command line does, where
        // libvpx refuses every packet until the next keyframe or decodes a damaged picture differently.
    } else if (codecId == AV_CODEC_ID_VP8) {
        // The libvpx wrappers decode the alpha layer, which FFmpeg's own VP8 and VP9 decoders
        // leave out.
        decoder = avcodec_find_decoder_by_name("libvpx");
    } else if (codecId == AV_CODEC_ID_VP9) {
        decoder = avcodec_find_decoder_by_name("libvpx-vp9");
    }
    if (decoder == nullptr) decoder = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (perfVerboseEnabled())
        ZEL_LOG_INFO("[PERF] selected preferred decoder codec_id={} codec_name={} allow_hwaccel_codec_selection={} "
                     "decoder={} ({})",
                     codecId, codecDisplayName(static_cast<AVCodecID>(codecId)), hardwareSelection ? 1 : 0,
                     nameOrNullMarker(decoder ? decoder->name : nullptr),
                     nameOrNullMarker(decoder ? decoder->long_name : nullptr));
    if (decoder != nullptr && !(decoder->capabilities & AV_CODEC_CAP_ENCODER_FLUSH))
        ZEL_LOG_DEBUG("codec does not support flushing");
    return decoder;
}

// Takes the hardware setup off a context and the file. A null context resets the file's part
// alone, for callers that have freed theirs. It can be repeated, since av_buffer_unref accepts an
// empty reference. The list of failed formats and the failure reason are kept on purpose: later
// attempts and the final report read them.
void resetHardwareDecodeState(nr_file* file, AVCodecContext* context) {
    if (context != nullptr) {
        av_buffer_unref(&context->hw_device_ctx);
        av_freep(&context->hwaccel_context);
        // Back to FFmpeg's default, so that the context no longer calls a format chooser that
        // relies on the state cleared below.
        context->get_format = avcodec_default_get_format;
        context->opaque = nullptr;
    }
    VideoDecoderState& state = file->nr_video_stream;
    state.hardware.decodeActive = 0;
    // -1 is AV_PIX_FMT_NONE, which no decoded frame with a valid format matches, so
    // transferHardwareFrameIfNeeded takes nothing for a hardware frame.
    state.hardware.pixelFormat = -1;
    state.hardware.deviceType = 0;
    state.hardware.pixelFormatSelected = 0;
    state.hardwareHistory.failedFormats.pending = 0;
    state.hardwareHistory.failedFormats.pendingDeviceType = 0;
    av_buffer_unref(&state.hardware.deviceRef);
    releaseGpuDecodeSession(file->id);
}

// Entry point for video and audio streams. On success the context belongs to the file's stream
// state; on failure the handles there are not changed. A null chooser is allowed and means no
// thread count of its own.
NrResult openStreamComponent(nr_file* file, AVFormatContext* container, std::int32_t streamIndex,
                             DecoderThreadCountChooser chooser) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned index.
    if (container == nullptr || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= container->nb_streams)
        return nrUnknownError(file, "Invalid stream index {}", streamIndex);
    AVStream* stream = container->streams[streamIndex];
    const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const std::string stillKind = video ? stillImageKind(file->container, stream) : std::string();
    StreamOpening opening{file, stream, video, 0, HardwareOpenStatus{}, {}};
    opening.status.requestedBackend = effectiveHwaccelMode(file->options);
    // Audio and still pictures get an empty list and so go straight to the software open.
    const std::vector<std::string> candidates =
        (!video || !stillKind.empty()) ? std::vector<std::string>{} : hwaccelCandidateBackends(file->options);
    VideoDecoderState& state = file->nr_video_stream;
    if (video) {
        // Clears what an earlier open of the same file left behind, before the first reason is
        // set. The format rejections stay, as they must outlive a reopen.
        state.hardwareHistory.gpuDecodeActivePublished.store(false);
        state.hardwareHistory.failureReason = {};
        setInitialVideoReason(opening, stillKind, candidates.empty());
        if (file->options.report_gpu_decode_status)
            publishGpuDecodeSelection(file->id, file->path, opening.status.requestedBackend, "pending", "", "", "");
    }
    opening.threadCount = chooser != nullptr ? chooser(container, streamIndex) : 0;
    // A thread option given by the caller replaces the chooser's count, even when it is 0.
    if (file->options.threads) opening.threadCount = *file->options.threads;

    AVCodecContext* context = nullptr;
    // After a fallback to software while decoding, hardware is not tried again on this file as
    // long as the flag is set.
    if (video && !state.hardwareHistory.runtimeSoftwareFallback) context = tryHardwareCandidates(opening, candidates);
    if (video && context == nullptr) {
        // With no entries collected, the reason from setInitialVideoReason or the last candidate
        // stays in place.
        if (!opening.failures.empty()) {
            const HwaccelFailureReason combined = combineHwaccelCandidateFailures(opening.failures);
            opening.status.fallbackReason = combined.code;
            opening.status.fallbackDetail = combined.detail;
            state.hardwareHistory.failureReason = {};
        }
        // "none" is what logOpenedVideoDecoder reports for a working hardware decoder, so a
        // software open must not keep it.
        if (opening.status.fallbackReason == "none") opening.status.fallbackReason = "hardware_candidates_unavailable";
        if (!isSoftwareHwaccelMode(effectiveHwaccelMode(file->options)) && perfVerboseEnabled())
            ZEL_LOG_INFO("[PERF] nr_file#{} opening stream={} in software mode after hardware candidates were "
                         "unavailable",
                         file->id, streamIndex);
    }
    if (context == nullptr) {
        // The last resort for video and the only attempt for audio. With softwareOpen set, no
        // device setup runs and selectPreferredCodec makes its software choice.
        NrResult opened = openDecoderContext(opening, AV_HWDEVICE_TYPE_NONE, "software", true, false, &context);
        if (!opened.ok()) return nrUnknownError(file, "Unsupported codec");
    }
    context->pkt_timebase = stream->time_base;
    if (video) {
        // The file owns the decoder before anything that can throw, so that closing the file frees it.
        state.handles.streamIndex = streamIndex;
        state.handles.stream = stream;
        // The pointer is overwritten, not freed, so a caller that reopens a stream must have
        // released the earlier context. The audio branch below has the same rule.
        state.handles.codecContext = context;
        state.handles.decoderState = 1;
        logOpenedVideoDecoder(opening, context);
        logBenchmarkOpen(file, stream, context);
    } else {
        // Every stream that is not video ends up here, so callers should pass only audio streams
        // besides video.
        AudioStreamState& audio = file->nr_audio_stream;
        audio.stream_index = streamIndex;
        audio.stream = stream;
        audio.codec_ctx = context;
    }
    return NrResult();
}
