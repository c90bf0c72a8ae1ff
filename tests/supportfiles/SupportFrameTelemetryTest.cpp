// The support frame telemetry writer on real files, with jq as the oracle for every line.
#include <atomic>
#include <chrono>
#include <fstream>
#include <locale>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "foundation/SupportFrameTelemetry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Splits at '\n' alone and in binary mode, so a '\r' would stay at the end of a line. A last line
// without its newline still counts, and a file that cannot be opened gives an empty vector.
std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// jq reads every line of the file as JSON; the compact re-print has one line per input line.
void expectValidNdjson(const fs::path& path) {
    const zeltest::ProcessOutput out = zeltest::runProcess({"jq", "-c", ".", path.string()});
    EXPECT_EQ(out.exitCode, 0) << path << ": " << out.err;
    // The exit code alone would let a blank line or two objects on one line pass, since jq accepts
    // both. jq -c prints one line per value, so a blank line makes its count one too small and a
    // doubled line one too large.
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), static_cast<long>(readLines(path).size())) << path;
}

// Feeds the line to jq on standard input. With -r strings come out without quotes, so callers
// compare plain text; only the first line of the output is returned, or the whole output when it
// has no newline.
std::string jqField(const std::string& line, const std::string& filter) {
    const zeltest::ProcessOutput out = zeltest::runProcess({"jq", "-r", filter}, line + "\n");
    EXPECT_EQ(out.exitCode, 0) << line;
    return out.out.substr(0, out.out.find('\n'));
}

// A file of exactly `size` bytes of valid NDJSON lines.
void makeNdjsonFile(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t left = size;
    const std::uint64_t lineSize = 4096;
    while (left > 0) {
        // Takes the rest as one line when a full line would leave too little for the next. With
        // 4100 bytes left, a line of 4096 would leave 4, less than the 9 bytes of an empty line,
        // so one line of 4100 is written. A size from 1 to 8 cannot be made, because n - 9 would
        // wrap round.
        const std::uint64_t n = left >= lineSize + 16 || left == lineSize ? lineSize : left;
        // {"p":"xxx"}\n is 9 bytes plus the padding.
        out << "{\"p\":\"" << std::string(n - 9, 'x') << "\"}\n";
        left -= n;
    }
}

// The text of the session_elapsed_ms member of a line.
std::string elapsedText(const std::string& line) {
    const std::string key = "\"session_elapsed_ms\":";
    // The key must be in the line, as the result of find is used unchecked. The value ends at the
    // next comma, which is there because session_id follows it in the envelope. The raw text is
    // cut out because jq may print the same number in another notation.
    const std::size_t start = line.find(key) + key.size();
    return line.substr(start, line.find(',', start) - start);
}

std::string frameBody(int i) { return "\"source\":\"zelkor\",\"type\":\"frame\",\"seq\":" + std::to_string(i); }

// The tests work on the writer's public members, so the helpers take its mutex before they call
// into it. That mutex is not recursive, so record and switchOff must not be called by a thread
// that already holds it; setDestination is called without it throughout.
class TelemetryTest : public ::testing::Test {
protected:
    std::string folder() const { return (dir.path() / "Telemetry").string(); }
    fs::path file(const char* name) const { return dir.path() / "Telemetry" / name; }
    void record(SupportFrameTelemetryWriter& writer, const std::string& body) {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.writeRecordLocked(body);
    }
    void switchOff(SupportFrameTelemetryWriter& writer) {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.setEnabled(false);
    }
    zeltest::TempDir dir;
};

