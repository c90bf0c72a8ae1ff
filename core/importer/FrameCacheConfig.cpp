/*
 * Copies the user's cache and seeking-table settings into process-wide engine state, so the latest
 * call wins for every open file.
 */
#include "importer/FrameCacheConfig.h"

#include <mutex>
#include <optional>

#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/SeekingTableSwitch.h"
#include "foundation/EnvSwitches.h"

namespace {

// The variable's value when it is set and not empty; read on the first call only.
std::optional<bool> frameCacheEnvironmentOverride() {
    static const std::optional<bool> value = []() -> std::optional<bool> {
        // A variable that is set but empty counts as absent, leaving the decision to the
        // configuration.
        if (getEnvString("ZELKOR_FRAME_CACHE").empty()) return std::nullopt;
        return envFlagEnabled("ZELKOR_FRAME_CACHE");
    }();
    return value;
}

}  // namespace

void applyFrameCacheConfig(const ZelUserConfig& config) {
    const std::optional<bool> override = frameCacheEnvironmentOverride();
    {
        GlobalFrameCache& cache = globalFrameCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.enabled = override ? *override : !config.disableFrameCache;
        cache.capacity = config.maxFrameCacheSize;
        // Still under cache.mutex, so resizeFrameCache must not lock it again; the new capacity is
        // already stored.
        resizeFrameCache();
    }
    exchangeSeekingTableSwitch(!config.disableSeekingTable);
}
