#pragma once
// Where the video decoder moves to: the start, a time, a keyframe the seeking table verified, at
// or before a target (the retry paths), and the planner's read seek, which reads forward to a
// keyframe instead of seeking. Each ends in the one move (VideoMove.h) or, for the read seek, in
// the same flush and mark after reading.
#include <cstdint>

#include "engine/seek/VideoMove.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Moves so that decoding restarts before the target: to seekTimestamp (keyframe keyframeTimestamp
// when known), to the start when the target is frame 0 or earlier.
NrResult repositionToTimestamp(nr_file* file, std::int64_t targetTimestamp, std::int64_t seekTimestamp,
                               std::int64_t keyframeTimestamp);
// Moves so that the first clean frame decoded afterwards lies at or before the target: to the
// keyframe of the seeking table's group that holds the target; otherwise to the first keyframe
// packet that a demuxer seek to the target (then to anchors further and further back) reaches at
// or before the target; to the start of the stream when none does.
NrResult repositionAtOrBeforeTarget(nr_file* file, std::int64_t targetTimestamp);
// Repositions to the keyframe that opens a seeking-table range and marks it verified.
NrResult seekToVerifiedKeyframe(nr_file* file, std::int64_t targetTs, const SeekingTableRange& range);
// Reaches a verified keyframe ahead by reading packets instead of seeking: the decoder is flushed,
// the packets up to the keyframe are read and the keyframe's is sent as the decode loop sends
// packets, and the move is marked as a read seek (a normal move when the packet read there is not
// that keyframe).
NrResult readSeek(nr_file* file, std::int64_t keyframeTs);
// How far back a retry first steps from its target: one second of frames (at least one; 30
// without a frame rate). Each further step doubles.
std::int64_t firstBackStep(const nr_file* file);

// The anchors a retry walks back through from a target frame: firstBackStep before it, then twice
// as far each time, ending at frame 0.
class BackStepWalker {
public:
    BackStepWalker(const nr_file* file, std::int64_t targetFrame)
        : target_(targetFrame), step_(firstBackStep(file)) {}
    // The next anchor frame (0 once the steps reach the start).
    std::int64_t next() {
        const std::int64_t anchor = target_ - step_ > 0 ? target_ - step_ : 0;
        step_ *= 2;
        return anchor;
    }

private:
    std::int64_t target_;
    std::int64_t step_;
};
