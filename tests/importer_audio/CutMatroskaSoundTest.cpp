// A finished Matroska recording (H.264 with B-frames, so the picture starts after the sound, and
// AAC) cut short, as a recorder's file is read while it is still being written: its head states the
// whole recording's length, far past the sound the cut holds. Just written, every range of the
// sound the file holds is answered as FFmpeg decodes the cut bytes (on the picture's time line), to
// the last sample it decodes, and every range that reaches past it is refused inside the described
// length (the host asks again), never answered with silence or other samples and never with a
// message. At rest, the clip is described as far as the sound decodes and every range is answered.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBlock = 4800;
constexpr int kCuts = 4;

// Cuts from the middle of the file on, a sixteenth apart, at odd offsets (inside a block).
std::size_t cutAt(std::size_t size, int i) { return (size / 2 + size * static_cast<std::size_t>(i) / 16) | 1; }

// `count` samples of `all` (interleaved) from sample `from` on, zeros past its end.
std::vector<float> slice(const std::vector<float>& all, int channels, std::int64_t from, std::int64_t count) {
    std::vector<float> out(static_cast<std::size_t>(count * channels), 0.0f);
    const std::size_t begin = static_cast<std::size_t>(from * channels);
    if (begin < all.size())
        std::copy(all.begin() + begin, all.begin() + std::min(all.size(), begin + out.size()), out.begin());
    return out;
}

}  // namespace

TEST(CutMatroskaSound, JustWrittenAnswersTheSoundHeldToItsLastSampleAndRefusesPastItAtRestReadsItAll) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    zeltest::TempDir dir;
    const fs::path finished = dir.path() / "finished.mkv";
    const ChildOutput made = runChild(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=6",
         "-f", "lavfi", "-i",
         "aevalsrc=0.3*sin(2*PI*(220+20*t)*t)|0.3*sin(2*PI*(330+15*t)*t):s=48000:c=stereo:d=6", "-c:v", "libx264",
         "-preset", "veryfast", "-g", "25", "-bf", "2", "-threads", "1", "-pix_fmt", "yuv420p", "-c:a", "aac",
         "-fflags", "+bitexact", "-f", "matroska", finished.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string bytes = zeltest::readFileBytes(finished);

    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    for (int i = 0; i < kCuts; ++i) {
        const std::size_t cut = cutAt(bytes.size(), i);
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
        const fs::path path = dir.path() / ("cut" + std::to_string(i) + ".mkv");
        zeltest::writeBytes(path, bytes.substr(0, cut));
        const std::vector<float> truth = audiotest::ffmpegSamplesOnPictureTime(path.string());
        ASSERT_LT(audiotest::soundLeadOverPicture(path.string(), 48000), 0) << "the picture starts after the sound";

        zeltest::markJustWritten(path);
        auto clip = host.openClip(path.string());
        ASSERT_TRUE(clip->opened());
        const int channels = clip->info.audioChannels;
        ASSERT_EQ(channels, 2);
        const std::int64_t held = static_cast<std::int64_t>(truth.size()) / channels;
        const std::int64_t described = clip->info.audioDurationSamples;
        ASSERT_GT(described, held + kBlock) << "the head states the finished length";

        for (std::int64_t position = 0; position < described; position += kBlock) {
            zeltest::markJustWritten(path);
            const simhost::AudioRead read = clip->readAudio(position, kBlock);
            if (position + kBlock <= held) {
                ASSERT_EQ(read.result, imNoErr) << "written block at " << position;
                EXPECT_EQ(audiotest::firstDifference(read.interleaved(), slice(truth, channels, position, kBlock)), -1)
                    << "written block at " << position;
            } else {
                EXPECT_EQ(read.result, imDecompressionError) << "block past the written end at " << position;
            }
        }
        // The written end is the last sample FFmpeg decodes: a range to it is answered, one sample
        // more waits.
        const std::int64_t tailStart = held / kBlock * kBlock;
        const auto tail = static_cast<std::uint32_t>(held - tailStart);
        zeltest::markJustWritten(path);
        const simhost::AudioRead toEnd = clip->readAudio(tailStart, tail);
        EXPECT_EQ(toEnd.result, imNoErr);
        EXPECT_EQ(audiotest::firstDifference(toEnd.interleaved(), slice(truth, channels, tailStart, tail)), -1);
        zeltest::markJustWritten(path);
        EXPECT_EQ(clip->readAudio(tailStart, tail + 1).result, imDecompressionError);

        // At rest: the range that waited is the sound the cut holds, then silence; a clip opened
        // now is described as far as the sound decodes (its last packet's end in whole
        // milliseconds) and reads it all.
        zeltest::dateBack(path);
        const simhost::AudioRead rest = clip->readAudio(tailStart, kBlock);
        EXPECT_EQ(rest.result, imNoErr);
        EXPECT_EQ(audiotest::firstDifference(rest.interleaved(), slice(truth, channels, tailStart, kBlock)), -1);
        auto atRest = host.openClip(path.string());
        ASSERT_TRUE(atRest->opened());
        EXPECT_NEAR(static_cast<double>(atRest->info.audioDurationSamples), static_cast<double>(held), 48.0);
        for (std::int64_t position = 0; position < atRest->info.audioDurationSamples; position += kBlock) {
            const simhost::AudioRead read = atRest->readAudio(position, kBlock);
            ASSERT_EQ(read.result, imNoErr) << "at rest, block at " << position;
            EXPECT_EQ(audiotest::firstDifference(read.interleaved(), slice(truth, channels, position, kBlock)), -1)
                << "at rest, block at " << position;
        }
        EXPECT_EQ(clip->close(), imNoErr);
        EXPECT_EQ(atRest->close(), imNoErr);
    }
    EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;
    EXPECT_EQ(host.balance().describe(), "");
}
