// FFmpeg's log output through the installed callback: whole lines, severities, repeats and the
// per-thread capture.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "LogTestSupport.h"
#include "foundation/FfmpegLogCapture.h"
#include "support/TestSupport.h"

// Sends text through av_log and checks what arrives in the process log or in a per-thread capture.
// Outside a capture, pieces are joined into lines, filtered by severity and passed through a
// repeat filter with a fixed number of slots. Between beginFfmpegLogCapture and
// endFfmpegLogCapture, the calling thread's text goes to a buffer instead, while other threads
// still log. The repeat filter is also tested by itself with a clock the test moves, and a
// captured container dump is compared with the output of ffprobe.
extern char** environ;

namespace {

std::vector<std::string> messages(const std::vector<zlog::Record>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.message);
    return out;
}

// INFO lands on debug, not info, so it stays hidden unless debug is shown. Values that are no
// named level are covered too: 64, above TRACE, is verbose, while -16 and 20, which lies between
// ERROR (16) and WARNING (24), come out as error.
TEST(FfmpegLog, LevelsMapToSeverities) {
    const struct {
        int level;
        zlog::Severity severity;
    } cases[] = {{AV_LOG_QUIET, zlog::none},     {AV_LOG_PANIC, zlog::fatal},   {AV_LOG_FATAL, zlog::fatal},
                 {AV_LOG_ERROR, zlog::error},    {AV_LOG_WARNING, zlog::warning}, {AV_LOG_INFO, zlog::debug},
                 {AV_LOG_VERBOSE, zlog::debug},  {AV_LOG_DEBUG, zlog::verbose}, {AV_LOG_TRACE, zlog::verbose},
                 {64, zlog::verbose},            {-16, zlog::error},            {20, zlog::error}};
    for (const auto& c : cases) EXPECT_EQ(ffmpegLevelSeverity(c.level), c.severity) << c.level;
}

TEST(FfmpegLog, PiecesBecomeOneLineAtTheLastSeverity) {
    auto& log = logtest::recordProcessLog(zlog::verbose);
    // Without a newline a piece is held back; the third call ends the line, and its level becomes
    // that of the whole line.
    av_log(nullptr, AV_LOG_WARNING, "pieces: one ");
    av_log(nullptr, AV_LOG_WARNING, "%s ", "two");
    av_log(nullptr, AV_LOG_ERROR, "three %d\n", 3);
    const auto records = log.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "pieces: one two three 3");
    EXPECT_EQ(records[0].severity, zlog::error);
    // The recorded function is the one that writes the line in the log code, so renaming it breaks
    // this check.
    EXPECT_STREQ(records[0].function, "logCollapsingRepeats");
}

TEST(FfmpegLog, SeverityFilterAndBenignErrors) {
    auto& log = logtest::recordProcessLog(zlog::info);
    av_log(nullptr, AV_LOG_INFO, "info hidden at info\n");
    av_log(nullptr, AV_LOG_ERROR, "[h264] PPS id out of range: 9\n");
    EXPECT_EQ(messages(log.take()), std::vector<std::string>{"[h264] PPS id out of range: 9"});

    // Changes the level of the same recorder, so the reference taken above still reads the new
    // records.
    logtest::recordProcessLog(zlog::debug);
    av_log(nullptr, AV_LOG_INFO, "info shown at debug\n");
    auto records = log.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, zlog::debug);

    logtest::recordProcessLog(zlog::error);
    av_log(nullptr, AV_LOG_ERROR, "[hevc] PPS id out of range: 3\n");  // a warning now: dropped
    av_log(nullptr, AV_LOG_WARNING, "dropped warning ");
    av_log(nullptr, AV_LOG_ERROR, "real error\n");  // the dropped piece is not kept as a partial line
    records = log.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "real error");
}

TEST(FfmpegLog, IdenticalLinesAreSummarised) {
    auto& log = logtest::recordProcessLog(zlog::verbose);
    // The first line is logged and 2499 repeats follow: summaries come at repeats 1000 and 2000,
    // and 499 are left.
    for (int i = 0; i < 2500; ++i) av_log(nullptr, AV_LOG_ERROR, "flood %s\n", "line");
    EXPECT_EQ(messages(log.take()),
              (std::vector<std::string>{"flood line", "flood line  [repeated 1000 times]",
                                        "flood line  [repeated 1000 times]"}));
    // The 499 still pending are reported when the slot is taken over by other lines.
    for (int i = 0; i < 16; ++i) av_log(nullptr, AV_LOG_ERROR, "other line %d\n", i);
    const auto after = messages(log.take());
    EXPECT_EQ(std::count(after.begin(), after.end(), "flood line  [repeated 499 times]"), 1);
    // Sixteen new lines and the one late summary; no other slot may have repeats pending.
    EXPECT_EQ(after.size(), 17u);
}

