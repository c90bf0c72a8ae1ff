#pragma once
// Small FFmpeg helpers shared by the engine.
#include <chrono>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

// av_strerror's text of an FFmpeg error number.
std::string avErrorToString(std::int32_t averror);
double elapsedMsSince(std::chrono::steady_clock::time_point start);
// Frees an owned frame and nulls the pointer.
void freeAVFrame(AVFrame** frame);
// Unreferences the packet, or allocates one when there is none (null on failure, logged).
void allocOrUnrefPacket(AVPacket** packet);

struct AVPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AVFrameDeleter {
    void operator()(AVFrame* frame) const { freeAVFrame(&frame); }
};

// 64-bit a*b/c with rounding, as FFmpeg's av_rescale_rnd.
inline std::int64_t rescaleRounded(std::int64_t value, std::int64_t b, std::int64_t c, AVRounding rounding) {
    return av_rescale_rnd(value, b, c, rounding);
}

// Stream ticks to microseconds, rounded to nearest.
std::int64_t ticksToMicros(std::int64_t ticks, AVRational timeBase);
// The samples the decoder drops from the end of the packet's sound, as its skip-samples side data
// states them (Matroska's discard padding of a stream's last block); 0 when it states none.
std::int64_t samplesDiscardedAtEnd(const AVPacket& packet);
// True when the demuxer's name list matches one of the comma-separated names.
bool demuxerNameMatches(const AVFormatContext* context, const char* names);
