// The GPU status reader (files of live, dead and reused processes; malformed, deep and huge files)
// and the view's lines.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "GpuStatusLines.h"
#include "GpuStatusReader.h"
#include "ToolsTestSupport.h"
#include "platform/ProcessInfo.h"

namespace fs = std::filesystem;
using toolstest::freshFolder;
using toolstest::writeFile;

namespace {

// The path goes into the JSON as it stands, so a backslash must arrive already escaped. The fixed
// file_id 3 and updated_at_ms 5 are the values the parsing test expects back.
std::string statusJson(std::uint64_t pid, std::uint64_t startId, const std::string& path, const std::string& extra = {}) {
    return "{\"schema_version\":1,\"process_id\":" + std::to_string(pid) +
           ",\"process_start_id\":" + std::to_string(startId) +
           ",\"host_name\":\"Premiere Pro\",\"file_id\":3,\"file_path\":\"" + path +
           "\",\"requested_backend\":\"auto\",\"selected_backend\":\"d3d11va\",\"selected_decoder\":\"h264\","
           "\"state\":\"gpu_active\",\"reason_code\":\"\",\"reason_detail\":\"\",\"updated_at_ms\":5" +
           extra + "}";
}

// The id of a process that has ended and been reaped.
std::uint64_t reapedProcessId() {
    // The child leaves through _exit, so it runs no exit handlers and flushes no copied output
    // buffers of the test program. Until waitpid collects it, the ended child would remain a
    // zombie and its id would still be taken.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint64_t>(pid);
}

}  // namespace

TEST(GpuStatusReader, ParsesFieldsAndRejectsInvalidFiles) {
    const fs::path folder = freshFolder("status-parse");
    struct Case {
        const char* text;
        bool accepted;
    };
    const std::string big(kGpuStatusFileMaxBytes - 2, ' ');
    // The rejected rows each break one rule: the content must be a single object with nothing but
    // whitespace after it, and process_id, file_id and file_path must be present with usable
    // values. A negative process id, a number written as 12.0, a file id of 2^32, a quoted number
    // and an empty path all fail. The first row shows what is tolerated: a byte order mark,
    // surrounding whitespace and a negative file id.
    const Case cases[] = {
        {"\xEF\xBB\xBF {\"process_id\":7,\"file_id\":-2,\"file_path\":\"C:\\\\a.mkv\"} \r\n", true},
        {"", false},
        {"[1,2]", false},
        {"{\"process_id\":7,\"file_id\":1,\"file_path\":\"a\"} x", false},
        {"{\"process_id\":-1,\"file_id\":1,\"file_path\":\"a\"}", false},
        {"{\"process_id\":12.0,\"file_id\":1,\"file_path\":\"a\"}", false},
        {"{\"process_id\":7,\"file_id\":4294967296,\"file_path\":\"a\"}", false},
        {"{\"process_id\":7,\"file_id\":\"7\",\"file_path\":\"a\"}", false},
        {"{\"process_id\":7,\"file_id\":1,\"file_path\":\"\"}", false},
        {"{\"process_id\":7,\"file_id\":1}", false},
        {"{\"process_id\":7,\"file_id\":1,\"file_path\":\"a\",\"state\":\"GPU_ACTIVE\",\"process_start_id\":-4,"
         "\"host_name\":5,\"updated_at_ms\":1.5}", true},
    };
    // Each round overwrites the same file, so the last row's text is still on disk for the checks
    // after the loop. Keep that row last when adding cases.
    for (const Case& c : cases) {
        writeFile(folder / "gpu-decode-1.json", c.text);
        GpuDecodeStatusRecord record;
        EXPECT_EQ(parseGpuDecodeStatus(folder / "gpu-decode-1.json", record), c.accepted) << c.text;
    }
    // Bad optional fields don't reject the file; they fall back to defaults. State names are
    // case-sensitive, so "GPU_ACTIVE" reads as pending, while the start id -4, the numeric host
    // name and the fractional time become 0, empty and 0.
    GpuDecodeStatusRecord record;
    ASSERT_TRUE(parseGpuDecodeStatus(folder / "gpu-decode-1.json", record));
    EXPECT_EQ(record.state, GpuDecodeState::pending);
    EXPECT_EQ(record.processStartId, 0u);
    EXPECT_EQ(record.hostName, "");
    EXPECT_EQ(record.updatedAtMs, 0);

    // Four backslashes in this literal are two in the JSON and one in the parsed path. The record
    // still holds the previous result, so these checks also show that old values are replaced.
    writeFile(folder / "gpu-decode-1.json", statusJson(12, 34, "D:\\\\clips\\\\a.mkv"));
    ASSERT_TRUE(parseGpuDecodeStatus(folder / "gpu-decode-1.json", record));
    EXPECT_EQ(record.processId, 12u);
    EXPECT_EQ(record.processStartId, 34u);
    EXPECT_EQ(record.fileId, 3);
    EXPECT_EQ(record.filePath, "D:\\clips\\a.mkv");
    EXPECT_EQ(record.selectedDecoder, "h264");
    EXPECT_EQ(record.state, GpuDecodeState::gpu_active);
    EXPECT_EQ(record.updatedAtMs, 5);

    // Exactly 1 MiB is read; one byte more is not. Deep nesting is parsed without recursion.
    const std::string object = "{\"process_id\":7,\"file_id\":1,\"file_path\":\"a\"}";
    // Trailing spaces are valid after the object, so only the size differs between the two files.
    // The object has 44 bytes and is padded by the limit minus 44, then by one more.
    writeFile(folder / "gpu-decode-1.json", object + std::string(kGpuStatusFileMaxBytes - object.size(), ' '));
    EXPECT_TRUE(parseGpuDecodeStatus(folder / "gpu-decode-1.json", record));
    writeFile(folder / "gpu-decode-1.json", object + std::string(kGpuStatusFileMaxBytes + 1 - object.size(), ' '));
    EXPECT_FALSE(parseGpuDecodeStatus(folder / "gpu-decode-1.json", record));
    // 400000 opening and 400000 closing brackets make about 800000 bytes, which stays below the 1
    // MiB limit, so the size check can't decide this case.
    const std::size_t depth = 400000;
    writeFile(folder / "gpu-decode-1.json", "{\"process_id\":7,\"file_id\":1,\"file_path\":\"a\",\"deep\":" +
                                                std::string(depth, '[') + std::string(depth, ']') + "}");
    EXPECT_TRUE(parseGpuDecodeStatus(folder / "gpu-decode-1.json", record));
}

