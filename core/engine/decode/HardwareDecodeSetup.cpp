/*
 * Decides whether a stream is decoded on the GPU and prepares the codec context for it. An attempt
 * passes the decode policy, an earlier software fallback, the decoder's hardware configs, a
 * process-wide session cap and device creation, in that order, and a refusal at any step leaves
 * its reason in the status. On success the context points back to the nr_file, so that the format
 * callback can later select the hardware format or record why it fell back to software. An
 * admitted file keeps its place under the cap until it is released by id.
 */
#include "engine/decode/HardwareDecodeSetup.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "engine/file/FfmpegHelpers.h"
#include "engine/state/NrFile.h"
#include "foundation/EnvSwitches.h"
#include "foundation/GpuDecodeStatus.h"
#include "foundation/Logger.h"
#include "gpu/CudaDriverLoader.h"
#include "gpu/DecodePolicy.h"
#include "gpu/DecoderNames.h"
#include "gpu/GpuDecodeMode.h"
#include "gpu/HardwareDeviceCache.h"

namespace {

// Holds file ids rather than a counter, so a file that is set up again does not take a second
// place.
struct GpuDecodeSessions {
    std::mutex mutex;
    std::set<std::int32_t> fileIds;
};

GpuDecodeSessions& gpuDecodeSessions() {
    // Never destroyed: decoding threads may still use it while exit-time destructors run.
    static GpuDecodeSessions& sessions = *new GpuDecodeSessions;
    return sessions;
}

// Atomic because the function may be replaced while another thread reads it to open a stream.
std::atomic<HardwareDecodeSetupFunction>& setupFunction() {
    static std::atomic<HardwareDecodeSetupFunction> function{&tryEnableHardwareDecode};
    return function;
}

// Callers may pass no status. The success path uses this too, with the reason "none".
void refuse(HardwareDecodeSetupStatus* status, const std::string& reason, const std::string& detail) {
    if (status == nullptr) return;
    status->fallbackReason = reason;
    status->fallbackDetail = detail;
}

const char* pixelFormatNameOr(int format, const char* fallback) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : fallback;
}

// The decoder may list several configs, also for the same device type. Only one that works through
// hw_device_ctx will do, because that is the field attachHardwareDevice fills in. FFmpeg ends the
// list with null.
const AVCodecHWConfig* findDeviceConfig(const AVCodec* decoder, AVHWDeviceType type) {
    if (decoder == nullptr) return nullptr;
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
        if (config == nullptr) return nullptr;
        if (config->device_type == type && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) return config;
    }
}

// The offered list has no length; AV_PIX_FMT_NONE ends it.
void logGetFormatCandidates(const nr_file* file, const AVPixelFormat* offered) {
    if (!perfVerboseEnabled() || file == nullptr) return;
    std::string names;
    for (const AVPixelFormat* p = offered; p != nullptr && *p != AV_PIX_FMT_NONE; ++p) {
        if (!names.empty()) names += ",";
        names += pixelFormatNameOr(*p, "unknown");
    }
    ZEL_LOG_FN(zlog::info, "logGetFormatCandidates", "[PERF] nr_file#{} get_format candidates=[{}]", file->id,
               names.empty() ? "<none>" : names);
}

// The runtime version of a driver the process has already loaded; nothing is loaded here.
void* loadedModule(const char* name) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD); }

void logCudaRuntimeVersion() {
    void* module = loadedModule(cudaDriverLibraryName);
    if (module == nullptr) {
        ZEL_LOG_INFO("[GPU] backend=cuda initialized cuda_driver_api=unavailable reason=module_not_loaded");
        return;
    }
    using DriverGetVersion = int (*)(int*);
    // Looked up at run time, so the program needs no link dependency on the driver library.
    auto getVersion = reinterpret_cast<DriverGetVersion>(dlsym(module, "cuDriverGetVersion"));
    if (getVersion == nullptr) {
        ZEL_LOG_INFO("[GPU] backend=cuda initialized cuda_driver_api=unavailable reason=symbol_not_found");
    } else {
        int version = 0;
        const int result = getVersion(&version);
        // The driver packs its version as major * 1000 + minor * 10: 12040 is logged as 12.4, from
        // 12040 / 1000 = 12 and 40 / 10 = 4.
        if (result != 0 || version <= 0)
            ZEL_LOG_INFO("[GPU] backend=cuda initialized cuda_driver_api=unavailable query_result={} raw_version={}",
                         result, version);
        else
            ZEL_LOG_INFO("[GPU] backend=cuda initialized cuda_driver_api={}.{} raw_version={} cuda_runtime=not_used",
                         version / 1000, (version % 1000) / 10, version);
    }
    // RTLD_NOLOAD still adds a reference to a library that is already loaded. This gives it back;
    // the library stays loaded for its other users.
    dlclose(module);
}

