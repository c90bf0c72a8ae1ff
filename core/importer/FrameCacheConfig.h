#pragma once
// The user configuration's part that the engine reads process-wide: the global frame cache (on or
// off, and its capacity) and the keyframe seeking tables.
#include "foundation/ZelUserConfig.h"

// Applies the configuration to the engine's global frame cache and seeking-table switch. The
// ZELKOR_FRAME_CACHE variable, when set and not empty, decides the cache's on/off state instead of
// disableFrameCache; it is read once per process.
void applyFrameCacheConfig(const ZelUserConfig& config);
