// Many threads logging at once through the process logger into one file.
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "LogTestSupport.h"
#include "foundation/FfmpegLogCapture.h"
#include "foundation/LogAppenders.h"
#include "support/TestSupport.h"

namespace {

// Eight threads write through the process logger at the same time, and the result is checked only
// after all of them have been joined. The first test reads the log file back and parses each line,
// so a torn, mixed or lost record shows up as a malformed line or a wrong count. The second sends
// split lines through av_log into a recording appender, while one of the threads captures its own
// text instead, and compares the number of reported repeats with the number sent.
TEST(LogConcurrency, EveryRecordIsOneWholeLine) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 10000;
    zeltest::TempDir dir;
    const auto file = dir.path() / "Concurrent.log";
    // The logger is handed a pointer and outlives this body, so the appender must not be a plain
    // local. The final 0 turns rolling off: all 80000 records stay in one file, far beyond the
    // size of 1000.
    static RollingFileAppender* const appender = new RollingFileAppender(file, 1000, 0);
    static DebugOutputAppender debugAppender;
    zlog::createLogger(zlog::info).addAppender(appender).addAppender(&debugAppender);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                ZEL_LOG_INFO("thread {} record {} {}", t, i, "payload-payload-payload");
                ZEL_LOG_DEBUG("filtered {}", i);  // below the maximum: never written
            }
        });
    for (auto& thread : threads) thread.join();

    std::string bad;
    const auto lines = logtest::crlfLines(zeltest::readFileBytes(file), &bad);
    EXPECT_EQ(bad, "");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
    std::set<std::pair<int, int>> seen;
    for (const auto& line : lines) {
        const auto message = logtest::messageAfterPrefix(line);
        // The timestamp takes 23 characters (0 to 22), so the space before the severity is at
        // index 23.
        ASSERT_TRUE(message.has_value() && line.find(" INFO  [") == 23) << line;
        int thread = -1, record = -1, consumed = 0;
        // %n is not counted in the return value, hence 2 and not 3. It is stored only if the
        // literal payload matched too; otherwise consumed stays 0 and the next check fails.
        ASSERT_EQ(std::sscanf(message->c_str(), "thread %d record %d payload-payload-payload%n", &thread, &record,
                              &consumed),
                  2)
            << line;
        ASSERT_EQ(static_cast<std::size_t>(consumed), message->size()) << line;
        seen.emplace(thread, record);
    }
    // With the line count already checked, 80000 distinct pairs rule out a record written twice in
    // place of a lost one.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

// FFmpeg's decoder threads log at once: the repeat filter counts every repeat exactly once, whole
// lines are assembled per thread, and a capture on one thread keeps its text to itself.
TEST(LogConcurrency, FfmpegLinesFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRepeats = 2500;
    auto& log = logtest::recordProcessLog(zlog::verbose);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            if (t == 0) beginFfmpegLogCapture();
            for (int i = 0; i < kRepeats; ++i) {
                av_log(nullptr, AV_LOG_ERROR, "concurrent ");
                av_log(nullptr, AV_LOG_ERROR, "%s\n", "repeat");
            }
            if (t == 0) {
                std::string text;
                EXPECT_EQ(endFfmpegLogCapture(&text).code, 0);
                // 2500 lines of 18 characters make 45000: captured text holds every repeat, with
                // no summaries in place of lines.
                EXPECT_EQ(text.size(), kRepeats * std::string("concurrent repeat\n").size());
            }
        });
    for (auto& thread : threads) thread.join();

    // (7 x 2500) lines: logged once, then a summary at every 1000th repeat; 499 stay pending.
    const auto records = log.take();
    std::uint64_t reported = 0;
    int lines = 0;
    for (const auto& record : records) {
        if (record.message == "concurrent repeat") {
            ++lines;
        } else {
            ASSERT_EQ(record.message, "concurrent repeat  [repeated 1000 times]");
            reported += 1000;
        }
    }
    EXPECT_EQ(lines, 1);
    // Of 17500 lines one is logged as it is; the other 17499 are repeats and give 17 summaries of
    // 1000.
    EXPECT_EQ(reported, 17000u);
}

}  // namespace
