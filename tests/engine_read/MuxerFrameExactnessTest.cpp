// Frame N is frame N on files written by ordinary encoders and muxers: every row reads one file
// through one strategy (sequential, reverse, seeded random in one open, and cold reads with a
// fresh open each) and compares each answer with the n-th frame of FFmpeg's own sequential
// decode. No wrong frame, no failure inside the declared length, the last declared frame readable.
// A file whose presented times skip a frame period is read on the frame-rate grid instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "ReadOracle.h"
#include "engine/read/FrameRead.h"
#include "engine/timing/Timestamps.h"
#include "foundation/PixelFormat.h"
#include "support/FrameMd5.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

// How a row's frames are numbered. Most files present one picture per frame period: frame N is
// FFmpeg's N-th sequential picture and the file declares as many frames as it holds. Where the
// presented times skip a period, the accurate path reads on the frame-rate grid: frame N is the
// picture FFmpeg's decode presents at frame N's time (the picture before a skipped period holds
// across it) and the declared length runs to the end of the last picture. The reference path
// numbers the pictures it counts, so it is held to the sequential count there.
enum class Numbering { sequential, presentedTimes };

struct MatrixRow {
    const char* fixture;
    Numbering numbering = Numbering::sequential;
    // Recordings joined end to end: the first frame of each recording after the first, read cold.
    std::vector<int> joins{};
    // Sequential and reverse sweeps in one open, and the reference path too; a long file is read at
    // random and cold only, through the accurate path (the reference path's cold opens of a long
    // file take most of a minute; the shorter joined files hold it to the same frames).
    bool sweeps = true;
};

// Small files (320x180 or 320x240, a few seconds) so that every row stays quick.
const MatrixRow kRows[] = {
    {"mux_hevc_opengop.ts"},   {"mux_hevc_closedgop.ts"}, {"mux_hevc_remux.ts"},
    {"mux_mpeg4_bf.avi"},      {"mux_mpeg4_bf_xvid.avi"}, {"mux_h264_bf.avi"},
    {"mux_ts_wrap.ts"},        {"mux_h264_ps.mpg"},       {"mux_flv_bf.flv"},
    {"mux_mp4_cut.mp4"},       {"mux_hevc_cut.mp4"},      {"mux_ac3.mkv"},
    {"mux_ac3.vob"},           {"mux_h264_lowrate.vob"},  {"mux_vc2.mkv"},
    {"mux_mp4_cut_gap.mp4", Numbering::presentedTimes},
    {"join_back.ts", Numbering::sequential, {125}},   {"join_forward.ts", Numbering::sequential, {125}},
    {"join_back.mpg", Numbering::sequential, {125}},  {"join_several.ts", Numbering::sequential, {50, 125}},
    // A minute whose join lies between the places a glance at the file would look.
    {"join_late.ts", Numbering::sequential, {1050}, false},
    // A programme moved to new PIDs half-way (its first video stream is read), pictures of a pipe
    // (raw Motion JPEG), MPEG-1 and MPEG-2 video elementary streams.
    {"mux_pid_change.ts"},     {"mux_ipcam.mjpeg"},       {"mux_mpeg1_es.mpg"},
    {"mux_mpeg2_es.mpg"},
    // Files of the other tests that were exact before: kept exact.
    {"mpeg2.ts"},              {"h264_aac.mp4"},          {"hevc_main.mkv"},
};

struct MatrixCase {
    MatrixRow row;
    FrameReadStrategy strategy;
};

std::vector<MatrixCase> cases() {
    std::vector<MatrixCase> out;
    for (const MatrixRow& row : kRows) {
        out.push_back({row, frameReadAccurate});
        if (row.sweeps) out.push_back({row, frameReadReferenceAccurate});
    }
    return out;
}

