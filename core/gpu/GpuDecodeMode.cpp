/*
 * Works out from the environment and the open options which hardware back-ends to try for a file.
 * The decode mode is settled first, and when it is disabled it overrules any requested back-end.
 * Otherwise the hwaccel text is lowercased and matched against groups of aliases, each giving an
 * ordered list. An empty list means software decode.
 */
#include "gpu/GpuDecodeMode.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>

#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "engine/state/NrOpenOptions.h"

namespace {

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isOneOf(const std::string& text, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return text == name; });
}

// Each unknown mode text is reported once per process, at error level: the user asked for
// something this build cannot do, and decoding goes on in software.
// The set is never destroyed: decoding threads may still open files while the process exits.
void logUnrecognizedHwaccelModeOnce(const std::string& mode) {
    // The mutex guards the set, because several threads may report a mode at the same time.
    struct ReportedModes {
        std::mutex mutex;
        std::set<std::string> modes;
    };
    static ReportedModes* const reported = new ReportedModes();
    {
        // The lock covers only the insert, whose result tells whether the text is new; it is
        // released before the log call.
        std::lock_guard<std::mutex> lock(reported->mutex);
        if (!reported->modes.insert(mode).second) return;
    }
    ZEL_LOG_ERROR("Unrecognized ZELKOR_HWACCEL mode '{}'; falling back to software decode", mode);
}

}  // namespace

std::int32_t effectiveGpuDecodeMode(const NrOpenOptions& options) {
    const char* value = std::getenv("ZELKOR_GPU_DECODE_MODE");
    if (value != nullptr) {
        const std::string mode = lowerAscii(value);
        if (mode == "recommended") return gpuDecodeModeRecommended;
        if (mode == "maximum" || mode == "max") return gpuDecodeModeMaximum;
        if (mode == "disabled" || mode == "software" || mode == "off") return gpuDecodeModeDisabled;
    }
    // Reached when the variable is unset and also when its text is empty or unknown, so a misspelt
    // value silently leaves the options in charge.
    return options.gpu_decode_mode;
}

const char* gpuDecodeModeName(std::int32_t mode) {
    switch (mode) {
        case gpuDecodeModeMaximum: return "maximum";
        case gpuDecodeModeDisabled: return "disabled";
        default: return "recommended";
    }
}

std::string effectiveHwaccelMode(const NrOpenOptions& options) {
    if (effectiveGpuDecodeMode(options) == gpuDecodeModeDisabled) return "software";
    // Options that hold an empty string still win over the environment request, and the empty text
    // then becomes "auto".
    std::string mode = options.hwaccel_mode ? lowerAscii(*options.hwaccel_mode) : requestedHwaccelMode();
    return mode.empty() ? std::string("auto") : mode;
}

bool isSoftwareHwaccelMode(const std::string& mode) {
    return isOneOf(mode, {"0", "false", "no", "off", "none", "disabled", "cpu", "software"});
}

std::vector<std::string> hwaccelCandidateBackends(const NrOpenOptions& options) {
    // With ZELKOR_GPU_DECODE_MODE set to "off", options asking for "cuda" still get an empty list.
    // Recommended and maximum make no difference to the list.
    if (effectiveGpuDecodeMode(options) == gpuDecodeModeDisabled) return {};
    const std::string mode = effectiveHwaccelMode(options);
    if (isOneOf(mode, {"1", "true", "yes", "on", "auto", "default"})) return {"cuda", "d3d11va"};
    if (isOneOf(mode, {"auto_all", "all"})) return {"cuda", "d3d11va", "vulkan"};
    if (isOneOf(mode, {"cuda", "nvdec", "nvidia"})) return {"cuda"};
    if (isOneOf(mode, {"d3d11", "d3d11va"})) return {"d3d11va"};
    if (isOneOf(mode, {"vulkan", "vk"})) return {"vulkan"};
    if (mode == "dxva2") return {"dxva2"};
    // Tested before the log call so that a deliberate choice of software, such as "none", is not
    // reported as unrecognized.
    if (isSoftwareHwaccelMode(mode)) return {};
    logUnrecognizedHwaccelModeOnce(mode);
    return {};
}
