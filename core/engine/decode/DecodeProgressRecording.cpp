#include "engine/decode/DecodeProgressRecording.h"

#include <algorithm>
#include <limits>

#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/state/NrFile.h"
#include "engine/state/SeekingTableSwitch.h"
#include "engine/timing/Timestamps.h"

namespace {

std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return a < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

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
        if (offset != AV_NOPTS_VALUE) seekTime = saturatedAdd(offset, p->dts);
    }
    return seekTime;
}

}  // namespace

void recordVideoPacketRead(nr_file* file, const AVPacket* packet) {
    const bool tableOn = seekingTableEnabledFor(file->options);
    const bool keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    VideoDecoderState& state = file->nr_video_stream;
    noteVideoPacketAtEnd(file, packet);
    recordPacketInSeekingTable(state.seekingTable, state.position, packet->pts, keyframe, tableOn,
                               packetTime(packet->pts, packet->dts), packetSeekTime(file, packet, tableOn));
}

void recordVideoStreamEnd(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    if (noteVideoStreamEnd(file)) {
        // The writer's end, not the stream's: the last group stays open for what is written next.
        state.position.state = decodePositionEndOfStream;
        return;
    }
    recordEndOfStreamInSeekingTable(state.seekingTable, state.position, seekingTableEnabledFor(file->options));
}

void recordFrameReturned(nr_file* file, std::int64_t ts, std::int64_t duration) {
    DecodePosition& index = file->nr_video_stream.position;
    const std::int64_t frameIndex = timestampToFrame(file, ts);
    index.outputGap = 0;
    if (index.lastOutputTimestamp != AV_NOPTS_VALUE && index.lastOutputTimestamp < ts) {
        auto between = index.sentPacketPts.upper_bound(index.lastOutputTimestamp);
        index.outputGap = between != index.sentPacketPts.end() && *between < ts;
    }
    index.sentPacketPts.erase(index.sentPacketPts.begin(), index.sentPacketPts.upper_bound(ts));
    if (index.state == decodePositionSeeked) {
        if (index.targetTimestamp != AV_NOPTS_VALUE && index.targetTimestamp < ts) index.overshootAfterSeek = 1;
        if (index.seekFromStart && index.firstFrameIndex == AV_NOPTS_VALUE) index.firstFrameIndex = frameIndex;
    }
    index.lastOutputTimestamp = ts;
    index.lastOutputDuration = std::max<std::int64_t>(0, duration);
    index.maxFrameIndex = index.maxFrameIndex == AV_NOPTS_VALUE ? frameIndex : std::max(index.maxFrameIndex, frameIndex);
    if (index.minFrameIndex == AV_NOPTS_VALUE || index.minFrameIndex > frameIndex) index.minFrameIndex = frameIndex;
    addSeekEvent(index, SeekEvent{seekEventFrameReturned, frameIndex, ts});
    index.state = decodePositionDecoding;
}
