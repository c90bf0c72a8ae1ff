#include "engine/decode/DecodeProgressRecording.h"

#include <algorithm>

#include "engine/state/NrFile.h"
#include "engine/state/SeekingTableSwitch.h"
#include "engine/timing/SaturatingTime.h"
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
std::int64_t packetSeekTime(const nr_file* file, const AVPacket* p, bool tableOn) {
    std::int64_t seekTime = (file->container.mpegClock && p->dts != AV_NOPTS_VALUE) ? p->dts : p->pts;
    const bool keyframe = (p->flags & AV_PKT_FLAG_KEY) != 0;
    if (keyframe && tableOn && p->dts != AV_NOPTS_VALUE) {
        const std::int64_t offset = movStartTimeOffset(file);
        if (offset != AV_NOPTS_VALUE) seekTime = saturatingAdd(offset, p->dts);
    }
    return seekTime;
}

}  // namespace

void recordVideoPacketRead(nr_file* file, const AVPacket* packet) {
    const bool tableOn = seekingTableEnabledFor(file->options);
    const bool keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    VideoDecoderState& state = file->nr_video_stream;
    recordPacketInSeekingTable(state.seekingTable, state.position, packet->pts, keyframe, tableOn,
                               packetTime(packet->pts, packet->dts), packetSeekTime(file, packet, tableOn));
}

void recordVideoStreamEnd(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    recordEndOfStreamInSeekingTable(state.seekingTable, state.position, seekingTableEnabledFor(file->options));
}

void recordFrameReturned(nr_file* file, std::int64_t ts, std::int64_t duration) {
    DecodePosition& position = file->nr_video_stream.position;
    const std::int64_t frameIndex = timestampToFrame(file, ts);
    position.sinceMove.outputGap = 0;
    if (position.sinceMove.lastOutputTimestamp != AV_NOPTS_VALUE && position.sinceMove.lastOutputTimestamp < ts) {
        auto between = position.sinceMove.sentPacketPts.upper_bound(position.sinceMove.lastOutputTimestamp);
        position.sinceMove.outputGap = between != position.sinceMove.sentPacketPts.end() && *between < ts;
    }
    position.sinceMove.sentPacketPts.erase(position.sinceMove.sentPacketPts.begin(), position.sinceMove.sentPacketPts.upper_bound(ts));
    if (position.sinceMove.state == decodePositionSeeked) {
        if (position.forRequest.targetTimestamp != AV_NOPTS_VALUE && position.forRequest.targetTimestamp < ts) position.forRequest.overshootAfterSeek = 1;
        if (position.sinceMove.seekFromStart && position.forFile.firstFrameIndex == AV_NOPTS_VALUE) position.forFile.firstFrameIndex = frameIndex;
    }
    position.sinceMove.lastOutputTimestamp = ts;
    position.sinceMove.lastOutputDuration = std::max<std::int64_t>(0, duration);
    position.forFile.maxFrameIndex = position.forFile.maxFrameIndex == AV_NOPTS_VALUE ? frameIndex : std::max(position.forFile.maxFrameIndex, frameIndex);
    if (position.forFile.minFrameIndex == AV_NOPTS_VALUE || position.forFile.minFrameIndex > frameIndex) position.forFile.minFrameIndex = frameIndex;
    addSeekEvent(position, SeekEvent{seekEventFrameReturned, frameIndex, ts});
    position.sinceMove.state = decodePositionDecoding;
}