// The filter's time in milliseconds, moved by hand so that the thirty-second rule is tested
// without waiting.
std::int64_t g_fakeNow = 0;
std::int64_t fakeClock() { return g_fakeNow; }

TEST(FfmpegRepeatFilter, RoundRobinSlotsAndTheThirtySecondRule) {
    g_fakeNow = 1000;
    RepeatedLineFilter filter(fakeClock);
    // Sixteen different lines fill the slots, all at time 1000, and each is logged because it is
    // new.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(filter.accept(zlog::error, "line " + std::to_string(i)).logLine);
    for (int i = 0; i < 5; ++i) {
        const auto outcome = filter.accept(zlog::error, "line 0");
        EXPECT_FALSE(outcome.logLine);
        EXPECT_FALSE(outcome.hasSummary);
    }
    // A seventeenth line takes the oldest slot (line 0) and reports its pending count first.
    auto outcome = filter.accept(zlog::warning, "line 16");
    EXPECT_TRUE(outcome.logLine);
    ASSERT_TRUE(outcome.hasSummary);
    EXPECT_EQ(outcome.summary, "line 0  [repeated 5 times]");
    // The summary keeps the severity of the line it counts, error, not that of the warning that
    // pushed it out.
    EXPECT_EQ(outcome.summarySeverity, zlog::error);
    // line 1 was next in turn: it is gone, so it is logged again, and takes line 1's old slot.
    EXPECT_TRUE(filter.accept(zlog::error, "line 0").logLine);

    // The same text at another severity is a different line.
    EXPECT_FALSE(filter.accept(zlog::error, "line 5").logLine);
    EXPECT_TRUE(filter.accept(zlog::warning, "line 5").logLine);

    // A repeat 30 s or more after the slot was filled reports the count with it.
    g_fakeNow += 29999;
    // At 29999 ms the repeat is only counted, as the first one.
    EXPECT_FALSE(filter.accept(zlog::error, "line 6").hasSummary);
    g_fakeNow += 1;
    // The second repeat comes exactly 30000 ms after the slot was filled, so the limit itself
    // counts as reached.
    outcome = filter.accept(zlog::error, "line 6");
    ASSERT_TRUE(outcome.hasSummary);
    EXPECT_EQ(outcome.summary, "line 6  [repeated 2 times]");
    EXPECT_FALSE(outcome.logLine);
    EXPECT_FALSE(filter.accept(zlog::error, "line 6").hasSummary);  // the clock restarted at the report
}

// ---- capture ----

TEST(FfmpegCapture, CapturesOnlyTheCallingThread) {
    auto& log = logtest::recordProcessLog(zlog::verbose);
    beginFfmpegLogCapture();
    av_log(nullptr, AV_LOG_INFO, "Input #%d\n", 0);
    av_log(nullptr, AV_LOG_ERROR, "  err %s", "piece");
    // Neither captured nor logged: the log is open down to verbose, yet the check below finds only
    // the other thread's line.
    av_log(nullptr, AV_LOG_VERBOSE, "verbose not captured\n");
    // Joined before the capture ends, so the line is certainly written while this thread is
    // capturing.
    std::thread([] { av_log(nullptr, AV_LOG_ERROR, "from another thread\n"); }).join();
    std::string out = "kept:";
    const NrResult result = endFfmpegLogCapture(&out);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.message.empty() && result.details.empty());
    // The captured text is appended to what the string held, and a last piece without a newline is
    // included as it is.
    EXPECT_EQ(out, "kept:Input #0\n  err piece");
    EXPECT_EQ(messages(log.take()), std::vector<std::string>{"from another thread"});

    // After the capture, the thread logs again.
    av_log(nullptr, AV_LOG_ERROR, "logged after capture\n");
    EXPECT_EQ(messages(log.take()), std::vector<std::string>{"logged after capture"});
}

