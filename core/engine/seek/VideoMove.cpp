#include "engine/seek/VideoMove.h"

#include <memory>

#include "engine/decode/DecodeLoop.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/seek/UnindexedDemuxerRestart.h"
#include "engine/state/PacketList.h"
#include "engine/timing/FieldPictures.h"
#include "engine/timing/SecondFieldPackets.h"
#include "engine/timing/Timestamps.h"

namespace {

// Seeks made again, each just before the second field the previous one landed on.
constexpr int maxFieldReseeks = 3;

using OwnedPacket = std::unique_ptr<AVPacket, AVPacketDeleter>;

NrResult seekDemuxerFor(nr_file* file, const VideoMove& move) {
    if (move.toStart) return seekDemuxerToVideoStart(file);
    return seekTimestamp(file, file->vid_format_ctx, move.seekTimestamp, file->nr_video_stream.handles.streamIndex);
}

// The time a seek asks for to land on a packet: its decode time on an MPEG clock, else its
// presentation time (as the seeking table records it).
std::int64_t landingTime(const nr_file* file, const AVPacket& packet) {
    return file->container.mpegClock && packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

// Reads the first packet of the video stream where the demuxer stands; null at the end or on a
// read error (the decode loop then reads on and meets the same).
OwnedPacket readLandedPacket(nr_file* file) {
    OwnedPacket owned(av_packet_alloc());
    AVPacket* packet = owned.get();
    const std::int32_t streamIndex = file->nr_video_stream.handles.streamIndex;
    if (packet == nullptr || !readNextPacket(file->vid_format_ctx, &packet, streamIndex).ok()) return nullptr;
    return owned;
}

// A seek of a stream carried one field per packet may land on a pair's second field (a seek to a
// time between the pair's fields, or an MPEG demuxer that seeks by decode times a field late): the
// decoder would drop it and the pair's picture would be lost. The demuxer seeks again just before
// it until it lands on a first field; a move to the start whose first field no time reaches (no
// decode time) starts at the file's first byte. Returns the packet the seek landed on, for the
// decoder to read first (null when the stream is not carried in fields, or nothing was read).
OwnedPacket landOnFirstField(nr_file* file, const VideoMove& move) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    if (stream == nullptr || fieldPictureRate(file, stream).num <= 0) return nullptr;
    DemuxerSlot& demuxer = file->vid_format_ctx;
    const std::int32_t streamIndex = file->nr_video_stream.handles.streamIndex;
    OwnedPacket landed = readLandedPacket(file);
    for (int reseek = 0; reseek < maxFieldReseeks && landed != nullptr && isSecondFieldPacket(file, *landed);
         ++reseek) {
        const std::int64_t time = landingTime(file, *landed);
        const std::int64_t position = landed->pos;
        if (time == AV_NOPTS_VALUE || !seekTimestamp(file, demuxer, time - 1, streamIndex).ok()) break;
        landed = readLandedPacket(file);
        if (landed == nullptr || landed->pos != position) continue;
        // The same packet again: no earlier time lands before it.
        if (move.toStart && seekFirstByte(file, demuxer).ok()) landed = readLandedPacket(file);
        break;
    }
    return landed;
}

void markMove(nr_file* file, const VideoMove& move) {
    DecodePosition& position = file->nr_video_stream.position;
    if (move.toStart) {
        markSeekInPosition(position, 0, 0, AV_NOPTS_VALUE, true);
        return;
    }
    const std::int64_t keyframeFrame =
        move.keyframeTimestamp == AV_NOPTS_VALUE ? -1 : timestampToFrame(file, move.keyframeTimestamp);
    markSeekInPosition(position, keyframeFrame, move.keyframeTimestamp, move.seekTimestamp, false);
}

}  // namespace

NrResult moveVideoDecoder(nr_file* file, const VideoMove& asked) {
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    VideoMove move = asked;
    NrResult seek = seekDemuxerFor(file, move);
    // A demuxer without a keyframe index cannot seek: decoding starts again from the first frame.
    if (!seek.ok() && !move.toStart && restartUnindexedVideoDemuxer(file)) {
        move = videoMoveToStart();
        seek = NrResult();
    }
    if (!seek.ok()) return seek;
    OwnedPacket landed = landOnFirstField(file, move);
    flushVideoDecoder(file);
    markMove(file, move);
    if (landed != nullptr) {
        // Read before the move was marked: recorded now, as the first packet after it.
        noteVideoPacketRead(file, landed.get());
        if (appendPacket(file->nr_video_stream.handles.packetQueue, landed.get())) landed.release();
    }
    return NrResult();
}

NrResult seekToVideoStart(nr_file* file) { return moveVideoDecoder(file, videoMoveToStart()); }

NrResult seekDemuxerToVideoStart(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    bool positioned = false;
    const std::int64_t startOffset = videoStartOffset(file);
    if (file->container.mpegClock && startOffset != 0)
        positioned = seekTimestamp(file, file->vid_format_ctx, mpegTimeBeforeFirstPacket(startOffset),
                                   state.handles.streamIndex).ok();
    // A file cut inside a group of pictures (an edit list) begins with packets the decoder needs
    // but does not show; a seek to the start time lands on a later keyframe, whose leading
    // pictures, the first frames, then cannot be decoded. The first indexed packet lies before them.
    const std::int64_t movOffset = movStartTimeOffset(file);
    if (!positioned && movOffset != AV_NOPTS_VALUE && movOffset > 0)
        positioned = seekTimestamp(file, file->vid_format_ctx, state.handles.stream->start_time - movOffset,
                                   state.handles.streamIndex)
                         .ok();
    if (positioned) return NrResult();
    NrResult started = seekStreamToStart(file, file->vid_format_ctx, state.handles.streamIndex);
    if (!started.ok() && restartUnindexedVideoDemuxer(file)) return NrResult();
    return started;
}

NrResult endDemuxerProbe(nr_file* file, std::int32_t seeksBefore, NrResult moved) {
    if (!moved.ok() && file->vid_format_ctx.seek_count != seeksBefore) flushVideoDecoder(file);
    return moved;
}
