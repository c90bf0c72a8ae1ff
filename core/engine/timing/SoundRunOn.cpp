#include "engine/timing/SoundRunOn.h"

#include <cstdlib>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {

// A step of a millisecond or less is the rounding of a 90 kHz clock over a packet of several
// frames, not sound that overlaps.
constexpr std::int64_t roundingMicros = 1000;
// The gap past which the reads deliver silence (see engine/audio/AudioTimeGaps.h).
constexpr std::int64_t silenceAfterMicros = 100000;

}  // namespace

SoundRunOnCounter::SoundRunOnCounter(AVRational timeBase)
    : tolerance_(av_rescale_q(roundingMicros, AV_TIME_BASE_Q, timeBase)),
      silenceThreshold_(av_rescale_q(silenceAfterMicros, AV_TIME_BASE_Q, timeBase)) {}

void SoundRunOnCounter::note(std::int64_t time, std::int64_t duration) {
    if (time == AV_NOPTS_VALUE) {
        // A frame split from a timed packet follows the one before it.
        end_ = end_ != AV_NOPTS_VALUE && duration > 0 ? end_ + duration : AV_NOPTS_VALUE;
        return;
    }
    if (end_ != AV_NOPTS_VALUE) {
        const std::int64_t raw = time - end_;
        const std::int64_t step = std::llabs(raw) > tolerance_ ? raw : 0;
        // What the reads see: the packet's time past the sound delivered so far.
        const std::int64_t gap = step - ahead_;
        ahead_ = gap > silenceThreshold_ ? 0 : ahead_ - step;
    }
    end_ = duration > 0 ? time + duration : AV_NOPTS_VALUE;
}
