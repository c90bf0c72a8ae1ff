/*
 * Moves and reads a demuxer slot, choosing for each container the seek that can land where asked.
 * A seek first completes what index the demuxer lacks, then takes one route, and updates the
 * slot's read state and seek count only on success. Reading pulls packets until one belongs to the
 * wanted stream, adjusting their times on the way for piped pictures, MXF and joined files. Joined
 * files are positioned by byte offset, from a table of keyframes.
 */
#include "engine/demux/DemuxPrimitives.h"

#include <algorithm>

extern "C" {
#include <libavutil/time.h>
}

#include "engine/demux/FlvIndexPriming.h"
#include "engine/demux/MatroskaIndexPriming.h"
#include "engine/demux/MpegSeekBackOff.h"
#include "engine/demux/MxfWithoutIndex.h"
#include "engine/demux/PipedPictureIndex.h"
#include "engine/file/FfmpegHelpers.h"
#include "foundation/Logger.h"

namespace {

// The flags of a seek by the stream: to the keyframe at or before the time, or to any index entry for
// a sound stream whose container hands out every sound packet as a keyframe while its index may mark
// none (AVI as GStreamer's avimux writes it).
int seekFlagsFor(const nr_file* file, const AVFormatContext* demuxer, std::int32_t streamIndex) {
    // Stream -1 stands for no particular stream, so the sign is tested before the cast to
    // unsigned, which would turn it into a huge index.
    const bool sound = streamIndex >= 0 && static_cast<unsigned>(streamIndex) < demuxer->nb_streams &&
                       demuxer->streams[streamIndex]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    return AVSEEK_FLAG_BACKWARD | (sound && file->container.soundSoughtToAnyEntry ? AVSEEK_FLAG_ANY : 0);
}

}  // namespace

NrResult seekTimestamp(nr_file* file, DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex) {
    // Must run before at_start is cleared below, since it is told whether the demuxer still stands
    // where opening left it.
    noteEndFlagFromOpening(demuxer.writtenEnd, demuxer.ctx, demuxer.at_start != 0);
    const bool piped = readsPipedPictures(demuxer);
    // An MXF demuxer without an index knows no time but its start's and the keyframes it has read;
    // one whose index is in stored order knows no picture's presentation time.
    const bool storedOrder = learnMxfVideoInStoredOrder(demuxer);
    demuxer.at_start = 0;
    // An FLV demuxer's seek knows only the keyframes read so far.
    if (file->container.flvTags && !file->timeline.joined() && !storedOrder)
        primeFlvIndexBefore(demuxer.ctx, streamIndex, timestamp);
    // So does a Matroska demuxer's on a file without Cues.
    if (file->container.matroskaLengthRules && !file->timeline.joined())
        primeMatroskaIndexBefore(demuxer.ctx, streamIndex, timestamp);
    const int flags = seekFlagsFor(file, demuxer.ctx, streamIndex);
    // The first match wins: a joined timeline overrides every container rule, and the flags
    // computed above matter only to the plain av_seek_frame at the end. Each route reports in
    // FFmpeg's manner, with 0 taken as success.
    const int rc = file->timeline.joined()      ? seekOnTimeline(file->timeline, demuxer.ctx, timestamp, streamIndex)
                   : storedOrder                ? seekMxfWithoutIndex(demuxer, timestamp, streamIndex)
                   : piped                      ? seekPipedPictures(demuxer, timestamp, streamIndex)
                   : file->container.mpegClock  ? seekMpegBackward(demuxer.ctx, timestamp, streamIndex)
                                                : av_seek_frame(demuxer.ctx, streamIndex, timestamp, flags);
    if (rc == 0) {
        // Leaves an end-of-file state behind. A failed seek does not get here, so it keeps the old
        // read state and count, although at_start is already cleared.
        demuxer.read_state = demuxerReading;
        demuxer.writtenEnd.endFlagFromOpening = false;
        ++demuxer.seek_count;
        return NrResult();
    }
    // The value 0/1 is what the log shows when the seek names no valid stream.
    AVRational timeBase{0, 1};
    if (streamIndex >= 0 && static_cast<unsigned>(streamIndex) < demuxer.ctx->nb_streams &&
        demuxer.ctx->streams[streamIndex] != nullptr)
        timeBase = demuxer.ctx->streams[streamIndex]->time_base;
    const std::string error = avErrorToString(rc);
    ZEL_LOG_WARN("Failed to seek '{}' stream={} timestamp={} time_base={}/{} error={} ({})", file->path, streamIndex,
                 timestamp, timeBase.num, timeBase.den, rc, error);
    return nrUnknownError(file, "Failed to seek stream {} to timestamp {} with error {} ({})", streamIndex, timestamp,
                          rc, error);
}

