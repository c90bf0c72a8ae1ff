/*
 * Turns a back-end type into an FFmpeg device context, or into a negative error with a reason.
 * Under the lock of that back-end's cache, a creation either repeats a remembered permanent
 * failure or makes a real attempt, and a failed CUDA attempt may be diagnosed by loading the
 * driver and calling cuInit. The first CUDA failure with a driver or device code is also stored,
 * to be taken once as a user warning. Each back-end has its own lock, so creating one kind of
 * device does not hold up another.
 */
#include "gpu/HardwareDeviceCache.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <fmt/format.h>

#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "gpu/CudaDriverLoader.h"
#include "gpu/D3D11AdapterLog.h"

namespace {

// The mutex guards the other fields. A cachedResult of 0 means no failure is remembered; a
// negative one is returned again as long as the key stays the same.
struct HardwareDeviceCache {
    std::mutex mutex;
    std::string key;
    int cachedResult = 0;
    HwaccelFailureReason cachedReason;
};

// The back-ends with a device cache of their own.
constexpr AVHWDeviceType knownBackends[] = {AV_HWDEVICE_TYPE_CUDA, AV_HWDEVICE_TYPE_D3D11VA, AV_HWDEVICE_TYPE_VULKAN,
                                            AV_HWDEVICE_TYPE_DXVA2, AV_HWDEVICE_TYPE_VIDEOTOOLBOX};
constexpr std::size_t backendCount = sizeof(knownBackends) / sizeof(knownBackends[0]);

// The five caches, built together on first use and never destroyed: decoding threads may still
// open devices while exit-time destructors run.
HardwareDeviceCache* cacheFor(AVHWDeviceType type) {
    static HardwareDeviceCache* const caches = new HardwareDeviceCache[backendCount];
    for (std::size_t i = 0; i < backendCount; ++i)
        if (knownBackends[i] == type) return &caches[i];
    // Null for a type outside the list, which createHardwareDevice refuses without an attempt.
    return nullptr;
}

std::atomic<std::int64_t>& attemptCounter() {
    static std::atomic<std::int64_t> counter{0};
    return counter;
}

std::string lowerAscii(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string typeName(AVHWDeviceType type) {
    const char* name = av_hwdevice_get_type_name(type);
    // FFmpeg returns null for a type it does not know, and a std::string must not be built from
    // null.
    return name != nullptr ? name : "";
}

// Failures that are remembered. "gpu_driver_not_ready" and memory errors are left out because they
// can pass, so the next creation tries again.
bool isPermanentFailure(const std::string& code) {
    return code == "gpu_driver_unavailable" || code == "gpu_driver_incompatible" ||
           code == "no_compatible_gpu_device" || code == "hardware_backend_unavailable";
}

// FFmpeg builds without a back-end answer a memory error for it; a type this build does not
// list is reported as an unavailable back-end instead.
bool backendCompiledIn(AVHWDeviceType type) {
    AVHWDeviceType listed = AV_HWDEVICE_TYPE_NONE;
    // The iteration starts from NONE and also ends with NONE.
    while ((listed = av_hwdevice_iterate_types(listed)) != AV_HWDEVICE_TYPE_NONE)
        if (listed == type) return true;
    return false;
}


// Both stored and taken go from false to true once and stay there. The atomic pending is true
// between those two moments, so that a poll with nothing to report needs no lock.
struct CudaWarningState {
    std::mutex mutex;
    bool stored = false;
    bool taken = false;
    std::atomic<bool> pending{false};
    HwaccelFailureReason reason;
};

CudaWarningState& cudaWarningState() {
    static CudaWarningState& state = *new CudaWarningState;  // never destroyed, as the caches
    return state;
}

void noteCudaDeviceFailureForUserWarning(const HwaccelFailureReason& reason) {
    if (reason.code != "gpu_driver_unavailable" && reason.code != "gpu_driver_incompatible" &&
        reason.code != "gpu_driver_not_ready" && reason.code != "no_compatible_gpu_device")
        return;
    CudaWarningState& state = cudaWarningState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The first failure wins: later ones neither replace the stored reason nor log again.
    if (state.stored) return;
    state.reason = reason;
    state.stored = true;
    state.pending.store(true);
    ZEL_LOG_WARN("[GPU] CUDA decoding is unavailable on this computer: {} ({}); the user is warned once", reason.code,
                 reason.detail);
}

int createHardwareDeviceAttempt(AVBufferRef** device, AVHWDeviceType type, const std::string& key,
                                HwaccelFailureReason* reason) {
    const std::string name = typeName(type);
    attemptCounter().fetch_add(1);
    // A back-end missing from this FFmpeg build keeps this error and goes straight to the failure
    // handling below.
    int rc = AVERROR(ENOSYS);
    if (backendCompiledIn(type)) {
        AVDictionary* options = nullptr;
        if (!key.empty()) av_dict_set(&options, "vendor_id", key.c_str(), 0);
        rc = av_hwdevice_ctx_create(device, type, nullptr, options, 0);
        // The dictionary stays ours after the call, so it is freed on success and failure alike.
        av_dict_free(&options);
        if (rc >= 0) {
            if (type == AV_HWDEVICE_TYPE_D3D11VA) logSelectedD3D11Adapter(*device, key);
            return rc;
        }
    }
    // A busy device or lack of memory explains itself, so the driver is not loaded for those. For
    // other CUDA errors the driver's own answer is preferred; if it has no code, the FFmpeg error
    // is mapped instead. The return value stays FFmpeg's error in both cases.
    if (rc != AVERROR(EBUSY) && rc != AVERROR(ENOMEM) && lowerAscii(name) == "cuda") {
        HwaccelFailureReason diagnosis = diagnoseCudaDriver();
        if (!diagnosis.code.empty()) {
            *reason = diagnosis;
            return rc;
        }
    }
    *reason = makeHwaccelFailureReason(name, rc, "hardware_device_creation_failed");
    return rc;
}

}  // namespace

// The name goes into the detail when there is one: result 100 with "CUDA_ERROR_NO_DEVICE" gives
// "CUDA: CUDA_ERROR_NO_DEVICE", and with a null name "CUDA initialization error 100".
HwaccelFailureReason cudaInitFailureReason(int result, const char* errorName) {
    if (result == 0) return {};
    const std::string detail =
        errorName != nullptr ? std::string("CUDA: ") + errorName : fmt::format("CUDA initialization error {}", result);
    switch (result) {
        case 100: return {"no_compatible_gpu_device", detail};
        case 802: return {"gpu_driver_not_ready", detail};
        case 35:
        case 803:
        case 804: return {"gpu_driver_incompatible", detail};
        case 2: return {"hardware_decode_memory_allocation_failed", detail};
        default: return {};
    }
}

HwaccelFailureReason diagnoseCudaDriver() {
    // The same loader as the driver binding: system library folders only, and a failed open
    // already carries its reason.
    const CudaDriverLibrary opened = openCudaDriverLibrary();
    if (opened.handle == nullptr) return {opened.failureCode, opened.detail};
    void* library = opened.handle;
    using CuInit = int (*)(unsigned);
    using CuGetErrorName = int (*)(int, const char**);
    // Looked up at run time, so the program does not need the NVIDIA driver to start.
    auto cuInit = reinterpret_cast<CuInit>(dlsym(library, "cuInit"));
    auto cuGetErrorName = reinterpret_cast<CuGetErrorName>(dlsym(library, "cuGetErrorName"));
    // Only cuInit is required; without cuGetErrorName the detail carries the bare number.
    if (cuInit == nullptr) {
        dlclose(library);
        return {"gpu_driver_unavailable", "NVIDIA CUDA driver entry point could not be loaded"};
    }
    const int result = cuInit(0);
    const char* errorName = nullptr;
    // A failed name lookup resets the pointer, so the numeric text is used rather than whatever
    // the call left there.
    if (result != 0 && cuGetErrorName != nullptr && cuGetErrorName(result, &errorName) != 0) errorName = nullptr;
    // The error name points into the driver library, so the reason must copy it before the library
    // is closed.
    HwaccelFailureReason reason = cudaInitFailureReason(result, errorName);
    dlclose(library);
    return reason;
}

int createHardwareDevice(AVBufferRef** device, AVHWDeviceType type, HwaccelFailureReason* reason) {
    HwaccelFailureReason local;
    // The steps below need the reason even when the caller passes null, both to decide on caching
    // and for the user warning.
    HwaccelFailureReason& out = reason != nullptr ? *reason : local;
    HardwareDeviceCache* cache = cacheFor(type);
    if (cache == nullptr) {
        out = {"hardware_backend_unavailable", "Unsupported device type"};
        return AVERROR(ENOSYS);
    }
    // The vendor id is part of the key for D3D11VA; the other back-ends keep one constant key, so
    // their remembered failure stays valid.
    const std::string key = type == AV_HWDEVICE_TYPE_D3D11VA ? getEnvString("ZELKOR_D3D11_VENDOR_ID") : std::string();
    int rc = 0;
    {
        // Held during the attempt itself: a second thread asking for the same back-end waits, then
        // finds a permanent failure already recorded instead of repeating it.
        std::lock_guard<std::mutex> lock(cache->mutex);
        // A failure remembered for one vendor id says nothing about another, so changing the
        // variable from A to B clears it and allows a new attempt.
        if (key != cache->key) {
            cache->key = key;
            cache->cachedResult = 0;
            cache->cachedReason = {};
        }
        if (cache->cachedResult < 0) {
            out = cache->cachedReason;
            rc = cache->cachedResult;
        } else {
            // Clears what the caller passed in, so no old reason is left after a success.
            out = {};
            rc = createHardwareDeviceAttempt(device, type, key, &out);
            if (rc < 0 && isPermanentFailure(out.code)) {
                cache->cachedResult = rc;
                cache->cachedReason = out;
            }
        }
    }
    // Runs after the cache lock is released, so the cache and warning locks are not nested. Cached
    // failures come through here too, but a stored warning is kept.
    if (rc < 0 && type == AV_HWDEVICE_TYPE_CUDA) noteCudaDeviceFailureForUserWarning(out);
    return rc;
}

std::int64_t hardwareDeviceCreationAttemptCount() { return attemptCounter().load(); }

bool takeCudaUnavailableUserWarning(HwaccelFailureReason* reason) {
    CudaWarningState& state = cudaWarningState();
    // A cheap test without the lock; the answer is settled by the second test below.
    if (!state.pending.load()) return false;
    std::lock_guard<std::mutex> lock(state.mutex);
    // Two threads can both have seen pending as true; the one that gets the lock second finds
    // taken set and returns false.
    if (!state.stored || state.taken) return false;
    state.taken = true;
    state.pending.store(false);
    if (reason != nullptr) *reason = state.reason;
    return true;
}
