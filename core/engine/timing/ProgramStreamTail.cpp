#include "engine/timing/ProgramStreamTail.h"

#include <algorithm>
#include <limits>

#include "engine/timing/StreamHeadPass.h"
#include "engine/timing/StreamTailPass.h"

namespace {

struct TailScanState {
    std::int64_t lastTimedDts = AV_NOPTS_VALUE;
    std::int64_t timedEnd = 0;        // decode time at which the last timed frame ends
    std::int64_t untimedLength = 0;   // the frames after it, one packet each
    std::int64_t untimedPackets = 0;
    bool sawUntimed = false;          // any untimed packet in the scanned tail
    std::int64_t presentedEnd = AV_NOPTS_VALUE;  // the latest presentation time plus duration
};

std::int64_t packetLength(const TailPacket& packet, std::int64_t oneFrame) {
    return packet.duration >= 1 ? packet.duration : oneFrame;
}

// The stream's tail as a read from a second before its end sees it; a packet cut short before its
// first slice gives no picture and counts for nothing.
TailScanState scanTail(const StreamTail& tail, std::int64_t oneFrame) {
    TailScanState state;
    for (const TailPacket& packet : tail.packets) {
        if (!packet.holdsPicture) continue;
        const std::int64_t length = packetLength(packet, oneFrame);
        if (packet.dts != AV_NOPTS_VALUE && packet.dts <= std::numeric_limits<std::int64_t>::max() / 2) {
            state.lastTimedDts = packet.dts;
            state.timedEnd = packet.dts + length;
            state.untimedLength = 0;
            state.untimedPackets = 0;
        } else if (state.lastTimedDts != AV_NOPTS_VALUE && packet.pts == AV_NOPTS_VALUE) {
            state.untimedLength += length;
            ++state.untimedPackets;
        }
        if (packet.pts == AV_NOPTS_VALUE) state.sawUntimed = true;
        else if (packet.pts <= std::numeric_limits<std::int64_t>::max() / 2)
            state.presentedEnd = std::max(state.presentedEnd == AV_NOPTS_VALUE ? packet.pts + length : state.presentedEnd,
                                          packet.pts + length);
    }
    return state;
}

// The first packet's decode time: with reordered frames the first frame is presented a few frame
// periods after it is decoded, and every decode time maps to a presented time by that delay.
std::int64_t firstDecodeTime(nr_file* file, const AVStream* stream) {
    const StreamHead* head = streamHeadOf(file, stream);
    return head != nullptr && !head->packets.empty() ? head->packets.front().dts : AV_NOPTS_VALUE;
}

// The stream's frame period (stream time base); 0 without a frame rate.
std::int64_t framePeriod(const AVStream* stream) {
    const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                              : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
}

// The last packet's decode end (each untimed packet after the last timed one one frame more) plus
// the reordering delay at the start.
std::int64_t decodeOrderEnd(nr_file* file, const AVStream* stream, const TailScanState& tail) {
    const std::int64_t firstDts = firstDecodeTime(file, stream);
    if (tail.lastTimedDts == AV_NOPTS_VALUE || firstDts == AV_NOPTS_VALUE || firstDts > stream->start_time)
        return AV_NOPTS_VALUE;
    const std::int64_t delay = stream->start_time - firstDts;
    std::int64_t end = 0;
    if (__builtin_add_overflow(tail.timedEnd, tail.untimedLength, &end) || __builtin_add_overflow(end, delay, &end))
        return AV_NOPTS_VALUE;
    return end;
}

}  // namespace

std::int64_t programStreamTailEnd(nr_file* file, const AVStream* stream) {
    if (stream->start_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const std::int64_t oneFrame = framePeriod(stream);
    if (oneFrame <= 0) return AV_NOPTS_VALUE;
    // A second before the end holds the reordering window: the last frame shown may be an untimed
    // reference frame decoded before the final timed B-frames, and a seek to the very end lands
    // after it.
    const StreamTail* read = streamTailOf(file, stream);
    if (read == nullptr || !read->readToEnd) return AV_NOPTS_VALUE;
    const TailScanState tail = scanTail(*read, oneFrame);
    // Every packet timed: the latest picture's end (a picture shown for three fields ends half a
    // frame period after a two-field one would).
    if (!tail.sawUntimed) return tail.presentedEnd;
    return decodeOrderEnd(file, stream, tail);
}

std::int64_t programStreamDecodeOrderEnd(nr_file* file, const AVStream* stream) {
    if (stream->start_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const std::int64_t oneFrame = framePeriod(stream);
    const StreamTail* read = oneFrame > 0 ? streamTailOf(file, stream) : nullptr;
    if (read == nullptr || !read->readToEnd) return AV_NOPTS_VALUE;
    return decodeOrderEnd(file, stream, scanTail(*read, oneFrame));
}

std::int64_t programStreamHeldEnd(nr_file* file, const AVStream* stream) {
    if (stream->start_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const std::int64_t oneFrame = framePeriod(stream);
    const StreamTail* read = oneFrame > 0 ? streamTailOf(file, stream) : nullptr;
    if (read == nullptr || !read->readToEnd) return AV_NOPTS_VALUE;
    const TailScanState tail = scanTail(*read, oneFrame);
    const std::int64_t decodedEnd = tail.sawUntimed ? decodeOrderEnd(file, stream, tail) : AV_NOPTS_VALUE;
    return std::max(tail.presentedEnd, decodedEnd);
}
