// The support telemetry frame line: every line is JSON (jq is the oracle), members in the
// record's order, strings escaped, numbers in the stream's default format, and null for the
// numbers JSON cannot carry.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "TelemetryTestSupport.h"
#include "engine/telemetry/FrameTelemetryLine.h"
#include "foundation/SupportFrameTelemetry.h"
#include "importer/DecodeTelemetryInterface.h"

using namespace telemetrytest;

namespace {

// Compared with jq's keys_unsorted, which keeps the order in which a line writes its members, so
// adding, renaming or moving a member fails every case until this string changes with it. The
// literals join into one string, so each row but the last must end in a comma and hold no spaces.
const char* const frameKeys =
    "schema_version,time_unix_ms,session_elapsed_ms,session_id,source,type,request_id,file_path,nr_file_id,"
    "stream_index,requested_frame,output_frame,exact_match,result,intent,width,height,output_format,output_range,"
    "policy,policy_reason,cache_source,position_decision,position_current_frame,position_candidate_frame,"
    "position_continue_estimate_ms,position_seek_estimate_ms,seek_ms,preroll_ms,position_ms,decode_ms,"
    "transfer_ms,convert_ms,convert_scale_ms,convert_pack_ms,convert_setup_ms,total_ms,convert_path,"
    "transfer_stage,direct_convert_capability,direct_convert_expected_path,direct_convert_fallback_reason,"
    "sws_threads,decoded_frame_count,ffmpeg_receive_calls,ffmpeg_synchronous_receive_calls,"
    "ffmpeg_frame_threads_active,hw_decode,hw_transfer_to_cpu,hw_frame_format,hw_frames_format,hw_device,"
    "hw_sw_format,backend_surface";

struct LineCase {
    const char* name;
    // A plain function pointer: the lambdas in the table convert to it only while they capture
    // nothing.
    void (*fill)(ZelkorFrameDecodeTelemetry&);
    const char* rawText;    // appears in the line as written
    const char* jqFilter;   // jq -r of the line ...
    std::string expected;   // ... gives this
};

}  // namespace

TEST(FrameTelemetryLine, EveryRecordWritesOneJsonLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Static because a lambda without captures can still name static variables, while it could not
    // read the locals nan and inf at run time.
    static double nanValue, infValue;
    nanValue = nan;
    infValue = inf;
    // Order matters: case i is written as line i + 1, and the checks after the loop name the
    // number_format line by its index. A case inserted before that one shifts it.
    const LineCase cases[] = {
        {"defaults", [](ZelkorFrameDecodeTelemetry&) {},
         "\"request_id\":0,\"file_path\":\"\",\"nr_file_id\":0,\"stream_index\":-1",
         "[.position_continue_estimate_ms, .exact_match, .output_format, .output_range, .policy] | map(tostring) | join(\" \")",
         "-1 false none limited baseline"},
        {"tab_and_quote", [](ZelkorFrameDecodeTelemetry& r) { r.file_path = "a\tb\"c\\d.mp4"; },
         "\"file_path\":\"a\\tb\\\"c\\\\d.mp4\"", ".file_path", "a\tb\"c\\d.mp4"},
        {"control_byte", [](ZelkorFrameDecodeTelemetry& r) { r.file_path = "x\x1f\b\f\r\ny"; },
         "\"file_path\":\"x\\u001f\\b\\f\\r\\ny\"", ".file_path | explode | map(tostring) | join(\",\")",
         "120,31,8,12,13,10,121"},
        {"utf8_byte_for_byte", [](ZelkorFrameDecodeTelemetry& r) { r.file_path = "/clips/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.mov"; },
         "\"file_path\":\"/clips/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.mov\"", ".file_path", "/clips/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.mov"},
        {"policy_7", [](ZelkorFrameDecodeTelemetry& r) { r.policy = 7; }, "\"policy\":\"gpu_if_available\"", ".policy",
         "gpu_if_available"},
        {"policy_2", [](ZelkorFrameDecodeTelemetry& r) { r.policy = 2; }, "\"policy\":\"gpu_decode_cpu_convert\"",
         ".policy", "gpu_decode_cpu_convert"},
        {"format_and_range",
         [](ZelkorFrameDecodeTelemetry& r) {
             r.output_format = 10;
             r.output_range = 1;
             // Flags set to 1 must come out as JSON true: were the line to hold the number 1,
             // tostring would give "1" and the comparison would fail.
             r.exact_match = 1;
             r.hw_decode = 1;
         },
         "\"output_format\":\"vuya\",\"output_range\":\"full\"", "[.output_format, .output_range, .exact_match, .hw_decode] | map(tostring) | join(\" \")",
         "vuya full true true"},
        {"unknown_format", [](ZelkorFrameDecodeTelemetry& r) { r.output_format = 99; }, "\"output_format\":\"unknown\"",
         ".output_format", "unknown"},
        {"number_format",
         [](ZelkorFrameDecodeTelemetry& r) {
             // The default stream format keeps six significant digits, so this becomes 1e-07,
             // 1234567 is rounded to 1.23457e+06 and 2.5 stays as it is.
             r.convert_ms = 0.0000001;
             r.total_ms = 1234567.0;
             r.decode_ms = 2.5;
             // The largest unsigned 64-bit value is checked in the raw text and left out of the jq
             // filter, because jq may hold numbers as doubles and would then print it rounded.
             r.request_id = 18446744073709551615ull;
             // The largest unsigned 32-bit value, which would show as -1 if it went through a
             // signed 32-bit integer.
             r.ffmpeg_receive_calls = 4294967295u;
         },
         "\"request_id\":18446744073709551615,", "[.convert_ms, .decode_ms] | map(tostring) | join(\" \")",
         "1e-07 2.5"},
        {"not_finite",
         [](ZelkorFrameDecodeTelemetry& r) {
             // Both signs are set because a stream spells them differently, such as nan, -nan, inf
             // and -inf, and none of these is a JSON number.
             r.decode_ms = nanValue;
             r.total_ms = infValue;
             r.seek_ms = -infValue;
             r.position_seek_estimate_ms = -nanValue;
         },
         "\"seek_ms\":null", "[.decode_ms, .total_ms, .seek_ms, .position_seek_estimate_ms] | map(tostring) | join(\" \")",
         "null null null null"},
    };
    // Must stand before the first write: with the writer off, a record leaves no line.
    TelemetryCapture capture;
    for (const LineCase& c : cases) {
        // A fresh record for each case, so that a value set by one fill cannot show up in the next
        // line.
        ZelkorFrameDecodeTelemetry r;
        c.fill(r);
        writeFrameTelemetryJson(r);
    }
    // Comes after the last write, since lines() switches the writer off before it reads the file.
    const std::vector<std::string> lines = capture.lines();
    expectValidNdjson(capture.file());
    // Ends the test on a mismatch, because the code below indexes lines by this count: 10 cases
    // give 12 lines, and the last case is read at index 10.
    ASSERT_EQ(lines.size(), std::size(cases) + 2);  // between session_start and session_end
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const LineCase& c = cases[i];
        const std::string& line = lines[i + 1];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jqField(line, "[keys_unsorted[]] | join(\",\")"), frameKeys);
        EXPECT_EQ(jqField(line, "[.source, .type] | join(\" \")"), "zelkor frame");
        EXPECT_NE(line.find(c.rawText), std::string::npos) << line;
        EXPECT_EQ(jqField(line, c.jqFilter), c.expected) << line;
    }
    // Index 9 is number_format, case 8 counted from zero plus the session_start line. The exact
    // spelling is searched here because jq may print a number in another form than the line has.
    EXPECT_NE(lines[9].find("\"convert_ms\":1e-07,"), std::string::npos);
    EXPECT_NE(lines[9].find("\"total_ms\":1.23457e+06,"), std::string::npos);
    EXPECT_NE(lines[9].find("\"ffmpeg_receive_calls\":4294967295,"), std::string::npos);
}

