// WebM recordings cut within their first kilobytes, as a browser or screen recording imported seconds
// after it started or a download cut short leaves them (VP9 or VP8 with Opus, no Cues). Cut before
// its first picture ends, a file at rest holds only its first sound: its picture stream is left out;
// just written, its pictures are still to come and it is refused with a message. Cut after its
// first picture, the open reads the file anew from its first packet (its demuxer cannot seek) and
// must then work on the demuxer it reads, never the one it replaced: every frame it describes reads
// as FFmpeg's own decode of the cut bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ReadOracle.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

using namespace readtest;
namespace fs = std::filesystem;

namespace {

struct HeadCutCase {
    const char* name;
    const char* videoCodec;
    std::size_t cutAt;
};

const HeadCutCase kHeadCutCases[] = {
    {"vp9_opus_1000", "libvpx-vp9", 1000},
    {"vp9_opus_4000", "libvpx-vp9", 4000},
    {"vp8_opus_4000", "libvpx", 4000},
    {"vp8_opus_12000", "libvpx", 12000},
    {"vp9_opus_first_picture", "libvpx-vp9", 16000},
    {"vp9_opus_three_pictures", "libvpx-vp9", 24000},
};

class WebmCutAtItsHead : public testing::TestWithParam<HeadCutCase> {};

void checkWithoutPicture(const std::string& path, bool justWritten) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    // Opened as a host opens it: the streams described.
    if (result.ok()) {
        NrFileHeader header;
        result = OpenMediaStreams(file, &header, list.audioHeaders.empty() ? -1 : list.audioHeaders.front().audioStream,
                                  list.videoHeaders.empty() ? -1 : list.videoHeaders.front().videoStream);
    }
    if (justWritten) {
        EXPECT_EQ(result.code, nrError);
        EXPECT_EQ(result.details, path + " is a recording that holds no picture yet. Import it again once its "
                                         "recorder has written its first pictures.");
    } else {
        EXPECT_TRUE(result.ok()) << result.message << " " << result.details;
        EXPECT_TRUE(list.videoHeaders.empty());
        EXPECT_EQ(list.audioHeaders.size(), 1u);
    }
    CloseMediaFile(&file);
}

void checkPictures(const std::string& path, const Oracle& expected) {
    std::string error;
    nr_file* file = openForRead(path, NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    FileCloser closer{file};
    const int described = static_cast<int>(file->header.frameCount);
    EXPECT_GE(described, 1);
    for (int n = described - 1; n >= 0; --n) {
        const ReadOutcome got = readDecoded(file, n);
        if (!got.result.ok()) continue;  // a picture not held is refused, never another answered
        ASSERT_LT(n, static_cast<int>(expected.frames.size())) << "frame " << n << " answered past the decode";
        EXPECT_EQ(got.md5, expected.frames[n].md5) << "frame " << n;
    }
}

TEST_P(WebmCutAtItsHead, LeavesOutAMissingPictureOrReadsWhatTheCutHolds) {
    const HeadCutCase& c = GetParam();
    zeltest::TempDir dir;
    const fs::path whole = dir.path() / "whole.webm";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=24:d=2", "-f", "lavfi", "-i",
                        "sine=f=330:r=48000:d=2", "-c:v", c.videoCodec, "-deadline", "realtime", "-cpu-used", "8",
                        "-threads", "1", "-g", "96", "-b:v", "800k", "-c:a", "libopus", "-shortest", "-fflags",
                        "+bitexact", "-f", "webm", whole.string()}));
    const fs::path cut = dir.path() / "cut.webm";
    zeltest::writeBytes(cut, zeltest::readFileBytes(whole).substr(0, c.cutAt));
    const Oracle expected = loadOracle(cut.string(), "yuv420p");
    for (const bool justWritten : {false, true}) {
        SCOPED_TRACE(justWritten ? "just written" : "at rest");
        if (justWritten)
            zeltest::markJustWritten(cut);
        else
            zeltest::dateBack(cut);
        if (expected.frames.empty())
            checkWithoutPicture(cut.string(), justWritten);
        else
            checkPictures(cut.string(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, WebmCutAtItsHead, testing::ValuesIn(kHeadCutCases),
                         [](const testing::TestParamInfo<HeadCutCase>& info) { return std::string(info.param.name); });

}  // namespace
