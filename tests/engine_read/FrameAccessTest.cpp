// Every frame the engine delivers is checked against FFmpeg's own sequential decode: sequential,
// reverse, seeded random, cold requests around every keyframe, the last frames cold, and one past
// the end; with a warm and a fresh object, and with the seeking table, the frame cache and (in
// its own process) the seek memory switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ReadOracle.h"
#include "engine/timing/Timestamps.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

struct FixtureCase {
    const char* name;
    bool broken;  // a damaged file: a notice (code 1, 2 or 3) is an acceptable answer
};

struct Switches {
    const char* name;
    bool seekingTable;
    bool frameCache;
};

const FixtureCase kFixtures[] = {
    {"fr_h264_opengop.mp4", false}, {"fr_h264_opengop.mkv", false}, {"fr_h264_opengop.ts", false},
    {"fr_h264_pyramid.mp4", false}, {"fr_hevc_opengop.mp4", false}, {"fr_vp9_altref.webm", false},
    {"fr_av1.mkv", false},          {"fr_vfr.mkv", false},          {"fr_dupts.mkv", false},
    {"fr_truncated.ts", true},
};

const Switches kSwitches[] = {{"default", true, true}, {"no_seeking_table", false, true}, {"no_frame_cache", true, false}};

// The oracle of a fixture, made once per process.
const Oracle& oracleFor(const std::string& path, const std::string& pixFmt) {
    static std::mutex mutex;
    static std::map<std::string, Oracle> oracles;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = oracles.find(path);
    if (found == oracles.end()) found = oracles.emplace(path, loadOracle(path, pixFmt)).first;
    return found->second;
}

class AccessRun {
public:
    AccessRun(const FixtureCase& fixture, const Switches& switches) : fixture_(fixture) {
        path_ = zeltest::fixturePath(fixture.name).string();
        options_.seeking_table = switches.seekingTable;
    }

    // Opens the object the oracle is made for; false when the file cannot be opened.
    bool prepare() {
        std::string error;
        nr_file* probe = openForRead(path_, options_, &error);
        if (probe == nullptr) {
            ADD_FAILURE() << fixture_.name << ": " << error;
            return false;
        }
        const ReadOutcome first = readDecoded(probe, 0);
        const int format = probe->nr_video_stream.handles.codecContext->pix_fmt;
        closeFile(probe);
        if (!first.result.ok() && !fixture_.broken) {
            ADD_FAILURE() << fixture_.name << ": frame 0 failed: " << first.result.details;
            return false;
        }
        oracle_ = &oracleFor(path_, av_get_pix_fmt_name(static_cast<AVPixelFormat>(format)));
        if (oracle_->frames.empty()) {
            ADD_FAILURE() << fixture_.name << ": the oracle decoded no frame";
            return false;
        }
        return true;
    }

    nr_file* open() { return openForRead(path_, options_, nullptr); }
    int frameCount() const { return static_cast<int>(oracle_->frames.size()); }
    const Oracle& oracle() const { return *oracle_; }

    // Reads the frame and checks the answer against the oracle.
    ReadOutcome check(nr_file* file, int n, const char* pattern) {
        const ReadOutcome got = readDecoded(file, n);
        const std::vector<int> expected = framesPresenting(*oracle_, frameToTimestamp(file, n));
        ++requests_;
        decoded_ += got.decodedFrames;
        if (got.decodedFrames > mostDecoded_) {
            mostDecoded_ = got.decodedFrames;
            mostDecodedAt_ = std::string(pattern) + " " + std::to_string(n);
        }
        if (got.result.ok()) {
            bool match = std::any_of(expected.begin(), expected.end(),
                                     [&](int i) { return oracle_->frames[i].md5 == got.md5; });
            // In a damaged file the concealment of missing data depends on the decoder's thread
            // count, so there the time stamp and the burned-in number decide whether the frame is
            // the right one. The oracle's indexes shift after a frame the damage removed, so the
            // number may be the oracle index or the requested frame.
            if (!match && fixture_.broken)
                match = std::any_of(expected.begin(), expected.end(), [&](int i) {
                    return oracle_->frames[i].pts == got.pts && (got.burnedIn == i || got.burnedIn == n);
                });
            if (!match) {
                ++wrong_;
                ADD_FAILURE() << fixture_.name << " " << pattern << ": got " << got.burnedIn << " for " << n
                              << (expected.empty() ? " (past the last frame)" : "")
                              << " pts=" << got.pts;
            }
        } else if (!expected.empty() && !fixture_.broken) {
            ADD_FAILURE() << fixture_.name << " " << pattern << ": frame " << n << " failed with code "
                          << got.result.code << ": " << got.result.message << " " << got.result.details;
        } else if (expected.empty() && !fixture_.broken) {
            EXPECT_EQ(got.result.code, nrEof) << fixture_.name << " " << pattern << ": frame " << n;
        }
        return got;
    }