TEST(FrameTelemetryLine, NothingWhileSupportTelemetryIsOff) {
    zeltest::TempDir dir;
    const std::string folder = (dir.path() / "Telemetry").string();
    configureSupportFrameTelemetry(false, folder, "Off Host");
    SupportFrameTelemetryWriter& writer = SupportFrameTelemetryWriter::instance();
    // The writer is shared by the process and may already have counted drops in earlier tests, so
    // only the difference matters.
    const std::uint64_t droppedBefore = writer.droppedEvents;
    ZelkorFrameDecodeTelemetry r;
    r.request_id = 3;
    writeFrameTelemetryJson(r);
    // Neither configuring with false nor the write may create the folder.
    EXPECT_FALSE(std::filesystem::exists(folder));
    // A record written while telemetry is off is ignored, not counted as dropped.
    EXPECT_EQ(writer.droppedEvents, droppedBefore);
}

TEST(FrameTelemetryLine, FrameReadsWriteTheirRecords) {
    sessiontest::FilePtr file = sessiontest::openFixture("fr_vfr.mkv");
    ASSERT_TRUE(file);
    TelemetryCapture capture;
    // Neighbouring frames, a jump ahead to 40 and steps back to 12 and 5, so the position decision
    // is compared for reads in different orders.
    const int frames[] = {0, 1, 2, 40, 12, 13, 5};
    std::uint64_t id = 7100;
    // The id is raised before use, so the seven reads carry 7101 to 7107. The loop below starts
    // again from 7100 and raises it the same way to match each line to its read.
    for (const int n : frames) ASSERT_TRUE(readFrameUnderRequest(file.get(), n, ++id).ok()) << n;
    const std::vector<std::string> lines = capture.lines();
    expectValidNdjson(capture.file());
    ASSERT_EQ(lines.size(), std::size(frames) + 2);
    id = 7100;
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        // For the first read this gives "7101 0 0 ok true bgra32": the output frame has to equal
        // the requested one.
        const std::string expected = std::to_string(++id) + " " + std::to_string(frames[i]) + " " +
                                     std::to_string(frames[i]) + " ok true bgra32";
        EXPECT_EQ(jqField(lines[i + 1], "[.request_id, .requested_frame, .output_frame, .result, .exact_match, "
                                        ".output_format] | map(tostring) | join(\" \")"),
                  expected);
        // The same record went to the in-process store.
        ZelkorFrameDecodeTelemetry r;
        // Asserted because r is compared next. The path and the decision are taken from the stored
        // record, so the test needs no fixed text for them.
        ASSERT_TRUE(ZelkorVHostTakeDecodeMetadata(id, &r, 11, 688));
        EXPECT_EQ(jqField(lines[i + 1], ".file_path"), r.file_path);
        EXPECT_EQ(jqField(lines[i + 1], ".position_decision"), r.position_decision);
    }
}
