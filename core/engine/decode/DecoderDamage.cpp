#include "engine/decode/DecoderDamage.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "foundation/Logger.h"

namespace {

// The open decoder's codec options that the engine sets: libdav1d's frame delay, when present. Only a
// decoder with a class of private options starts its private data with that class; the others
// (VP9, VP8, ...) hold no options, and their private data cannot be read by name.
AVDictionary* openingOptionsOf(const AVCodecContext* decoder) {
    AVDictionary* options = nullptr;
    if (decoder->priv_data == nullptr || decoder->codec->priv_class == nullptr) return options;
    std::int64_t delay = 0;
    if (av_opt_get_int(decoder->priv_data, "max_frame_delay", 0, &delay) >= 0)
        av_dict_set_int(&options, "max_frame_delay", delay, 0);
    return options;
}

// A decoder opened as the open one was, on the stream's parameters; null when it cannot be.
AVCodecContext* openLike(const AVCodecContext* decoder, const AVStream* stream, int threadCount) {
    AVCodecContext* fresh = avcodec_alloc_context3(nullptr);
    if (fresh == nullptr) return nullptr;
    if (avcodec_parameters_to_context(fresh, stream->codecpar) < 0) {
        avcodec_free_context(&fresh);
        return nullptr;
    }
    fresh->thread_type = decoder->thread_type;
    fresh->thread_count = threadCount;
    fresh->get_format = decoder->get_format;
    fresh->opaque = decoder->opaque;
    AVDictionary* options = openingOptionsOf(decoder);
    const int opened = avcodec_open2(fresh, decoder->codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        avcodec_free_context(&fresh);
        return nullptr;
    }
    fresh->pkt_timebase = decoder->pkt_timebase;
    return fresh;
}

// Frame threads decode pictures side by side; what follows a refused picture then depends on
// their timing. A hardware decoder is left as it is (it is never renewed).
bool decodesOnFrameThreadsInSoftware(const VideoDecoderState& state) {
    const AVCodecContext* decoder = state.handles.codecContext;
    return decoder != nullptr && (decoder->active_thread_type & FF_THREAD_FRAME) != 0 && decoder->thread_count != 1 &&
           !state.hardware.decodeActive && decoder->hw_device_ctx == nullptr;
}

}  // namespace

bool decodedPictureDamaged(const AVFrame* frame) {
    return frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

void noteDecoderMetDamage(nr_file* file) { file->nr_video_stream.run.metDamage = 1; }

void notePacketMayBeDamaged(nr_file* file, const AVPacket* packet) {
    const DemuxerSlot& slot = file->vid_format_ctx;
    if (packetMayBeDamaged(slot.writtenEnd, *file, slot.ctx, *packet)) noteDecoderMetDamage(file);
}

bool skipRefusedVideoPacket(nr_file* file, int code, int& refusedInRow, std::int64_t pts) {
    VideoDecoderState& state = file->nr_video_stream;
    if (code != AVERROR_INVALIDDATA || state.position.sinceMove.state != decodePositionDecoding) return false;
    noteDecoderMetDamage(file);
    if (decodesOnFrameThreadsInSoftware(state)) {
        ZEL_LOG_WARN("nr_file#{} the video decoder on {} frame threads refused a damaged packet after pts {} ({}); "
                     "decoding again on one thread",
                     file->id, state.handles.codecContext->thread_count, state.position.sinceMove.lastOutputTimestamp,
                     avErrorToString(code));
        state.run.refusedOnFrameThreads = 1;
        return false;
    }
    if (++refusedInRow > maxRefusedVideoPacketsInRow) return false;
    ZEL_LOG_WARN("nr_file#{} the video decoder refused a damaged packet after pts {} ({}); skipping it", file->id,
                 state.position.sinceMove.lastOutputTimestamp, avErrorToString(code));
    recordRefusedPacket(state.position, pts);
    return true;
}

bool renewDamagedDecoder(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    AVCodecContext* decoder = state.handles.codecContext;
    if (!state.run.metDamage || decoder == nullptr || decoder->codec == nullptr || state.handles.stream == nullptr)
        return false;
    // A hardware decoder's device and frames go with its negotiation: it is flushed as before.
    if (state.hardware.decodeActive || decoder->hw_device_ctx != nullptr) return false;
    const int threads = state.run.decodeOnOneThread ? 1 : decoder->thread_count;
    AVCodecContext* fresh = openLike(decoder, state.handles.stream, threads);
    if (fresh == nullptr) {
        ZEL_LOG_WARN("nr_file#{} could not open a fresh video decoder after damage; flushing the one it has", file->id);
        return false;
    }
    avcodec_free_context(&state.handles.codecContext);
    state.handles.codecContext = fresh;
    state.run.metDamage = 0;
    ZEL_LOG_DEBUG("nr_file#{} the video decoder met damage; a fresh one decodes from the new place", file->id);
    return true;
}
