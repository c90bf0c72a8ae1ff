/*
 * Empties a decoder by signalling the end of the stream and discarding frames until it reports its
 * end, within 100 receive calls. The context stays the caller's to close.
 */
#include "engine/decode/DecoderDrain.h"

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
        // The null packet is sent once, after the first receive; after it the decoder takes no
        // more packets unless it is flushed.
        if (pass == 0) {
            // AVERROR_EOF: the decoder is already draining; its remaining frames are received below.
            const int sent = avcodec_send_packet(context, nullptr);
            if (sent != 0 && sent != AVERROR_EOF) {
                result = nrUnknownError("Error sending draining packet with code {}", sent);
                // Ends the loop and keeps the send error from being replaced by the general
                // failure below.
                drained = true;
            }
        }
    }
    if (!drained) result = nrUnknownError("Failed to flush stream before closing it.");
    av_frame_free(&frame);
    return result;
}
