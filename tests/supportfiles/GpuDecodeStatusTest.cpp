// GPU decode status files on a real folder, parsed back with RapidJSON and jq; process start ids
// and exit-time removal checked with real child processes.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "ChildProcess.h"
#include "foundation/GpuDecodeStatus.h"
#include "platform/ProcessInfo.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Parsed {
    bool ok = false;
    std::string state, selectedBackend, reasonCode, reasonDetail, hostName, filePath;
    std::uint64_t processId = 0, processStartId = 0;
    std::int64_t updatedAtMs = 0;
    int fileId = 0;
};

// Leaves ok false for text that is not a JSON object, which is how a truncated file shows. The
// fields themselves are taken for granted: a missing key or a wrong type trips RapidJSON's own
// assertion by default.
Parsed parseStatus(const std::string& text) {
    Parsed p;
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return p;
    // Passing the length keeps a string whole even when it holds a zero character.
    auto str = [&doc](const char* key) { return std::string(doc[key].GetString(), doc[key].GetStringLength()); };
    p.state = str("state");
    p.selectedBackend = str("selected_backend");
    p.reasonCode = str("reason_code");
    p.reasonDetail = str("reason_detail");
    p.hostName = str("host_name");
    p.filePath = str("file_path");
    p.processId = doc["process_id"].GetUint64();
    p.processStartId = doc["process_start_id"].GetUint64();
    p.updatedAtMs = doc["updated_at_ms"].GetInt64();
    p.fileId = doc["file_id"].GetInt();
    p.ok = true;
    return p;
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder and may check
// at the end that it is empty.
class StatusTest : public ::testing::Test {
protected:
    GpuDecodeStatusRegistry::FolderProvider folder() const {
        // The path is captured by value, so the provider does not refer back to the fixture.
        return [f = dir.path()] { return f; };
    }
    Parsed read(const GpuDecodeStatusRegistry& registry, int fileId) const {
        return parseStatus(zeltest::readFileBytes(registry.statusFilePath(fileId)));
    }
    zeltest::TempDir dir;
};

// Runs short scripts of publish calls for file 3 and reads the file back from disk after each
// step. A step holds the call to make and the state, backend and reason expected in the document
// afterwards.
TEST_F(StatusTest, StateTransitions) {
    enum Op { selectGpu, selectNone, active, activeUnknown, activeVulkan, fallback, runtimeFallback };
    struct Step {
        Op op;
        const char* state;
        const char* backend;
        const char* reason;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The same call can end differently depending on the state before it. A fallback after
    // gpu_active gives fell_back_to_software, but from pending or software it gives plain
    // software, since the GPU had not been active. A runtime fallback gives fell_back_to_software
    // even from pending. After a fallback from active, a later active call changes nothing,
    // whereas from plain software it leads to gpu_active.
    const Case cases[] = {
        {"gpu selection hides the reason", {{selectGpu, "pending", "cuda", ""}}},
        {"software selection keeps the reason", {{selectNone, "software", "none", "software_requested"}}},
        {"active keeps the selected backend for unknown", {{selectGpu, "pending", "cuda", ""},
                                                            {activeUnknown, "gpu_active", "cuda", ""}}},
        {"active with another backend", {{selectGpu, "pending", "cuda", ""},
                                         {active, "gpu_active", "cuda", ""},
                                         {activeVulkan, "gpu_active", "vulkan", ""}}},
        {"fallback after active", {{selectGpu, "pending", "cuda", ""},
                                   {active, "gpu_active", "cuda", ""},
                                   {fallback, "fell_back_to_software", "software", "hardware_pixel_format_lost"},
                                   {active, "fell_back_to_software", "software", "hardware_pixel_format_lost"},
                                   {fallback, "fell_back_to_software", "software", "hardware_pixel_format_lost"}}},
        {"fallback from pending", {{selectGpu, "pending", "cuda", ""},
                                   {fallback, "software", "software", "hardware_pixel_format_lost"}}},
        {"fallback from software", {{selectNone, "software", "none", "software_requested"},
                                    {fallback, "software", "software", "hardware_pixel_format_lost"},
                                    {active, "gpu_active", "cuda", ""}}},
        {"runtime fallback from pending", {{selectGpu, "pending", "cuda", ""},
                                           {runtimeFallback, "fell_back_to_software", "software",
                                            "runtime_hardware_decode_failure"}}},
    };
    for (const Case& c : cases) {
        // A new registry for each case keeps the state of file 3 from carrying over into the next.
        GpuDecodeStatusRegistry registry(folder());
        for (const Step& step : c.steps) {
            switch (step.op) {
                case selectGpu:
                    // The reason "ignored" is passed on purpose: the table expects an empty
                    // reason_code when a GPU backend is selected.
                    registry.publishSelection(3, "/m/a.mkv", "auto", "cuda", "h264_cuvid", "ignored", "x");
                    break;
                case selectNone:
                    registry.publishSelection(3, "/m/a.mkv", "auto", "none", "h264", "software_requested", "off");
                    break;
                // The call must return true even where the table expects the state to stay
                // fell_back_to_software, so true does not mean that the GPU became active.
                case active: EXPECT_TRUE(registry.publishActive(3, "cuda")) << c.name; break;
                case activeUnknown: registry.publishActive(3, "unknown"); break;
                case activeVulkan: registry.publishActive(3, "vulkan"); break;
                case fallback: registry.publishFallback(3, "hardware_pixel_format_lost", "d"); break;
                case runtimeFallback:
                    registry.publishRuntimeSoftwareFallback(3, "runtime_hardware_decode_failure", "d");
                    break;
            }
            const Parsed p = read(registry, 3);
            // Stops here on an unreadable document, as the comparisons below would otherwise run
            // on the empty defaults of Parsed.
            ASSERT_TRUE(p.ok) << c.name;
            EXPECT_EQ(p.state, step.state) << c.name;
            EXPECT_EQ(p.selectedBackend, step.backend) << c.name;
            EXPECT_EQ(p.reasonCode, step.reason) << c.name;
        }
    }
}

TEST_F(StatusTest, DocumentShapeNameAndEscaping) {
    GpuDecodeStatusRegistry registry(folder());
    // An empty host name must come out as the default "Zelkor Host", which is checked further
    // down.
    registry.setHost("");
    const std::string path = std::string("/m/\"odd\"\tname\x01.mkv");
    registry.publishSelection(-7, path, "auto", "software", "h264", "software_requested", "");
    const fs::path file = registry.statusFilePath(-7);
    // The token is written in hex and the file id in decimal with its sign, hence the double
    // hyphen. Process 42 with token 31 would give gpu-decode-42-1f--7.json.
    EXPECT_EQ(file.filename().string(),
              "gpu-decode-" + std::to_string(::getpid()) + "-" +
                  (std::ostringstream() << std::hex << registry.instanceToken()).str() + "--7.json");
    const std::string text = zeltest::readFileBytes(file);
    EXPECT_NE(text.find("\"file_path\":\"/m/\\\"odd\\\"\\tname\\u0001.mkv\""), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The search starts at the last key, since values before it, such as the host name, may
    // contain spaces.
    EXPECT_EQ(text.find(' ', text.find("updated_at_ms")), std::string::npos);

    // keys_unsorted lists the keys in file order, where keys would sort them, so this pins the
    // order of the fields as well as their names. jq adds the final line feed.
    const zeltest::ProcessOutput keys = zeltest::runProcess({"jq", "-r", "keys_unsorted | join(\",\")", file.string()});
    EXPECT_EQ(keys.out,
              "schema_version,process_id,process_start_id,host_name,file_id,file_path,requested_backend,"
              "selected_backend,selected_decoder,state,reason_code,reason_detail,updated_at_ms\n");
    const Parsed p = parseStatus(text);
    EXPECT_EQ(p.filePath, path);
    EXPECT_EQ(p.hostName, "Zelkor Host");
    EXPECT_EQ(p.fileId, -7);
    EXPECT_EQ(p.processId, static_cast<std::uint64_t>(::getpid()));
    // The document must carry the same start id that the platform function reports, because a
    // reader compares the two to tell this process from a later one with the same pid.
    EXPECT_EQ(p.processStartId, platformProcessStartTime(::getpid()));
    EXPECT_GT(p.processStartId, 0u);
}

TEST_F(StatusTest, SameContentIsWrittenOnceAndHostChangesRewriteEveryFile) {
    GpuDecodeStatusRegistry registry(folder());
    registry.publishSelection(1, "/m/a.mkv", "auto", "cuda", "h264_cuvid", "", "");
    const Parsed first = read(registry, 1);
    // With the file gone, any further write would show as a new file.
    fs::remove(registry.statusFilePath(1));
    // Lets the millisecond clock move on, so that a refreshed timestamp would differ from the
    // first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    registry.publishSelection(1, "/m/a.mkv", "auto", "cuda", "h264_cuvid", "", "");
    EXPECT_FALSE(fs::exists(registry.statusFilePath(1))) << "unchanged content is not written again";
    GpuDecodeStatusEntry entry;
    ASSERT_TRUE(registry.entryFor(1, entry));
    EXPECT_EQ(entry.current.updatedAtMs, first.updatedAtMs);

    registry.publishSelection(2, "/m/b.mkv", "auto", "none", "h264", "", "");
    // File 1 was deleted from disk above, so reading it back below also shows that a host change
    // writes documents again from memory.
    registry.setHost("Premiere Pro");
    EXPECT_EQ(read(registry, 1).hostName, "Premiere Pro");
    EXPECT_EQ(read(registry, 2).hostName, "Premiere Pro");

    // Closing a file removes its document and any temporary beside it.
    fs::path tmp = registry.statusFilePath(2);
    // The += appends to the file name itself, giving a name that ends in .json.tmp; the / operator
    // would have added a path component.
    tmp += ".tmp";
    // The unnamed stream closes at the end of the statement, so the file is complete before remove
    // runs.
    std::ofstream(tmp) << "partial";
    registry.remove(2);
    EXPECT_FALSE(fs::exists(registry.statusFilePath(2)));
    EXPECT_FALSE(fs::exists(tmp));
    // A removed file is unknown to the registry, so the call reports false and, as the empty
    // folder below confirms, writes no document.
    EXPECT_FALSE(registry.publishActive(2, "cuda"));
    registry.remove(1);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(StatusTest, UnavailableFolderGivesUpAfterThreeFailedWrites) {
    // An empty path stands for a folder that cannot be had. The selection makes the first failed
    // write and the two calls returning false make the second and third. The fourth call returns
    // true although there is still nowhere to write, because the registry has given up.
    GpuDecodeStatusRegistry registry([] { return fs::path(); });
    registry.publishSelection(4, "/m/a.mkv", "auto", "cuda", "h264_cuvid", "", "");
    EXPECT_FALSE(registry.publishActive(4, "cuda"));
    EXPECT_FALSE(registry.publishActive(4, "cuda"));
    EXPECT_TRUE(registry.publishActive(4, "cuda"));

    // A folder that exists but cannot take files: the failed write leaves no temporary behind.
    const fs::path readOnly = dir.path() / "ro";
    fs::create_directories(readOnly);
    // Read and execute let the folder be listed, as the check for leftovers needs, but no file can
    // be created in it.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    GpuDecodeStatusRegistry blocked([readOnly] { return readOnly; });
    {
        // The inner scope limits the lowered capabilities to the two publish calls.
        zeltest::LoweredFileCapabilities noOverride;  // root too, without its rights past file modes
        blocked.publishSelection(5, "/m/a.mkv", "auto", "cuda", "h264_cuvid", "", "");
        EXPECT_FALSE(blocked.publishActive(5, "cuda"));
    }
    EXPECT_TRUE(fs::is_empty(readOnly));
    fs::permissions(readOnly, fs::perms::owner_all);
}

// One thread rewrites the document of file 1 without pause while this one keeps listing the folder
// and parsing what it finds. A document replaced in place would sooner or later be read half
// written and counted as bad.
TEST_F(StatusTest, ReaderPollingWhileStatesChangeNeverSeesAPartialFile) {
    GpuDecodeStatusRegistry registry(folder());
    // Published before the writer starts, so that the first poll already finds a document. The
    // long path makes the file large, which widens the chance of catching a partial write.
    registry.publishSelection(1, std::string(3000, 'p'), "auto", "cuda", "h264_cuvid", "", "");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int i = 0;
        while (!stop.load()) {
            // The length runs from 0 to 499, so successive fallback documents differ and are not
            // skipped as unchanged content.
            const std::string detail(static_cast<std::size_t>(i % 500), 'd');
            // Even rounds publish a fallback and odd ones an active state: round 1 gives cuda,
            // round 2 a fallback, round 3 vulkan, round 5 cuda again.
            if (i % 2) registry.publishActive(1, i % 4 == 1 ? "cuda" : "vulkan");
            else registry.publishRuntimeSoftwareFallback(1, "runtime_software_fallback", detail);
            // Goes back to a fresh selection now and then, since an active call after a fallback
            // may change nothing, as StateTransitions shows.
            if (i % 50 == 0) registry.publishSelection(1, std::string(3000, 'p'), "auto", "cuda", "h264_cuvid", "", "");
            ++i;
        }
    });
    int parsed = 0, bad = 0;
    const int polls = zeltest::roundsForBuild(100'000, 3'000);
    for (int poll = 0; poll < polls; ++poll) {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            // A temporary ending in .json.tmp has the extension .tmp and is passed over, as it may
            // rightly be incomplete.
            if (name.rfind("gpu-decode-", 0) != 0 || entry.path().extension() != ".json") continue;
            const Parsed p = parseStatus(zeltest::readFileBytes(entry.path()));
            if (p.ok && p.fileId == 1) ++parsed;
            else ++bad;
        }
    }
    // Must come before the join, as the writer loops until it sees the flag.
    stop = true;
    writer.join();
    EXPECT_EQ(bad, 0);
    // Equality asks for exactly one good document in each poll, so a moment without the file
    // between two versions would fail too.
    EXPECT_EQ(parsed, polls);
}

// Compares two endings of a real child. One that returns from main must take its status files with
// it; one ended by SIGKILL runs no exit code, so its files stay, and their process id and start id
// let a reader see that the owner is gone.
TEST(StatusProcessTest, FilesGoAtNormalExitAndStayWithTheStartIdAfterKill) {
    zeltest::TempDir home;
    // Points the child's data folder at the temporary one, away from the user's own files.
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + home.path().string()};
    const fs::path status = home.path() / "Corvantis" / "Zelkor" / "Status";

    zeltest::RunningProcess normal({ZELKOR_SUPPORTFILES_CHILD, "status-exit", "3"}, env);
    std::string line;
    // The child prints its line after publishing, so from here on its files have been written.
    ASSERT_TRUE(normal.readLine(line));
    EXPECT_EQ(normal.wait(), 0);
    // The folder must exist, which shows that the child did publish here and that an empty folder
    // means removal.
    ASSERT_TRUE(fs::is_directory(status));
    EXPECT_TRUE(fs::is_empty(status));

    zeltest::RunningProcess killed({ZELKOR_SUPPORTFILES_CHILD, "status-hang", "2"}, env);
    ASSERT_TRUE(killed.readLine(line));
    // Taken while the child lives, as there is no process left to ask after the kill.
    const std::uint64_t startId = platformProcessStartTime(killed.pid());
    ASSERT_GT(startId, 0u);
    EXPECT_TRUE(platformProcessAlive(killed.pid()));
    killed.kill(SIGKILL);
    EXPECT_EQ(killed.wait(), -SIGKILL);
    // This holds because wait has reaped the child; until then a killed process keeps its pid as a
    // zombie.
    EXPECT_FALSE(platformProcessAlive(killed.pid()));

    int files = 0;
    for (const auto& entry : fs::directory_iterator(status)) {
        ++files;
        const Parsed p = parseStatus(zeltest::readFileBytes(entry.path()));
        ASSERT_TRUE(p.ok) << entry.path();
        EXPECT_EQ(p.processId, static_cast<std::uint64_t>(killed.pid()));
        EXPECT_EQ(p.processStartId, startId);
        EXPECT_EQ(p.hostName, "Child Host");
        EXPECT_EQ(p.state, "pending");
    }
    // Just the 2 files of the killed child remain; the 3 of the first child went at its exit.
    EXPECT_EQ(files, 2);
}

