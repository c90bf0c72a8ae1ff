// How far an audio stream's sound runs on past its times, from its packets' times in file order
// (90 kHz clock, 1920-tick frames: 1024 samples at 48 kHz).
#include <gtest/gtest.h>

#include <vector>

#include "engine/timing/SoundRunOn.h"

namespace {

constexpr std::int64_t frame = 1920;
constexpr std::int64_t none = AV_NOPTS_VALUE;

struct Case {
    const char* what;
    std::vector<std::int64_t> times;  // one packet per time, each a frame long
    std::int64_t ticks;
};

TEST(SoundRunOn, CountsOverlapsAsTheReadsDeliverThem) {
    const Case cases[] = {
        {"continuous", {0, frame, 2 * frame}, 0},
        {"two overlaps add up", {0, frame - 480, 2 * frame - 480, 3 * frame - 1200}, 1200},
        {"a clock's rounding is no overlap", {0, frame - 1, 2 * frame, 3 * frame + 1, 4 * frame - 2}, 0},
        {"a short gap takes an overlap back", {0, frame + 900, 2 * frame + 900 - 2000}, 1100},
        {"a gap filled with silence takes it all back", {0, frame - 900, 2 * frame - 900 + 90000, 3 * frame + 89100}, 0},
        {"frames split off without a time follow the timed one", {0, none, none, 3 * frame - 700}, 700},
        {"only short gaps: never below the span", {0, frame + 2000, 2 * frame + 4000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundRunOnCounter counter(AVRational{1, 90000});
        for (std::int64_t time : c.times) counter.note(time, frame);
        EXPECT_EQ(counter.ticks(), c.ticks);
    }
}

TEST(SoundRunOn, AJoinTheTimelineClosesIsNoStep) {
    SoundRunOnCounter counter(AVRational{1, 90000});
    counter.note(500000, frame);
    counter.note(500000 + frame - 300, frame);
    counter.skipNextStep();
    counter.note(0, frame);  // the next recording, moved onto the timeline where this one ends
    counter.note(frame, frame);
    EXPECT_EQ(counter.ticks(), 300);
}

}  // namespace
