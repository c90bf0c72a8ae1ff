#pragma once
// The positioning state of one open video stream, and inside it the seeking table: the keyframe
// groups of the stream, learned from the packets as the demuxer reads them.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

struct SeekingTableRange {
    std::int64_t start = AV_NOPTS_VALUE;          // pts of the keyframe that opens the group
    std::int64_t seekTimestamp = AV_NOPTS_VALUE;  // what to hand to the demuxer to land on it
    std::int64_t end = AV_NOPTS_VALUE;            // last pts known in the group; INT64_MAX at the end
};

using SeekingTable = std::map<std::int64_t, SeekingTableRange>;

enum SeekEventKind : std::int32_t { seekEventDemuxerSeek = 0, seekEventFrameReturned = 1, seekEventReadSeek = 2 };

struct SeekEvent {
    std::int32_t kind = seekEventDemuxerSeek;
    std::int64_t first = -1;
    std::int64_t second = AV_NOPTS_VALUE;
};

enum PacketIndexState : std::int32_t {
    packetIndexInitial = 0,
    packetIndexReset = 1,
    packetIndexSeeked = 2,
    packetIndexDecoding = 3,
    packetIndexEndOfStream = 4,
};

struct PacketTimestampIndex {
    std::int32_t state = packetIndexInitial;
    std::int64_t firstFrameIndex = AV_NOPTS_VALUE;
    std::int64_t minFrameIndex = AV_NOPTS_VALUE;
    std::int64_t maxFrameIndex = AV_NOPTS_VALUE;
    std::int64_t fastBaseTimestamp = AV_NOPTS_VALUE;
    std::int64_t lastSentPacketPts = AV_NOPTS_VALUE;
    std::int64_t firstPacketTimeAfterSeek = AV_NOPTS_VALUE;
    std::int64_t targetTimestamp = AV_NOPTS_VALUE;
    std::int64_t seekKeyframeTimestamp = AV_NOPTS_VALUE;
    std::int64_t seekTimestamp = AV_NOPTS_VALUE;
    std::uint8_t seekFromStart = 0;
    std::int64_t lastOutputTimestamp = AV_NOPTS_VALUE;
    std::int64_t lastOutputDuration = 0;  // duration of that frame, 0 when unknown
    std::set<std::int64_t> sentPacketPts;
    std::uint8_t outputGap = 0;
    std::uint8_t timeWentBackwards = 0;
    std::uint8_t timeWentBackwardsReported = 0;
    std::uint8_t overshootAfterSeek = 0;
    SeekingTable groups;
    std::int64_t lastKeyframePts = AV_NOPTS_VALUE;
    std::uint8_t atVerifiedKeyframe = 0;
    std::int64_t verifiedKeyframeTimestamp = AV_NOPTS_VALUE;
    // Set by a reposition other than to the stream's start: decoder output does not count until
    // a clean decode start (see CleanDecodeStart.h) has come out.
    std::uint8_t awaitingCleanStart = 0;
    // pts of the first keyframe packet sent to the decoder while awaiting the clean start.
    std::int64_t cleanStartKeyframePts = AV_NOPTS_VALUE;
    std::vector<SeekEvent>* seekEvents = nullptr;

    // True when a frame came out across a gap before the stream was reached from its start.
    bool isAfterSeekStart(std::int64_t ts) const;
};

void resetPacketTimestampIndex(PacketTimestampIndex& index);
void markSeekInIndex(PacketTimestampIndex& index, std::int64_t keyframeFrame, std::int64_t keyframeTs,
                     std::int64_t seekTs, bool fromStart);
void recordSentPacket(PacketTimestampIndex& index, std::int64_t pts);
void recordPacketInSeekingTable(PacketTimestampIndex& index, std::int64_t pts, bool keyframe, bool tableEnabled,
                                std::int64_t packetTime, std::int64_t seekTs);
// The demuxer reached the end of the stream: the last group extends to INT64_MAX.
void recordEndOfStreamInSeekingTable(PacketTimestampIndex& index, bool tableEnabled);
void addSeekEvent(PacketTimestampIndex& index, const SeekEvent& event);
void clearSeekingTable(SeekingTable& table);
void clearSentPacketPts(PacketTimestampIndex& index);