TEST_F(TelemetryTest, SessionLinesCarryTheEnvelopeInOrder) {
    SupportFrameTelemetryWriter writer;
    writer.setDestination(true, folder(), "Premiere Pro");
    ASSERT_TRUE(writer.enabled);
    for (int i = 0; i < 3; ++i) record(writer, frameBody(i));
    switchOff(writer);

    const fs::path path = file("Premiere Pro Frame Telemetry.ndjson");
    expectValidNdjson(path);
    const std::vector<std::string> lines = readLines(path);
    ASSERT_EQ(lines.size(), 5u);
    // keys_unsorted gives the members in the order of the line; keys would sort them and hide a
    // change of order.
    EXPECT_EQ(jqField(lines[0], "[keys_unsorted[]] | join(\",\")"),
              "schema_version,time_unix_ms,session_elapsed_ms,session_id,source,type,host,reason");
    EXPECT_EQ(jqField(lines[0], "[.type, .reason, .host, .source] | join(\" \")"),
              "session_start enabled Premiere Pro zelkor");
    EXPECT_EQ(jqField(lines[1], "[keys_unsorted[]] | join(\",\")"),
              "schema_version,time_unix_ms,session_elapsed_ms,session_id,source,type,seq");
    EXPECT_EQ(jqField(lines[4], "[.type, .reason] | join(\" \")"), "session_end disabled");
    const std::string session = jqField(lines[0], ".session_id");
    for (const std::string& line : lines) {
        EXPECT_EQ(jqField(line, ".session_id"), session);
        EXPECT_EQ(jqField(line, ".schema_version"), "1");
    }
    EXPECT_FALSE(writer.isOpen());
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(TelemetryTest, NewDestinationEndsTheSessionAndShutdownSwitchesOff) {
    SupportFrameTelemetryWriter writer;
    writer.setDestination(true, folder(), "Premiere Pro");
    record(writer, frameBody(1));
    writer.setDestination(true, folder(), "Media Encoder");
    ASSERT_TRUE(writer.enabled);
    record(writer, frameBody(2));
    {
        // The session is closed and the writer switched off under one lock, so no record can slip
        // in between and open the file again.
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.closeLocked("imShutdown");
        writer.enabled = false;
    }
    record(writer, frameBody(3));

    const std::vector<std::string> first = readLines(file("Premiere Pro Frame Telemetry.ndjson"));
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(jqField(first[2], "[.type, .reason] | join(\" \")"), "session_end destination_changed");
    const std::vector<std::string> second = readLines(file("Media Encoder Frame Telemetry.ndjson"));
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(jqField(second[0], "[.type, .host] | join(\" \")"), "session_start Media Encoder");
    EXPECT_EQ(jqField(second[2], "[.type, .reason] | join(\" \")"), "session_end imShutdown");
}

TEST_F(TelemetryTest, NamesEscapesAndNumbers) {
    SupportFrameTelemetryWriter writer;
    writer.setDestination(false, "/t", "A/B:C\\D");
    EXPECT_EQ(writer.filePath(0), fs::path("/t/A_B_C_D Frame Telemetry.ndjson"));
    EXPECT_EQ(writer.filePath(1), fs::path("/t/A_B_C_D Frame Telemetry.1.ndjson"));
    EXPECT_EQ(writer.filePath(2), fs::path("/t/A_B_C_D Frame Telemetry.2.ndjson"));
    writer.setDestination(false, "/t", "");
    EXPECT_EQ(writer.filePath(0), fs::path("/t/Unknown Frame Telemetry.ndjson"));

    const std::pair<std::string, std::string> escapes[] = {
        {"say \"hi\"", "say \\\"hi\\\""}, {"a\\b", "a\\\\b"},     {"\x1b", "\\u001b"},
        {"\x01\x1f", "\\u0001\\u001f"},   {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"}, {"caf\xc3\xa9\x7f", "caf\xc3\xa9\x7f"},
    };
    for (const auto& [text, escaped] : escapes) EXPECT_EQ(appendJsonEscapedTelemetry(text), escaped) << text;

    // Elapsed milliseconds in the stream's default notation (six significant digits). The line is
    // made between two readings of the clock: its number lies between the session's age at the
    // first and at the second, however long a loaded machine takes in between.
    const auto elapsedOfSessionAged = [&](std::chrono::steady_clock::duration age, double& atMost) {
        // Moving the start back makes the session look old without a wait. The second clock
        // reading comes after makeLine, so it cannot be less than the elapsed time in the line,
        // apart from rounding.
        writer.sessionStart = std::chrono::steady_clock::now() - age;
        const std::string text = elapsedText(writer.makeLine(""));
        atMost = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - writer.sessionStart).count();
        return text;
    };
    // Used for a round trip: when the number read from the text prints as the same text again, the
    // text had the stream's default form. The classic locale keeps digit grouping and a decimal
    // comma out.
    const auto defaultNotation = [](double value) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << value;
        return text.str();
    };
    double atMost = 0;
    // 20 minutes are 1200000 ms, seven digits before the point, so six significant digits force
    // the exponent form: 1200017 ms prints as 1.20002e+06. One step is 10 ms, so rounding moves
    // the value by up to 5 either way.
    const std::string longElapsed = elapsedOfSessionAged(std::chrono::minutes(20), atMost);
    EXPECT_EQ(longElapsed.substr(longElapsed.size() - 4), "e+06") << longElapsed;
    EXPECT_EQ(longElapsed, defaultNotation(std::stod(longElapsed)));
    EXPECT_GE(std::stod(longElapsed), 1200000.0 - 5) << longElapsed;  // rounded to tens of milliseconds
    EXPECT_LE(std::stod(longElapsed), atMost + 5) << longElapsed;
    // 1500 ms fits in six digits, as in 1500.12, so no exponent appears. While the age stays under
    // 10000 ms a step is 0.01; the margin of 0.5 also covers an age of up to 999999 ms, where a
    // step is 1.
    const std::string shortElapsed = elapsedOfSessionAged(std::chrono::milliseconds(1500), atMost);
    EXPECT_EQ(shortElapsed.find_first_not_of("0123456789."), std::string::npos) << shortElapsed;
    EXPECT_EQ(shortElapsed, defaultNotation(std::stod(shortElapsed)));
    EXPECT_GE(std::stod(shortElapsed), 1500.0);
    EXPECT_LE(std::stod(shortElapsed), atMost + 0.5) << shortElapsed;  // rounded to six digits
    EXPECT_EQ(writer.makeEventBody("session_end", "a\"b"),
              "\"source\":\"zelkor\",\"type\":\"session_end\",\"host\":\"\",\"reason\":\"a\\\"b\"");
}

