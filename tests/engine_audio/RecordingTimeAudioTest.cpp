// Sound that keeps its time where a recording's clock does something ordinary: a drop-out (a gap
// in the times, filled with silence as the ffmpeg command line's aresample=async=1 fills it), MP2
// sound across the 33-bit clock wrap, and a joined recording remuxed by the command line. Each
// file is made here from synthetic sources; the declared length, the delivered samples and the
// command line's decode agree sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

using namespace audiotest;

namespace {

std::unique_ptr<zeltest::TempDir> folder;

std::string made(const std::string& name) { return (folder->path() / name).string(); }

void ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildOutput child = runChild(argv);
    ASSERT_EQ(child.status, 0) << child.err;
    zeltest::dateBack(args.back());
}

void concatenate(const std::vector<std::string>& parts, const std::string& output) {
    std::string bytes;
    for (const std::string& part : parts) bytes += zeltest::readFileBytes(made(part));
    FILE* out = std::fopen(made(output).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    zeltest::dateBack(made(output));
}

// 160x90 H.264 with AAC at the tone's frequency, in MPEG-TS.
void recording(const std::string& output, const std::string& seconds, const std::string& sound,
               const std::string& frequency, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=" + seconds,
                                  "-f", "lavfi", "-i", "sine=frequency=" + frequency + ":sample_rate=48000:duration=" + sound,
                                  "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-threads", "2",
                                  "-pix_fmt", "yuv420p",
                                  "-c:a", "aac", "-b:a", "96k"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "mpegts", made(output)});
    ffmpeg(args);
}

class RecordingTimeAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<zeltest::TempDir>();
        // A drop-out: 4 s at 440 Hz, then 4 s at 880 Hz whose times continue 9 s after the first ends.
        recording("gap_a.ts", "4", "4", "440");
        recording("gap_b.ts", "4", "4", "880", {"-output_ts_offset", "13"});
        concatenate({"gap_a.ts", "gap_b.ts"}, "gap.ts");
        // MP2 starting 13 s before the clock wraps, sound only; and 20 s of MPEG-2 video with MP2
        // starting 18.7 s before it.
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-ac", "2", "-c:a", "mp2",
                "-output_ts_offset", "95430", "-f", "mpegts", made("mp2_wrap.ts")});
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=20", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "mpeg2video", "-g", "12", "-c:a", "mp2",
                "-output_ts_offset", "95425", "-f", "mpegts", made("mpeg2_mp2_wrap.ts")});
        // Three recordings joined with cat (the second written 40 s later), then remuxed.
        recording("join_0.ts", "2", "1.98", "440");
        recording("join_1.ts", "3", "2.98", "660", {"-output_ts_offset", "40"});
        recording("join_2.ts", "2", "1.98", "880");
        concatenate({"join_0.ts", "join_1.ts", "join_2.ts"}, "joined.ts");
        ffmpeg({"-i", made("joined.ts"), "-map", "0", "-c", "copy", "-f", "mpegts", made("joined_remuxed.ts")});
        // Five clips as a camera writes them, each a little more sound than picture and each
        // starting at the same clock time, joined with cat, then remuxed.
        std::vector<std::string> clips;
        for (int i = 0; i < 5; ++i) {
            clips.push_back("camera_" + std::to_string(i) + ".ts");
            recording(clips.back(), "1." + std::to_string(2 + i), "1." + std::to_string(3 + i),
                      std::to_string(440 + 110 * i));
        }
        concatenate(clips, "cameras.ts");
        ffmpeg({"-i", made("cameras.ts"), "-map", "0", "-c", "copy", "-f", "mpegts", made("cameras_remuxed.ts")});
        // A DVD program stream as authoring writes it: MPEG-2 and stereo AC-3 (both starting at the
        // same time) in 2048-byte packs, which split the sound's frames across PES packets.
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-ac", "2", "-c:a", "ac3",
                "-b:a", "192k", made("dvd.ac3")});
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=6", "-c:v", "mpeg2video", "-g", "12",
                "-b:v", "300k", made("dvd.m2v")});
        ffmpeg({"-i", made("dvd.m2v"), "-i", made("dvd.ac3"), "-map", "0:v", "-map", "1:a", "-c", "copy", "-f", "dvd",
                made("dvd.vob")});
    }
    static void TearDownTestSuite() { folder.reset(); }
};