// Tries up to four targets and stops at the first that works. With a stream start of 9000 and a
// container start of 100000, these are 9000 and 0 on the stream, then 100000 and 0 on stream -1 in
// AV_TIME_BASE units. A start that is unknown or 0 makes the second try of its pair pointless, so
// it is left out. An invalid stream index goes straight to the container's start.
NrResult seekStreamToStart(nr_file* file, DemuxerSlot& demuxer, std::int32_t streamIndex) {
    if (demuxer.ctx == nullptr) return nrUnknownError("Failed condition format_ctx.ctx != nullptr");
    if (streamIndex >= 0 && static_cast<unsigned>(streamIndex) < demuxer.ctx->nb_streams) {
        const std::int64_t startTime = demuxer.ctx->streams[streamIndex]->start_time;
        const std::int64_t s = startTime == AV_NOPTS_VALUE ? 0 : startTime;
        if (seekTimestamp(file, demuxer, s, streamIndex).ok()) return NrResult();
        if (s != 0 && seekTimestamp(file, demuxer, 0, streamIndex).ok()) return NrResult();
    }
    const std::int64_t c = demuxer.ctx->start_time == AV_NOPTS_VALUE ? 0 : demuxer.ctx->start_time;
    NrResult result = seekTimestamp(file, demuxer, c, -1);
    if (!result.ok() && c != 0) result = seekTimestamp(file, demuxer, 0, -1);
    return result;
}

NrResult seekFirstByte(nr_file* file, DemuxerSlot& demuxer) {
    // Refused before anything in the slot changes, so the caller can still try a seek by time.
    if (demuxer.ctx == nullptr || (demuxer.ctx->iformat->flags & AVFMT_NO_BYTE_SEEK) != 0 || file->timeline.joined())
        return NrResult(nrError, "", "");
    demuxer.at_start = 0;
    const int rc = av_seek_frame(demuxer.ctx, -1, 0, AVSEEK_FLAG_BYTE);
    if (rc < 0)
        return nrUnknownError(file, "Failed to seek to the first byte with error {} ({})", rc, avErrorToString(rc));
    demuxer.read_state = demuxerReading;
    ++demuxer.seek_count;
    // The MXF and piped-picture bookkeeping is told only once the move has succeeded, since it has
    // to match the demuxer's real position.
    noteMxfMovedToFirstByte(demuxer);
    notePipedPicturesMovedToFirstByte(demuxer);
    return NrResult();
}

// For example, a start of 126000 gives 0, while a start of -9000 gives -9000 - 8589934592 =
// -8589943592.
std::int64_t mpegTimeBeforeFirstPacket(std::int64_t startTime) {
    constexpr std::int64_t mpegClockPeriod = std::int64_t{1} << 33;  // the 33-bit MPEG system clock wraps here
    return startTime >= 0 ? 0 : startTime - mpegClockPeriod;
}

