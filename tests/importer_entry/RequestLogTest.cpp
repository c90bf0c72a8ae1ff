// The entry's log lines on the real process logger: request line, slow requests, memory line, and
// the CUDA warning's text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "importer/ImporterEntry.h"
#include "support/LogCapture.h"

namespace {

// Reading also empties the capture, which lets the tests below tie each line to the call that
// wrote it.
std::vector<zeltest::CapturedLine> verboseLines() { return zeltest::takeLoggedLines(zlog::verbose); }

TEST(RequestLog, RequestLineNamesTagClipDurationSelectorAndResult) {
    verboseLines();
    std::atomic<std::uint64_t> slow{0};
    // The clip number 12 becomes "#12" in the tag, while -1 below leaves it out. Durations are
    // printed with three decimals: 3.4564 as 3.456 and 0.25 as 0.250.
    logRequestEnd(slow, false, 12, 3.4564, 47, 0);
    logRequestEnd(slow, true, -1, 0.25, 100, 3);
    const auto lines = verboseLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].severity, zlog::debug);
    EXPECT_EQ(lines[0].message, "LP#12 [took 3.456ms] imGetSourceVideo -> imNoErr");
    EXPECT_EQ(lines[1].message, "HP [took 0.250ms] Unnamed PrImporterSelector 100 -> imUnsupported");
    // Both requests took less than a second, so the slow counter, which the caller owns and passes
    // in, has not moved.
    EXPECT_EQ(slow.load(), 0u);
}

// Requests 1 to 10 each warn, then 11, 111 and 211 do, which makes 13 warnings out of 211 slow
// requests.
TEST(RequestLog, SlowRequestsFirstTenThenEveryHundredth) {
    verboseLines();
    std::atomic<std::uint64_t> slow{0};
    std::vector<std::pair<int, std::string>> warnings;  // (slow request number from 1, line)
    for (int i = 1; i <= 211; ++i) {
        // The first duration is exactly 1000 ms and must already count as slow. The others show
        // that the warning prints whole milliseconds, 1500.4 as 1500.
        logRequestEnd(slow, false, 7, i == 1 ? 1000.0 : 1500.4, 37, 0);
        // The capture is emptied after every request, so a warning can be paired with the number
        // of the request that caused it. The severity test leaves out the ordinary request line.
        for (const auto& line : verboseLines()) {
            if (line.severity == zlog::warning) warnings.emplace_back(i, line.message);
        }
    }
    // Requests faster than a second count nothing.
    logRequestEnd(slow, false, 7, 999.99, 37, 0);
    EXPECT_EQ(slow.load(), 211u);

    ASSERT_EQ(warnings.size(), 13u);
    EXPECT_EQ(warnings[0], std::make_pair(1, std::string("Slow request: LP#7 imGetInfo8 took 1000ms")));
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(warnings[i], std::make_pair(i + 1, std::string("Slow request: LP#7 imGetInfo8 took 1500ms")));
    }
    // From the eleventh on, the warning carries the running total, as the requests between two
    // warnings are not reported one by one.
    EXPECT_EQ(warnings[10],
              std::make_pair(11, std::string("Slow request: LP#7 imGetInfo8 took 1500ms  [occurred 11 times]")));
    EXPECT_EQ(warnings[11],
              std::make_pair(111, std::string("Slow request: LP#7 imGetInfo8 took 1500ms  [occurred 111 times]")));
    EXPECT_EQ(warnings[12].first, 211);
}

// Each step is compared with the last line written, not with the last call. The step at 163 MiB is
// silent and must not move the reference: 164 is logged because it is 64 above 100, though only 1
// above 163.
TEST(RequestLog, MemoryLineOnFirstThenOnChangeOf64MiBOrAfterFiveSeconds) {
    verboseLines();
    // One state serves all the steps, so their order matters: the silent step at 6399 is 4999 ms
    // after the line at 1400, and the one at 6400 is exactly 5000 ms after it.
    MemoryLineState state;
    const std::int64_t MiB = 1048576;
    struct Step {
        std::int64_t bytes;
        std::int64_t nowMs;
        bool logged;
    } steps[] = {
        {100 * MiB, 1000, true},             // the first line
        {163 * MiB + MiB - 1, 1100, false},  // 63 MiB more (truncated figure)
        {164 * MiB, 1200, true},             // 64 MiB more than the last line
        {101 * MiB, 1300, false},            // 63 MiB less
        {100 * MiB, 1400, true},             // 64 MiB less
        {100 * MiB, 6399, false},
        {100 * MiB, 6400, true},             // 5,000 ms after the last line
        {5000LL * MiB, 6401, true},          // beyond 32 bits of bytes
    };
    for (const Step& step : steps) {
        logMemoryLine(state, step.bytes, 3, step.nowMs);
        const auto lines = verboseLines();
        // ASSERT stops the test here, because the checks below index the first line and need it to
        // exist.
        ASSERT_EQ(lines.size(), step.logged ? 1u : 0u) << step.nowMs;
        if (!step.logged) continue;
        EXPECT_EQ(lines[0].severity, zlog::info);
        EXPECT_EQ(lines[0].function, "routeRequest");
        EXPECT_EQ(lines[0].message,
                  "Total Memory Used By File Storage: " + std::to_string(step.bytes / MiB) + "MB, Files Count: 3");
    }
}

TEST(CudaWarning, MessageByReasonCode) {
    // The first field is the reason code that picks the wording; the second is a detail, empty
    // here, so the sentence ends without brackets.
    StartupMessage message = buildCudaUnavailableMessage({"gpu_driver_unavailable", ""});
    EXPECT_EQ(message.eventType, 2);
    EXPECT_EQ(message.title, "Zelkor: NVIDIA GPU decoding is not available on this computer");
    // rfind at position 0 requires the text to begin this way. The comparison stops just before
    // the download address, and the closing sentences are checked separately.
    EXPECT_EQ(message.text.rfind("Zelkor could not use NVIDIA GPU decoding (CUDA) because no NVIDIA graphics driver "
                                 "was found. Your media still imports and is decoded on the CPU, like in Zelkor 1.7. "
                                 "If this computer has an NVIDIA GPU, install the latest NVIDIA driver from ",
                                 0),
              0u);
    EXPECT_NE(message.text.find(". To stop this message, choose \"GPU disabled\" in the Settings tab of Zelkor "
                                "Settings. This message is shown once per session."),
              std::string::npos);

    // A detail that is not empty appears in brackets right after the reason, before the full stop.
    message = buildCudaUnavailableMessage({"gpu_driver_not_ready", "cuInit 3"});
    EXPECT_NE(message.text.find("because the NVIDIA graphics driver is not ready (cuInit 3). Your media"),
              std::string::npos);
    EXPECT_NE(message.text.find("Restart the computer. If this message comes back, reinstall the NVIDIA driver. To"),
              std::string::npos);
    // For the remaining reasons only the parts that differ are checked, each with the start of the
    // next sentence, so that the joins between the pieces are covered too.
    message = buildCudaUnavailableMessage({"gpu_driver_incompatible", ""});
    EXPECT_NE(message.text.find(", then restart your Adobe application. To stop"), std::string::npos);
    message = buildCudaUnavailableMessage({"no_cuda_device", ""});
    EXPECT_NE(message.text.find("because no compatible NVIDIA GPU was found. Your"), std::string::npos);
    EXPECT_NE(message.text.find("Zelkor V2 GPU decoding on Windows needs an NVIDIA GPU. To stop"), std::string::npos);
}

}  // namespace
