#pragma once
// The one way the video decoder changes place in the stream: the demuxer seeks, the decoder drops
// everything it holds (frames with known ranges go to the global frame cache), and the positioning
// state marks where decoding restarts. Every reposition is built on it (Reposition.h). A probe
// that only reads packets (a keyframe search, a tail scan) seeks the demuxer alone; whoever leaves
// a decoding demuxer moved that way ends with a move before the decoder reads again.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Where a move takes the video decoder: the stream's first frame, from which decoding restarts
// cleanly at once; or a demuxer seek to seekTimestamp, which lands at or before the keyframe
// keyframeTimestamp (AV_NOPTS_VALUE when that keyframe is not known), and after which decoder
// output counts from the first clean decode start on.
struct VideoMove {
    bool toStart = true;
    std::int64_t seekTimestamp = AV_NOPTS_VALUE;
    std::int64_t keyframeTimestamp = AV_NOPTS_VALUE;
};

inline VideoMove videoMoveToStart() { return VideoMove{}; }
inline VideoMove videoMoveTo(std::int64_t seekTimestamp, std::int64_t keyframeTimestamp) {
    return VideoMove{false, seekTimestamp, keyframeTimestamp};
}

// Seeks the video demuxer, flushes the decoder and marks the move. Fails when the decoder is not
// available or the seek fails; nothing is flushed or marked then.
NrResult moveVideoDecoder(nr_file* file, const VideoMove& move);
// The move to the stream's first frame.
NrResult seekToVideoStart(nr_file* file);

// Seeks the video demuxer to the stream's first packet; nothing else changes (a probe's seek).
NrResult seekDemuxerToVideoStart(nr_file* file);
// Ends a probe of the decoding demuxer with the move that follows it (its result): when the probe
// moved the demuxer (its seek count is no longer seeksBefore) and the move failed, the decoder
// still drops what it holds, so that nothing decodes on from where the probe left the demuxer.
NrResult endDemuxerProbe(nr_file* file, std::int32_t seeksBefore, NrResult moved);