void logVulkanLoaderVersion() {
    void* module = loadedModule("libvulkan.so.1");
    if (module == nullptr) {
        ZEL_LOG_INFO("[GPU] backend=vulkan initialized vulkan_loader_api=unavailable reason=module_not_loaded");
        return;
    }
    using EnumerateInstanceVersion = int (*)(std::uint32_t*);
    auto enumerate = reinterpret_cast<EnumerateInstanceVersion>(dlsym(module, "vkEnumerateInstanceVersion"));
    // This is 1.0.0 in Vulkan's packing (1 << 22). It stands when the symbol is missing, because a
    // Vulkan 1.0 loader does not have vkEnumerateInstanceVersion.
    std::uint32_t version = 0x400000;
    int result = 0;
    if (enumerate != nullptr) result = enumerate(&version);
    // The major version sits from bit 22, the minor from bit 12 and the patch in the low 12 bits:
    // 4206842 is 4194304 + 3 * 4096 + 250, logged as 1.3.250.
    if (result != 0)
        ZEL_LOG_INFO("[GPU] backend=vulkan initialized vulkan_loader_api=unavailable query_result={}", result);
    else
        ZEL_LOG_INFO("[GPU] backend=vulkan initialized vulkan_loader_api={}.{}.{} raw_version={}", (version >> 22) & 0x7f,
                     (version >> 12) & 0x3ff, version & 0xfff, version);
    dlclose(module);
}

}  // namespace

bool isHardwareDecodeAllowedByPolicy(const NrOpenOptions& options) {
    DecodePolicyContext context;
    // The policy learns only whether there are any candidate backends, not which or how many.
    context.hardwareCandidates = hwaccelCandidateBackends(options).empty() ? 0 : 1;
    const DecodePolicyDecision decision = evaluateZelkorDecodePolicy(zelkorSelectedDecodePolicyId(), context);
    return decision.allowHardwareDecode.value_or(true);
}

std::int32_t gpuDecodeMaxStreams() {
    // Set on the first call and kept for the life of the process, so later changes of the
    // environment have no effect. Text that is not a number parses as 0 and turns GPU decode off.
    static const std::int32_t limit = [] {
        const std::string value = getEnvString("ZELKOR_GPU_DECODE_MAX_STREAMS");
        if (value.empty()) return 4;
        const int parsed = std::atoi(value.c_str());
        return parsed < 1 ? 0 : parsed;
    }();
    return limit;
}

// The check and the insertion happen under one lock, so two files cannot both take the last place.
// With a limit of 4 and four files admitted, a fifth is denied, while any of the four is admitted
// again without using another place.
GpuDecodeAdmission admitGpuDecodeSession(std::int32_t fileId) {
    GpuDecodeAdmission admission;
    admission.maxSessions = gpuDecodeMaxStreams();
    if (admission.maxSessions == 0) {
        admission.reason = "gpu decode disabled by ZELKOR_GPU_DECODE_MAX_STREAMS=0";
        return admission;
    }
    GpuDecodeSessions& sessions = gpuDecodeSessions();
    std::lock_guard<std::mutex> lock(sessions.mutex);
    if (sessions.fileIds.count(fileId) != 0) {
        admission.admitted = true;
        admission.reason = "gpu decode session already admitted";
    } else if (static_cast<std::int32_t>(sessions.fileIds.size()) < admission.maxSessions) {
        sessions.fileIds.insert(fileId);
        admission.admitted = true;
        admission.reason = "gpu decode session admitted";
    } else {
        admission.reason = "gpu decode session limit reached";
    }
    // Counted after the insertion, so the number includes this file when it was admitted.
    admission.activeSessions = static_cast<std::int32_t>(sessions.fileIds.size());
    return admission;
}

