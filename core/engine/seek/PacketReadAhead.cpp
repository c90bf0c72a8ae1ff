#include "engine/seek/PacketReadAhead.h"

#include "engine/decode/DecodeLoop.h"
#include "engine/state/PacketList.h"

namespace {

// What the queue may hold at most: a few seconds of a high-rate stream.
constexpr std::int64_t maxQueuedBytes = 64 * 1024 * 1024;

}  // namespace

ReadAhead readPacketsAheadToTarget(nr_file* file, std::int64_t targetTs, std::int64_t maxPackets) {
    VideoDecoderState& state = file->nr_video_stream;
    std::int64_t bytes = 0;
    for (std::int64_t read = 0; read < maxPackets && bytes < maxQueuedBytes; ++read) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) return ReadAhead::bounded;
        const NrResult result = readNextVideoPacket(file, &packet);
        if (!result.ok()) {
            av_packet_free(&packet);
            return result.code == nrEof ? ReadAhead::reachedTarget : ReadAhead::bounded;
        }
        const std::int64_t decodeTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        bytes += packet->size;
        if (!appendPacket(state.handles.packetQueue, packet)) {
            av_packet_free(&packet);
            return ReadAhead::packetLost;
        }
        // Decode times only grow, and a keyframe is presented at or after its decode time.
        if (decodeTime != AV_NOPTS_VALUE && decodeTime > targetTs) return ReadAhead::reachedTarget;
    }
    return ReadAhead::bounded;
}
