#pragma once
// Sound an audio stream delivers beyond the span of its times. Every frame is decoded and
// delivered even where the times step back (a recording joined with another and remuxed by the
// ffmpeg command line overlaps the next by part of a frame), so the sound runs on past its times
// by the overlap. The reads' rule for a gap of more than 0.1 s is followed: its silence reaches
// only to the time the sound is due, which takes back what ran on before it.
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

class SoundRunOnCounter {
public:
    explicit SoundRunOnCounter(AVRational timeBase);

    // The next audio packet in file order: its decode time (AV_NOPTS_VALUE for a frame that
    // follows the one before it) and duration (stream time base; 0 when unknown).
    void note(std::int64_t time, std::int64_t duration);
    // The next packet continues where the last one ended (a join the timeline closes).
    void skipNextStep() { end_ = AV_NOPTS_VALUE; }
    // The sound delivered beyond the span of the times (stream time base); 0 when none.
    std::int64_t ticks() const { return ahead_ > 0 ? ahead_ : 0; }

private:
    std::int64_t tolerance_;  // steps this small are the clock's rounding
    std::int64_t silenceThreshold_;
    std::int64_t end_ = AV_NOPTS_VALUE;
    std::int64_t ahead_ = 0;  // delivered sound past the last packet's end; negative when behind
};