TEST(GpuStatusReader, ListsLiveProcessesAndDeletesFilesOfEndedOrReusedOnes) {
    const fs::path folder = freshFolder("status-list");
    const std::uint64_t self = platformCurrentProcessId();
    const std::uint64_t started = platformProcessStartTime(static_cast<std::int64_t>(self));
    // A start id of 0 stands for "not given" in the nostart file below, so the live and reused
    // cases need a real one.
    ASSERT_NE(started, 0u);
    const std::uint64_t dead = reapedProcessId();

    writeFile(folder / "gpu-decode-live.json", statusJson(self, started, "/m/live.mkv"));
    writeFile(folder / "gpu-decode-nostart.json", statusJson(self, 0, "/m/nostart.mkv"));
    // The process id is alive but the start id differs by one, as when the number has passed to
    // another process. The nostart file has the same id with 0 and is listed, so 0 skips this
    // comparison.
    writeFile(folder / "gpu-decode-reused.json", statusJson(self, started + 1, "/m/reused.mkv"));
    writeFile(folder / "gpu-decode-dead.json", statusJson(dead, 0, "/m/dead.mkv"));
    writeFile(folder / "gpu-decode-deadempty.json", statusJson(dead, 0, ""));
    writeFile(folder / "gpu-decode-.json", statusJson(self, 0, "/m/bare.mkv"));
    // Their content would be accepted; only the names keep them out, because prefix and suffix
    // must match in exact case and the suffix must end the name.
    for (const char* name : {"GPU-DECODE-1.json", "gpu-decode-1.JSON", "gpu-decode-1.json.tmp"})
        writeFile(folder / name, statusJson(self, 0, "/m/ignored.mkv"));
    writeFile(folder / "gpu-decode-broken.json", "{\"process_id\":");
    // Following the link would list /m/live.mkv a second time, and the expected list has it once.
    fs::create_symlink(folder / "gpu-decode-live.json", folder / "gpu-decode-link.json");

    std::vector<std::string> paths;
    for (const auto& record : listGpuDecodeStatuses(folder)) paths.push_back(record.filePath);
    // Directory iteration has no guaranteed order, so the paths are sorted before comparing.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/m/bare.mkv", "/m/live.mkv", "/m/nostart.mkv"}));
    EXPECT_FALSE(fs::exists(folder / "gpu-decode-reused.json"));
    EXPECT_FALSE(fs::exists(folder / "gpu-decode-dead.json"));
    EXPECT_TRUE(fs::exists(folder / "gpu-decode-deadempty.json"));  // never accepted, so never deleted
    EXPECT_TRUE(fs::exists(folder / "gpu-decode-broken.json"));
    EXPECT_TRUE(fs::exists(folder / "gpu-decode-1.JSON"));

    EXPECT_TRUE(listGpuDecodeStatuses(folder / "missing").empty());
}

