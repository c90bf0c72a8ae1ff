#pragma once
// Every way the video demuxer and decoder are moved to another place in the stream: to the start,
// to a time, to a keyframe the seeking table verified, at or before a target (the retry paths), and
// the planner's read seek, which reads forward to a keyframe instead of seeking. Each marks the
// move in the stream's positioning state; all but the plain start seek drop the decoder's content.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Seeks the video demuxer to the stream's first packet; nothing else changes.
NrResult seekDemuxerToVideoStart(nr_file* file);
// Seeks the demuxer to the stream's first frame and marks a restart from the start. The decoder
// keeps what it holds: callers that need a clean decoder use rewindToStart.
NrResult seekToVideoStart(nr_file* file);
// Seeks to the stream's first frame, drops the decoder's content and marks a restart from the start.
NrResult rewindToStart(nr_file* file);
// Seeks and flushes so that decoding restarts before the target: at seekTimestamp (keyframe
// keyframeTimestamp when known), at the start when the target is frame 0 or earlier.
NrResult repositionToTimestamp(nr_file* file, std::int64_t targetTimestamp, std::int64_t seekTimestamp,
                               std::int64_t keyframeTimestamp);
// Seeks and flushes so that the first clean frame decoded afterwards lies at or before the
// target: at the keyframe of the seeking table's group that holds the target; otherwise at the
// first keyframe packet that a demuxer seek to the target (then to anchors further and further
// back) reaches at or before the target; at the start of the stream when none does.
NrResult repositionAtOrBeforeTarget(nr_file* file, std::int64_t targetTimestamp);
// Repositions to the keyframe that opens a seeking-table range and marks it verified.
NrResult& seekToVerifiedKeyframe(NrResult& out, nr_file* file, std::int64_t targetTs, const SeekingTableRange& range);
// Reaches a verified keyframe ahead by reading packets instead of seeking (a normal seek when the
// packet read there is not that keyframe).
NrResult& readSeek(NrResult& out, nr_file* file, std::int64_t keyframeTs);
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
