/*
 * Small helpers around FFmpeg calls: error texts, elapsed time, frame and packet lifetime, time
 * conversion and demuxer names.
 */
#include "engine/FfmpegHelpers.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
}

std::string avErrorToString(std::int32_t averror) {
    char buffer[64] = {};
    av_strerror(averror, buffer, sizeof(buffer));
    return std::string(buffer);
}

double elapsedMsSince(std::chrono::steady_clock::time_point start) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(nanos.count()) / 1000000.0;
}

void freeAVFrame(AVFrame** frame) {
    if (frame == nullptr) return;
    av_frame_free(frame);
    av_free(*frame);
}

// An existing packet is only emptied and its struct reused. After a failed allocation *packet
// stays null, which the caller has to check.
void allocOrUnrefPacket(AVPacket** packet) {
    if (*packet != nullptr) {
        av_packet_unref(*packet);
        return;
    }
    *packet = av_packet_alloc();
    if (*packet == nullptr) av_log(nullptr, AV_LOG_ERROR, "Could not allocate AVPacket.\n");
}

// Rounds to the nearest microsecond: 3003 ticks at 1/90000 give 33366.67, so 33367.
std::int64_t ticksToMicros(std::int64_t ticks, AVRational timeBase) {
    return av_rescale_rnd(ticks, static_cast<std::int64_t>(timeBase.num) * 1000000, timeBase.den, AV_ROUND_NEAR_INF);
}

// The names argument is a comma-separated list, and one matching entry is enough.
bool demuxerNameMatches(const AVFormatContext* context, const char* names) {
    if (context == nullptr || context->iformat == nullptr || context->iformat->name == nullptr) return false;
    return av_match_name(context->iformat->name, names) != 0;
}
