/*
 * Measures where a Matroska stream ends when its length is not stated, and how many samples its
 * final packet drops. Both correctMatroskaDuration and matroskaSamplesDiscardedAtEnd work on the
 * span streamTailOf returns, and give up unless it was read to the end. The second matches the end
 * it is handed against that span.
 */
#include "engine/timing/MatroskaLastCluster.h"

#include <algorithm>
#include <limits>

#include "engine/timing/DurationTag.h"
#include "engine/timing/StreamTailPass.h"

bool matroskaEndUnstated(const AVStream* stream) {
    if (stream->duration > 0) return false;
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time >= 1) return true;
    const std::int64_t tagged = parseDurationTag(stream->metadata);
    return tagged == AV_NOPTS_VALUE || tagged <= 0;
}

bool correctMatroskaDuration(nr_file* file, AVStream* stream, std::int64_t rateNum, std::int64_t rateDen,
                             std::int64_t* end) {
    const StreamTail* tail = streamTailOf(file, stream);
    if (tail == nullptr || !tail->readToEnd) return false;
    // One frame in time base ticks, to the nearest: at 1/1000 and 24000/1001, 1001000/24000 gives
    // 42.
    const std::int64_t oneFrame = av_rescale_rnd(1, static_cast<std::int64_t>(stream->time_base.den) * rateDen,
                                                 static_cast<std::int64_t>(stream->time_base.num) * rateNum,
                                                 AV_ROUND_NEAR_INF);
    // A time past the clock's range ended the read there: the end is not known.
    const TailSpan& span = tail->span;
    if (span.pastClock) return false;
    std::int64_t latest = span.latestEnd;
    if (span.latestStartWithoutDuration != AV_NOPTS_VALUE) {
        std::int64_t lastEnd = 0;  // it lasts a frame period
        // At least one tick is added, so the end stays past the start even when a frame rounds to
        // 0.
        if (__builtin_add_overflow(span.latestStartWithoutDuration, std::max<std::int64_t>(1, oneFrame), &lastEnd) ||
            lastEnd == std::numeric_limits<std::int64_t>::max())
            return false;
        latest = latest == AV_NOPTS_VALUE ? lastEnd : std::max(latest, lastEnd);
    }
    if (latest == AV_NOPTS_VALUE) return false;
    *end = latest;
    return true;
}

std::int64_t matroskaSamplesDiscardedAtEnd(nr_file* file, const AVStream* stream, std::int64_t end) {
    const StreamTail* tail = streamTailOf(file, stream);
    // When a packet without duration set a later end, that end differs from latestEnd and the
    // answer is 0.
    if (tail == nullptr || !tail->readToEnd || end == AV_NOPTS_VALUE || tail->span.latestEnd != end) return 0;
    return tail->span.latestEndDiscarded;
}