TEST_F(TelemetryTest, NoFolderOrUnwritableFolderLeavesItOff) {
    SupportFrameTelemetryWriter writer;
    writer.setDestination(true, "", "Premiere Pro");
    EXPECT_FALSE(writer.enabled);
    // A plain file where the folder should be.
    std::ofstream(dir.path() / "blocked") << "x";
    writer.setDestination(true, (dir.path() / "blocked").string(), "Premiere Pro");
    EXPECT_FALSE(writer.enabled);
    // A record sent to a writer that is off is ignored, not lost, so it must not raise the dropped
    // count.
    record(writer, frameBody(0));
    EXPECT_EQ(writer.droppedEvents, 0u);
}

TEST_F(TelemetryTest, FullFileAtSwitchOnShiftsGenerationsFirst) {
    fs::create_directories(folder());
    // The three sizes tell the generations apart after the shift: the full file must turn up as .1
    // and the 1000 bytes as .2, and the old 2000 bytes are gone.
    makeNdjsonFile(file("Premiere Pro Frame Telemetry.ndjson"), SupportFrameTelemetryWriter::defaultMaxBytes);
    makeNdjsonFile(file("Premiere Pro Frame Telemetry.1.ndjson"), 1000);
    makeNdjsonFile(file("Premiere Pro Frame Telemetry.2.ndjson"), 2000);
    SupportFrameTelemetryWriter writer;
    writer.setDestination(true, folder(), "Premiere Pro");
    ASSERT_TRUE(writer.enabled);
    switchOff(writer);

    EXPECT_EQ(fs::file_size(file("Premiere Pro Frame Telemetry.1.ndjson")), SupportFrameTelemetryWriter::defaultMaxBytes);
    EXPECT_EQ(fs::file_size(file("Premiere Pro Frame Telemetry.2.ndjson")), 1000u);
    const std::vector<std::string> lines = readLines(file("Premiere Pro Frame Telemetry.ndjson"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(jqField(lines[0], ".type"), "session_start");
}

TEST_F(TelemetryTest, RecordPastTheLimitRotatesAndStartsASegment) {
    // File 0 nearly full when the session starts: the session_start line still fits, the first
    // record does not.
    fs::create_directories(folder());
    // Written as 5119 lines of 4096 bytes and a last one of 3866. The two asserts on bytesWritten
    // check that session_start was added and that the file is still within the limit; otherwise
    // the rotation below would not come from the record.
    makeNdjsonFile(file("Premiere Pro Frame Telemetry.ndjson"), 20'971'290);
    makeNdjsonFile(file("Premiere Pro Frame Telemetry.1.ndjson"), 1000);
    makeNdjsonFile(file("Premiere Pro Frame Telemetry.2.ndjson"), 2000);
    SupportFrameTelemetryWriter writer;
    writer.setDestination(true, folder(), "Premiere Pro");
    ASSERT_TRUE(writer.enabled);
    const std::uint64_t filled = writer.bytesWritten;
    ASSERT_GT(filled, 20'971'290u);
    ASSERT_LE(filled, SupportFrameTelemetryWriter::defaultMaxBytes);
    record(writer, frameBody(1));
    switchOff(writer);

    EXPECT_EQ(fs::file_size(file("Premiere Pro Frame Telemetry.1.ndjson")), filled);
    EXPECT_EQ(fs::file_size(file("Premiere Pro Frame Telemetry.2.ndjson")), 1000u);
    const std::vector<std::string> old = readLines(file("Premiere Pro Frame Telemetry.1.ndjson"));
    EXPECT_EQ(jqField(old.back(), ".type"), "session_start");
    const std::vector<std::string> lines = readLines(file("Premiere Pro Frame Telemetry.ndjson"));
    // The session goes on in the new file, so that file opens with segment_start and not with a
    // second session_start; the frame that did not fit and session_end follow.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(jqField(lines[0], "[.type, .reason] | join(\" \")"), "segment_start size_limit");
    EXPECT_EQ(jqField(lines[1], "[.type, .seq] | map(tostring) | join(\" \")"), "frame 1");
    EXPECT_EQ(jqField(lines[2], ".type"), "session_end");
    for (const char* name : {"Premiere Pro Frame Telemetry.ndjson", "Premiere Pro Frame Telemetry.1.ndjson",
                             "Premiere Pro Frame Telemetry.2.ndjson"})
        expectValidNdjson(file(name));
}

TEST_F(TelemetryTest, DroppedRecordsAreCountedBeforeTheNextLine) {
    SupportFrameTelemetryWriter writer;
    writer.setDestination(true, folder(), "Premiere Pro");
    ASSERT_TRUE(writer.enabled);
    // The file is closed (as after a failed write) and the folder cannot be reached.
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        ::close(writer.fd);
        writer.fd = -1;
    }
    fs::rename(folder(), folder() + ".away");
    // A plain file at the folder's path makes each attempt to open fail, so the three records are
    // dropped and counted.
    std::ofstream(folder()) << "in the way";
    for (int i = 0; i < 3; ++i) record(writer, frameBody(i));
    EXPECT_EQ(writer.droppedEvents, 3u);
    fs::remove(folder());
    fs::rename(folder() + ".away", folder());
    // With the folder back, this record opens the file again, and the writer puts session_start
    // and a dropped_events line before it; reporting the losses sets the counter to 0.
    record(writer, frameBody(7));
    EXPECT_EQ(writer.droppedEvents, 0u);

    // A line longer than the file limit is dropped at once and reported when the session ends.
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.maxBytes = 4096;
    }
    // Longer than the whole limit of 4096 bytes, so a rotation could not make room for it either.
    record(writer, frameBody(8) + ",\"pad\":\"" + std::string(5000, 'x') + "\"");
    EXPECT_EQ(writer.droppedEvents, 1u);
    switchOff(writer);

    const fs::path path = file("Premiere Pro Frame Telemetry.ndjson");
    expectValidNdjson(path);
    const std::vector<std::string> lines = readLines(path);
    // In order: the first session_start, the session_start of the reopened file, dropped_events 3,
    // frame 7, dropped_events 1 and session_end.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(jqField(lines[1], ".type"), "session_start");
    EXPECT_EQ(jqField(lines[2], "[keys_unsorted[]] | join(\",\")"),
              "schema_version,time_unix_ms,session_elapsed_ms,session_id,source,type,count");
    EXPECT_EQ(jqField(lines[2], "[.type, .count] | map(tostring) | join(\" \")"), "dropped_events 3");
    EXPECT_EQ(jqField(lines[3], ".seq"), "7");
    EXPECT_EQ(jqField(lines[4], "[.type, .count] | map(tostring) | join(\" \")"), "dropped_events 1");
    EXPECT_EQ(jqField(lines[5], "[.type, .reason] | join(\" \")"), "session_end disabled");
}

