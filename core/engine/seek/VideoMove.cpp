#include "engine/seek/VideoMove.h"

#include "engine/decode/DecodeLoop.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/timing/Timestamps.h"

namespace {

NrResult seekDemuxerFor(nr_file* file, const VideoMove& move) {
    if (move.toStart) return seekDemuxerToVideoStart(file);
    return seekTimestamp(file, file->vid_format_ctx, move.seekTimestamp, file->nr_video_stream.handles.streamIndex);
}

void markMove(nr_file* file, const VideoMove& move) {
    DecodePosition& position = file->nr_video_stream.position;
    if (move.toStart) {
        markSeekInPosition(position, 0, 0, AV_NOPTS_VALUE, true);
        return;
    }
    const std::int64_t keyframeFrame =
        move.keyframeTimestamp == AV_NOPTS_VALUE ? -1 : timestampToFrame(file, move.keyframeTimestamp);
    markSeekInPosition(position, keyframeFrame, move.keyframeTimestamp, move.seekTimestamp, false);
}

}  // namespace

NrResult moveVideoDecoder(nr_file* file, const VideoMove& move) {
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    NrResult seek = seekDemuxerFor(file, move);
    if (!seek.ok()) return seek;
    flushVideoDecoder(file);
    markMove(file, move);
    return NrResult();
}

NrResult seekToVideoStart(nr_file* file) { return moveVideoDecoder(file, videoMoveToStart()); }

NrResult seekDemuxerToVideoStart(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    bool positioned = false;
    const std::int64_t startOffset = videoStartOffset(file);
    if (file->container.mpegClock && startOffset != 0)
        positioned = seekTimestamp(file, file->vid_format_ctx, mpegTimeBeforeFirstPacket(startOffset),
                                   state.handles.streamIndex).ok();
    // A file cut inside a group of pictures (an edit list) begins with packets the decoder needs
    // but does not show; a seek to the start time lands on a later keyframe, whose leading
    // pictures, the first frames, then cannot be decoded. The first indexed packet lies before them.
    const std::int64_t movOffset = movStartTimeOffset(file);
    if (!positioned && movOffset != AV_NOPTS_VALUE && movOffset > 0)
        positioned = seekTimestamp(file, file->vid_format_ctx, state.handles.stream->start_time - movOffset,
                                   state.handles.streamIndex)
                         .ok();
    if (positioned) return NrResult();
    return seekStreamToStart(file, file->vid_format_ctx, state.handles.streamIndex);
}

NrResult endDemuxerProbe(nr_file* file, std::int32_t seeksBefore, NrResult moved) {
    if (!moved.ok() && file->vid_format_ctx.seek_count != seeksBefore) flushVideoDecoder(file);
    return moved;
}
