/*
 * Maps a read strategy to fixed text; the strings are literals, so callers must not free them.
 */
#include "engine/state/FrameRequest.h"

const char* frameReadStrategyName(std::int32_t strategy) {
    switch (strategy) {
        case frameReadAccurate: return "accurate";
        case frameReadFast: return "fast";
        case frameReadReferenceAccurate: return "reference_accurate";
        default: return "unknown";
    }
}