// Must be called when an admitted file stops decoding on the GPU; until then its id uses up a
// place that other files could have.
void releaseGpuDecodeSession(std::int32_t fileId) {
    GpuDecodeSessions& sessions = gpuDecodeSessions();
    std::lock_guard<std::mutex> lock(sessions.mutex);
    sessions.fileIds.erase(fileId);
}

std::int32_t gpuDecodeSessionCount() {
    GpuDecodeSessions& sessions = gpuDecodeSessions();
    std::lock_guard<std::mutex> lock(sessions.mutex);
    return static_cast<std::int32_t>(sessions.fileIds.size());
}

// File and context must not be null. The file must outlive the context's use of the callback,
// which reaches the file through the opaque pointer.
void attachHardwareDevice(nr_file* file, AVCodecContext* context, AVBufferRef* device, AVHWDeviceType deviceType,
                          AVPixelFormat hardwareFormat) {
    VideoDecoderState& state = file->nr_video_stream;
    // Drops the device of an earlier set-up, if there was one, before its pointer is overwritten.
    av_buffer_unref(&state.hardware.deviceRef);
    state.hardware.deviceRef = device;
    state.hardware.pixelFormat = hardwareFormat;
    state.hardware.deviceType = deviceType;
    state.hardware.decodeActive = 1;
    // Cleared for the new device, so that a first failed selection is reported as unavailable and
    // not as lost.
    state.hardware.pixelFormatSelected = 0;
    state.hardwareHistory.failedFormats.pending = 0;
    state.hardwareHistory.failedFormats.pendingDeviceType = deviceType;
    av_buffer_unref(&context->hw_device_ctx);
    // The context gets a reference of its own. The file and the context can then each release
    // theirs in either order.
    context->hw_device_ctx = av_buffer_ref(device);
    context->get_format = getHardwareFormat;
    context->opaque = file;
}