TEST(FfmpegCapture, EndWithoutCaptureOrOutput) {
    std::string out = "unchanged";
    // With no capture running the call fails and must leave the caller's string alone.
    EXPECT_EQ(endFfmpegLogCapture(&out).code, 1);
    EXPECT_EQ(out, "unchanged");

    beginFfmpegLogCapture();
    av_log(nullptr, AV_LOG_INFO, "text\n");
    EXPECT_EQ(endFfmpegLogCapture(nullptr).code, 1);
    EXPECT_EQ(endFfmpegLogCapture(&out).code, 1);  // the capture ended with the failed call
    EXPECT_EQ(out, "unchanged");

    // A second begin discards what was captured.
    beginFfmpegLogCapture();
    av_log(nullptr, AV_LOG_INFO, "discarded\n");
    beginFfmpegLogCapture();
    av_log(nullptr, AV_LOG_INFO, "kept\n");
    std::string fresh;
    EXPECT_EQ(endFfmpegLogCapture(&fresh).code, 0);
    EXPECT_EQ(fresh, "kept\n");
}

TEST(FfmpegCapture, StopsWithOneNoteAtFiveMebibytes) {
    // The limit leaves room for the note: 5 * 1024 * 1024 is 5242880, and less the 54 characters
    // of the note that is 5242826.
    const std::size_t limit = FfmpegLogCapture::maxCapturedBytes;
    const std::string big(limit - 10, 'a');
    beginFfmpegLogCapture();
    // Leaves exactly ten characters free, and also shows that one very long piece is kept whole.
    av_log(nullptr, AV_LOG_INFO, "%s", big.c_str());
    av_log(nullptr, AV_LOG_INFO, "%s", "0123456789");  // exactly at the limit: kept
    av_log(nullptr, AV_LOG_INFO, "%s", "x");            // past it: the note
    av_log(nullptr, AV_LOG_INFO, "%s", "more after the note\n");
    std::string out;
    EXPECT_EQ(endFfmpegLogCapture(&out).code, 0);
    const std::string note = FfmpegLogCapture::truncationNote;
    EXPECT_EQ(note.size(), 54u);
    EXPECT_EQ(out.size(), 5u * 1024 * 1024);
    EXPECT_EQ(out.substr(limit - 10, 10), "0123456789");
    EXPECT_TRUE(out.ends_with(note));
    // With the size checked above, a note that begins right at the limit means it was added once
    // and that neither "x" nor the later text got in.
    EXPECT_EQ(out.find(note), limit);
}

// ---- the container description, against ffprobe ----

std::string ffprobeStderr(const std::string& path) {
    // The spawn call takes an array of writable char pointers, so the arguments live in strings
    // that outlast the call.
    std::string program = "ffprobe";
    std::string hide = "-hide_banner";
    std::string file = path;
    char* argv[] = {program.data(), hide.data(), file.data(), nullptr};
    int fds[2];
    // Close-on-exec keeps the child from inheriting the pipe's own descriptors; the copy made on
    // its stderr does not carry the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    // Without a child there is nothing to read or wait for, and the empty text makes the caller's
    // search for "Input #0" fail.
    if (rc == 0) {
        // Reads to the end of the pipe before waiting, since a child blocked on a full pipe would
        // never exit. The end is only seen because the parent has closed its own write end.
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    return text;
}

TEST(FfmpegCapture, ContainerDumpMatchesFfprobe) {
    for (const char* name : {"h264_aac.mp4", "vp9_opus.webm"}) {
        const std::string path = zeltest::fixturePath(name).string();
        AVFormatContext* context = nullptr;
        ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0) << path;
        // Fills in the stream details that the dump prints. It runs before the capture begins, so
        // messages from opening and probing stay out of the compared text.
        ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
        beginFfmpegLogCapture();
        av_dump_format(context, 0, path.c_str(), 0);
        std::string captured;
        EXPECT_EQ(endFfmpegLogCapture(&captured).code, 0);
        avformat_close_input(&context);

        const std::string probe = ffprobeStderr(path);
        // Skips whatever ffprobe printed before the dump, such as warnings while opening the file.
        const std::size_t start = probe.find("Input #0");
        ASSERT_NE(start, std::string::npos) << probe;
        // Compared to the last character, so the ffprobe found on the path has to format the dump
        // just as the linked libavformat does.
        EXPECT_EQ(captured, probe.substr(start));
        EXPECT_NE(captured.find("Stream #0:0"), std::string::npos);
    }
}

}  // namespace
