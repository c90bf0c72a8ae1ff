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
    const std::int64_t oneFrame = av_rescale_rnd(1, static_cast<std::int64_t>(stream->time_base.den) * rateDen,
                                                 static_cast<std::int64_t>(stream->time_base.num) * rateNum,
                                                 AV_ROUND_NEAR_INF);
    std::int64_t latest = AV_NOPTS_VALUE;
    for (const TailPacket& packet : tail->packets) {
        const std::int64_t t = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (t == AV_NOPTS_VALUE) continue;
        const std::int64_t length = packet.duration > 0 ? packet.duration : std::max<std::int64_t>(1, oneFrame);
        std::int64_t packetEnd = 0;
        // A time past the clock's range ends the read there: the end is not known.
        if (__builtin_add_overflow(t, length, &packetEnd) || packetEnd == std::numeric_limits<std::int64_t>::max())
            return false;
        latest = latest == AV_NOPTS_VALUE ? packetEnd : std::max(latest, packetEnd);
    }
    if (latest == AV_NOPTS_VALUE) return false;
    *end = latest;
    return true;
}
