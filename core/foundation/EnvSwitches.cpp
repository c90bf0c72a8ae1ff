/*
 * Turns environment variables into strings, flags and numbers. The general readers call getenv
 * each time, while the named switches keep their first answer in a function-local static, so
 * changing a variable after a switch's first use has no effect on it.
 */
#include "foundation/EnvSwitches.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
std::string lowerBytes(std::string text) {
    // tolower is undefined for negative values other than EOF, so a char with its high bit set
    // must pass through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True when the variable is set to a non-empty value.
bool envHasValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}
}  // namespace

std::string getEnvString(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool envFlagEnabled(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    const std::string lower = lowerBytes(value);
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

bool envFlag(const char* name, bool defaultValue) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return defaultValue;
    if (std::strcmp(value, "0") == 0) return false;
    const std::string lower = lowerBytes(value);
    // Unrecognised text counts as on here but as off in envFlagEnabled: "2" gives true here and
    // false there.
    return !(lower == "false" || lower == "no" || lower == "off");
}

bool perfVerboseEnabled() {
    static const bool enabled = envFlagEnabled("PERF_VERBOSE");
    return enabled;
}

bool gpuConvertEnabled() {
    static const bool enabled = [] {
        // A non-empty value settles the choice even when it is unrecognised: with
        // ZELKOR_GPU_CONVERT=2 the result is false and ZELKOR_GPU_BGRA is not consulted.
        if (envHasValue("ZELKOR_GPU_CONVERT")) return envFlagEnabled("ZELKOR_GPU_CONVERT");
        if (envHasValue("ZELKOR_GPU_BGRA")) return envFlagEnabled("ZELKOR_GPU_BGRA");
        return true;
    }();
    return enabled;
}

bool adobePpixCacheEnabled() {
    static const bool enabled =
        envHasValue("ZELKOR_ADOBE_PPIX_CACHE") ? envFlagEnabled("ZELKOR_ADOBE_PPIX_CACHE") : true;
    return enabled;
}

int hwExtraFrames() {
    static const int frames = [] {
        if (!envHasValue("ZELKOR_HW_EXTRA_FRAMES")) return 16;
        // Text without a leading number gives 0, not the default 16: "abc" and "-3" both end as 0,
        // "8" as 8.
        const int value = std::atoi(std::getenv("ZELKOR_HW_EXTRA_FRAMES"));
        return value < 0 ? 0 : value;
    }();
    return frames;
}

std::string requestedHwaccelMode() {
    // Never destroyed: host threads may still read it while exit-time destructors run.
    static const std::string& mode = *new const std::string(lowerBytes(getEnvString("ZELKOR_HWACCEL")));
    return mode;
}
