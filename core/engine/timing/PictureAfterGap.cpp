#include "engine/timing/PictureAfterGap.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"
#include "engine/timing/Timestamps.h"

namespace {

// A picture more than this many frame periods after the grid position that follows the previous
// one makes the grid repeat the previous picture.
constexpr double duplicationThreshold = 1.1;

}  // namespace

std::int64_t pictureAfterGapStart(const nr_file* file, std::int64_t previous, std::int64_t current) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    const std::int64_t rateNum = file->header.frameRateNum, rateDen = file->header.frameRateDen;
    if (stream == nullptr || rateNum <= 0 || rateDen <= 0 || previous == AV_NOPTS_VALUE || current == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    const double framesPerTick = av_q2d(stream->time_base) * static_cast<double>(rateNum) / static_cast<double>(rateDen);
    const std::int64_t start = videoStartOffset(file);
    // The grid begins at the container's start (the earliest stream), where the first picture
    // lands on the nearest grid frame: its offset from that frame shifts every rounding below.
    double offset = 0.0;
    const AVFormatContext* container = file->vid_format_ctx.ctx;
    if (container != nullptr && container->start_time != AV_NOPTS_VALUE) {
        const double first = (static_cast<double>(start) * av_q2d(stream->time_base) -
                               static_cast<double>(container->start_time) / AV_TIME_BASE) *
                              static_cast<double>(rateNum) / static_cast<double>(rateDen);
        offset = first - std::nearbyint(first);
    }
    const double before = static_cast<double>(previous - start) * framesPerTick + offset;
    const double after = static_cast<double>(current - start) * framesPerTick + offset;
    const double nextGridFrame = std::nearbyint(before) + 1.0;
    if (after - nextGridFrame <= duplicationThreshold) return AV_NOPTS_VALUE;
    // The current picture first answers the frame it is nearest to: every frame of the gap before
    // that one holds the previous picture, none shows a picture stamped a period or more later.
    const double firstFrame = std::nearbyint(after);
    if (firstFrame > static_cast<double>(INT32_MAX) || firstFrame < 0.0) return AV_NOPTS_VALUE;
    // A picture a little early on its frame's time answers from its own time on.
    const std::int64_t time = std::min(frameToTimestamp(file, static_cast<std::int32_t>(firstFrame)), current);
    return time > previous ? time : AV_NOPTS_VALUE;
}

std::int64_t pictureOwnFrameStart(const nr_file* file, std::int64_t current) {
    const std::int64_t frame = timestampToFrame(file, current);
    if (frame == AV_NOPTS_VALUE || frame < 0 || frame > INT32_MAX) return AV_NOPTS_VALUE;
    return std::min(frameToTimestamp(file, static_cast<std::int32_t>(frame)), current);
}
