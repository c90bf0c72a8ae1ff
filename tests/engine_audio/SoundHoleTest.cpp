// Recordings whose sound stops for a while and comes back, as a screen recorder leaves them when
// the sound source pauses: the sound is placed by its time in every container, the hole silent and
// every sample after it at its time, as FFmpeg's command line places it (aresample=async=1, the
// picture's first frame at time zero). The files are made here: a tone with continuous pictures,
// the sound packets of the holes dropped as the encoder hands them to the muxer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "AudioTestSupport.h"
#include "engine/open/MediaFile.h"
#include "ProbeOracle.h"
#include "support/TestSupport.h"

using namespace audiotest;

namespace {

struct HoleCase {
    const char* file;
    // AAC packets of 1024 samples at 48 kHz to drop (the noise filter's packet count n).
    const char* dropped;
    // A position in the first hole, in seconds of the clip (its middle, at least 0.4 s from its edges).
    double insideHole;
};

void PrintTo(const HoleCase& c, std::ostream* out) { *out << c.file; }

// One hole from 2 s to 4 s; two pauses, of 2.5 s from 2 s and of 3 s from 6 s.
constexpr const char* kOneHole = "between(n\\,94\\,186)";
constexpr const char* kTwoPauses = "between(n\\,94\\,210)+between(n\\,281\\,421)";

const HoleCase kCases[] = {
    {"hole.mkv", kOneHole, 3.0},  {"pauses.mkv", kTwoPauses, 3.2}, {"hole.mp4", kOneHole, 3.0},
    {"pauses.mp4", kTwoPauses, 3.2}, {"hole.ts", kOneHole, 3.0},
};

std::unique_ptr<zeltest::TempDir> folder;

std::string made(const std::string& name) { return (folder->path() / name).string(); }

void makeRecordingWithHoles(const HoleCase& c) {
    const ChildOutput child = runChild(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=12",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12", "-c:v", "libx264", "-preset",
         "veryfast", "-bf", "2", "-g", "25", "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k",
         "-bsf:a", std::string("noise=drop=") + c.dropped, made(c.file)});
    ASSERT_EQ(child.status, 0) << child.err;
    zeltest::dateBack(made(c.file));
}

class SoundHole : public ::testing::TestWithParam<HoleCase> {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<zeltest::TempDir>();
        for (const HoleCase& c : kCases) makeRecordingWithHoles(c);
    }
    static void TearDownTestSuite() { folder.reset(); }
};

TEST_P(SoundHole, SoundIsPlacedByItsTimeWithTheHoleSilent) {
    const HoleCase& c = GetParam();
    const std::string path = made(c.file);
    const std::vector<float> expected = ffmpegSamplesOnPictureTime(path, {"-af", "aresample=async=1"});
    ASSERT_FALSE(expected.empty());
    AudioOutputFormat format;
    nr_file* file = openAudio(path, &format);
    ASSERT_NE(file, nullptr);
    const int channels = format.layout.nb_channels;
    const std::int64_t rate = format.sampleRate;
    const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;
    // The oracle itself holds the hole: silence inside it, the tone on both sides.
    const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * rate) * channels; };
    ASSERT_TRUE(std::all_of(expected.begin() + at(c.insideHole - 0.4), expected.begin() + at(c.insideHole + 0.4),
                            [](float v) { return v == 0.0f; }));

    // After the holes first, then back before them (a restart), then everything from the start.
    for (const double seconds : {10.0, 1.0, c.insideHole}) {
        const std::int64_t first = static_cast<std::int64_t>(seconds * rate);
        const ReadResult read = readSamples(file, format, first, 4800);
        ASSERT_TRUE(read.result.ok()) << read.result.details;
        ASSERT_EQ(read.outcome.samplesDelivered, 4800);
        const std::vector<float> slice(expected.begin() + first * channels,
                                       expected.begin() + (first + 4800) * channels);
        EXPECT_EQ(firstDifference(read.interleaved, slice), -1) << "at " << seconds << " s";
    }
    const std::vector<float> got = readToEnd(file, format, 4000);
    EXPECT_EQ(firstDifference(got, expected), -1) << "delivered " << got.size() / channels << " of " << samples;
    // The declared length reaches the sound's end: the holes are counted in it.
    const std::int64_t declared =
        av_rescale_rnd(file->header.audioDurationMicros, rate, 1000000, AV_ROUND_NEAR_INF);
    EXPECT_NEAR(static_cast<double>(declared), static_cast<double>(samples), 1024.0);
    CloseMediaFile(&file);
}

INSTANTIATE_TEST_SUITE_P(Containers, SoundHole, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HoleCase>& info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
