/*
 * Keeps the record of where decoding stands between one reposition and the next. A reset replaces
 * that record whole, so it has to come before a seek mark, which overwrites only the seek's own
 * fields and the clean-start gate. Packets read and sent then fill it, and the end of the stream
 * closes it together with the seeking table. Seek events pass to whichever sink is attached and
 * are dropped when there is none.
 */
#include "engine/state/DecodePosition.h"

bool DecodePositionSinceMove::isAfterSeekStart(std::int64_t ts) const {
    // A missing or negative time counts as 0. After a seek to the start whose first packet lies at
    // 0, a frame at -5 is thus reached and gives false; with a first packet at 40 it gives true if
    // there is an output gap.
    const std::int64_t t = (ts == AV_NOPTS_VALUE || ts < 0) ? 0 : ts;
    const bool reached = seekFromStart && firstPacketTimeAfterSeek != AV_NOPTS_VALUE && firstPacketTimeAfterSeek <= t;
    return outputGap && !reached;
}

SeekEventSink::SeekEventSink(DecodePosition& position, std::vector<SeekEvent>& events)
    : position_(position), events_(events), replaced_(position.seekEventSink_) {
    position_.seekEventSink_ = this;
}

// Sinks on one position must end in the reverse order of their creation, or a pointer to an ended
// sink is put back.
SeekEventSink::~SeekEventSink() { position_.seekEventSink_ = replaced_; }

void resetDecodePosition(DecodePosition& position) {
    position.sinceMove = DecodePositionSinceMove{.state = decodePositionReset};
}

void markSeekInPosition(DecodePosition& position, const SeekEvent& event, std::int64_t keyframeTs,
                        std::int64_t seekTs, bool fromStart) {
    addSeekEvent(position, event);
    DecodePositionSinceMove& since = position.sinceMove;
    since.seekKeyframeTimestamp = keyframeTs;
    since.firstPacketTimeAfterSeek = AV_NOPTS_VALUE;
    since.seekFromStart = fromStart ? 1 : 0;
    since.seekTimestamp = seekTs;
    // The clean-start gate starts again: closed after a seek, open at the stream's start.
    since.awaitingCleanStart = fromStart ? 0 : 1;
    since.cleanStartKeyframePts = AV_NOPTS_VALUE;
    since.state = decodePositionSeeked;
}

void markSeekInPosition(DecodePosition& position, std::int64_t keyframeFrame, std::int64_t keyframeTs,
                        std::int64_t seekTs, bool fromStart) {
    markSeekInPosition(position, SeekEvent{seekEventDemuxerSeek, keyframeFrame, seekTs}, keyframeTs, seekTs,
                       fromStart);
}

void recordSentPacket(DecodePosition& position, std::int64_t pts, bool ownPicture) {
    position.sinceMove.lastSentPacketPts = pts;
    // lastSentPacketPts takes every packet, even one without a time, while the set keeps only
    // times that a picture should come out for.
    if (pts != AV_NOPTS_VALUE && ownPicture) position.sinceMove.sentPacketPts.insert(pts);
}

void recordRefusedPacket(DecodePosition& position, std::int64_t pts) {
    if (pts != AV_NOPTS_VALUE) position.sinceMove.refusedPacketPts.insert(pts);
}

void recordPacketInSeekingTable(SeekingTableState& table, DecodePosition& position, std::int64_t pts, bool keyframe,
                                bool tableEnabled, std::int64_t packetTime, std::int64_t seekTs) {
    DecodePositionSinceMove& since = position.sinceMove;
    // Only the first timed packet after a seek is taken; one without a time leaves the place open
    // for the next.
    if (since.state == decodePositionSeeked && since.firstPacketTimeAfterSeek == AV_NOPTS_VALUE &&
        packetTime != AV_NOPTS_VALUE)
        since.firstPacketTimeAfterSeek = packetTime;
    addPacketToSeekingTable(table, pts, keyframe, tableEnabled, seekTs);
}

void recordEndOfStreamInSeekingTable(SeekingTableState& table, DecodePosition& position, bool tableEnabled) {
    position.sinceMove.state = decodePositionEndOfStream;
    closeSeekingTableAtEnd(table, tableEnabled);
}

void addSeekEvent(DecodePosition& position, const SeekEvent& event) {
    if (position.seekEventSink_ != nullptr) position.seekEventSink_->events_.push_back(event);
}