TEST_F(TelemetryTest, ThreadsWritingAtOnceGiveWholeLinesAndLoseNothing) {
    SupportFrameTelemetryWriter writer;
    writer.setDestination(true, folder(), "Stress");
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.maxBytes = 2 * 1024 * 1024;  // several rotations
        writer.maxFiles = 50;                // and no generation deleted
    }
    constexpr int threads = 8;
    constexpr int perThread = 10'000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // A skipped record would appear neither as a frame nor as dropped, so the sum at
                // the end also shows that the writer stayed on throughout.
                if (!writer.enabled.load()) continue;
                record(writer, frameBody(t * perThread + i));
            }
        });
    }
    for (std::thread& w : workers) w.join();
    switchOff(writer);

    std::uint64_t frames = 0, dropped = 0;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
        ++files;
        expectValidNdjson(entry.path());
        // -s reads the file into one array. add gives null for a file without dropped_events
        // lines, and // 0 turns that into 0, so that the stream below finds two numbers.
        const zeltest::ProcessOutput out = zeltest::runProcess(
            {"jq", "-r", "-s", "[map(select(.type==\"frame\")) | length, (map(select(.type==\"dropped_events\").count) | add // 0)] | join(\" \")",
             entry.path().string()});
        std::istringstream counts(out.out);
        std::uint64_t f = 0, d = 0;
        counts >> f >> d;
        frames += f;
        dropped += d;
        EXPECT_LE(fs::file_size(entry.path()), 2u * 1024 * 1024) << entry.path();
    }
    EXPECT_GT(files, 1);
    // Events still waiting for their report are added too, so each of the 80000 records is counted
    // once, as a frame or as a loss.
    EXPECT_EQ(frames + dropped + writer.droppedEvents, static_cast<std::uint64_t>(threads * perThread));
}

TEST_F(TelemetryTest, TwoProcessesAppendingToOneFileNeverSplitALine) {
    const std::string child = ZELKOR_SUPPORTFILES_CHILD;
    constexpr int records = 20'000;
    const std::vector<std::string> argv = {child, "telemetry", folder(), "Shared Host", std::to_string(records),
                                           std::to_string(512 * 1024), "200"};
    zeltest::RunningProcess first(argv);
    zeltest::RunningProcess second(argv);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);

    std::uint64_t frames = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
        expectValidNdjson(entry.path());
        const std::vector<std::string> lines = readLines(entry.path());
        ASSERT_FALSE(lines.empty());
        const std::string head = jqField(lines[0], ".type");
        EXPECT_TRUE(head == "session_start" || head == "segment_start") << entry.path() << " starts with " << head;
        for (const std::string& line : lines) frames += line.find("\"type\":\"frame\"") != std::string::npos;
    }
    // No allowance is made for dropped events here: the frames of both processes must all be in
    // the files.
    EXPECT_EQ(frames, 2u * records);
}

}  // namespace
