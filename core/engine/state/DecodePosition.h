#pragma once
// The positioning state of one open video stream, in three records by lifetime: what decoding
// learned of the stream for the file's whole life, the target of the running request, and where
// decoding stands since the last reposition (the packets sent, the frames that came out, the
// clean-start gate). The seek events of a request go to the sink the request attaches. The seeking
// table (SeekingTable.h), which the same packets fill, is a record of its own held beside it.
#include <cstdint>
#include <set>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/state/SeekingTable.h"

enum SeekEventKind : std::int32_t { seekEventDemuxerSeek = 0, seekEventFrameReturned = 1, seekEventReadSeek = 2 };

struct SeekEvent {
    std::int32_t kind = seekEventDemuxerSeek;
    std::int64_t first = -1;
    std::int64_t second = AV_NOPTS_VALUE;
};

enum DecodePositionState : std::int32_t {
    decodePositionInitial = 0,
    decodePositionReset = 1,
    decodePositionSeeked = 2,
    decodePositionDecoding = 3,
    decodePositionEndOfStream = 4,
};

// Kept for the file's whole life.
struct DecodePositionOfFile {
    // The frame index of the stream's first frame, learned once (reset_first_timestamp).
    std::int64_t firstFrameIndex = AV_NOPTS_VALUE;
    std::int64_t minFrameIndex = AV_NOPTS_VALUE;
    std::int64_t maxFrameIndex = AV_NOPTS_VALUE;
    std::uint8_t timeWentBackwards = 0;
    std::uint8_t timeWentBackwardsReported = 0;  // reported once per file
};

// The running request's; starts afresh with each request. (The request's target time is the
// decoder's request target record, VideoDecoderRecords.h.)
struct DecodePositionOfRequest {
    // A frame past the target came out first after a seek.
    std::uint8_t overshootAfterSeek = 0;
};

// Where decoding stands since the last reposition; starts afresh (as reset) with each.
struct DecodePositionSinceMove {
    std::int32_t state = decodePositionInitial;
    std::int64_t fastBaseTimestamp = AV_NOPTS_VALUE;
    std::int64_t lastSentPacketPts = AV_NOPTS_VALUE;
    std::int64_t firstPacketTimeAfterSeek = AV_NOPTS_VALUE;
    std::int64_t seekKeyframeTimestamp = AV_NOPTS_VALUE;
    std::int64_t seekTimestamp = AV_NOPTS_VALUE;
    std::uint8_t seekFromStart = 0;
    std::int64_t lastOutputTimestamp = AV_NOPTS_VALUE;
    std::int64_t lastOutputDuration = 0;  // duration of that frame, 0 when unknown
    std::int64_t lastOutputSpacing = 0;   // time from the frame output before it, 0 when unknown
    std::set<std::int64_t> sentPacketPts;
    std::uint8_t outputGap = 0;
    // Times of packets the decoder refused as damaged that no picture has passed yet.
    std::set<std::int64_t> refusedPacketPts;
    // The first and last refused packet between the last picture and the one before it;
    // AV_NOPTS_VALUE when the decoder refused none there.
    std::int64_t refusedGapFirst = AV_NOPTS_VALUE;
    std::int64_t refusedGapLast = AV_NOPTS_VALUE;
    std::uint8_t atVerifiedKeyframe = 0;
    std::int64_t verifiedKeyframeTimestamp = AV_NOPTS_VALUE;
    // Set by a reposition other than to the stream's start: decoder output does not count until
    // a clean decode start (see CleanDecodeStart.h) has come out. Besides a reset, written only by
    // the seek mark below and by the clean-start gate.
    std::uint8_t awaitingCleanStart = 0;
    // pts of the first keyframe packet sent to the decoder while awaiting the clean start.
    std::int64_t cleanStartKeyframePts = AV_NOPTS_VALUE;

    // True when a frame came out across a gap before the stream was reached from its start.
    bool isAfterSeekStart(std::int64_t ts) const;
};

class SeekEventSink;

struct DecodePosition {
    DecodePositionOfFile forFile;
    DecodePositionOfRequest forRequest;
    DecodePositionSinceMove sinceMove;

    // Whether a sink takes the seek events now.
    bool recordsSeekEvents() const { return seekEventSink_ != nullptr; }

private:
    friend class SeekEventSink;
    friend void addSeekEvent(DecodePosition& position, const SeekEvent& event);
    SeekEventSink* seekEventSink_ = nullptr;  // set only by a SeekEventSink, for its life
};

// Takes the seek events of the position into `events` for as long as it lives; the sink it
// replaced takes them again when it ends.
class SeekEventSink {
public:
    SeekEventSink(DecodePosition& position, std::vector<SeekEvent>& events);
    ~SeekEventSink();
    SeekEventSink(const SeekEventSink&) = delete;
    SeekEventSink& operator=(const SeekEventSink&) = delete;

private:
    friend void addSeekEvent(DecodePosition& position, const SeekEvent& event);
    DecodePosition& position_;
    std::vector<SeekEvent>& events_;
    SeekEventSink* replaced_;
};

// Back to no known position (after a flush): nothing sent, nothing out, no seek.
void resetDecodePosition(DecodePosition& position);
// A reposition of the demuxer: the event says how and where to (a demuxer seek to seekTs, or a
// read seek that reached the keyframe); decoding restarts cleanly at once only from the start.
void markSeekInPosition(DecodePosition& position, const SeekEvent& event, std::int64_t keyframeTs,
                        std::int64_t seekTs, bool fromStart);
// A demuxer seek to seekTs.
void markSeekInPosition(DecodePosition& position, std::int64_t keyframeFrame, std::int64_t keyframeTs,
                        std::int64_t seekTs, bool fromStart);
// A packet sent to the decoder. One that gives no picture of its own (a pair's second field) is no
// picture whose absence from the output would leave a gap.
void recordSentPacket(DecodePosition& position, std::int64_t pts, bool ownPicture = true);
// A packet at `pts` the decoder refused as damaged: its frame gets no picture, not the one before.
void recordRefusedPacket(DecodePosition& position, std::int64_t pts);
// A packet the demuxer read: the first one after a seek gives the position its packet time, and
// the packet goes into the seeking table.
void recordPacketInSeekingTable(SeekingTableState& table, DecodePosition& position, std::int64_t pts, bool keyframe,
                                bool tableEnabled, std::int64_t packetTime, std::int64_t seekTs);
// The demuxer reached the end of the stream: the position is at the end and the table's last group
// extends to INT64_MAX.
void recordEndOfStreamInSeekingTable(SeekingTableState& table, DecodePosition& position, bool tableEnabled);
// To the sink attached, if any.
void addSeekEvent(DecodePosition& position, const SeekEvent& event);
