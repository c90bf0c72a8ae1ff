/*
 * A two-state gate: reposition closes it, a keyframe packet or startOfStream opens it, and
 * frameIsClean compares against the recorded time.
 */
#include "engine/reference/CleanDecodePoint.h"

void CleanDecodePoint::startOfStream() {
    waiting_ = false;
    pts_ = AV_NOPTS_VALUE;
}

void CleanDecodePoint::reposition() {
    waiting_ = true;
    pts_ = AV_NOPTS_VALUE;
}

bool CleanDecodePoint::admitPacket(const AVPacket& packet) {
    if (!waiting_) return true;
    if ((packet.flags & AV_PKT_FLAG_KEY) == 0) return false;
    waiting_ = false;
    pts_ = packet.pts;
    return true;
}

bool CleanDecodePoint::frameIsClean(std::int64_t pts) const {
    if (waiting_) return false;
    // With the clean point at 900, 860 fails and 900 passes.
    return pts_ == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= pts_;
}
