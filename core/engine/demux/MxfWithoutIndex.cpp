#include "engine/demux/MxfWithoutIndex.h"

#include <algorithm>
#include <iterator>

#include "engine/file/FfmpegHelpers.h"
#include "engine/file/FileByteReader.h"
#include "engine/state/ContainerTraits.h"

namespace {

// The packets read at most to meet the first video packet (sound and data come first in some
// layouts).
constexpr int packetsLookedAt = 512;

// The video packets looked at for an index in stored order, beyond the reordering delay: an index
// with temporal offsets moves the first packet's decode time before its presentation time already.
constexpr int storedOrderPacketsBeyondDelay = 4;

// The file's video: its first video stream.
int firstVideoStream(const AVFormatContext* demuxer) {
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        const AVStream* stream = demuxer->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

// A new run of reads starts where a seek put the demuxer.
void startRun(MxfPictureReads& reads) {
    reads.lastKeyframeTime = AV_NOPTS_VALUE;
    reads.landingPosition = -1;
}

// FFmpeg's seek to the start.
int seekToStart(DemuxerSlot& demuxer) {
    AVFormatContext* context = demuxer.ctx;
    // The demuxer seeks to the bit rate times the seconds asked for, and refuses without a bit rate:
    // at second 0 any rate lands on the first byte, and every track's count starts again there.
    const std::int64_t bitRate = context->bit_rate;
    if (context->bit_rate <= 0) context->bit_rate = 1;
    const int rc = av_seek_frame(context, -1, 0, AVSEEK_FLAG_BACKWARD);
    context->bit_rate = bitRate;
    startRun(demuxer.mxfReads);
    demuxer.mxfReads.nextPicture = rc >= 0 ? 0 : -1;
    return rc;
}

// The latest keyframe from which decoding reaches every picture presented at or after the time: a
// keyframe's own picture is shown at the latest when the next keyframe's packet is given (its time),
// while the pictures stored after it may be shown before it (an open group's leading pictures, which
// lean on the group before). So the keyframe is the one before the latest at or before the time, as
// far as the reads know which keyframe follows which. End when none is known.
std::map<std::int64_t, MxfKeyframe>::const_iterator keyframeToStartFrom(const MxfPictureReads& reads,
                                                                        std::int64_t timestamp) {
    const auto& keyframes = reads.keyframes;
    if (timestamp == AV_NOPTS_VALUE) return keyframes.end();
    for (auto it = keyframes.upper_bound(timestamp); it != keyframes.begin();) {
        --it;
        const std::int64_t next = it->second.nextKeyframeTime;
        if (next != AV_NOPTS_VALUE && next <= timestamp) return it;
    }
    return keyframes.end();
}

// A keyframe packet read at `time`: remembered, and linked as the one after the keyframe read
// before it in the same run.
void rememberKeyframe(MxfPictureReads& reads, std::int64_t time, std::int64_t position) {
    if (position < 0) return;
    if (reads.lastKeyframeTime != AV_NOPTS_VALUE && reads.lastKeyframeTime < time) {
        const auto previous = reads.keyframes.find(reads.lastKeyframeTime);
        if (previous != reads.keyframes.end()) previous->second.nextKeyframeTime = time;
        reads.longestKeyframeGap = std::max(reads.longestKeyframeGap, time - reads.lastKeyframeTime);
    }
    const auto [keyframe, added] = reads.keyframes.try_emplace(time, MxfKeyframe{position, AV_NOPTS_VALUE});
    if (!added && keyframe->second.position != position) keyframe->second = MxfKeyframe{position, AV_NOPTS_VALUE};
    reads.lastKeyframeTime = time;
}

// The packet's times from its stored-order number: its decode time the number moved back by the
// delay, and its presentation time where FFmpeg gave one (a B-picture's, equal to its decode time)
// as far from it as FFmpeg placed it.
void numberPacket(AVPacket* packet, std::int64_t number, std::int32_t delay) {
    const std::int64_t dts = number - delay;
    packet->pts = packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE ? dts + (packet->pts - packet->dts)
                                                                                 : AV_NOPTS_VALUE;
    packet->dts = dts;
}

// A seek of a demuxer whose index is in stored order. A picture presented at time t is decoded
// from a keyframe stored at or before t - delay: the pictures stored after that keyframe and
// presented before it (an open group's leading pictures) are at most the delay, so the keyframe
// itself is presented at or before t.
int seekOnStoredOrderIndex(DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex) {
    if (streamIndex < 0 || streamIndex != demuxer.mxfReads.videoStream || timestamp == AV_NOPTS_VALUE)
        return av_seek_frame(demuxer.ctx, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    startRun(demuxer.mxfReads);
    // The index counts stored order from 0 (the first packet's time), the times given here from
    // the first picture presented.
    const std::int64_t stored = std::max<std::int64_t>(0, timestamp - demuxer.mxfVideoDelay);
    return av_seek_frame(demuxer.ctx, streamIndex, stored, AVSEEK_FLAG_BACKWARD);
}

// A video packet of a demuxer whose index is in stored order: the index's count moved back by the
// delay, and no presentation time (the index's is the same count). Its keyframes are remembered,
// for the seek planner to know where a seek lands.
void placeOnStoredOrderIndex(DemuxerSlot& demuxer, AVPacket* packet) {
    if (demuxer.ctx->streams[packet->stream_index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
    if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= demuxer.mxfVideoDelay;
    packet->pts = AV_NOPTS_VALUE;
    if (packet->stream_index == demuxer.mxfReads.videoStream && (packet->flags & AV_PKT_FLAG_KEY) &&
        packet->dts != AV_NOPTS_VALUE)
        rememberKeyframe(demuxer.mxfReads, packet->dts, packet->pos);
}

// Whether the keyframes the reads know settle where a seek for the time starts: the keyframe
// chosen is followed by one at or before the time whose own next keyframe is known and lies past
// it, or the file's first keyframe is known to be followed by one past the time.
bool keyframesKnownThrough(const MxfPictureReads& reads, std::int64_t timestamp) {
    const auto from = keyframeToStartFrom(reads, timestamp);
    if (from == reads.keyframes.end()) {
        const auto first = reads.keyframes.begin();
        return first != reads.keyframes.end() && first->second.nextKeyframeTime != AV_NOPTS_VALUE &&
               first->second.nextKeyframeTime > timestamp;
    }
    const auto next = reads.keyframes.find(from->second.nextKeyframeTime);
    return next != reads.keyframes.end() && next->second.nextKeyframeTime != AV_NOPTS_VALUE &&
           next->second.nextKeyframeTime > timestamp;
}

// Moves the demuxer to where a video read starts for the time: by byte to the keyframe the reads
// chose, else to the start.
int moveToKeyframeFor(DemuxerSlot& demuxer, std::int64_t timestamp) {
    MxfPictureReads& reads = demuxer.mxfReads;
    startRun(reads);
    const auto keyframe = keyframeToStartFrom(reads, timestamp);
    if (keyframe != reads.keyframes.end() && !(demuxer.ctx->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
        av_seek_frame(demuxer.ctx, -1, keyframe->second.position, AVSEEK_FLAG_BYTE) >= 0) {
        reads.landingPosition = keyframe->second.position;
        reads.nextPicture = keyframe->first + demuxer.mxfVideoDelay;
        return 0;
    }
    return seekToStart(demuxer);
}

// Moves the demuxer by byte to the file's indexed place near its end, when it lies at or before the
// time and after every keyframe the reads know there: reading on from it learns the keyframes up to
// the time without counting the pictures from the file's start.
int moveToIndexedPlaceFor(DemuxerSlot& demuxer, std::int64_t timestamp) {
    const MxfEditUnitPlace place = mxfIndexedPlaceNearEnd(demuxer);
    if (!place.known()) return -1;
    const std::int64_t time = place.editUnit - demuxer.mxfVideoDelay;
    const auto& keyframes = demuxer.mxfReads.keyframes;
    const auto after = keyframes.upper_bound(timestamp);
    if (time > timestamp || (after != keyframes.begin() && std::prev(after)->first >= time)) return -1;
    return moveMxfToPlace(demuxer, place);
}

// Learns the keyframes up to the time by reading packets on, without decoding them, from where a
// seek would start now (or from the file's indexed place near its end, when later) until a keyframe
// past the time (or the file's end): a file read while it is written has had no pass over its
// packets, and a seek would otherwise start far before the time, at the start when the reads met no
// keyframe, and decode everything from there.
void learnKeyframesThrough(DemuxerSlot& demuxer, std::int64_t timestamp) {
    MxfPictureReads& reads = demuxer.mxfReads;
    if (timestamp == AV_NOPTS_VALUE || keyframesKnownThrough(reads, timestamp)) return;
    if (moveToIndexedPlaceFor(demuxer, timestamp) < 0 && moveToKeyframeFor(demuxer, timestamp) < 0) return;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return;
    while (av_read_frame(demuxer.ctx, packet) >= 0) {
        const bool placed = placeMxfPacketOnIndexTimes(demuxer, packet);
        const bool keyframePast = placed && packet->stream_index == reads.videoStream &&
                                  (packet->flags & AV_PKT_FLAG_KEY) && packet->dts != AV_NOPTS_VALUE &&
                                  packet->dts > timestamp && reads.nextPicture >= 0;
        av_packet_unref(packet);
        if (keyframePast) break;
    }
    av_packet_free(&packet);
}

}  // namespace

bool learnMxfWithoutIndex(DemuxerSlot& demuxer) {
    AVFormatContext* context = demuxer.ctx;
    if (demuxer.mxfIndexLearned || context == nullptr) return demuxer.mxfWithoutIndex;
    demuxer.mxfIndexLearned = true;
    const bool mxf = demuxer.container != nullptr && demuxer.container->is(ContainerKind::mxf);
    const int video = mxf ? firstVideoStream(context) : -1;
    if (video < 0) return false;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return false;
    // A slot of the sound alone discards the video: it is read for this look only.
    AVStream* stream = context->streams[video];
    const AVDiscard discard = stream->discard;
    stream->discard = AVDISCARD_DEFAULT;
    // The reordering delay in pictures; MXF video counts time in edit units, one a picture.
    const std::int32_t delay = std::max(0, stream->codecpar->video_delay);
    // Only a codec that reorders needs more than the first video packet to tell an index's order.
    const int videoPacketsToLook = delay > 0 ? delay + storedOrderPacketsBeyondDelay : 1;
    int videoPackets = 0;
    bool storedOrder = delay > 0;
    std::int64_t firstTime = AV_NOPTS_VALUE;
    for (int n = 0; n < packetsLookedAt && videoPackets < videoPacketsToLook && av_read_frame(context, packet) >= 0;
         ++n) {
        if (packet->stream_index == video) {
            // Stored order counted from the first picture: a keyframe without a presentation time.
            if (videoPackets == 0) {
                demuxer.mxfWithoutIndex = packet->pts == AV_NOPTS_VALUE;
                firstTime = packet->pts;
            }
            // An index in stored order: presentation time = decode time, one more a packet.
            storedOrder = storedOrder && !demuxer.mxfWithoutIndex && packet->pts == packet->dts &&
                          packet->pts == firstTime + videoPackets;
            ++videoPackets;
        }
        av_packet_unref(packet);
        if (demuxer.mxfWithoutIndex || (videoPackets > 0 && !storedOrder)) break;
    }
    stream->discard = discard;
    av_packet_free(&packet);
    demuxer.mxfIndexInStoredOrder = storedOrder && videoPackets > 0;
    const bool videoInStoredOrder = demuxer.mxfWithoutIndex || demuxer.mxfIndexInStoredOrder;
    demuxer.mxfVideoDelay = videoInStoredOrder ? delay : 0;
    demuxer.mxfReads.videoStream = videoInStoredOrder ? video : -1;
    return demuxer.mxfWithoutIndex;
}

bool learnMxfVideoInStoredOrder(DemuxerSlot& demuxer) {
    return learnMxfWithoutIndex(demuxer) || demuxer.mxfIndexInStoredOrder;
}

int seekMxfWithoutIndex(DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex) {
    if (demuxer.mxfIndexInStoredOrder) return seekOnStoredOrderIndex(demuxer, timestamp, streamIndex);
    const bool video = streamIndex >= 0 && streamIndex == demuxer.mxfReads.videoStream;
    if (!video) return seekToStart(demuxer);
    learnKeyframesThrough(demuxer, timestamp);
    return moveToKeyframeFor(demuxer, timestamp);
}

std::int64_t mxfKeyframeToStartFrom(const DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex) {
    const bool storedOrder = demuxer.mxfWithoutIndex || demuxer.mxfIndexInStoredOrder;
    if (!storedOrder || streamIndex < 0 || streamIndex != demuxer.mxfReads.videoStream) return AV_NOPTS_VALUE;
    if (demuxer.mxfIndexInStoredOrder) {
        // The index's seek lands on the latest keyframe stored the delay before the time (its
        // packet given twice the delay before); one read and remembered, or a later one.
        if (timestamp == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
        const auto after = demuxer.mxfReads.keyframes.upper_bound(timestamp - 2 * std::int64_t{demuxer.mxfVideoDelay});
        return after != demuxer.mxfReads.keyframes.begin() ? std::prev(after)->first : AV_NOPTS_VALUE;
    }
    const auto keyframe = keyframeToStartFrom(demuxer.mxfReads, timestamp);
    return keyframe != demuxer.mxfReads.keyframes.end() ? keyframe->first : AV_NOPTS_VALUE;
}

void noteMxfMovedToFirstByte(DemuxerSlot& demuxer) {
    startRun(demuxer.mxfReads);
    demuxer.mxfReads.nextPicture = 0;
}

bool placeMxfPacketOnIndexTimes(DemuxerSlot& demuxer, AVPacket* packet) {
    if (demuxer.mxfIndexInStoredOrder && demuxer.ctx != nullptr) {
        placeOnStoredOrderIndex(demuxer, packet);
        return true;
    }
    if (!demuxer.mxfWithoutIndex || demuxer.ctx == nullptr) return true;
    MxfPictureReads& reads = demuxer.mxfReads;
    if (packet->stream_index != reads.videoStream) {
        // Another video stream keeps FFmpeg's count, moved back as the first one is.
        if (demuxer.ctx->streams[packet->stream_index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return true;
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= demuxer.mxfVideoDelay;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= demuxer.mxfVideoDelay;
        return true;
    }
    const bool keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (reads.landingPosition >= 0) {
        const bool landed = packet->pos == reads.landingPosition && keyframe;
        const std::int64_t landing = reads.landingPosition;
        reads.landingPosition = -1;
        if (!landed) {
            // Not the keyframe remembered there (the bytes changed since): forgotten, and the
            // count is known again only from the start.
            if (reads.indexedPlace.picturePosition == landing) reads.indexedPlace = MxfEditUnitPlace{};
            reads.keyframes.erase(reads.nextPicture - demuxer.mxfVideoDelay);
            seekToStart(demuxer);
            return false;
        }
    }
    if (reads.nextPicture < 0) {
        // Moved where the count is not known: FFmpeg's times, moved back, and nothing remembered.
        if (packet->dts != AV_NOPTS_VALUE) numberPacket(packet, packet->dts, demuxer.mxfVideoDelay);
        return true;
    }
    numberPacket(packet, reads.nextPicture++, demuxer.mxfVideoDelay);
    if (keyframe) rememberKeyframe(reads, packet->dts, packet->pos);
    return true;
}

MxfEditUnitPlace mxfIndexedPlaceNearEnd(DemuxerSlot& demuxer) {
    MxfPictureReads& reads = demuxer.mxfReads;
    if (!demuxer.mxfWithoutIndex || demuxer.ctx == nullptr || demuxer.ctx->pb == nullptr) return {};
    if (!reads.indexedPlaceLooked) {
        reads.indexedPlaceLooked = true;
        // Read through the demuxer's own input: a byte seek moves it on after.
        const std::int64_t size = avio_size(demuxer.ctx->pb);
        if (size > 0) reads.indexedPlace = mxfIndexedPartitionStartNearEnd(byteContextReader(demuxer.ctx->pb), size);
    }
    return reads.indexedPlace;
}

int moveMxfToPlace(DemuxerSlot& demuxer, const MxfEditUnitPlace& place) {
    AVFormatContext* context = demuxer.ctx;
    if (!place.known() || context == nullptr || (context->iformat->flags & AVFMT_NO_BYTE_SEEK)) return -1;
    const int rc = av_seek_frame(context, -1, place.position, AVSEEK_FLAG_BYTE);
    if (rc < 0) return rc;
    MxfPictureReads& reads = demuxer.mxfReads;
    startRun(reads);
    reads.landingPosition = place.picturePosition;
    reads.nextPicture = place.editUnit;
    return 0;
}
