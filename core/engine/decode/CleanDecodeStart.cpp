#include "engine/decode/CleanDecodeStart.h"

#include "engine/timing/TimestampRange.h"

bool isCleanDecodeStart(const AVFrame* frame, std::int64_t keyframePacketPts) {
    if (frame == nullptr || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) return false;
    if (frame->key_frame != 0) return true;
    const std::int64_t ts = frameTimestampWithSource(frame).timestamp;
    return keyframePacketPts != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE && ts >= keyframePacketPts;
}
