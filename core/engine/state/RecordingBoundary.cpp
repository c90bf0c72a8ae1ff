/*
 * Compares each packet's recording number with the last one seen and parks the packet that changes
 * it until the caller takes it back.
 */
#include "engine/state/RecordingBoundary.h"

#include "engine/state/TimelineSegments.h"

bool holdAtRecordingStart(RecordingBoundary& boundary, const TimelineSegments* timeline, AVPacket* packet) {
    if (timeline == nullptr || packet == nullptr) return false;
    const std::int32_t recording = recordingOfPacket(*timeline, packet);
    if (recording < 0) return false;
    const std::int32_t previous = boundary.recording;
    boundary.recording = recording;
    // With no previous recording, after open or reset, there is nothing to drain; an occupied slot
    // is not overwritten.
    if (previous < 0 || recording == previous || boundary.held != nullptr) return false;
    boundary.held = av_packet_alloc();
    if (boundary.held == nullptr) return false;
    // Moves the contents, leaving the caller's packet blank but still the caller's to free.
    av_packet_move_ref(boundary.held, packet);
    return true;
}

AVPacket* takeHeldRecordingStart(RecordingBoundary& boundary) {
    AVPacket* held = boundary.held;
    boundary.held = nullptr;
    return held;
}

void resetRecordingBoundary(RecordingBoundary& boundary) {
    boundary.recording = -1;
    av_packet_free(&boundary.held);
}