// The file and context must not be null; decoder and status may be. The checks that take no
// resources come first, so only a failed device creation has anything to undo.
bool tryEnableHardwareDecode(nr_file* file, AVCodecContext* context, const AVCodec* decoder, AVHWDeviceType deviceType,
                             const std::string& candidate, HardwareDecodeSetupStatus* status) {
    const char* typeName = av_hwdevice_get_type_name(deviceType);
    if (!isHardwareDecodeAllowedByPolicy(file->options)) {
        refuse(status, "decode_policy_disabled_hardware", zelkorDecodePolicyIdToString(zelkorSelectedDecodePolicyId()));
        if (perfVerboseEnabled()) ZEL_LOG_INFO("[PERF] nr_file#{} hardware decode disabled by decode policy", file->id);
        return false;
    }
    // Once this flag is set, further attempts for the file stop here, before a session or device
    // is taken.
    if (file->nr_video_stream.hardwareHistory.runtimeSoftwareFallback) {
        refuse(status, "runtime_software_fallback", "");
        if (perfVerboseEnabled())
            ZEL_LOG_INFO("[PERF] nr_file#{} hardware decode disabled by runtime software fallback", file->id);
        return false;
    }
    if (perfVerboseEnabled())
        ZEL_LOG_INFO("[PERF] nr_file#{} requested hw decode device={} (ZELKOR_HWACCEL={})", file->id,
                     nameOrNullMarker(typeName), candidate);
    const AVCodecHWConfig* config = findDeviceConfig(decoder, deviceType);
    if (config == nullptr) {
        refuse(status, "no_compatible_hardware_config",
               std::string(decoder != nullptr ? decoder->name : "<null>") + " / " + (typeName ? typeName : "unknown"));
        if (perfVerboseEnabled())
            ZEL_LOG_INFO("[PERF] nr_file#{} codec={} has no compatible {} hw config", file->id,
                         decoder != nullptr ? decoder->name : "<null>", nameOrNullMarker(typeName));
        return false;
    }
    // The place is taken before the device is created, so files over the cap never get as far as
    // creating one.
    const GpuDecodeAdmission admission = admitGpuDecodeSession(file->id);
    if (status != nullptr) {
        status->admissionResult = admission.admitted ? "admitted" : "denied";
        status->admissionReason = admission.reason.empty() ? "none" : admission.reason;
    }
    if (!admission.admitted) {
        refuse(status, "gpu_decode_admission_denied", admission.reason);
        if (perfVerboseEnabled())
            ZEL_LOG_INFO("[PERF] nr_file#{} hardware decode denied by admission cap backend={} active_sessions={} "
                         "max_sessions={} reason={}",
                         file->id, nameOrNullMarker(typeName), admission.activeSessions, admission.maxSessions,
                         admission.reason);
        return false;
    }
    AVBufferRef* device = nullptr;
    HwaccelFailureReason failure;
    const int rc = createHardwareDevice(&device, deviceType, &failure);
    if (rc < 0) {
        // The failure code and detail come from createHardwareDevice, so the status names the
        // actual cause and not just a failed creation.
        refuse(status, failure.code, failure.detail);
        if (perfVerboseEnabled())
            ZEL_LOG_WARN("[PERF] nr_file#{} failed to create {} hw device: {} ({})", file->id, nameOrNullMarker(typeName),
                         rc, avErrorToString(rc));
        // Without this the file would keep its place under the cap although it decodes in
        // software.
        releaseGpuDecodeSession(file->id);
        return false;
    }
    attachHardwareDevice(file, context, device, deviceType, config->pix_fmt);
    // Clears the reason but keeps the detail already in the status, for instance from a candidate
    // refused earlier. The test for null is needed because the argument is evaluated before the
    // call.
    refuse(status, "none", status != nullptr ? status->fallbackDetail : std::string());
    if (perfVerboseEnabled()) {
        const bool videoToolbox = deviceType == AV_HWDEVICE_TYPE_VIDEOTOOLBOX && gpuConvertEnabled();
        ZEL_LOG_INFO("[PERF] nr_file#{} enabled hw decode device={} hw_pix_fmt={} methods=0x{:x} vt_requested_bgra={}",
                     file->id, nameOrNullMarker(typeName), pixelFormatNameOr(config->pix_fmt, "unknown"),
                     config->methods, videoToolbox ? 1 : 0);
        ZEL_LOG_INFO("[PERF] nr_file#{} gpu decode admitted backend={} active_sessions={} max_sessions={}", file->id,
                     nameOrNullMarker(typeName), admission.activeSessions, admission.maxSessions);
    }
    return true;
}

HardwareDecodeSetupFunction setHardwareDecodeSetupFunction(HardwareDecodeSetupFunction function) {
    // One atomic exchange both installs the new function and yields the old one, so no change made
    // in between by another thread is missed.
    return setupFunction().exchange(function != nullptr ? function : &tryEnableHardwareDecode);
}

HardwareDecodeSetupFunction hardwareDecodeSetupFunction() { return setupFunction().load(); }

