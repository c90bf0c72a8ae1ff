// The numeric side of a host video request: classification, intents, the request word, the colour
// matrix, the frame index of a host time and the rate-limited log of frames outside the file.
#include <gtest/gtest.h>

#include "importer/SourceVideoRequest.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

// Checks the plain number functions behind a host video request against fixed tables and worked
// values, with no file opened and no host running. Most cases feed literal numbers straight into
// one function and compare its result, so those tests share no state and can run in any order. The
// log test at the end differs: it counts calls in state that lasts as long as the process, so it
// needs a process of its own and must start from the first call.
TEST(SourceVideoRequest, Classification) {
    struct Case {
        const char* name;
        SourceVideoRequestShape shape;
        bool isolatedSwitch;
        SourceVideoRequestClass want;  // thumbFirst, bigPrefetch, downscaledUnknown, isolated, utility
    };
    // Each shape reads as intent, frame, requested width and height, then stream width and height.
    // The rows come in pairs that differ in one input: frame 0 against frame 1 for thumbFirst, and
    // the switch off against on for a prefetch. An HD prefetch moves from utility to isolated with
    // the switch, while a 4K one is never utility. The 2000x500 row shows that a smaller height
    // alone does not make a request downscaled, and 0x0 does not count as a size.
    const Case cases[] = {
        {"poster", {6, 0, 320, 240, 1920, 1080}, true, {true, false, false, false, true}},
        {"thumbnail of frame 1", {6, 1, 320, 240, 1920, 1080}, true, {false, false, false, false, true}},
        {"4K prefetch at stream size, switch off", {5, 10, 3840, 2160, 3840, 2160}, false,
         {false, true, false, false, false}},
        {"4K prefetch at stream size, switch on", {5, 10, 3840, 2160, 3840, 2160}, true,
         {false, true, false, true, false}},
        {"HD prefetch, switch off", {5, 10, 1920, 1080, 1920, 1080}, false, {false, false, false, false, true}},
        {"HD prefetch, switch on", {5, 10, 1920, 1080, 1920, 1080}, true, {false, false, false, true, false}},
        {"unknown intent, half size", {-1, 3, 960, 540, 1920, 1080}, true, {false, false, true, false, true}},
        {"unknown intent, same size", {-1, 3, 1920, 1080, 1920, 1080}, true, {false, false, false, false, false}},
        {"unknown intent, wider than the stream", {-1, 3, 2000, 500, 1920, 1080}, true,
         {false, false, false, false, false}},
        {"unknown intent, no size", {-1, 3, 0, 0, 1920, 1080}, true, {false, false, false, false, false}},
        {"analysis", {7, 3, 1920, 1080, 1920, 1080}, true, {false, false, false, false, true}},
        {"intent 10", {10, 3, 1920, 1080, 1920, 1080}, true, {false, false, false, false, true}},
        {"playing", {4, 3, 1920, 1080, 1920, 1080}, true, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fields are compared one by one so that a failure names the field, and the trace
        // above names the row.
        const SourceVideoRequestClass got = classifySourceVideoRequest(c.shape, c.isolatedSwitch);
        EXPECT_EQ(got.thumbFirst, c.want.thumbFirst);
        EXPECT_EQ(got.bigPrefetch, c.want.bigPrefetch);
        EXPECT_EQ(got.downscaledUnknown, c.want.downscaledUnknown);
        EXPECT_EQ(got.isolated, c.want.isolated);
        EXPECT_EQ(got.utility, c.want.utility);
    }
}

TEST(SourceVideoRequest, IntentsAndRequestWord) {
    // Runs from one below zero to 11, so the gaps between the known intents are covered too.
    // Intents 3, 5 and 10 all become a prefetch, and the numbers without a meaning here must come
    // out as unknown rather than as a neighbour.
    const std::pair<int, DecodeRequestIntent> intents[] = {
        {-1, decodeIntentUnknown}, {0, decodeIntentUnknown}, {1, decodeIntentUnknown},
        {2, decodeIntentScrub}, {3, decodeIntentPlaybackPrefetch}, {4, decodeIntentPlayback},
        {5, decodeIntentPlaybackPrefetch}, {6, decodeIntentThumbnail}, {7, decodeIntentUnknown},
        {8, decodeIntentUnknown}, {9, decodeIntentUnknown}, {10, decodeIntentPlaybackPrefetch},
        {11, decodeIntentUnknown},
    };
    for (const auto& [render, want] : intents) EXPECT_EQ(decodeRequestIntentFromRenderIntent(render), want) << render;

    // The third argument chooses whether the fourth replaces the intent derived from the first;
    // the second adds bit 0x100. Here intent 2 becomes scrub and the fourth argument is ignored,
    // while in the next line the same 2 gives thumbnail.
    EXPECT_EQ(makeRequestIntentWord(2, false, false, decodeIntentUnknown), decodeIntentScrub);
    EXPECT_EQ(makeRequestIntentWord(2, false, true, decodeIntentThumbnail), decodeIntentThumbnail);
    EXPECT_EQ(makeRequestIntentWord(5, true, false, decodeIntentUnknown), 0x100 | decodeIntentPlaybackPrefetch);
    // Intent 7 alone would give unknown; the replacement makes it scrub, and the 0x100 bit is kept
    // beside it.
    EXPECT_EQ(makeRequestIntentWord(7, true, true, decodeIntentScrub), 0x100 | decodeIntentScrub);
}

TEST(SourceVideoRequest, ColourMatrix) {
    // The three filled headers differ only in their transfer value, so the different results below
    // come from that value alone: 16 and 18 give matrix 9, but 14 gives 2 although primaries and
    // matrix are still 9.
    NrFileHeader pq;
    pq.colourGiven = 1;
    pq.colourPrimaries = 9;
    pq.colourMatrix = 9;
    pq.colourTransfer = 16;
    NrFileHeader hlg = pq;
    hlg.colourTransfer = 18;
    NrFileHeader sdr2020 = pq;
    sdr2020.colourTransfer = 14;
    NrFileHeader plain;
    EXPECT_EQ(sourceVideoColourMatrix(false, std::nullopt, pq), 2) << "hosts up to version 13";
    EXPECT_EQ(sourceVideoColourMatrix(true, std::nullopt, pq), 9);
    EXPECT_EQ(sourceVideoColourMatrix(true, std::nullopt, hlg), 9);
    EXPECT_EQ(sourceVideoColourMatrix(true, std::nullopt, sdr2020), 2);
    EXPECT_EQ(sourceVideoColourMatrix(true, std::nullopt, plain), 2);
    EXPECT_EQ(sourceVideoColourMatrix(true, 1, pq), 2) << "the option decides over the stream";
    EXPECT_EQ(sourceVideoColourMatrix(true, 9, plain), 9);
    // As an option 14 selects matrix 9, unlike the transfer value 14 in a header above, which does
    // not.
    EXPECT_EQ(sourceVideoColourMatrix(true, 14, plain), 9);
    EXPECT_EQ(sourceVideoColourMatrix(true, 15, plain), 2);
}

TEST(SourceVideoRequest, FrameIndexAndReadFailures) {
    // Divides evenly by both 25 and 24000, so the times built below are exact and a wrong index
    // cannot come from the test's own rounding.
    constexpr std::int64_t ticks = 254016000000;  // the host's ticks per second
    EXPECT_EQ(frameIndexForHostTime(0, 25, 1, ticks), 0);
    EXPECT_EQ(frameIndexForHostTime(ticks, 25, 1, ticks), 25);
    // The rescale rounds to the nearest unit of the rate's numerator; the division truncates.
    EXPECT_EQ(frameIndexForHostTime(ticks / 25 * 4 / 10, 25, 1, ticks), 0);
    // At 25/1 one unit is a whole frame, so 0.6 of a frame rounds to 1 and the division by 1
    // leaves it there.
    EXPECT_EQ(frameIndexForHostTime(ticks / 25 * 6 / 10, 25, 1, ticks), 1);
    // 23.976: frame 1001 starts at 1001 * 1001 / 24000 s.
    const std::int64_t start1001 = ticks / 24000 * 1001 * 1001;
    EXPECT_EQ(frameIndexForHostTime(start1001, 24000, 1001, ticks), 1001);
    // Ten units of 1/24000 s before the start: 1002001 - 10 = 1001991, and 1001991 / 1001
    // truncates to 1000.
    EXPECT_EQ(frameIndexForHostTime(start1001 - ticks / 24000 * 10, 24000, 1001, ticks), 1000);
    // 1002001 + 1000 = 1003001 is the last unit of frame 1001, as frame 1002 begins at 1002 * 1001
    // = 1003002.
    EXPECT_EQ(frameIndexForHostTime(start1001 + ticks / 24000 * 1000, 24000, 1001, ticks), 1001);
    // A time before the start must stay negative, so that it is not taken for frame 0.
    EXPECT_LT(frameIndexForHostTime(-ticks, 25, 1, ticks), 0);

    EXPECT_EQ(hostResultForReadFailure(4), 4);
    EXPECT_EQ(hostResultForReadFailure(2), 28);
    EXPECT_EQ(hostResultForReadFailure(3), 28);
    EXPECT_EQ(hostResultForReadFailure(1), 36);
}

TEST(FrameOutsideFileLog, FirstTenThenEveryThousandth) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    // Throws away what was logged before the loop, so that only the lines of the counted calls are
    // compared.
    zeltest::takeLoggedMessages(zlog::verbose);
    std::vector<std::string> logged;
    for (int n = 1; n <= 2011; ++n) {
        logFrameOutsideFile();
        // Taking the log after each call ties every line to the number of the call that wrote it.
        for (std::string& line : zeltest::takeLoggedMessages(zlog::verbose)) logged.push_back(std::to_string(n) + ":" + line);
    }
    // Ten plain lines, then calls 11, 1011 and 2011. The loop ends on 2011 so that the last call
    // is one that logs.
    ASSERT_EQ(logged.size(), 13u);
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(logged[n - 1], std::to_string(n) + ":Requested video frame is outside the file");
    EXPECT_EQ(logged[10], "11:Requested video frame is outside the file  [occurred 11 times]");
    EXPECT_EQ(logged[11], "1011:Requested video frame is outside the file  [occurred 1011 times]");
    EXPECT_EQ(logged[12], "2011:Requested video frame is outside the file  [occurred 2011 times]");
}
