#pragma once
// Whether one stream's decode times jump anywhere in a file, found without reading a long file
// whole. Times are sampled at byte positions spread over the file; a stretch between two samples
// is narrowed down (cut into pieces at sampled positions, each looked at again) while its times could hide a
// jump: a step forward longer than a jump, or a step that falls well short of what its bytes hold
// at the file's typical rate (a jump back that later times have made up). A stretch that could hide
// a jump and holds fewer bytes than sampling it would read has every time in it read. A jump is
// what the ffmpeg command line joins: a decode time more than the backward tolerance before the
// previous one, or more than the forward threshold after it. A file whose times run on needs about
// one sample per forward threshold of its time, however long it runs.
#include <cstdint>
#include <functional>

extern "C" {
#include <libavutil/avutil.h>
}

// A timed packet of the stream: its byte position and decode time (stream time base).
struct TimedPosition {
    std::int64_t position = -1;
    std::int64_t time = AV_NOPTS_VALUE;
};

// Where the search reads the stream's times.
class StreamTimeSource {
public:
    virtual ~StreamTimeSource() = default;
    virtual std::int64_t size() const = 0;
    // The bytes read from the file so far.
    virtual std::int64_t bytesRead() const = 0;
    // The first timed packet at or after the position; time AV_NOPTS_VALUE when none is near.
    virtual TimedPosition timeAt(std::int64_t position) = 0;
    // Every timed packet that starts in [from, to), in file order, until the callback answers false.
    virtual void eachTime(std::int64_t from, std::int64_t to, const std::function<bool(const TimedPosition&)>& visit) = 0;
};

struct TimeJumpRules {
    std::int64_t forward = 0;    // a step forward beyond this is a jump (ticks)
    std::int64_t backward = 0;   // a step back beyond this is a jump (ticks)
    std::int64_t period = 0;     // a clock that wraps at this many ticks; 0 when it does not wrap
    std::int64_t endTime = AV_NOPTS_VALUE;  // the stream's last time, closing the samples when known
};

struct TimeJumpSearchOutcome {
    bool jump = false;
    int samples = 0;                 // positions sampled
    std::int64_t bytesWalked = 0;    // bytes of the stretches whose every time was read
};

TimeJumpSearchOutcome searchTimeJump(StreamTimeSource& source, const TimeJumpRules& rules);