// FFmpeg calls this when it sets up the decoder and may call it again in mid-stream, for example
// when the picture size changes. Each call must therefore choose from the list offered now,
// whatever was chosen before.
AVPixelFormat getHardwareFormat(AVCodecContext* context, const AVPixelFormat* offered) {
    nr_file* file = context != nullptr ? static_cast<nr_file*>(context->opaque) : nullptr;
    // Without a file the wanted format is AV_PIX_FMT_NONE, which the loop cannot match because it
    // stops there. The choice then falls to FFmpeg's default.
    const AVPixelFormat wanted =
        file != nullptr ? static_cast<AVPixelFormat>(file->nr_video_stream.hardware.pixelFormat) : AV_PIX_FMT_NONE;
    logGetFormatCandidates(file, offered);
    for (const AVPixelFormat* p = offered; p != nullptr && *p != AV_PIX_FMT_NONE; ++p) {
        if (*p != wanted) continue;
        if (file != nullptr) {
            file->nr_video_stream.hardware.pixelFormatSelected = 1;
            if (perfVerboseEnabled())
                ZEL_LOG_INFO("[PERF] nr_file#{} selecting hardware pixel format {}", file->id,
                             pixelFormatNameOr(wanted, "unknown"));
        }
        return wanted;
    }
    if (file != nullptr) {
        VideoDecoderState& state = file->nr_video_stream;
        // Marks the failure as pending together with its device type, which tells which backend
        // the missing format belonged to.
        state.hardwareHistory.failedFormats.pending = 1;
        state.hardwareHistory.failedFormats.pendingDeviceType = state.hardware.deviceType;
        // Separates two failures: a format selected by an earlier call since the device was
        // attached but missing now is lost; one never selected is unavailable.
        const bool lost = state.hardware.pixelFormatSelected != 0;
        state.hardwareHistory.failureReason.code =
            lost ? "hardware_pixel_format_lost" : "hardware_pixel_format_unavailable";
        state.hardwareHistory.failureReason.detail = pixelFormatNameOr(wanted, "unknown");
        // The reason is recorded in the file in either case; only publishing it depends on the
        // option.
        if (file->options.report_gpu_decode_status)
            publishGpuDecodeFallback(file->id, state.hardwareHistory.failureReason.code,
                                     state.hardwareHistory.failureReason.detail);
        if (perfVerboseEnabled()) {
            if (lost)
                ZEL_LOG_WARN("[PERF] nr_file#{} requested hardware pixel format={} was offered earlier but is absent "
                             "now; hardware decoder setup likely failed, falling back to software",
                             file->id, state.hardwareHistory.failureReason.detail);
            else
                ZEL_LOG_WARN("[PERF] nr_file#{} failed to select requested hardware pixel format={} from get_format "
                             "candidates, falling back to software",
                             file->id, state.hardwareHistory.failureReason.detail);
        }
    }
    // Reached whenever the wanted format was not offered. FFmpeg's default chooser gets the
    // complete list, so decoding can go on with another format.
    return avcodec_default_get_format(context, offered);
}

void logCodecHardwareConfigs(nr_file* file, const AVCodec* decoder) {
    if (!perfVerboseEnabled()) return;
    const char* codecName = decoder != nullptr ? decoder->name : "<null>";
    bool any = false;
    // A null decoder skips the loop and is reported below as exposing no configs.
    for (int i = 0; decoder != nullptr; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
        if (config == nullptr) break;
        any = true;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(config->pix_fmt);
        // A config may also name an ordinary software format; the flag marks formats whose frames
        // refer to hardware surfaces.
        const bool hwFormat = descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL);
        const char* device = av_hwdevice_get_type_name(config->device_type);
        ZEL_LOG_INFO("[PERF] nr_file#{} codec={} hw_config#{} methods=0x{:x} device={} pix_fmt={} is_hw_format={}",
                     file->id, codecName, i, config->methods, device != nullptr ? device : "none",
                     pixelFormatNameOr(config->pix_fmt, "unknown"), hwFormat ? 1 : 0);
    }
    if (!any) ZEL_LOG_INFO("[PERF] nr_file#{} codec={} exposes no FFmpeg hardware decode configs", file->id, codecName);
}

void logDecoderCandidates(std::int32_t codecId) {
    if (!perfVerboseEnabled()) return;
    std::string names;
    void* iterator = nullptr;
    // One codec id can have several decoders, such as FFmpeg's own and wrappers around other
    // libraries, so the whole registry is walked. The iterator must start as null and is advanced
    // by FFmpeg.
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        if (codec->id != codecId || !av_codec_is_decoder(codec)) continue;
        if (!names.empty()) names += " | ";
        names += nameOrNullMarker(codec->name);
        if (codec->long_name != nullptr) names += std::string(" (") + codec->long_name + ")";
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(static_cast<AVCodecID>(codecId));
    ZEL_LOG_INFO("[PERF] codec candidates codec_id={} codec_name={} decoders={}", codecId,
                 descriptor != nullptr ? descriptor->name : avcodec_get_name(static_cast<AVCodecID>(codecId)),
                 names.empty() ? "<none>" : names);
}

// Each branch has its own flag, so logging one backend does not silence the other. The single
// attempt counts even when the library was not loaded yet; it is not repeated later. Other device
// types log nothing.
void logGpuRuntimeVersionOnce(AVHWDeviceType deviceType) {
    if (deviceType == AV_HWDEVICE_TYPE_CUDA) {
        static std::once_flag once;
        std::call_once(once, logCudaRuntimeVersion);
    } else if (deviceType == AV_HWDEVICE_TYPE_VULKAN) {
        static std::once_flag once;
        std::call_once(once, logVulkanLoaderVersion);
    }
}
