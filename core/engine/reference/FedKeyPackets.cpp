/*
 * Keeps a bounded list of key packet times and searches it from the newest end.
 */
#include "engine/reference/FedKeyPackets.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

void FedKeyPackets::note(const AVPacket& packet) {
    if ((packet.flags & AV_PKT_FLAG_KEY) == 0) return;
    const std::int64_t decodeTime = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (packet.pts == AV_NOPTS_VALUE || decodeTime == AV_NOPTS_VALUE) return;
    // At 16 entries the oldest makes room.
    if (packets_.size() == kept) packets_.erase(packets_.begin());
    packets_.push_back(Times{packet.pts, decodeTime});
}

std::optional<std::int64_t> FedKeyPackets::decodeTimeAtOrBefore(std::int64_t pts) const {
    if (pts == AV_NOPTS_VALUE) return std::nullopt;
    // With 100, 200 and 300 held, 250 yields the decode time stored with 200.
    for (auto it = packets_.rbegin(); it != packets_.rend(); ++it)
        if (it->pts <= pts) return it->decodeTime;
    return std::nullopt;
}
