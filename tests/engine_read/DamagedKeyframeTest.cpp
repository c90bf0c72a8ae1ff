// A transport stream (H.264 with and without B-frames, AAC, a keyframe every 25 frames) cut at a
// byte inside the packet of the keyframe at frame 100, as an interrupted copy or a recorder that
// stopped leaves it. Its damaged last picture must leave nothing behind that changes another
// answer: the frames before it read as FFmpeg's decode of the file shows them when the damaged
// picture was asked first in a fresh clip, and in a clip that read the end while the file was
// just written, across a writer's pause past the settle time and once the rest of the recording
// is appended. "Just written" and "at rest" are set by the file's modification time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "support/TestSupport.h"

using namespace readtest;
namespace fs = std::filesystem;

namespace {

using zeltest::writeBytes;
using zeltest::appendBytes;
using zeltest::dateBack;
using zeltest::markJustWritten;

constexpr int cutKeyframe = 100;
constexpr int framesChecked = 9;  // the frames before the cut keyframe that are read back

struct CutCase {
    const char* name;
    int bFrames;
};

const CutCase kCutCases[] = {{"b_frames", 2}, {"no_b_frames", 0}};

// 150 frames at 25 fps, a keyframe exactly every 25 frames, the same bytes on every run.
void makeRecording(const fs::path& path, int bFrames) {
    std::string error;
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000", "-frames:v", "150", "-shortest", "-c:v", "libx264",
                           "-preset", "veryfast", "-bf", std::to_string(bFrames), "-g", "25", "-keyint_min", "25",
                           "-sc_threshold", "0", "-threads", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
                           "-fflags", "+bitexact", "-f", "mpegts", path.string()},
                          &error))
        << error;
}

// The byte in the middle of the keyframe packet presented at frame `keyframe`'s place among the
// keyframes (one every 25 frames); 0 when ffprobe does not list it.
std::size_t middleOfKeyframePacket(const fs::path& path, int keyframe) {
    const rapidjson::Document probe = probeJson(path.string(), {"-select_streams", "v:0", "-show_packets"});
    int seen = 0;
    for (const auto& packet : probe["packets"].GetArray()) {
        if (std::string(packet["flags"].GetString()).find('K') == std::string::npos) continue;
        if (seen++ != keyframe / 25) continue;
        const long long pos = std::atoll(packet["pos"].GetString());
        const long long size = std::atoll(packet["size"].GetString());
        return static_cast<std::size_t>(pos + size / 2);
    }
    return 0;
}

// Reads the frames in order and counts those answered with a picture other than FFmpeg's; a frame
// not answered counts as wrong unless `mayRefuse`.
int wrongAnswers(nr_file* file, const Oracle& oracle, const std::vector<int>& frames, bool mayRefuse,
                 const fs::path& path, bool keepJustWritten, const char* how) {
    int wrong = 0;
    for (int n : frames) {
        if (keepJustWritten) markJustWritten(path);
        const ReadOutcome got = readDecoded(file, n);
        if (!got.result.ok()) {
            if (!mayRefuse) ++wrong;
            EXPECT_TRUE(mayRefuse) << how << ": frame " << n << " code " << got.result.code;
            continue;
        }
        const bool right = got.md5 == oracle.frames[static_cast<std::size_t>(n)].md5;
        wrong += right ? 0 : 1;
        EXPECT_TRUE(right) << how << ": frame " << n << " answered with another picture";
    }
    return wrong;
}

std::vector<int> framesBeforeCut() {
    std::vector<int> frames;
    for (int n = cutKeyframe - framesChecked; n < cutKeyframe; ++n) frames.push_back(n);
    return frames;
}

std::vector<int> framesAround(int from, int to) {
    std::vector<int> frames;
    for (int n = from; n <= to; ++n) frames.push_back(n);
    return frames;
}

