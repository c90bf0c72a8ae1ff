#pragma once
// Timestamp ranges, decoder output slots and frame timestamps. Timestamps are in the video
// stream's time base; AV_NOPTS_VALUE means unknown.
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

// A closed interval [start, end]; valid when both ends are known and end >= start.
struct TimestampRange {
    std::int64_t start = AV_NOPTS_VALUE;
    std::int64_t end = AV_NOPTS_VALUE;
};

// One decoder output slot. Its leading fields match FrameCacheEntry's, so its content moves into
// the global frame cache field by field.
struct DecodedFrameSlot {
    AVFrame* frame = nullptr;    // owned, reused
    AVFrame* sidecar = nullptr;  // hardware picture of a transferred frame; owned, reused
    TimestampRange accurate;
    std::uint8_t verified = 0;
    std::uint8_t forward = 0;
    TimestampRange fast;
};

// True when the slot holds a decoded picture.
inline bool slotHoldsFrame(const DecodedFrameSlot& slot) { return slot.frame != nullptr && slot.frame->buf[0] != nullptr; }

enum FrameTimestampSource : std::int32_t {
    frameTimestampNone = 0,
    frameTimestampBestEffort = 1,
    frameTimestampPts = 2,
    frameTimestampPacketDts = 3,
};

struct FrameTimestamp {
    std::int64_t timestamp = AV_NOPTS_VALUE;
    std::int32_t source = frameTimestampNone;
};

bool rangeIsValid(TimestampRange range);
bool rangeContains(TimestampRange range, std::int64_t t);
// start + duration - 1; unknown for an unknown start, a duration <= 0 or an overflow.
std::int64_t rangeEndFromDuration(std::int64_t start, std::int64_t duration);
FrameTimestamp frameTimestampWithSource(const AVFrame* frame);
bool isPresentationTimestamp(FrameTimestamp timestamp);
std::int64_t accurateStartAfterSeek(std::int64_t seekKeyframeTimestamp, std::int64_t frameTimestamp, bool atStreamStart);
// best_effort_timestamp, else pts (the presentation timestamp of a frame).
std::int64_t framePresentationTimestamp(const AVFrame* frame);
