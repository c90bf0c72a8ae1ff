#include "engine/demux/MpegSeekBackOff.h"

#include <algorithm>

namespace {

// Earlier times tried after a failed seek: 1, 2, 4 ... 128 frame periods back (about five seconds
// at 25 frames a second), far more than the last packets a search can trip on.
constexpr int maxEarlierSeeks = 8;

// One frame period of the stream in the time base the seek is given in.
std::int64_t framePeriod(const AVFormatContext* demuxer, std::int32_t streamIndex) {
    AVRational timeBase = AV_TIME_BASE_Q;
    AVRational rate{25, 1};
    if (streamIndex >= 0 && static_cast<unsigned>(streamIndex) < demuxer->nb_streams) {
        const AVStream* stream = demuxer->streams[streamIndex];
        timeBase = stream->time_base;
        if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
            rate = stream->r_frame_rate;
        else if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
            rate = stream->avg_frame_rate;
    }
    if (timeBase.num <= 0 || timeBase.den <= 0) return 1;
    return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase));
}

}  // namespace

int seekMpegBackward(AVFormatContext* demuxer, std::int64_t timestamp, std::int32_t streamIndex) {
    int rc = av_seek_frame(demuxer, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (rc >= 0 || timestamp == INT64_MIN || timestamp == INT64_MAX) return rc;
    std::int64_t step = framePeriod(demuxer, streamIndex);
    for (int attempt = 0; attempt < maxEarlierSeeks && rc < 0; ++attempt, step *= 2) {
        if (timestamp < INT64_MIN + step) break;
        rc = av_seek_frame(demuxer, streamIndex, timestamp - step, AVSEEK_FLAG_BACKWARD);
    }
    return rc;
}
