#include "engine/state/DecodePosition.h"

namespace {

// The only writer of the clean-start flags besides the gate itself.
void restartCleanStartGate(DecodePosition& position, bool awaiting) {
    position.awaitingCleanStart = awaiting ? 1 : 0;
    position.cleanStartKeyframePts = AV_NOPTS_VALUE;
}

}  // namespace

bool DecodePosition::isAfterSeekStart(std::int64_t ts) const {
    const std::int64_t t = (ts == AV_NOPTS_VALUE || ts < 0) ? 0 : ts;
    const bool reached = seekFromStart && firstPacketTimeAfterSeek != AV_NOPTS_VALUE && firstPacketTimeAfterSeek <= t;
    return outputGap && !reached;
}

void resetDecodePosition(DecodePosition& index) {
    index.sentPacketPts.clear();
    index.outputGap = 0;
    index.seekFromStart = 0;
    index.atVerifiedKeyframe = 0;
    index.lastSentPacketPts = AV_NOPTS_VALUE;
    index.firstPacketTimeAfterSeek = AV_NOPTS_VALUE;
    index.fastBaseTimestamp = AV_NOPTS_VALUE;
    index.seekKeyframeTimestamp = AV_NOPTS_VALUE;
    index.seekTimestamp = AV_NOPTS_VALUE;
    index.verifiedKeyframeTimestamp = AV_NOPTS_VALUE;
    index.lastOutputTimestamp = AV_NOPTS_VALUE;
    index.lastOutputDuration = 0;
    restartCleanStartGate(index, false);
    index.state = decodePositionReset;
}

void markSeekInPosition(DecodePosition& index, const SeekEvent& event, std::int64_t keyframeTs,
                        std::int64_t seekTs, bool fromStart) {
    addSeekEvent(index, event);
    index.seekKeyframeTimestamp = keyframeTs;
    index.firstPacketTimeAfterSeek = AV_NOPTS_VALUE;
    index.seekFromStart = fromStart ? 1 : 0;
    index.seekTimestamp = seekTs;
    restartCleanStartGate(index, !fromStart);
    index.state = decodePositionSeeked;
}

void markSeekInPosition(DecodePosition& index, std::int64_t keyframeFrame, std::int64_t keyframeTs,
                        std::int64_t seekTs, bool fromStart) {
    markSeekInPosition(index, SeekEvent{seekEventDemuxerSeek, keyframeFrame, seekTs}, keyframeTs, seekTs, fromStart);
}

void recordSentPacket(DecodePosition& index, std::int64_t pts) {
    index.lastSentPacketPts = pts;
    if (pts != AV_NOPTS_VALUE) index.sentPacketPts.insert(pts);
}

void recordPacketInSeekingTable(SeekingTableState& table, DecodePosition& index, std::int64_t pts, bool keyframe,
                                bool tableEnabled, std::int64_t packetTime, std::int64_t seekTs) {
    if (index.state == decodePositionSeeked && index.firstPacketTimeAfterSeek == AV_NOPTS_VALUE &&
        packetTime != AV_NOPTS_VALUE)
        index.firstPacketTimeAfterSeek = packetTime;
    addPacketToSeekingTable(table, pts, keyframe, tableEnabled, seekTs);
}

void recordEndOfStreamInSeekingTable(SeekingTableState& table, DecodePosition& index, bool tableEnabled) {
    index.state = decodePositionEndOfStream;
    closeSeekingTableAtEnd(table, tableEnabled);
}

void addSeekEvent(DecodePosition& index, const SeekEvent& event) {
    if (index.seekEvents != nullptr) index.seekEvents->push_back(event);
}

void clearSentPacketPts(DecodePosition& index) { index.sentPacketPts.clear(); }
