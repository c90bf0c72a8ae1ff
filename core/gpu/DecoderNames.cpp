/*
 * Turns decoder values into text for display; the frame and slice bits are tested separately, so
 * other bits in the mask are ignored.
 */
#include "gpu/DecoderNames.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

const char* nameOrNullMarker(const char* name) { return name != nullptr ? name : "<null>"; }

std::string threadTypeNames(std::int32_t threadType) {
    const bool frame = (threadType & FF_THREAD_FRAME) != 0;
    const bool slice = (threadType & FF_THREAD_SLICE) != 0;
    if (frame && slice) return "frame|slice";
    if (frame) return "frame";
    if (slice) return "slice";
    return "none";
}
