/*
 * Passes one packet to FFmpeg and sorts the outcome into taken, skipped or failed. Only a packet
 * the decoder took reaches the sent count and the positioning records.
 */
#include "engine/decode/VideoPacketSend.h"

#include "engine/decode/CleanDecodeStart.h"
#include "engine/decode/DecoderDamage.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/SecondFieldPackets.h"
#include "foundation/Logger.h"

std::optional<NrResult> sendVideoPacket(nr_file* file, AVPacket* p, bool* invalidData, int* refusedInRow) {
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t pts = p->pts;
    const bool keyframe = (p->flags & AV_PKT_FLAG_KEY) != 0;
    notePacketMayBeDamaged(file, p);
    const bool secondField = isSecondFieldPacket(file, *p);
    const int sent = avcodec_send_packet(state.handles.codecContext, p);
    // EAGAIN here means that the decoder wants its output read first, so a caller has to receive
    // until it gets EAGAIN before sending.
    if (sent == AVERROR(EAGAIN))
        return nrUnknownError(file, "FFmpeg API violation: both avcodec_send_packet and avcodec_receive_frame returned "
                                    "EAGAIN");
    // A skipped packet looks like success to the caller, but it is not recorded as sent and
    // invalidData stays unwritten.
    if (sent < 0 && refusedInRow != nullptr && skipRefusedVideoPacket(file, sent, *refusedInRow, pts)) {
        av_packet_unref(p);
        return std::nullopt;
    }
    if (sent < 0) {
        // Written on this path alone, so the caller must initialise the flag. The packet also
        // keeps its data on failure.
        if (invalidData != nullptr) *invalidData = sent == AVERROR_INVALIDDATA;
        ZEL_LOG_ERROR("Error sending video packet for decoding with code {} ({})", sent, avErrorToString(sent));
        if (sent == AVERROR(ENOMEM)) return NrResult(nrOutOfMemory);
        return nrUnknownError(file, "Error sending video packet for decoding with code {} ({})", sent,
                              avErrorToString(sent));
    }
    state.run.videoPacketsSent += 1;
    recordSentPacket(state.position, pts, !secondField);
    if (keyframe) noteKeyframeSentForCleanStart(state.position, pts);
    av_packet_unref(p);
    return std::nullopt;
}
