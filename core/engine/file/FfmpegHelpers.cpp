/*
 * Small helpers around FFmpeg's calls: error text, timing, frame and packet storage, time
 * conversion, and matching of demuxer names. They share no state.
 */
#include "engine/file/FfmpegHelpers.h"

#include <algorithm>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
}

std::string avErrorToString(std::int32_t averror) {
    char buffer[64] = {};
    av_strerror(averror, buffer, sizeof(buffer));
    return std::string(buffer);
}

// Counts in nanoseconds before dividing, so fractions survive: 1,500,000 ns gives 1.5.
double elapsedMsSince(std::chrono::steady_clock::time_point start) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(nanos.count()) / 1000000.0;
}

void freeAVFrame(AVFrame** frame) {
    if (frame == nullptr) return;
    av_frame_free(frame);
    av_free(*frame);
}

// Reuses a packet already there, dropping its data reference. `*packet` is still null after a
// failed allocation, so the caller must check it.
void allocOrUnrefPacket(AVPacket** packet) {
    if (*packet != nullptr) {
        av_packet_unref(*packet);
        return;
    }
    *packet = av_packet_alloc();
    if (*packet == nullptr) av_log(nullptr, AV_LOG_ERROR, "Could not allocate AVPacket.\n");
}

// Rounds to the nearest microsecond: 1 tick of 1/48000 is 20.83, giving 21. The numerator is
// widened before multiplying so that the product cannot overflow an int.
std::int64_t ticksToMicros(std::int64_t ticks, AVRational timeBase) {
    return av_rescale_rnd(ticks, static_cast<std::int64_t>(timeBase.num) * 1000000, timeBase.den, AV_ROUND_NEAR_INF);
}

std::int64_t samplesDiscardedAtEnd(const AVPacket& packet) {
    std::size_t size = 0;
    const std::uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // Samples to skip at the start (4 bytes), then at the end (4 bytes), both little-endian.
    return skip != nullptr && size >= 8 ? static_cast<std::int64_t>(AV_RL32(skip + 4)) : 0;
}

// av_match_name looks for one name in a list, so the demuxer's own list is split and each entry
// tried in turn: "matroska,webm" matches "matroska" on its first entry.
bool demuxerNameMatches(const AVFormatContext* context, const char* names) {
    if (context == nullptr || context->iformat == nullptr || context->iformat->name == nullptr) return false;
    // A demuxer's name is itself a list ("matroska,webm", "mov,mp4,m4a,..."): any entry may match.
    const std::string_view list = context->iformat->name;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string entry(list.substr(start, end - start));
        if (!entry.empty() && av_match_name(entry.c_str(), names) != 0) return true;
        start = end + 1;
    }
    return false;
}