TEST(ProcessInfoTest, StartTimeIsField22CountedAfterTheLastParenthesis) {
    // The pid is field 1, the name in parentheses field 2 and S field 3, so the numbers 1 to 18
    // fill fields 4 to 21 and 987654 is field 22.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21\n";
    EXPECT_EQ(parseProcessStartTime("42 (plain)" + tail), 987654u);
    // A process name may itself contain spaces and parentheses, so counting from the first closing
    // one would land on the wrong field.
    EXPECT_EQ(parseProcessStartTime("42 (a) (b) 1 2)" + tail), 987654u);
    EXPECT_EQ(parseProcessStartTime("42 (sh ort) S 1 2"), 0u);
    EXPECT_EQ(parseProcessStartTime("no parenthesis"), 0u);
    // Field 22 is there but is not a pure number, and must give 0 rather than the leading 12.
    EXPECT_EQ(parseProcessStartTime("42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12ab 20"), 0u);
    EXPECT_GT(platformProcessStartTime(::getpid()), 0u);
    EXPECT_TRUE(platformProcessAlive(::getpid()));
    // In kill, 0 and -1 address groups of processes, and 1 << 40 cut down to a 32-bit pid would
    // become 0. None of the three may pass for a live process.
    for (const std::int64_t pid : {0LL, -1LL, 1LL << 40}) {
        EXPECT_FALSE(platformProcessAlive(pid)) << pid;
        EXPECT_EQ(platformProcessStartTime(pid), 0u) << pid;
    }
}

