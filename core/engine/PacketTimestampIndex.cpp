/*
 * Tracks where one video stream stands after a reset, seek, packet or end of stream, and builds
 * the seeking table from the packets read. A keyframe opens a group and becomes lastKeyframePts;
 * packets after it push that group's end forward. Until a first keyframe is recorded after a
 * reset, other packets change no group.
 */
#include "engine/PacketTimestampIndex.h"

#include <algorithm>
#include <limits>

bool PacketTimestampIndex::isAfterSeekStart(std::int64_t ts) const {
    // An unknown or negative time counts as 0, so with a first packet time of 0 a ts of -5 still
    // counts as reached.
    const std::int64_t t = (ts == AV_NOPTS_VALUE || ts < 0) ? 0 : ts;
    const bool reached = seekFromStart && firstPacketTimeAfterSeek != AV_NOPTS_VALUE && firstPacketTimeAfterSeek <= t;
    return outputGap && !reached;
}

// The learned groups, targetTimestamp, the frame index bounds and the seekEvents pointer are left
// as they were.
void resetPacketTimestampIndex(PacketTimestampIndex& index) {
    index.sentPacketPts.clear();
    index.outputGap = 0;
    index.seekFromStart = 0;
    index.atVerifiedKeyframe = 0;
    index.lastSentPacketPts = AV_NOPTS_VALUE;
    index.firstPacketTimeAfterSeek = AV_NOPTS_VALUE;
    index.lastKeyframePts = AV_NOPTS_VALUE;
    index.fastBaseTimestamp = AV_NOPTS_VALUE;
    index.seekKeyframeTimestamp = AV_NOPTS_VALUE;
    index.seekTimestamp = AV_NOPTS_VALUE;
    index.verifiedKeyframeTimestamp = AV_NOPTS_VALUE;
    index.lastOutputTimestamp = AV_NOPTS_VALUE;
    index.lastOutputDuration = 0;
    index.awaitingCleanStart = 0;
    index.cleanStartKeyframePts = AV_NOPTS_VALUE;
    index.state = packetIndexReset;
}

void markSeekInIndex(PacketTimestampIndex& index, std::int64_t keyframeFrame, std::int64_t keyframeTs,
                     std::int64_t seekTs, bool fromStart) {
    addSeekEvent(index, SeekEvent{seekEventDemuxerSeek, keyframeFrame, seekTs});
    index.seekKeyframeTimestamp = keyframeTs;
    index.firstPacketTimeAfterSeek = AV_NOPTS_VALUE;
    index.seekFromStart = fromStart ? 1 : 0;
    index.seekTimestamp = seekTs;
    index.awaitingCleanStart = fromStart ? 0 : 1;
    index.cleanStartKeyframePts = AV_NOPTS_VALUE;
    index.state = packetIndexSeeked;
}

void recordSentPacket(PacketTimestampIndex& index, std::int64_t pts) {
    // Updated even when the packet has no pts, while the set below takes known times only and
    // holds a repeated one once.
    index.lastSentPacketPts = pts;
    if (pts != AV_NOPTS_VALUE) index.sentPacketPts.insert(pts);
}

namespace {

SeekingTableRange* groupAtLastKeyframe(PacketTimestampIndex& index) {
    if (index.lastKeyframePts == AV_NOPTS_VALUE) return nullptr;
    auto found = index.groups.find(index.lastKeyframePts);
    return found == index.groups.end() ? nullptr : &found->second;
}

}  // namespace

void recordPacketInSeekingTable(PacketTimestampIndex& index, std::int64_t pts, bool keyframe, bool tableEnabled,
                                std::int64_t packetTime, std::int64_t seekTs) {
    // Takes the first known packet time after a seek. It comes before the table check because
    // isAfterSeekStart needs this time even with the table disabled.
    if (index.state == packetIndexSeeked && index.firstPacketTimeAfterSeek == AV_NOPTS_VALUE &&
        packetTime != AV_NOPTS_VALUE)
        index.firstPacketTimeAfterSeek = packetTime;
    if (!tableEnabled) {
        index.groups.clear();
        return;
    }
    if (pts == AV_NOPTS_VALUE) return;
    if (keyframe) {
        // The previous group now reaches to just before this keyframe: a keyframe at 3600 moves an
        // end of 2000 to 3599. The maximum keeps an end that is already later, such as INT64_MAX
        // from an earlier end of stream.
        if (SeekingTableRange* previous = groupAtLastKeyframe(index)) previous->end = std::max(previous->end, pts - 1);
        index.lastKeyframePts = pts;
        // A keyframe read again keeps its group with the end and seek time learned before. A new
        // one without a seek time uses its own pts.
        if (index.groups.find(pts) == index.groups.end())
            index.groups.emplace(pts, SeekingTableRange{pts, seekTs == AV_NOPTS_VALUE ? pts : seekTs, pts});
        return;
    }
    // Packets come in decode order, so a pts can be lower than the one before; the end must not
    // move back.
    if (SeekingTableRange* group = groupAtLastKeyframe(index)) group->end = std::max(group->end, pts);
}

void recordEndOfStreamInSeekingTable(PacketTimestampIndex& index, bool tableEnabled) {
    index.state = packetIndexEndOfStream;
    if (!tableEnabled) {
        index.groups.clear();
        return;
    }
    if (SeekingTableRange* group = groupAtLastKeyframe(index)) group->end = std::numeric_limits<std::int64_t>::max();
}

void addSeekEvent(PacketTimestampIndex& index, const SeekEvent& event) {
    // The event list is optional; without one, events are dropped.
    if (index.seekEvents != nullptr) index.seekEvents->push_back(event);
}

void clearSeekingTable(SeekingTable& table) { table.clear(); }

void clearSentPacketPts(PacketTimestampIndex& index) { index.sentPacketPts.clear(); }
