#include "engine/demux/DemuxPrimitives.h"

#include <algorithm>

extern "C" {
#include <libavutil/time.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "foundation/Logger.h"

NrResult seekTimestamp(nr_file* file, DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex) {
    demuxer.at_start = 0;
    const int rc = file->timeline.joined() ? seekOnTimeline(file->timeline, demuxer.ctx, timestamp, streamIndex)
                                           : av_seek_frame(demuxer.ctx, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (rc == 0) {
        demuxer.read_state = demuxerReading;
        ++demuxer.seek_count;
        return NrResult();
    }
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

std::int64_t mpegTimeBeforeFirstPacket(std::int64_t startTime) {
    constexpr std::int64_t mpegClockPeriod = std::int64_t{1} << 33;  // the 33-bit MPEG system clock wraps here
    return startTime >= 0 ? 0 : startTime - mpegClockPeriod;
}

NrResult readNextPacket(DemuxerSlot& demuxer, AVPacket** packet, std::int32_t streamIndex) {
    if (demuxer.read_state == demuxerClosed) return nrUnknownError("File was already closed");
    if (*packet == nullptr) return NrResult(nrOutOfMemory);
    for (;;) {
        demuxer.at_start = 0;
        const int rc = av_read_frame(demuxer.ctx, *packet);
        if (rc >= 0 && (*packet)->stream_index == streamIndex) {
            if ((*packet)->pos >= 0) demuxer.last_position = (*packet)->pos;
            if (demuxer.timeline != nullptr) shiftPacketOntoTimeline(*demuxer.timeline, *packet, demuxer.last_position);
            return NrResult();
        }
        if (rc >= 0) {
            allocOrUnrefPacket(packet);
            if (*packet == nullptr) return NrResult(nrOutOfMemory);
            continue;
        }
        if (rc == AVERROR_EOF) {
            demuxer.read_state = demuxerEndOfFile;
            return NrResult(nrEof);
        }
        if (demuxer.ctx->pb != nullptr && demuxer.ctx->pb->error == 0) av_usleep(1000);
        return NrResult(nrError);
    }
}

NrResult drainDecoderBeforeClose(AVCodecContext* context) {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        av_log(nullptr, AV_LOG_ERROR, "Could not allocate AVFrame.\n");
        return NrResult(nrOutOfMemory);
    }
    NrResult result;
    bool drained = false;
    for (int pass = 0; pass < 100 && !drained; ++pass) {
        av_frame_unref(frame);
        const int rc = avcodec_receive_frame(context, frame);
        if (rc == AVERROR_EOF) {
            drained = true;
            break;
        }
        if (pass == 0) {
            // AVERROR_EOF: the decoder is already draining; its remaining frames are received below.
            const int sent = avcodec_send_packet(context, nullptr);
            if (sent != 0 && sent != AVERROR_EOF) {
                result = nrUnknownError("Error sending draining packet with code {}", sent);
                drained = true;
            }
        }
    }
    if (!drained) result = nrUnknownError("Failed to flush stream before closing it.");
    av_frame_free(&frame);
    return result;
}
