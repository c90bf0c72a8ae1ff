/*
 * Adds up the bytes behind a frame, a codec context and a format context from the fields FFmpeg
 * exposes. The three functions share no state and change nothing in the objects they look at. A
 * frame's and a demuxer's figures are summed from sizes the objects state, while a video decoder's
 * pictures are estimated.
 */
#include "engine/file/FfmpegMemoryUsage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

std::int64_t av_frame_memory_usage(const AVFrame* frame) {
    if (frame == nullptr) return 0;
    std::int64_t bytes = 0;
    // Buffers are reference-counted, so one shared by two frames counts in full for each.
    for (const AVBufferRef* buffer : frame->buf)
        if (buffer != nullptr) bytes += static_cast<std::int64_t>(buffer->size);
    // Planes that do not fit in buf have theirs here, as with planar sound of many channels.
    for (int i = 0; i < frame->nb_extended_buf; ++i)
        if (frame->extended_buf[i] != nullptr) bytes += static_cast<std::int64_t>(frame->extended_buf[i]->size);
    for (int i = 0; i < frame->nb_side_data; ++i)
        if (frame->side_data[i] != nullptr) bytes += static_cast<std::int64_t>(frame->side_data[i]->size);
    return bytes;
}

std::int64_t avcodec_memory_usage(const AVCodecContext* context) {
    if (context == nullptr) return 0;
    // The context itself, its extradata, and the pictures a decoder keeps for reference and
    // frame threading, estimated from the coded size and format.
    std::int64_t bytes = static_cast<std::int64_t>(sizeof(AVCodecContext)) + context->extradata_size;
    if (context->codec_type == AVMEDIA_TYPE_VIDEO && context->width > 0 && context->height > 0) {
        // With hardware decoding pix_fmt names an opaque surface, so the software format is
        // preferred for the size.
        const AVPixelFormat format = context->sw_pix_fmt != AV_PIX_FMT_NONE ? context->sw_pix_fmt : context->pix_fmt;
        const int picture = format != AV_PIX_FMT_NONE ? av_image_get_buffer_size(format, context->width, context->height, 1) : 0;
        const int threads = context->thread_count > 0 ? context->thread_count : 1;
        // A 1920x1080 yuv420p picture takes 3110400 bytes; 4 threads with B-frames count 4 + 2
        // pictures, 18662400 bytes. A negative size is FFmpeg's error and adds nothing.
        if (picture > 0) bytes += static_cast<std::int64_t>(picture) * (threads + (context->has_b_frames > 0 ? 2 : 1));
    }
    return bytes;
}

std::int64_t avformat_memory_usage(const AVFormatContext* context) {
    if (context == nullptr) return 0;
    std::int64_t bytes = static_cast<std::int64_t>(sizeof(AVFormatContext));
    if (context->pb != nullptr) bytes += context->pb->buffer_size;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream == nullptr) continue;
        bytes += static_cast<std::int64_t>(sizeof(AVStream));
        if (stream->codecpar != nullptr) bytes += stream->codecpar->extradata_size;
        bytes += static_cast<std::int64_t>(avformat_index_get_entries_count(stream)) * static_cast<std::int64_t>(sizeof(AVIndexEntry));
    }
    return bytes;
}
