// Building failed results and the records they log.
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"
#include "engine/state/NrOpenOptions.h"

namespace {

// Checks the fields of results together with the records that building them leaves in the process
// log. nrResultMessage logs message and details as separate records at a severity chosen by the
// code, while nrUnknownError sets code 1, formats its details and logs them as one error record.
// The tests share one recording appender that lives as long as the process. Taking its records
// empties it, so a test compares only what was logged since the last take.
TEST(NrResult, CodeNames) {
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "ok"}, {1, "error"}, {2, "eof"}, {3, "skipped"}, {4, "out_of_memory"}, {5, "unknown"}, {-1, "unknown"}};
    for (const auto& c : cases) EXPECT_STREQ(resultCodeName(c.code), c.name);
}

TEST(NrResult, StripExtendedPathPrefix) {
    const struct {
        std::string path;
        const char* shown;
    } cases[] = {
        {"\\\\?\\C:\\media\\clip.mp4", "C:\\media\\clip.mp4"},
        {"\\\\?\\UNC\\server\\share\\a.mov", "UNC\\server\\share\\a.mov"},
        {"\\\\.\\C:\\a.mov", "\\\\.\\C:\\a.mov"},
        {"\\\\?", "\\\\?"},
        {"", ""},
        {"/home/u/clip.mkv", "/home/u/clip.mkv"},
    };
    for (const auto& c : cases) {
        const char* shown = stripExtendedPathPrefix(c.path);
        EXPECT_STREQ(shown, c.shown);
        // No copy is made, so the result is valid only as long as the path string itself.
        EXPECT_GE(shown, c.path.c_str());  // points into the string itself
        EXPECT_LE(shown, c.path.c_str() + c.path.size());
    }
}

TEST(NrResult, ResultMessageLogsBothTextsAtTheCodesSeverity) {
    auto& log = logtest::recordProcessLog(zlog::verbose);
    // Code 0 logs at info, 3 at warning and the others here at error, including the unknown 77. An
    // empty text gives no record, so a result may log two, one or none. Braces in the details are
    // kept, not formatted.
    const struct {
        int code;
        std::string message, details;
        zlog::Severity severity;
        std::vector<std::string> logged;
    } cases[] = {
        {3, "Skipped", "", zlog::warning, {"Skipped"}},
        {0, "", "", zlog::info, {}},
        {0, "Fine", "all good", zlog::info, {"Fine", "all good"}},
        {2, "End", "no more frames", zlog::error, {"End", "no more frames"}},
        {1, "", "only details {}", zlog::error, {"only details {}"}},
        {4, "Memory", "out", zlog::error, {"Memory", "out"}},
        {77, "Odd", "code", zlog::error, {"Odd", "code"}},
    };
    for (const auto& c : cases) {
        const NrResult result = nrResultMessage(c.code, c.message, c.details);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.details, c.details);
        const auto records = log.take();
        // The count has to match before the loop uses the same index in both lists.
        ASSERT_EQ(records.size(), c.logged.size()) << c.code;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].message, c.logged[i]);
            EXPECT_EQ(records[i].severity, c.severity);
            // Records carry the name of the function that builds the result, not that of its
            // caller.
            EXPECT_STREQ(records[i].function, "nrResultMessage");
        }
    }
}

TEST(NrResult, UnknownErrorOverloads) {
    auto& log = logtest::recordProcessLog(zlog::verbose);

    NrResult plain = nrUnknownError("avformat_open_input failed: {}", -22);
    EXPECT_EQ(plain.code, 1);
    EXPECT_EQ(plain.message, "Zelkor unexpected issue");
    EXPECT_EQ(plain.details, "avformat_open_input failed: -22");

    // The braces arrive through an argument, so they are copied into the details and not expanded
    // again.
    const char* what = "bad {braces}";
    NrResult cString = nrUnknownError("{}", what);
    EXPECT_EQ(cString.details, "bad {braces}");

    NrResult noArgs = nrUnknownError("plain text");
    EXPECT_EQ(noArgs.details, "plain text");

    const std::string title = "Custom title";
    // A std::string in first place is taken as the title and the format follows it; in the calls
    // above, a literal in first place is the format itself. The number does not fit in 32 bits.
    NrResult titled = nrUnknownError(title, "size {}", std::int64_t{-5000000000});
    EXPECT_EQ(titled.message, "Custom title");
    EXPECT_EQ(titled.details, "size -5000000000");

    // The file overload's title, from the path the engine stores.
    NrResult file = nrUnknownError(unexpectedFileIssueTitle("\\\\?\\D:\\clips\\a.mkv"), "decode {} {}", -11, "x");
    EXPECT_EQ(file.message, "Zelkor unexpected issue with 'D:\\clips\\a.mkv'");
    EXPECT_EQ(file.details, "decode -11 x");

    // One take after five calls also checks their order. The titles do not appear in the records,
    // only the details do.
    const auto records = log.take();
    const std::vector<std::string> expected = {
        "Unexpected error: avformat_open_input failed: -22", "Unexpected error: bad {braces}",
        "Unexpected error: plain text", "Unexpected error: size -5000000000", "Unexpected error: decode -11 x"};
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].message, expected[i]);
        EXPECT_EQ(records[i].severity, zlog::error);
        EXPECT_STREQ(records[i].function, "nrUnknownError");
        EXPECT_GT(records[i].threadId, 0u);
        // The logger fills in thread and time itself. 1700000000 falls in November 2023, so a time
        // left at zero would fail.
        EXPECT_GT(records[i].timeSeconds, 1700000000);
    }
}

// The file overload names the engine's file in the title only; the log line has the detail.
TEST(NrResult, UnknownErrorAboutAFile) {
    auto& log = logtest::recordProcessLog(zlog::verbose);
    // The path is put into the title as it stands: the prefix goes, but braces in a file name are
    // not treated as a placeholder.
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"\\\\?\\C:\\clips\\a.mkv", "Zelkor unexpected issue with 'C:\\clips\\a.mkv'"},
        {"\\\\?\\UNC\\server\\share\\b.mov", "Zelkor unexpected issue with 'UNC\\server\\share\\b.mov'"},
        {"/media/c {}.mp4", "Zelkor unexpected issue with '/media/c {}.mp4'"},
    };
    for (const auto& c : cases) {
        // Large: kept off the stack.
        const auto owned = std::make_unique<nr_file>(NrOpenOptions{});
        nr_file* file = owned.get();
        // Nothing is opened; the path is the only field set here, and the title is made from it.
        file->path = c.path;
        const NrResult result = nrUnknownError(file, "avcodec_send_packet {} {}", -11, std::string("again"));
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.message, c.title);
        EXPECT_EQ(result.details, "avcodec_send_packet -11 again");
        const auto records = log.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, "Unexpected error: avcodec_send_packet -11 again");
        // The form without format arguments has to give the same title. Its record is taken right
        // after, so that the next case starts empty.
        EXPECT_EQ(nrUnknownError(file, "no arguments").message, c.title);
        log.take();
    }
}

TEST(NrResult, NothingLoggedBelowError) {
    // Both limits lie below error (2), so neither the errors nor the warning of code 3 is logged,
    // yet the results are built in full.
    for (zlog::Severity max : {zlog::fatal, zlog::none}) {
        auto& log = logtest::recordProcessLog(max);
        EXPECT_EQ(nrUnknownError("x {}", 1).details, "x 1");
        EXPECT_EQ(nrResultMessage(1, "m", "d").message, "m");
        EXPECT_EQ(nrResultMessage(3, "m", "d").code, 3);
        EXPECT_TRUE(log.take().empty());
    }
}

}  // namespace
