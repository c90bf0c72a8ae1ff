// The search for a jump in a stream's times, on streams modelled packet by packet: a long stream
// whose times run on is found without a jump whatever its length, reading a small part of it, and
// a jump hidden anywhere in a long one is still found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "engine/timing/TimeJumpSearch.h"

namespace {

constexpr std::int64_t kClockHz = 90000;
constexpr std::int64_t kHour = 3600 * kClockHz;
// A glance reads a block, as the PES header reader does.
constexpr std::int64_t kGlanceBytes = 8192;

// A stream of equal packets, one every `tick`, whose times step by `jump` at `jumpAt` (a packet
// number; -1 for none). Counts the bytes a reader of the file would read.
class ModelledStream : public StreamTimeSource {
public:
    ModelledStream(std::int64_t length, std::int64_t tick, std::int64_t packetBytes, std::int64_t jumpAt = -1,
                   std::int64_t jump = 0)
        : packets_(length / tick), tick_(tick), packetBytes_(packetBytes), jumpAt_(jumpAt), jump_(jump) {}

    std::int64_t size() const override { return packets_ * packetBytes_; }
    std::int64_t bytesRead() const override { return bytesRead_; }

    TimedPosition timeAt(std::int64_t position) override {
        const std::int64_t n = (position + packetBytes_ - 1) / packetBytes_;
        bytesRead_ += std::max(kGlanceBytes, n * packetBytes_ - position + 188);
        if (n >= packets_) return {};
        return {n * packetBytes_, time(n)};
    }

    void eachTime(std::int64_t from, std::int64_t to, const std::function<bool(const TimedPosition&)>& visit) override {
        bytesRead_ += std::max<std::int64_t>(0, to - from);
        for (std::int64_t n = (from + packetBytes_ - 1) / packetBytes_; n < packets_ && n * packetBytes_ < to; ++n)
            if (!visit({n * packetBytes_, time(n)})) return;
    }

private:
    std::int64_t time(std::int64_t n) const {
        return 126000 + n * tick_ + (jumpAt_ >= 0 && n >= jumpAt_ ? jump_ : 0);
    }

    std::int64_t packets_, tick_, packetBytes_, jumpAt_, jump_;
    std::int64_t bytesRead_ = 0;
};

TimeJumpRules mpegRules() {
    TimeJumpRules rules;
    rules.forward = 10 * kClockHz;
    rules.backward = kClockHz / 10;
    rules.period = std::int64_t{1} << 33;
    return rules;
}

struct SearchCase {
    const char* what;
    std::int64_t hours;
    std::int64_t tick;         // clock ticks from packet to packet
    std::int64_t packetBytes;
    std::int64_t jumpAtShare;  // per cent of the packets; -1: none
    std::int64_t jump;
};

TEST(TimeJumpSearch, FindsJumpsInLongStreamsAndReadsAStreamWithoutOneInPlaces) {
    const SearchCase cases[] = {
        // Two pictures a second, 6.7 KB each: a 12-hour security-camera recording of 580 MB.
        {"12 h at 2 fps", 12, 45000, 6700, -1, 0},
        {"11 h at 2 fps", 11, 45000, 6700, -1, 0},
        {"24 h at 2 fps", 24, 45000, 6700, -1, 0},
        {"12 h at 25 fps, 3 KB a picture", 12, 3600, 3000, -1, 0},
        {"24 h, 11 s forward at 61 %", 24, 45000, 6700, 61, 11 * kClockHz},
        // A second recording joined at 37 %, its times from the start again.
        {"12 h, joined at 37 %", 12, 45000, 6700, 37, -4 * kHour},
        {"3 h at 25 fps, 11 s forward at 83 %", 3, 3600, 3000, 83, 11 * kClockHz},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t packets = c.hours * kHour / c.tick;
        ModelledStream stream(c.hours * kHour, c.tick, c.packetBytes, c.jumpAtShare < 0 ? -1 : packets * c.jumpAtShare / 100,
                              c.jump);
        const TimeJumpSearchOutcome outcome = searchTimeJump(stream, mpegRules());
        EXPECT_EQ(outcome.jump, c.jumpAtShare >= 0);
        if (c.jumpAtShare < 0) {
            // About one glance per forward threshold of time, a small part of the stream.
            EXPECT_LE(outcome.samples, 2 * c.hours * 360 + 1024);
            EXPECT_LT(stream.bytesRead(), stream.size() / 8) << "of " << stream.size() << " bytes";
        }
    }
}

// A stream of small packets, where the glances would read as much as the stretches hold: its times
// are read about once over, rather than the stream given up as one that may hide a jump.
TEST(TimeJumpSearch, ReadsALowRateStreamAboutOnceOver) {
    ModelledStream stream(12 * kHour, 45000, 400);
    const TimeJumpSearchOutcome outcome = searchTimeJump(stream, mpegRules());
    EXPECT_FALSE(outcome.jump);
    EXPECT_LE(stream.bytesRead(), stream.size() + stream.size() / 4);
}

}  // namespace
