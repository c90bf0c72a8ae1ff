// Many threads logging at once through the process logger into one file.
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "foundation/LogAppenders.h"
#include "support/TestSupport.h"

namespace {

TEST(LogConcurrency, EveryRecordIsOneWholeLine) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 10000;
    zeltest::TempDir dir;
    const auto file = dir.path() / "Concurrent.log";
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
    const std::regex whole(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO  \[\d+\] thread (\d) record (\d+) payload-payload-payload$)");
    std::set<std::pair<int, int>> seen;
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        seen.emplace(std::stoi(match[1].str()), std::stoi(match[2].str()));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
