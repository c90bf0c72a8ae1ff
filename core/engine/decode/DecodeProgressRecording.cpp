#include "engine/decode/DecodeProgressRecording.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/state/NrFile.h"
#include "engine/state/SeekingTableSwitch.h"
#include "engine/timing/SaturatingTime.h"
#include "engine/timing/SecondFieldPackets.h"
#include "engine/timing/Timestamps.h"

namespace {

// The earlier of the packet's pts and dts, whichever is known.
std::int64_t packetTime(std::int64_t pts, std::int64_t dts) {
    if (pts == AV_NOPTS_VALUE) return dts;
    if (dts != AV_NOPTS_VALUE) return std::min(pts, dts);
    return pts;
}

// The time a seek to this packet asks for: dts on an MPEG clock, else pts; a keyframe of a table
// in use is sought by dts shifted by the MP4 start offset, when there is one.
std::int64_t packetSeekTime(const nr_file* file, const AVPacket* p, bool keyframe, bool tableOn) {
    std::int64_t seekTime = (file->container.mpegClock && p->dts != AV_NOPTS_VALUE) ? p->dts : p->pts;
    if (keyframe && tableOn && p->dts != AV_NOPTS_VALUE) {
        const std::int64_t offset = movStartTimeOffset(file);
        if (offset != AV_NOPTS_VALUE) seekTime = saturatingAdd(offset, p->dts);
    }
    return seekTime;
}

// The refused packets between the last picture and this one at `ts`; those passed are forgotten.
void noteRefusedGap(DecodePositionSinceMove& since, std::int64_t ts) {
    since.refusedGapFirst = since.refusedGapLast = AV_NOPTS_VALUE;
    std::set<std::int64_t>& refused = since.refusedPacketPts;
    const auto end = refused.lower_bound(ts);
    if (since.lastOutputTimestamp != AV_NOPTS_VALUE) {
        const auto first = refused.upper_bound(since.lastOutputTimestamp);
        if (first != end) {
            since.refusedGapFirst = *first;
            since.refusedGapLast = *std::prev(end);
        }
    }
    refused.erase(refused.begin(), refused.upper_bound(ts));
}

}  // namespace

void recordVideoPacketRead(nr_file* file, const AVPacket* packet) {
    const bool tableOn = seekingTableEnabledFor(file->options);
    // A pair's second field flagged a keyframe opens no group: decoding cannot start there.
    const bool keyframe = startsDecoding(file, *packet);
    VideoDecoderState& state = file->nr_video_stream;
    noteVideoPacketAtEnd(file, packet);
    recordPacketInSeekingTable(state.seekingTable, state.position, packet->pts, keyframe, tableOn,
                               packetTime(packet->pts, packet->dts),
                               packetSeekTime(file, packet, keyframe, tableOn));
}

void recordVideoStreamEnd(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    if (noteVideoStreamEnd(file)) {
        // The writer's end, not the stream's: the last group stays open for what is written next.
        state.position.sinceMove.state = decodePositionEndOfStream;
        return;
    }
    recordEndOfStreamInSeekingTable(state.seekingTable, state.position, seekingTableEnabledFor(file->options));
}

void recordFrameReturned(nr_file* file, std::int64_t ts, std::int64_t duration) {
    DecodePosition& position = file->nr_video_stream.position;
    DecodePositionSinceMove& since = position.sinceMove;
    DecodePositionOfFile& learned = position.forFile;
    const std::int64_t frameIndex = timestampToFrame(file, ts);
    since.outputGap = 0;
    if (since.lastOutputTimestamp != AV_NOPTS_VALUE && since.lastOutputTimestamp < ts) {
        auto between = since.sentPacketPts.upper_bound(since.lastOutputTimestamp);
        since.outputGap = between != since.sentPacketPts.end() && *between < ts;
    }
    since.sentPacketPts.erase(since.sentPacketPts.begin(), since.sentPacketPts.upper_bound(ts));
    noteRefusedGap(since, ts);
    if (since.state == decodePositionSeeked) {
        const std::int64_t target = file->nr_video_stream.target.timestamp;
        if (target != AV_NOPTS_VALUE && target < ts) position.forRequest.overshootAfterSeek = 1;
        if (since.seekFromStart && learned.firstFrameIndex == AV_NOPTS_VALUE) learned.firstFrameIndex = frameIndex;
    }
    since.lastOutputSpacing = since.lastOutputTimestamp != AV_NOPTS_VALUE && since.lastOutputTimestamp < ts
                                  ? saturatingSubtract(ts, since.lastOutputTimestamp)
                                  : 0;
    since.lastOutputTimestamp = ts;
    since.lastOutputDuration = std::max<std::int64_t>(0, duration);
    learned.maxFrameIndex = learned.maxFrameIndex == AV_NOPTS_VALUE ? frameIndex : std::max(learned.maxFrameIndex, frameIndex);
    if (learned.minFrameIndex == AV_NOPTS_VALUE || learned.minFrameIndex > frameIndex) learned.minFrameIndex = frameIndex;
    addSeekEvent(position, SeekEvent{seekEventFrameReturned, frameIndex, ts});
    since.state = decodePositionDecoding;
}