std::string matrixCaseName(const testing::TestParamInfo<MatrixCase>& info) {
    std::string name = std::string(info.param.row.fixture) + "_" + frameReadStrategyName(info.param.strategy);
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class MatrixRun {
public:
    MatrixRun(const MatrixCase& c) : case_(c), path_(zeltest::fixturePath(c.row.fixture).string()) {}

    bool prepare() {
        oracle_ = loadOracle(path_, "yuv420p");
        if (oracle_.frames.empty()) {
            ADD_FAILURE() << case_.row.fixture << ": the oracle decoded no frame";
            return false;
        }
        nr_file* file = open();
        if (file == nullptr) return false;
        declared_ = file->header.frameCount;
        const bool byTime = case_.row.numbering == Numbering::presentedTimes;
        const bool counted = case_.strategy == frameReadReferenceAccurate;
        expectedLength_ = byTime ? framesToLastPictureEnd(oracle_, file) : held();
        frames_ = byTime && counted ? std::min(declared_, held()) : declared_;
        for (int n = 0; n < frames_; ++n) {
            if (byTime && !counted) expected_.push_back(framesPresenting(oracle_, frameToTimestamp(file, n)));
            else expected_.push_back(n < held() ? std::vector<int>{n} : std::vector<int>{});
        }
        closeFile(file);
        return true;
    }

    nr_file* open() {
        std::string error;
        nr_file* file = openForRead(path_, NrOpenOptions{}, &error);
        if (file == nullptr) ADD_FAILURE() << case_.row.fixture << ": " << error;
        return file;
    }

    int declared() const { return declared_; }
    int held() const { return static_cast<int>(oracle_.frames.size()); }
    // The length the file must declare, and the frames this row's path is asked for.
    int expectedLength() const { return expectedLength_; }
    int frames() const { return frames_; }

    void check(nr_file* file, int n, const char* pattern) {
        const ReadOutcome got = readAsYuv420(file, n, case_.strategy);
        ++requests_;
        if (!got.result.ok()) {
            ++failures_;
            if (failures_ <= 5)
                ADD_FAILURE() << pattern << ": frame " << n << " of " << declared_ << " declared failed with code "
                              << got.result.code << ": " << got.result.message << " " << got.result.details;
            return;
        }
        const std::vector<int>& expected = expected_[n];
        if (std::any_of(expected.begin(), expected.end(), [&](int i) { return got.md5 == oracle_.frames[i].md5; }))
            return;
        ++wrong_;
        if (wrong_ <= 5)
            ADD_FAILURE() << pattern << ": frame " << n << " gave " << describe(got.md5)
                          << (expected.empty() ? " (past the frames the file holds)" : "");
    }

    std::string summary() const {
        std::ostringstream text;
        text << case_.row.fixture << " " << frameReadStrategyName(case_.strategy) << ": " << wrong_ << " wrong, "
             << failures_ << " failed of " << requests_ << " requests; declared " << declared_ << ", held " << held()
             << ", expected length " << expectedLength_;
        return text.str();
    }
    int wrong() const { return wrong_; }
    int failures() const { return failures_; }

private:
    // Which sequential frame an answer is, for the failure message.
    std::string describe(const std::string& md5) const {
        for (int i = 0; i < held(); ++i)
            if (oracle_.frames[i].md5 == md5) return "sequential frame " + std::to_string(i);
        return "a picture no sequential frame has";
    }

    MatrixCase case_;
    std::string path_;
    Oracle oracle_;
    int declared_ = 0;
    int expectedLength_ = 0;
    int frames_ = 0;
    std::vector<std::vector<int>> expected_;  // oracle frames that may answer each request
    int wrong_ = 0;
    int failures_ = 0;
    int requests_ = 0;
};

class MuxerFrameExactness : public testing::TestWithParam<MatrixCase> {};

TEST_P(MuxerFrameExactness, EveryFrameIsTheNthSequentialFrame) {
    const auto start = std::chrono::steady_clock::now();
    // Each answer must come from the decode, not from an earlier open's cached frame.
    FrameCacheSwitch cacheOff(false);
    MatrixRun run(GetParam());
    if (!run.prepare()) return;
    const int n = run.frames();
    ASSERT_GT(n, 0);
    {
        FileCloser warm{run.open()};
        ASSERT_NE(warm.file, nullptr);
        if (GetParam().row.sweeps) {
            for (int i = 0; i < n; ++i) run.check(warm.file, i, "sequential");
            for (int i = n - 1; i >= 0; --i) run.check(warm.file, i, "reverse");
        }
        std::mt19937 random(20240611);
        std::uniform_int_distribution<int> pick(0, n - 1);
        for (int i = 0; i < 200; ++i) run.check(warm.file, pick(random), "random");
    }
    std::mt19937 random(31337);
    std::uniform_int_distribution<int> pick(0, n - 1);
    std::vector<int> cold{0, n - 1};
    for (int join : GetParam().row.joins) cold.insert(cold.end(), {join - 1, join});
    while (cold.size() < 30) cold.push_back(pick(random));
    for (int i : cold) {
        FileCloser fresh{run.open()};
        ASSERT_NE(fresh.file, nullptr);
        run.check(fresh.file, i, "cold");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("summary", run.summary());
    std::printf("%s; %.2f s\n", run.summary().c_str(), seconds);
    EXPECT_EQ(run.wrong(), 0) << run.summary();
    EXPECT_EQ(run.failures(), 0) << run.summary();
    EXPECT_EQ(run.declared(), run.expectedLength()) << run.summary();
}

INSTANTIATE_TEST_SUITE_P(Rows, MuxerFrameExactness, testing::ValuesIn(cases()), matrixCaseName);

// An MP4 cut inside a group of pictures declares frames up to the end of its last presented
// picture, and that picture is the last declared frame, read from a fresh open: the length neither
// runs a period past the last picture (the cut's stated duration ends inside a period after it) nor
// stops a period short (the presented times skip a period before it).
TEST(MuxerCutLength, LastDeclaredFrameIsTheCutsLastPicture) {
    FrameCacheSwitch cacheOff(false);
    for (const char* fixture : {"mux_mp4_cut.mp4", "mux_hevc_cut.mp4", "mux_mp4_cut_gap.mp4"}) {
        SCOPED_TRACE(fixture);
        const std::string path = zeltest::fixturePath(fixture).string();
        const Oracle oracle = loadOracle(path, "yuv420p");
        ASSERT_FALSE(oracle.frames.empty());
        std::string error;
        FileCloser opened{openForRead(path, NrOpenOptions{}, &error)};
        ASSERT_NE(opened.file, nullptr) << error;
        const int declared = opened.file->header.frameCount;
        EXPECT_EQ(declared, framesToLastPictureEnd(oracle, opened.file));
        const ReadOutcome last = readAsYuv420(opened.file, declared - 1, frameReadAccurate);
        ASSERT_TRUE(last.result.ok()) << last.result.message << " " << last.result.details;
        EXPECT_EQ(last.md5, oracle.frames.back().md5) << "frame " << declared - 1 << " of " << declared;
    }
}

// A recording with open groups of pictures joined after another, trimmed so that its first pictures
// in decode order are presented before its keyframe and reference pictures left out: a sequential
// pass delivers every picture FFmpeg's command line decodes from the file (the first recording's
// last one too), and the length runs to the end of the last picture on the command line's joined
// timeline.
TEST(JoinedOpenGop, SequentialPassDeliversEveryPictureTheCommandLineDecodes) {
    FrameCacheSwitch cacheOff(false);
    const std::string path = zeltest::fixturePath("join_opengop_trim.ts").string();
    const Oracle oracle = loadOracle(path, "yuv420p");
    ASSERT_FALSE(oracle.frames.empty());
    std::string error;
    FileCloser opened{openForRead(path, NrOpenOptions{}, &error)};
    ASSERT_NE(opened.file, nullptr) << error;
    const int declared = opened.file->header.frameCount;
    EXPECT_EQ(declared, commandLineFramePeriods(path));
    std::vector<std::string> delivered;
    for (int n = 0; n < declared; ++n) {
        const ReadOutcome got = readAsYuv420(opened.file, n, frameReadAccurate);
        ASSERT_TRUE(got.result.ok()) << "frame " << n << ": " << got.result.message << " " << got.result.details;
        delivered.push_back(got.md5);
    }
    for (std::size_t i = 0; i < oracle.frames.size(); ++i)
        EXPECT_NE(std::find(delivered.begin(), delivered.end(), oracle.frames[i].md5), delivered.end())
            << "the command line's picture " << i << " of " << oracle.frames.size() << " is never delivered";
}

}  // namespace