TEST(GpuStatusLines, MergesSortsAndFormatsRows) {
    auto row = [](std::string host, std::uint64_t pid, std::string path, GpuDecodeState state, std::string backend,
                  std::int64_t updated = 0, std::string reason = {}, std::string detail = {}) {
        GpuDecodeStatusRecord r;
        r.hostName = std::move(host);
        r.processId = pid;
        r.filePath = std::move(path);
        r.state = state;
        r.selectedBackend = std::move(backend);
        r.updatedAtMs = updated;
        r.reasonCode = std::move(reason);
        r.reasonDetail = std::move(detail);
        return r;
    };
    using S = GpuDecodeState;
    // The order is mixed on purpose. Records with the same process and path merge into one row:
    // for b.mov the time 20 beats 10, and for a.mov both times are 1, so the later entry,
    // "latest", wins.
    const std::vector<GpuDecodeStatusRecord> records = {
        row("Premiere Pro", 10000, "C:\\c.mov", S::software, "cuda"),
        row("Premiere Pro", 900, "C:\\b.mov", S::gpu_active, "d3d11va", 20),
        row("Premiere Pro", 900, "C:\\b.mov", S::software, "", 10),       // older duplicate: dropped
        row("Premiere Pro", 900, "C:\\b", S::pending, "pending", 0),
        row("After Effects", 50000, "/x/dir/", S::gpu_active, "qsv", 0),
        row("Premiere Pro", 900, "C:\\a.mov", S::fell_back_to_software, "software", 1, "custom_code", "more"),
        row("Premiere Pro", 900, "C:\\a.mov", S::fell_back_to_software, "software", 1, "custom_code", "latest"),
        row("Premiere Pro", 900, "D:\\clips\\e.mkv", static_cast<S>(9), "vulkan"),
    };
    const std::string dash = " \xE2\x80\x94 ";
    // Rows sort by host first, which puts After Effects on top despite its process id 50000, then
    // by process id as a number: 900 comes before 10000, though as text it would not. A path
    // ending in a separator is shown whole. The back-end appears only for active GPU decoding, so
    // "cuda" is absent from the software row.
    const std::vector<std::string> expected = {
        "After Effects" + dash + "/x/dir/" + dash + "GPU active (qsv)",
        "Premiere Pro" + dash + "a.mov" + dash + "Fell back to software" + dash + "custom_code: latest",
        "Premiere Pro" + dash + "b" + dash + "Pending",
        "Premiere Pro" + dash + "b.mov" + dash + "GPU active (D3D11VA)",
        "Premiere Pro" + dash + "e.mkv" + dash + "Pending",  // an unknown state shows no back-end
        "Premiere Pro" + dash + "c.mov" + dash + "Software",
    };
    EXPECT_EQ(buildGpuStatusLines(records), expected);
    // No records still give one line, the placeholder text, not an empty list.
    EXPECT_EQ(buildGpuStatusLines({}), std::vector<std::string>{kNoVideosLoaded});
}