// The samples the file declares, as the host interface counts them from the header.
std::int64_t declaredSamples(const nr_file* file) {
    return av_rescale_rnd(file->header.audioDurationMicros, file->header.output.sampleRate, 1000000, AV_ROUND_NEAR_INF);
}

// Delivered equals the command line's decode (with the extra options) placed on the picture's time
// line, sample for sample; the declared length equals it too.
void expectWholeSoundEqualsFfmpeg(const std::string& path, const std::vector<std::string>& extra = {}) {
    const std::vector<float> expected = ffmpegSamplesOnPictureTime(path, extra);
    ASSERT_FALSE(expected.empty());
    AudioOutputFormat format;
    nr_file* file = openAudio(path, &format);
    ASSERT_NE(file, nullptr);
    const int channels = format.layout.nb_channels;
    const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;
    const std::vector<float> got = readToEnd(file, format, 4000);
    EXPECT_EQ(declaredSamples(file), samples) << path;
    EXPECT_EQ(firstDifference(got, expected), -1) << path << ": delivered " << got.size() / channels << " of "
                                                  << samples;
    CloseMediaFile(&file);
}

// Sign changes per second in a tenth of a second from the position (twice the tone's frequency).
int crossingsPerSecond(nr_file* file, const AudioOutputFormat& format, std::int64_t position) {
    const std::int64_t count = format.sampleRate / 10;
    const ReadResult read = readSamples(file, format, position, count);
    EXPECT_TRUE(read.result.ok()) << read.result.details;
    EXPECT_EQ(read.outcome.samplesDelivered, count);
    int crossings = 0;
    for (std::size_t i = 1; i < read.interleaved.size(); ++i)
        if ((read.interleaved[i - 1] < 0) != (read.interleaved[i] < 0)) ++crossings;
    return crossings * 10;
}

TEST_F(RecordingTimeAudio, GapIsSilentAndEachPartKeepsItsTone) {
    expectWholeSoundEqualsFfmpeg(made("gap.ts"), {"-af", "aresample=async=1"});

    AudioOutputFormat format;
    nr_file* file = openAudio(made("gap.ts"), &format);
    ASSERT_NE(file, nullptr);
    const std::int64_t second = format.sampleRate;
    // Out of order: the second part first, then back to the first (a restart), then the gap.
    EXPECT_NEAR(crossingsPerSecond(file, format, 15 * second), 2 * 880, 40) << "2 s into the second part";
    EXPECT_NEAR(crossingsPerSecond(file, format, 2 * second), 2 * 440, 40) << "2 s into the first part";
    const ReadResult middle = readSamples(file, format, 17 * second / 2, second);
    ASSERT_TRUE(middle.result.ok()) << middle.result.details;
    ASSERT_EQ(middle.outcome.samplesDelivered, second);
    EXPECT_TRUE(std::all_of(middle.interleaved.begin(), middle.interleaved.end(), [](float v) { return v == 0.0f; }))
        << "the middle of the gap is silent";
    CloseMediaFile(&file);
}

TEST_F(RecordingTimeAudio, Mp2AcrossTheClockWrapKeepsItsLength) {
    for (const char* name : {"mp2_wrap.ts", "mpeg2_mp2_wrap.ts"}) expectWholeSoundEqualsFfmpeg(made(name));
}

// The remux carries the joins' times over with the sound of each recording overlapping the next
// (by 5 and 8 ms in the first file; by 109, 43 and 59 ms in the cameras'): the overlapped samples
// are dropped, as the command line drops them when told to keep to the times, so that the sound
// after each join stays with its picture; the declared length is what is delivered. Keeping to the
// times takes -copyts too: without it the command line takes a step back of more than 0.1 s from
// the sound's last end for a new clock and moves every later time forward by the step (the
// cameras' first join), which lays the overlap end to end and the sound after it late.
TEST_F(RecordingTimeAudio, RemuxedJoinKeepsTheSoundAtItsTimes) {
    for (const char* name : {"joined_remuxed.ts", "cameras_remuxed.ts"})
        expectWholeSoundEqualsFfmpeg(made(name), {"-copyts", "-af", "aresample=async=1:min_hard_comp=0.001"});
}

// The length read from the last PES packets ends where the decode ends, not a frame later.
TEST_F(RecordingTimeAudio, DvdProgramStreamDeclaresTheSoundItHolds) { expectWholeSoundEqualsFfmpeg(made("dvd.vob")); }

}  // namespace
