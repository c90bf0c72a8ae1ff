#include "engine/timing/PictureAfterGap.h"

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
// The repeats stop this far (in frame periods) ahead of the later picture's time, rounded.
constexpr double repeatLead = 0.6;

}  // namespace

std::int64_t pictureAfterGapStart(const nr_file* file, std::int64_t previous, std::int64_t current,
                                  std::int64_t previousDuration) {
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
    const bool previousLastsUntilCurrent = previousDuration > 0 && current - previous <= previousDuration;
    const double firstFrame = std::nearbyint(previousLastsUntilCurrent ? after : after - repeatLead);
    if (firstFrame > static_cast<double>(INT32_MAX) || firstFrame < 0.0) return AV_NOPTS_VALUE;
    const std::int64_t time = frameToTimestamp(file, static_cast<std::int32_t>(firstFrame));
    return time > previous && time <= current ? time : AV_NOPTS_VALUE;
}