TEST(ReasonTextTest, SentencesAndNames) {
    // A known code gives its sentence, with the detail after a colon if there is one. An empty
    // code leaves the detail alone, and an unknown code without detail is shown as it stands. The
    // match is case-sensitive, as the last row shows.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"gpu_driver_unavailable", "code 3", "The GPU driver is unavailable: code 3"},
        {"", "x", "x"},
        {"my_code", "", "my_code"},
        {"", "", ""},
        {"beta_policy_prores", "", "Software is recommended for this media"},
        {"software_requested", "", "GPU decoding is disabled"},
        {"runtime_software_fallback", "", "GPU decoding failed during playback"},
        {"attached_picture_stream", "", "Still images decode on the CPU, which is faster for a single picture"},
        {"GPU_DRIVER_UNAVAILABLE", "", "GPU_DRIVER_UNAVAILABLE"},
    };
    for (const auto& [code, detail, text] : cases) EXPECT_EQ(gpuDecodeReasonMessage(code, detail), text) << code;

    // Samples named values, then 12 and -1, which must give "unknown" instead of reading outside
    // the names.
    const std::pair<int, const char*> names[] = {{0, "none"},         {1, "bgra32"},       {4, "brgx32"},
                                                 {8, "p210422p10u"},  {11, "uyvy422"},     {12, "unknown"},
                                                 {-1, "unknown"}};
    for (const auto& [value, name] : names) EXPECT_STREQ(pixelFormatName(static_cast<ZelPixelFormat>(value)), name);
}

}  // namespace
