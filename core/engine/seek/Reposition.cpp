#include "engine/seek/Reposition.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/decode/CleanDecodeStart.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/decode/VideoPacketSend.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/SecondFieldPackets.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"

namespace {

// A keyframe packet: its presentation time and the time to hand to the demuxer to land on it.
struct KeyframePacket {
    std::int64_t pts = AV_NOPTS_VALUE;
    std::int64_t seekTimestamp = AV_NOPTS_VALUE;
};

// Seeks the demuxer to the anchor and reads packets until the first keyframe of the stream.
// Found: its times. Code 2 (not found) when the seek fails, or the packets pass the target or the
// file ends before a keyframe: an earlier anchor may still find one.
NrResult findKeyframePacketFrom(nr_file* file, std::int64_t anchorTs, std::int64_t targetTs, KeyframePacket* found) {
    const std::int32_t streamIndex = file->nr_video_stream.handles.streamIndex;
    if (!seekTimestamp(file, file->vid_format_ctx, anchorTs, streamIndex).ok()) return NrResult(nrEof);
    std::unique_ptr<AVPacket, AVPacketDeleter> owned(av_packet_alloc());
    if (!owned) return NrResult(nrOutOfMemory);
    for (;;) {
        AVPacket* packet = owned.get();
        av_packet_unref(packet);
        NrResult read = readNextPacket(file->vid_format_ctx, &packet, streamIndex);
        if (!read.ok()) return read;
        const std::int64_t presented = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (startsDecoding(file, *packet) && presented != AV_NOPTS_VALUE) {
            if (presented > targetTs) return NrResult(nrEof);
            // The decode time lies at or before the presentation time, so a seek to it lands at
            // this keyframe or at an earlier one, whichever time the demuxer seeks by.
            found->pts = presented;
            found->seekTimestamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : presented;
            return NrResult();
        }
        // Decode times only grow: past the target no keyframe at or before it can follow.
        if (packet->dts != AV_NOPTS_VALUE && packet->dts > targetTs) return NrResult(nrEof);
    }
}

NrResult moveToStartFor(nr_file* file, std::int64_t targetTs) {
    NrResult start = seekToVideoStart(file);
    if (!start.ok()) return start;
    file->nr_video_stream.target.timestamp = targetTs;
    return NrResult();
}

// The keyframe search of repositionAtOrBeforeTarget: probes from the target, then from anchors
// further and further back, and moves to the first keyframe found; to the start when none is.
NrResult moveToKeyframePacketWalkingBack(nr_file* file, std::int64_t targetTs) {
    const std::int64_t targetFrame = timestampToFrame(file, targetTs);
    BackStepWalker walk(file, targetFrame);
    for (std::int64_t anchorFrame = targetFrame; anchorFrame > 0; anchorFrame = walk.next()) {
        const std::int64_t anchorTs =
            anchorFrame == targetFrame ? targetTs : frameToTimestamp(file, static_cast<std::int32_t>(anchorFrame));
        KeyframePacket keyframe;
        NrResult probe = findKeyframePacketFrom(file, anchorTs, targetTs, &keyframe);
        if (probe.ok()) return repositionToTimestamp(file, targetTs, keyframe.seekTimestamp, keyframe.pts);
        if (probe.code != nrEof) return probe;
    }
    return moveToStartFor(file, targetTs);
}

}  // namespace

std::int64_t firstBackStep(const nr_file* file) {
    const std::int64_t num = file->header.frameRateNum, den = file->header.frameRateDen;
    if (den <= 0) return 30;
    return std::max<std::int64_t>(1, (num + den - 1) / den);
}

NrResult repositionToTimestamp(nr_file* file, std::int64_t targetTimestamp, std::int64_t seekTs,
                               std::int64_t keyframeTimestamp) {
    const bool pastStart = static_cast<std::int32_t>(timestampToFrame(file, targetTimestamp)) > 0;
    NrResult moved =
        moveVideoDecoder(file, pastStart ? videoMoveTo(seekTs, keyframeTimestamp) : videoMoveToStart());
    if (!moved.ok()) return moved;
    file->nr_video_stream.target.timestamp = targetTimestamp;
    return NrResult();
}

NrResult repositionAtOrBeforeTarget(nr_file* file, std::int64_t targetTs) {
    if (targetTs == AV_NOPTS_VALUE) return repositionToTimestamp(file, targetTs, targetTs, AV_NOPTS_VALUE);
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    const SeekingTableRange range = seekingTableRangeHolding(file->nr_video_stream.seekingTable.groups, targetTs);
    if (range.start != AV_NOPTS_VALUE) return seekToVerifiedKeyframe(file, targetTs, range);
    const std::int32_t seeksBefore = file->vid_format_ctx.seek_count;
    return endDemuxerProbe(file, seeksBefore, moveToKeyframePacketWalkingBack(file, targetTs));
}

NrResult seekToVerifiedKeyframe(nr_file* file, std::int64_t targetTs, const SeekingTableRange& range) {
    const std::int64_t seekTs = range.seekTimestamp != AV_NOPTS_VALUE ? range.seekTimestamp : targetTs;
    NrResult moved = repositionToTimestamp(file, targetTs, seekTs, range.start);
    if (!moved.ok()) return moved;
    DecodePosition& position = file->nr_video_stream.position;
    position.sinceMove.verifiedKeyframeTimestamp = range.start;
    position.sinceMove.atVerifiedKeyframe = 1;
    return NrResult();
}

NrResult readSeek(nr_file* file, std::int64_t keyframeTs) {
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    VideoDecoderState& state = file->nr_video_stream;
    DecodePosition& position = state.position;
    if (position.sinceMove.lastSentPacketPts != AV_NOPTS_VALUE && position.sinceMove.lastSentPacketPts >= keyframeTs)
        return NrResult();
    flushVideoDecoder(file);
    std::unique_ptr<AVPacket, AVPacketDeleter> packet;
    for (;;) {
        AVPacket* raw = av_packet_alloc();
        if (raw == nullptr) {
            av_log(nullptr, AV_LOG_ERROR, "Could not allocate AVPacket.\n");
            return NrResult(nrOutOfMemory);
        }
        packet.reset(raw);
        NrResult read = readNextVideoPacket(file, &raw);
        if (!read.ok()) return read;
        if (raw->pts != AV_NOPTS_VALUE && raw->pts >= keyframeTs) break;
    }
    if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pts == keyframeTs) {
        if (std::optional<NrResult> refused = sendVideoPacket(file, packet.get(), nullptr)) return std::move(*refused);
        const SeekEvent reached{seekEventReadSeek, timestampToFrame(file, keyframeTs), keyframeTs};
        markSeekInPosition(position, reached, keyframeTs, AV_NOPTS_VALUE, false);
        // The keyframe packet is already with the decoder: the first packet after the move and the
        // clean start the gate waits for.
        position.sinceMove.firstPacketTimeAfterSeek = keyframeTs;
        noteKeyframeSentForCleanStart(position, keyframeTs);
        return NrResult();
    }
    ZEL_LOG_WARN("Missed read seek, do a normal seek instead");
    return repositionToTimestamp(file, keyframeTs, keyframeTs, AV_NOPTS_VALUE);
}
