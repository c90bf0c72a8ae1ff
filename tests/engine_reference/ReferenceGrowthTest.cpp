// A fragmented MP4 recording grown by whole fragments while a clip is open: FFmpeg's MP4 demuxer
// indexes the fragments the file holds when it opens and reads no further, so a read past them
// must notice the index is behind the file and read on from a new one. The frames the recording
// gained read as FFmpeg's decode of the grown file shows them, on the reference path as on the
// accurate path, in the clip that read the start before the file grew.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ReferenceTestSupport.h"
#include "support/TestSupport.h"
#include "support/Mp4BoxBytes.h"

using namespace reftest;
namespace fs = std::filesystem;

struct GrowthStrategy {
    const char* name;
    int strategy;
};

namespace {

using zeltest::topLevelBoxEnds;

const GrowthStrategy kGrowthStrategies[] = {{"reference", frameReadReferenceAccurate},
                                            {"accurate", frameReadAccurate}};

}  // namespace

class FragmentedRecordingGrownWhileOpen : public ::testing::TestWithParam<GrowthStrategy> {};

TEST_P(FragmentedRecordingGrownWhileOpen, FramesOfTheNewFragmentsRead) {
    zeltest::TempDir folder;
    const fs::path whole = folder.path() / "whole.mp4";
    // 250 frames at 25 fps, a keyframe and so a fragment every 25 frames.
    ASSERT_TRUE(readtest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "250",
                                  "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "2", "-threads", "1",
                                  "-pix_fmt", "yuv420p", "-fflags", "+bitexact", "-movflags",
                                  "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", whole.string()}));
    const std::string bytes = zeltest::readFileBytes(whole);
    const std::vector<std::size_t> ends = topLevelBoxEnds(bytes);
    // ftyp, moov, then a moof and an mdat per fragment: the first four fragments, frames 0 to 99.
    ASSERT_GE(ends.size(), 2u + 2 * 10);
    ASSERT_EQ(ends.back(), bytes.size());
    const fs::path path = folder.path() / "recording.mp4";
    zeltest::writeBytes(path, bytes.substr(0, ends[1 + 2 * 4]));
    zeltest::markJustWritten(path);
    const readtest::Oracle& oracle = yuv420pOracle(whole.string());
    ASSERT_EQ(oracle.frames.size(), 250u);

    nr_file* file = readtest::openForRead(path.string(), NrOpenOptions{}, nullptr);
    ASSERT_NE(file, nullptr);
    const readtest::FileCloser closer{file};
    for (int n : {10, 60}) {
        const ReferenceOutcome got = readReference(file, n, GetParam().strategy);
        ASSERT_TRUE(got.result.ok()) << "frame " << n << " before growing, code " << got.result.code;
        EXPECT_EQ(got.md5, oracle.frames[static_cast<std::size_t>(n)].md5) << "frame " << n << " before growing";
    }

    // The recorder writes the rest, whole fragments, and stops.
    zeltest::appendBytes(path, bytes.substr(ends[1 + 2 * 4]));
    zeltest::dateBack(path);
    for (int n : {120, 150, 200, 249, 60}) {
        const ReferenceOutcome got = readReference(file, n, GetParam().strategy);
        ASSERT_TRUE(got.result.ok()) << "frame " << n << " after growing, code " << got.result.code;
        EXPECT_EQ(got.md5, oracle.frames[static_cast<std::size_t>(n)].md5) << "frame " << n << " after growing";
    }
}

INSTANTIATE_TEST_SUITE_P(Strategies, FragmentedRecordingGrownWhileOpen, ::testing::ValuesIn(kGrowthStrategies),
                         [](const ::testing::TestParamInfo<GrowthStrategy>& info) {
                             return std::string(info.param.name);
                         });
