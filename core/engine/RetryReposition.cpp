#include "engine/RetryReposition.h"

#include <algorithm>
#include <memory>

#include "engine/DecodeLoop.h"
#include "engine/DemuxPrimitives.h"
#include "engine/FfmpegHelpers.h"
#include "engine/SeekPlanner.h"
#include "engine/Timestamps.h"

namespace {

constexpr std::int64_t noTimestamp = AV_NOPTS_VALUE;

// A keyframe packet: its presentation time and the time to hand to the demuxer to land on it.
struct KeyframePacket {
    std::int64_t pts = noTimestamp;
    std::int64_t seekTimestamp = noTimestamp;
};

// One second of frames (at least one; 30 without a frame rate): the first step back.
std::int64_t firstBackStep(const nr_file* file) {
    const std::int64_t num = file->header.frameRateNum, den = file->header.frameRateDen;
    if (den <= 0) return 30;
    return std::max<std::int64_t>(1, (num + den - 1) / den);
}

// Seeks the demuxer to the anchor and reads packets until the first keyframe of the stream.
// Found: its times. Code 2 (not found) when the seek fails, or the packets pass the target or the
// file ends before a keyframe: an earlier anchor may still find one.
NrResult findKeyframePacketFrom(nr_file* file, std::int64_t anchorTs, std::int64_t targetTs, KeyframePacket* found) {
    const std::int32_t streamIndex = file->nr_video_stream.streamIndex;
    if (!seekTimestamp(file, file->vid_format_ctx, anchorTs, streamIndex).ok()) return NrResult(nrEof);
    std::unique_ptr<AVPacket, AVPacketDeleter> owned(av_packet_alloc());
    if (!owned) return NrResult(nrOutOfMemory);
    for (;;) {
        AVPacket* packet = owned.get();
        av_packet_unref(packet);
        NrResult read = readNextPacket(file->vid_format_ctx, &packet, streamIndex);
        if (!read.ok()) return read;
        const std::int64_t presented = packet->pts != noTimestamp ? packet->pts : packet->dts;
        if ((packet->flags & AV_PKT_FLAG_KEY) != 0 && presented != noTimestamp) {
            if (presented > targetTs) return NrResult(nrEof);
            // The decode time lies at or before the presentation time, so a seek to it lands at
            // this keyframe or at an earlier one, whichever time the demuxer seeks by.
            found->pts = presented;
            found->seekTimestamp = packet->dts != noTimestamp ? packet->dts : presented;
            return NrResult();
        }
        // Decode times only grow: past the target no keyframe at or before it can follow.
        if (packet->dts != noTimestamp && packet->dts > targetTs) return NrResult(nrEof);
    }
}

NrResult repositionAtStart(nr_file* file, std::int64_t targetTs) {
    NrResult start = seekToVideoStart(file);
    if (!start.ok()) return start;
    flushVideoDecoder(file);
    PacketTimestampIndex& index = file->nr_video_stream.packetIndex;
    markSeekInIndex(index, 0, 0, noTimestamp, true);
    index.targetTimestamp = targetTs;
    return NrResult();
}

}  // namespace

NrResult repositionAtOrBeforeTarget(nr_file* file, std::int64_t targetTs) {
    if (targetTs == noTimestamp) return repositionToTimestamp(file, targetTs, targetTs, noTimestamp);
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    const SeekingTableRange range = findSeekingTableRange(file, targetTs);
    if (range.start != noTimestamp) {
        NrResult out;
        return seekToVerifiedKeyframe(out, file, targetTs, range);
    }
    const std::int64_t targetFrame = timestampToFrame(file, targetTs);
    std::int64_t anchorFrame = targetFrame;
    std::int64_t step = firstBackStep(file);
    while (anchorFrame > 0) {
        const std::int64_t anchorTs =
            anchorFrame == targetFrame ? targetTs : frameToTimestamp(file, static_cast<std::int32_t>(anchorFrame));
        KeyframePacket keyframe;
        NrResult probe = findKeyframePacketFrom(file, anchorTs, targetTs, &keyframe);
        if (probe.ok()) return repositionToTimestamp(file, targetTs, keyframe.seekTimestamp, keyframe.pts);
        if (probe.code != nrEof) return probe;
        anchorFrame = std::max<std::int64_t>(targetFrame - step, 0);
        step *= 2;
    }
    return repositionAtStart(file, targetTs);
}