// The caller supplies an allocated packet; a null one is reported as out of memory. Packets of
// other streams are consumed and dropped, so reading one stream moves the slot past the others'
// packets too.
NrResult readNextPacket(DemuxerSlot& demuxer, AVPacket** packet, std::int32_t streamIndex) {
    if (demuxer.read_state == demuxerClosed) return nrUnknownError("File was already closed");
    if (*packet == nullptr) return NrResult(nrOutOfMemory);
    noteEndFlagFromOpening(demuxer.writtenEnd, demuxer.ctx, demuxer.at_start != 0);
    readsPipedPictures(demuxer);
    for (;;) {
        demuxer.at_start = 0;
        const int rc = av_read_frame(demuxer.ctx, *packet);
        if (rc >= 0) placePipedPicturePacket(demuxer, *packet);
        // The MXF step runs only on a packet that was really read. One it turns down is dropped
        // like a packet of another stream.
        const bool kept = rc < 0 || placeMxfPacketOnIndexTimes(demuxer, *packet);
        if (rc >= 0 && kept && (*packet)->stream_index == streamIndex) {
            // FFmpeg gives -1 for an unknown position; the last known one is then kept, and the
            // timeline shift below works from it.
            if ((*packet)->pos >= 0) demuxer.last_position = (*packet)->pos;
            if (demuxer.timeline != nullptr) shiftPacketOntoTimeline(*demuxer.timeline, *packet, demuxer.last_position);
            return NrResult();
        }
        if (rc >= 0) {
            // The packet is emptied for the next read, and the pointer is checked again because
            // this call may leave it null.
            allocOrUnrefPacket(packet);
            if (*packet == nullptr) return NrResult(nrOutOfMemory);
            continue;
        }
        if (rc == AVERROR_EOF) {
            demuxer.read_state = demuxerEndOfFile;
            return NrResult(nrEof);
        }
        // With no I/O error recorded, the wait of 1 ms keeps a caller that retries at once from
        // spinning. The result is a read error either way.
        if (demuxer.ctx->pb != nullptr && demuxer.ctx->pb->error == 0) av_usleep(1000);
        return NrResult(nrError);
    }
}

int seekOnTimeline(const TimelineSegments& timeline, AVFormatContext* demuxer, std::int64_t timestamp,
                   std::int32_t streamIndex, bool byPresentation) {
    const StreamTimeline* stream = streamIndex >= 0 ? timelineStream(timeline, streamIndex) : nullptr;
    // A stream without keyframes of its own is placed by the positioning stream's, which needs the
    // timestamp in that stream's time base. Without such a stream the demuxer goes to the first
    // byte.
    if (stream == nullptr || stream->keyframes.empty()) {
        const StreamTimeline* positioning = positioningStream(timeline);
        if (positioning == nullptr) return av_seek_frame(demuxer, -1, 0, AVSEEK_FLAG_BYTE);
        AVRational from = AV_TIME_BASE_Q;
        if (streamIndex >= 0 && static_cast<unsigned>(streamIndex) < demuxer->nb_streams)
            from = demuxer->streams[streamIndex]->time_base;
        // Rounding down keeps the converted target from passing the requested time: 1500 in
        // microseconds becomes 1 in milliseconds, not 2. The two extreme values mean the far ends
        // and stay as they are.
        if (timestamp != INT64_MAX && timestamp != INT64_MIN)
            timestamp = av_rescale_q_rnd(timestamp, from, positioning->timeBase,
                                         static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
        stream = positioning;
    }
    // The keyframes are in time order on the timeline, by decode and by presentation time alike.
    const auto after =
        std::upper_bound(stream->keyframes.begin(), stream->keyframes.end(), timestamp,
                         [byPresentation](std::int64_t t, const TimelineKeyframe& k) {
                             return t < (byPresentation ? k.presented : k.time);
                         });
    // upper_bound finds the first keyframe after the time, so the one before it is wanted. With
    // keyframes at 0, 3600 and 7200, both 3600 and 5000 pick 3600; a time before the first
    // keyframe, or an empty list, gives byte 0.
    const std::int64_t position = after == stream->keyframes.begin() ? 0 : (after - 1)->position;
    return av_seek_frame(demuxer, -1, position, AVSEEK_FLAG_BYTE);
}