    int wrong() const { return wrong_; }
    int requests() const { return requests_; }
    // The most pictures one request decoded, and which request that was.
    int mostDecoded() const { return mostDecoded_; }
    long decoded() const { return decoded_; }
    const std::string& mostDecodedAt() const { return mostDecodedAt_; }
    // The longest run of pictures from one keyframe to the next (or to the end).
    int longestGroup() const {
        int longest = 0, from = 0;
        for (int k : oracle_->keyframes) {
            longest = std::max(longest, k - from);
            from = k;
        }
        return std::max(longest, frameCount() - from);
    }

private:
    FixtureCase fixture_;
    std::string path_;
    NrOpenOptions options_;
    const Oracle* oracle_ = nullptr;
    int wrong_ = 0;
    int requests_ = 0;
    int mostDecoded_ = 0;
    long decoded_ = 0;
    std::string mostDecodedAt_;
};

std::string fixtureCaseName(const testing::TestParamInfo<std::tuple<FixtureCase, Switches>>& info) {
    std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class FrameAccessTest : public testing::TestWithParam<std::tuple<FixtureCase, Switches>> {};

void runAccessPatterns(const FixtureCase& fixture, const Switches& switches, bool full) {
    FrameCacheSwitch cacheSwitch(switches.frameCache);
    AccessRun run(fixture, switches);
    if (!run.prepare()) return;
    const int n = run.frameCount();

    {  // Warm object: sequential, reverse, seeded random.
        FileCloser warm{run.open()};
        ASSERT_NE(warm.file, nullptr);
        if (full) {
            for (int i = 0; i < n; ++i) run.check(warm.file, i, "sequential");
            for (int i = n - 1; i >= 0; --i) run.check(warm.file, i, "reverse");
        }
        std::mt19937 random(4711);
        std::uniform_int_distribution<int> pick(0, n - 1);
        for (int i = 0; i < 200; ++i) run.check(warm.file, pick(random), "random");
        // One past the end: end of file at once, also when asked again.
        const ReadOutcome past = run.check(warm.file, n, "past_end");
        if (!fixture.broken) {
            EXPECT_EQ(past.result.code, nrEof);
            EXPECT_LT(past.decodedFrames, std::max(60, n / 3)) << "a request past the end decoded the file again";
            const ReadOutcome again = run.check(warm.file, n, "past_end_again");
            EXPECT_EQ(again.result.code, nrEof);
            EXPECT_LE(again.decodedFrames, 2);
        }
    }
    // Fresh objects: random requests, around every keyframe, the last three frames.
    std::vector<int> cold;
    std::mt19937 random(99);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int i = 0; i < (full ? 12 : 4); ++i) cold.push_back(pick(random));
    for (int k : run.oracle().keyframes)
        for (int i = k - 3; i <= k + 2; ++i)
            if (i >= 0 && i < n) cold.push_back(i);
    for (int i = std::max(0, n - 3); i < n; ++i) cold.push_back(i);
    cold.push_back(n);
    for (int i : cold) {
        FileCloser fresh{run.open()};
        ASSERT_NE(fresh.file, nullptr);
        run.check(fresh.file, i, "cold");
    }
    EXPECT_EQ(run.wrong(), 0) << fixture.name << ": wrong frames out of " << run.requests() << " requests";
    // The work, not the time it took (which a loaded machine stretches at will): a request decodes
    // from a keyframe at most one group before its picture, give or take the landing of a seek by
    // time; so on average at most one and a half groups a request, and never the whole file twice.
    const int group = run.longestGroup();
    EXPECT_LE(run.decoded(), static_cast<long>(run.requests()) * (group + std::max(8, group / 2)))
        << fixture.name << ": pictures decoded for " << run.requests() << " requests, groups of up to " << group;
    EXPECT_LE(run.mostDecoded(), n + 16) << fixture.name << ": one request (" << run.mostDecodedAt()
                                         << ") decoded more than the whole file";
}

TEST_P(FrameAccessTest, EveryAnswerMatchesFfmpegSequentialDecode) {
    const auto& [fixture, switches] = GetParam();
    runAccessPatterns(fixture, switches, std::string(switches.name) == "default");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FrameAccessTest,
                         testing::Combine(testing::ValuesIn(kFixtures), testing::ValuesIn(kSwitches)), fixtureCaseName);

// The seek memory is read once per process: this run has it switched off (see CMakeLists.txt).
TEST(FrameAccessWithoutSeekMemory, EveryAnswerMatchesFfmpegSequentialDecode) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    for (const FixtureCase& fixture : kFixtures) runAccessPatterns(fixture, kSwitches[0], false);
}

}  // namespace
