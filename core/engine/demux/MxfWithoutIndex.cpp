#include "engine/demux/MxfWithoutIndex.h"

#include <algorithm>

#include "engine/file/FfmpegHelpers.h"
#include "engine/state/ContainerTraits.h"

namespace {

// The packets read at most to meet the first video packet (sound and data come first in some
// layouts).
constexpr int packetsLookedAt = 512;

// The file's video: its first video stream.
int firstVideoStream(const AVFormatContext* demuxer) {
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        const AVStream* stream = demuxer->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool learnMxfWithoutIndex(DemuxerSlot& demuxer) {
    AVFormatContext* context = demuxer.ctx;
    if (demuxer.mxfIndexLearned || context == nullptr) return demuxer.mxfWithoutIndex;
    demuxer.mxfIndexLearned = true;
    const int video = containerTraitsOf(context).mxfHeaderLength ? firstVideoStream(context) : -1;
    if (video < 0) return false;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return false;
    // A slot of the sound alone discards the video: it is read for this look only.
    AVStream* stream = context->streams[video];
    const AVDiscard discard = stream->discard;
    stream->discard = AVDISCARD_DEFAULT;
    for (int n = 0; n < packetsLookedAt && av_read_frame(context, packet) >= 0; ++n) {
        const bool found = packet->stream_index == video;
        // Stored order counted from the first picture: a keyframe without a presentation time.
        if (found) demuxer.mxfWithoutIndex = packet->pts == AV_NOPTS_VALUE;
        av_packet_unref(packet);
        if (found) break;
    }
    stream->discard = discard;
    av_packet_free(&packet);
    // The reordering delay in pictures; MXF video counts time in edit units, one a picture.
    demuxer.mxfVideoDelay = demuxer.mxfWithoutIndex ? std::max(0, context->streams[video]->codecpar->video_delay) : 0;
    return demuxer.mxfWithoutIndex;
}

int seekMxfWithoutIndexToStart(AVFormatContext* demuxer) {
    // The demuxer seeks to the bit rate times the seconds asked for, and refuses without a bit rate:
    // at second 0 any rate lands on the first byte, and every track's count starts again there.
    const std::int64_t bitRate = demuxer->bit_rate;
    if (demuxer->bit_rate <= 0) demuxer->bit_rate = 1;
    const int rc = av_seek_frame(demuxer, -1, 0, AVSEEK_FLAG_BACKWARD);
    demuxer->bit_rate = bitRate;
    return rc;
}

void placeMxfPacketOnIndexTimes(const DemuxerSlot& demuxer, AVPacket* packet) {
    if (!demuxer.mxfWithoutIndex || demuxer.mxfVideoDelay <= 0 || demuxer.ctx == nullptr) return;
    if (demuxer.ctx->streams[packet->stream_index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= demuxer.mxfVideoDelay;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= demuxer.mxfVideoDelay;
}