class TransportStreamCutInsideKeyframe : public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override {
        whole_ = folder_.path() / "whole.ts";
        path_ = folder_.path() / "cut.ts";
        makeRecording(whole_, GetParam().bFrames);
        ASSERT_FALSE(HasFatalFailure());
        wholeBytes_ = zeltest::readFileBytes(whole_);
        const std::size_t cut = middleOfKeyframePacket(whole_, cutKeyframe);
        ASSERT_GT(cut, 0u);
        ASSERT_NE(cut % 188, 0u) << "the cut must fall inside a transport packet";
        cutBytes_ = wholeBytes_.substr(0, cut);
        writeBytes(path_, cutBytes_);
        oracle_ = loadOracle(path_.string(), "yuv420p");
        wholeOracle_ = loadOracle(whole_.string(), "yuv420p");
        // FFmpeg decodes the cut picture too: the file ends inside it, not before it.
        ASSERT_EQ(oracle_.frames.size(), static_cast<std::size_t>(cutKeyframe + 1));
        ASSERT_EQ(wholeOracle_.frames.size(), 150u);
    }

    zeltest::TempDir folder_;
    fs::path whole_, path_;
    std::string wholeBytes_, cutBytes_;
    Oracle oracle_, wholeOracle_;
};

}  // namespace

TEST_P(TransportStreamCutInsideKeyframe, DamagedPictureAskedFirstLeavesTheFramesBeforeItRight) {
    dateBack(path_);
    std::string error;
    nr_file* file = openForRead(path_.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const ReadOutcome damaged = readDecoded(file, cutKeyframe);
    EXPECT_TRUE(damaged.result.ok()) << "the cut picture, code " << damaged.result.code;
    int wrong = wrongAnswers(file, oracle_, framesBeforeCut(), false, path_, false, "after the cut picture");
    // Again in the same clip, the cut picture between: from the decoder's slots and the cache.
    EXPECT_TRUE(readDecoded(file, cutKeyframe).result.ok());
    std::vector<int> backwards = framesBeforeCut();
    std::reverse(backwards.begin(), backwards.end());
    wrong += wrongAnswers(file, oracle_, backwards, false, path_, false, "backwards after the cut picture again");
    closeFile(file);
    std::printf("%s at rest: %d of %d frames before the cut keyframe wrong\n", GetParam().name, wrong,
                2 * framesChecked);
}

TEST_P(TransportStreamCutInsideKeyframe, RecordingPausedInsideKeyframeThenGoingOn) {
    // Just written: the end may still grow, so the cut picture may be refused; what is answered is
    // FFmpeg's picture.
    markJustWritten(path_);
    std::string error;
    nr_file* file = openForRead(path_.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    int wrong = wrongAnswers(file, oracle_, framesAround(cutKeyframe - framesChecked, cutKeyframe), true, path_,
                             true, "just written");

    // The writer pauses past the settle time: the end is finished, the cut picture answered.
    dateBack(path_);
    EXPECT_TRUE(readDecoded(file, cutKeyframe).result.ok()) << "the cut picture at the pause";
    wrong += wrongAnswers(file, oracle_, framesBeforeCut(), false, path_, false, "at the pause");

    // The recording goes on: the rest appended in place. The frames before the cut stay right and
    // the picture once cut reads whole.
    appendBytes(path_, wholeBytes_.substr(cutBytes_.size()));
    ASSERT_EQ(fs::file_size(path_), wholeBytes_.size());
    markJustWritten(path_);
    wrong += wrongAnswers(file, wholeOracle_, framesAround(cutKeyframe - framesChecked, cutKeyframe + 10), true,
                          path_, true, "grown");
    dateBack(path_);
    wrong += wrongAnswers(file, wholeOracle_, framesAround(cutKeyframe - framesChecked, cutKeyframe + 10), false,
                          path_, false, "grown, at rest");
    closeFile(file);
    std::printf("%s paused and grown: %d wrong answers\n", GetParam().name, wrong);
}

INSTANTIATE_TEST_SUITE_P(Files, TransportStreamCutInsideKeyframe, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });
