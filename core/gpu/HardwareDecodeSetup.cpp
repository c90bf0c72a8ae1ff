/*
 * Answers each request for hardware decoding with a refusal and its reason, and logs what FFmpeg
 * offers for a codec. The refusal reasons are tried in a fixed order: decode policy, then the
 * file's runtime fallback flag, then the unsupported back-end. A process-wide set of file ids,
 * guarded by its own mutex, backs the session release. The logging calls do their work when
 * verbose performance logging is on.
 */
#include "gpu/HardwareDecodeSetup.h"

#include <mutex>
#include <set>

#include "engine/NrFile.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "gpu/DecodePolicy.h"
#include "gpu/DecoderNames.h"
#include "gpu/GpuDecodeMode.h"

namespace {

struct GpuDecodeSessions {
    std::mutex mutex;
    std::set<std::int32_t> fileIds;
    // Waits for a thread that still holds the lock to finish with the set before the members are
    // destroyed.
    ~GpuDecodeSessions() { std::lock_guard<std::mutex> lock(mutex); }
};

GpuDecodeSessions& gpuDecodeSessions() {
    static GpuDecodeSessions sessions;
    return sessions;
}

void refuse(HardwareDecodeSetupStatus* status, const char* reason, const std::string& detail) {
    // A null status means the caller does not want the reason; the refusal itself is the return
    // value of the caller.
    if (status == nullptr) return;
    status->fallbackReason = reason;
    status->fallbackDetail = detail;
}

}  // namespace

bool isHardwareDecodeAllowedByPolicy(const NrOpenOptions& options) {
    DecodePolicyContext context;
    // The policy is told whether there is a candidate at all, as 0 or 1, not how many there are.
    context.hardwareCandidates = hwaccelCandidateBackends(options).empty() ? 0 : 1;
    const DecodePolicyDecision decision = evaluateZelkorDecodePolicy(zelkorSelectedDecodePolicyId(), context);
    return decision.allowHardwareDecode.value_or(true);
}

bool tryEnableHardwareDecode(nr_file* file, AVCodecContext*, const AVCodec*, AVHWDeviceType, const std::string& candidate,
                             HardwareDecodeSetupStatus* status) {
    // Asked first, so a policy refusal is the reason reported even when the file has also fallen
    // back to software. The file must not be null.
    if (!isHardwareDecodeAllowedByPolicy(file->options)) {
        refuse(status, "decode_policy_disabled_hardware", candidate);
        return false;
    }
    if (file->nr_video_stream.runtimeSoftwareFallback) {
        refuse(status, "runtime_software_fallback", candidate);
        return false;
    }
    refuse(status, "unsupported_requested_backend", candidate);
    return false;
}

AVPixelFormat getHardwareFormat(AVCodecContext* context, const AVPixelFormat* offered) {
    // With no device attached to the context, FFmpeg's default choice passes over offered formats
    // that would need one.
    return avcodec_default_get_format(context, offered);
}

void releaseGpuDecodeSession(std::int32_t fileId) {
    GpuDecodeSessions& sessions = gpuDecodeSessions();
    std::lock_guard<std::mutex> lock(sessions.mutex);
    sessions.fileIds.erase(fileId);
}

void logCodecHardwareConfigs(nr_file* file, const AVCodec* decoder) {
    if (!perfVerboseEnabled() || decoder == nullptr) return;
    bool any = false;
    // FFmpeg has no count for these entries; the index runs up until it answers null.
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
        if (config == nullptr) break;
        any = true;
        ZEL_LOG_INFO("[PERF] nr_file#{} codec={} hw_config#{} methods=0x{:x} device={} pix_fmt={} is_hw_format={}",
                     file->id, decoder->name, i, config->methods,
                     nameOrNullMarker(av_hwdevice_get_type_name(config->device_type)),
                     nameOrNullMarker(av_get_pix_fmt_name(config->pix_fmt)), 1);
    }
    if (!any) ZEL_LOG_INFO("[PERF] nr_file#{} codec={} exposes no hardware configurations", file->id, decoder->name);
}

void logDecoderCandidates(std::int32_t codecId) {
    if (!perfVerboseEnabled()) return;
    std::string names;
    // FFmpeg keeps its position in this pointer, which must start as null.
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        // The iteration yields encoders too, and one codec id can have several decoders; two
        // matches "a" and "b" are logged as "a,b".
        if (codec->id != codecId || !av_codec_is_decoder(codec)) continue;
        if (!names.empty()) names += ",";
        names += codec->name;
    }
    ZEL_LOG_INFO("[PERF] codec candidates codec_id={} codec_name={} decoders={}", codecId,
                 avcodec_get_name(static_cast<AVCodecID>(codecId)), names);
}

void logGpuRuntimeVersionOnce(AVHWDeviceType) {}
