// Frame index and timestamp arithmetic, in both directions.
#include <gtest/gtest.h>

#include <vector>

#include "engine/decode/DecoderThreadCount.h"
#include "engine/timing/PictureGrid.h"
#include "engine/timing/RateShowingEveryPicture.h"
#include "engine/timing/StandardRateGrid.h"
#include "engine/timing/Timestamps.h"
#include "engine/state/TimestampRange.h"

namespace {

// One row checks both directions. The offset is the timestamp of frame 0, and probe is mapped back
// separately because it need not lie on a frame's own timestamp.
struct Case {
    std::int64_t tbNum, tbDen, rateNum, rateDen, offset;
    std::int32_t frame;
    std::int64_t timestamp;       // frameToTimestamp(frame)
    std::int64_t probe;           // a timestamp to map back
    std::int64_t probeFrame;      // its nearest frame
};

// A frame's timestamp is offset + frame * tbDen * rateDen / (tbNum * rateNum), so frame 3 at
// 30000/1001 on the 90 kHz clock is 126000 + 3 * 3003 = 135009. The way back picks the nearest
// frame: the middle between frames 1 and 2 is 4504.5 ticks after the offset, so 4504 gives 1 and
// 4505 gives 2. A half goes away from zero, as 1800 ticks before the start of a 3600-tick grid
// gives -1.
TEST(Timestamps, TableOfTimeBasesRatesAndOffsets) {
    const Case cases[] = {
        {1, 24000, 24000, 1001, 0, 1, 1001, 1500, 1},
        {1, 24000, 24000, 1001, 0, 1, 1001, 1502, 2},
        {1, 24000, 24000, 1001, 1001, 0, 1001, 1001, 0},
        {1, 30000, 30000, 1001, 0, 30, 30030, 30029, 30},
        {1, 90000, 30000, 1001, 126000, 3, 135009, 126000 + 4504, 1},  // 1.5015 frames rounds up
        {1, 90000, 30000, 1001, 126000, 3, 135009, 126000 + 4505, 2},
        {1, 25, 25, 1, 10, 7, 17, 16, 6},
        {1, 90000, 25, 1, 900000, 2, 907200, 900000 + 5399, 1},
        {1, 90000, 25, 1, 900000, 2, 907200, 900000 - 1800, -1},  // before the start
        {1, 12800, 24000, 1001, 0, 2, 1067, 1067, 2},              // 1067.7 truncated toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tbNum << "/" << c.tbDen << " @ " << c.rateNum << "/" << c.rateDen);
        EXPECT_EQ(frameToTimestampWith(c.frame, c.tbNum, c.tbDen, c.rateNum, c.rateDen, c.offset), c.timestamp);
        EXPECT_EQ(timestampToFrameWith({c.probe, c.tbNum, c.tbDen, c.rateNum, c.rateDen, c.offset}), c.probeFrame);
        // The round trip must return the same frame although the forward direction truncates: 1067
        // / 533.87 is 1.998, which rounds back to 2.
        EXPECT_EQ(timestampToFrameWith({c.timestamp, c.tbNum, c.tbDen, c.rateNum, c.rateDen, c.offset}), c.frame);
        // An unknown timestamp passes through unchanged. It is the smallest 64-bit integer, so
        // scaling it like a time would give a meaningless frame number.
        EXPECT_EQ(timestampToFrameWith({AV_NOPTS_VALUE, c.tbNum, c.tbDen, c.rateNum, c.rateDen, c.offset}),
                  AV_NOPTS_VALUE);
    }
    // A frame rate with denominator 0: everything maps to 0.
    EXPECT_EQ(frameToTimestampWith(17, 1, 25, 25, 0, 100), 0);
    EXPECT_EQ(timestampToFrameWith({12345, 1, 25, 25, 0, 100}), 0);
    // Without a known offset there is no frame 0 to count from, so the answer is unknown, not 0.
    EXPECT_EQ(timestampToFrameWith({12345, 1, 25, 25, 1, AV_NOPTS_VALUE}), AV_NOPTS_VALUE);
}

TEST(Timestamps, RangesAndFrameTimestamps) {
    // Range ends are inclusive, so 100 with duration 40 ends at 139. A sum that would overflow, a
    // zero duration or an unknown start gives an unknown end.
    EXPECT_EQ(rangeEndFromDuration(INT64_MAX - 5, 10), AV_NOPTS_VALUE);
    EXPECT_EQ(rangeEndFromDuration(100, 0), AV_NOPTS_VALUE);
    EXPECT_EQ(rangeEndFromDuration(AV_NOPTS_VALUE, 40), AV_NOPTS_VALUE);
    EXPECT_EQ(rangeEndFromDuration(100, 40), 139);
    EXPECT_TRUE(rangeContains({10, 20}, 20));
    // A range whose end lies before its start contains nothing, not even a value between the two.
    EXPECT_FALSE(rangeContains({20, 10}, 15));
    EXPECT_FALSE(rangeContains({10, 20}, AV_NOPTS_VALUE));
    // In these cases the result is the smaller of the two timestamps: 0 against 5 stays 0, and 7
    // against 5 becomes 5. An unknown second timestamp makes the result unknown.
    EXPECT_EQ(accurateStartAfterSeek(0, 5, true), 0);
    EXPECT_EQ(accurateStartAfterSeek(0, -3, true), -3);
    EXPECT_EQ(accurateStartAfterSeek(7, 5, true), 5);
    EXPECT_EQ(accurateStartAfterSeek(0, AV_NOPTS_VALUE, true), AV_NOPTS_VALUE);
    AVFrame* frame = av_frame_alloc();
    // A new frame has its timestamps unset. They are filled from the least to the most preferred,
    // dts 9, then pts 8, then best effort 7, so each step shows the new field winning over those
    // already set. Another order would hide the lower ones.
    frame->pkt_dts = 9;
    EXPECT_EQ(frameTimestampWithSource(frame).source, frameTimestampPacketDts);
    EXPECT_FALSE(isPresentationTimestamp(frameTimestampWithSource(frame)));
    frame->pts = 8;
    EXPECT_EQ(frameTimestampWithSource(frame).timestamp, 8);
    frame->best_effort_timestamp = 7;
    EXPECT_EQ(frameTimestampWithSource(frame).source, frameTimestampBestEffort);
    EXPECT_EQ(frameTimestampWithSource(nullptr).source, frameTimestampNone);
    av_frame_free(&frame);
}

TEST(Timestamps, DecoderThreadBuckets) {
    // The product is 622080000, which gives 6 threads when 64 are allowed, while a limit of 4 caps
    // it. The highest rate tested takes all 64; it exceeds 32 bits signed, so the argument must
    // stay 64-bit.
    EXPECT_EQ(decoderThreadCountForRate(1920LL * 1080 * 12 * 25, 64), 6);
    EXPECT_EQ(decoderThreadCountForRate(1920LL * 1080 * 12 * 25, 4), 4);
    EXPECT_EQ(decoderThreadCountForRate(29445120, 64), 2);
    EXPECT_EQ(decoderThreadCountForRate(2388787201LL, 64), 64);
}

// A rate whose frames show every picture, for times on no standard grid.
TEST(PictureGrid, RateShowingEveryPicture) {
    struct ShowingCase {
        const char* what;
        std::vector<std::int64_t> times;
        AVRational timeBase, expected;  // expected {0, 1}: none
    };
    // The rate has to give each picture a frame of its own. Delays of 3, 3 and 4 hundredths fit 30
    // fps, where times 3, 6 and 10 fall on frames 1, 2 and 3. The PNG times at 24 fps fall on
    // frames 0, 3, 10, 14, 21 and 24. Slides ten seconds apart get 1 fps, not a tenth. Pictures
    // one tick apart would need 90000 fps and get no rate, and neither do two at one time.
    const ShowingCase cases[] = {
        {"GIF: first picture held 2 s, then 20 a second", {0, 200, 205, 210, 215, 220}, {1, 100}, {20, 1}},
        {"GIF delays of 3, 3 and 4 hundredths", {0, 3, 6, 10, 13, 16, 20, 23, 26, 30}, {1, 100}, {30, 1}},
        {"PNG delays of one and two sevenths", {0, 14286, 42857, 57143, 85714, 100000}, {1, 100000}, {24, 1}},
        {"slides ten seconds apart", {0, 1000, 2000}, {1, 100}, {1, 1}},
        {"pictures a tick apart", {0, 1, 90000}, {1, 90000}, {0, 1}},
        {"two pictures at one time", {5, 5}, {1, 100}, {0, 1}},
    };
    for (const ShowingCase& c : cases) {
        std::vector<std::int64_t> times = c.times;
        const AVRational got = rateShowingEveryPicture(times.data(), static_cast<std::int32_t>(times.size()), c.timeBase);
        EXPECT_EQ(got.num, c.expected.num) << c.what;
        EXPECT_EQ(got.den, c.expected.den) << c.what;
        // Cross-checks the rate found with the separate predicate; a result of 0/1 has no frames
        // to check.
        if (got.num > 0) {
            EXPECT_TRUE(rateShowsEveryPicture(times.data(), static_cast<std::int32_t>(times.size()), c.timeBase, got))
                << c.what;
        }
    }
}

// Where a stream's first picture belongs, from its first packets' presentation times.
TEST(PictureGrid, StretchedFirstPictureBelongsOneSpacingBeforeTheSecond) {
    struct GridCase {
        const char* what;
        std::vector<std::int64_t> times;
        std::int64_t firstTime, period;
    };
    // In the first row the later gaps are 512 but the first is 840, so the first picture belongs
    // at 840 - 512 = 328. Decode order must not change that. A first gap of 1024 is exactly two
    // spacings, which means a missing picture, not a stretched one. Where the spacing is uneven or
    // there are too few pictures, the first time is kept and the period is 0.
    const GridCase cases[] = {
        {"first sample moved back to 0", {0, 840, 1352, 1864, 2376, 2888, 3400}, 328, 512},
        {"the same in decode order with B-frames", {0, 1864, 840, 1352, 3400, 2376, 2888}, 328, 512},
        {"a picture left out after the first", {0, 1024, 1536, 2048, 2560, 3072}, 0, 0},
        {"steady from the start", {100, 612, 1124, 1636, 2148, 2660}, 100, 0},
        {"jittered spacing", {0, 840, 1350, 1864, 2380, 2888, 3400}, 0, 0},
        {"too few pictures to tell", {0, 840, 1352, 1864}, 0, 0},
        {"one picture after the sound's start", {21}, 21, 0},
    };
    for (const GridCase& c : cases) {
        std::vector<std::int64_t> times = c.times;
        const PictureGrid grid = pictureGridFromTimes(times.data(), static_cast<std::int32_t>(times.size()));
        EXPECT_EQ(grid.firstTime, c.firstTime) << c.what;
        EXPECT_EQ(grid.stretchedFirstPeriod, c.period) << c.what;
    }
    // With no times there is no first picture, so the result is unknown and the null pointer is
    // not an error.
    EXPECT_EQ(pictureGridFromTimes(nullptr, 0).firstTime, AV_NOPTS_VALUE);
}

// The standard rate whose frame grid a stream's picture times lie on, against the rate it states.
TEST(PictureGrid, StandardRateOfPictureTimes) {
    struct RateCase {
        const char* what;
        std::vector<std::int64_t> times;
        AVRational timeBase, stated, expected;  // expected {0, 1}: the stated rate stays
    };
    // Rounding to whole milliseconds makes a steady rate look uneven: 60 fps gives 0, 17, 33, 50.
    // 59.94 fps gives the same values up to frame 10 and first differs at frame 11, with 184
    // against 183, so telling the two apart takes a long run of pictures.
    auto ms = [](std::int64_t rateNum, std::int64_t rateDen, int count) {
        std::vector<std::int64_t> times;
        for (int i = 0; i < count; ++i) times.push_back(av_rescale_rnd(i, 1000 * rateDen, rateNum, AV_ROUND_NEAR_INF));
        return times;
    };
    // Gaps may span several frames as long as the times stay on the grid: at 256 ticks a frame,
    // the step from 768 to 3328 is ten frames of 60 fps. At 240 fps on a 1/600 clock a frame is
    // 2.5 ticks, so gaps alternate between 3 and 2. At 239.76 fps it is 375.375 ticks, which sets
    // 751 apart from the 750 of 240 fps.
    const RateCase cases[] = {
        {"60 fps with stretches left out", {0, 256, 512, 768, 3328, 3584, 7168, 7424}, {1, 15360}, {105, 4}, {60, 1}},
        {"first picture held a second", {0, 600, 610, 620, 630, 640}, {1, 600}, {301, 6}, {60, 1}},
        {"B-frame decode times", {-20, 0, 10, 20, 40, 30, 60, 50}, {1, 600}, {60, 1}, {60, 1}},
        {"59.94 on a millisecond clock", ms(60000, 1001, 180), {1, 1000}, {19001, 317}, {60000, 1001}},
        {"60 on a millisecond clock", ms(60, 1, 180), {1, 1000}, {125, 2}, {60, 1}},
        {"23.976 on a millisecond clock", ms(24000, 1001, 180), {1, 1000}, {293, 12}, {24000, 1001}},
        {"twelve pictures at 30 on a millisecond clock", ms(30, 1, 12), {1, 1000}, {30, 1}, {30, 1}},
        {"25 fps stated as a field rate", {0, 3600, 7200, 10800, 14400}, {1, 90000}, {50, 1}, {25, 1}},
        {"a steady 15 fps stays", {0, 6000, 12000, 18000, 24000}, {1, 90000}, {15, 1}, {0, 1}},
        {"jittered times stay", {0, 3000, 6100, 8950, 12000}, {1, 90000}, {30, 1}, {0, 1}},
        {"two pictures at one time", {0, 1500, 1500, 3000}, {1, 90000}, {60, 1}, {0, 1}},
        {"one picture", {0}, {1, 90000}, {25, 1}, {0, 1}},
        {"240 fps on a 1/600 clock", {0, 3, 5, 8, 10, 13, 15, 18, 20, 23, 25}, {1, 600}, {144000, 601}, {240, 1}},
        {"239.76 fps on a 1/90000 clock", {0, 375, 751, 1126, 1502, 1877, 2252, 2628, 3003, 3378, 3754}, {1, 90000},
         {240, 1}, {240000, 1001}},
    };
    for (const RateCase& c : cases) {
        std::vector<std::int64_t> times = c.times;
        const AVRational got =
            standardRateOfTimes(times.data(), static_cast<std::int32_t>(times.size()), c.timeBase, c.stated);
        EXPECT_EQ(got.num, c.expected.num) << c.what;
        EXPECT_EQ(got.den, c.expected.den) << c.what;
    }
}

TEST(PictureGrid, FramesLeftOutOnARateGrid) {
    struct LeftOutCase {
        const char* what;
        std::vector<std::int64_t> times;
        AVRational timeBase, rate;
        std::int64_t expected;  // -1: not on the grid
    };
    // The result is the number of grid frames from first to last, less the pictures present. Times
    // 0, 16, 32, 48 and 96 at 16 ticks a frame are frames 0 to 3 and 6, so two are left out. At 30
    // fps the last time, 2128, is frame 133, so 134 - 5 = 129: a rate far too high still fits the
    // grid, and the count is what reveals it. Time 40 would be frame 2.5, hence -1.
    const LeftOutCase cases[] = {
        {"1000 fps on a 1/16000 clock, reordered", {0, 48, 16, 32, 96, 64, 80}, {1, 16000}, {1000, 1}, 0},
        {"the head's read cut off two B-frames", {0, 48, 16, 32, 96}, {1, 16000}, {1000, 1}, 2},
        {"30 fps at 1000 on a 1/16000 clock", {0, 528, 1072, 1600, 2128}, {1, 16000}, {1000, 1}, 129},
        {"a frame of one tick, which any time would match", {0, 1, 2, 3}, {1, 1000}, {1000, 1}, -1},
        {"off the grid", {0, 16, 40, 48}, {1, 16000}, {1000, 1}, -1},
        {"two at one time", {0, 16, 16, 32}, {1, 16000}, {1000, 1}, -1},
    };
    for (const LeftOutCase& c : cases) {
        std::vector<std::int64_t> times = c.times;
        EXPECT_EQ(framesLeftOutOnRateGrid(times.data(), static_cast<std::int32_t>(times.size()), c.timeBase, c.rate),
                  c.expected)
            << c.what;
    }
}

}  // namespace
