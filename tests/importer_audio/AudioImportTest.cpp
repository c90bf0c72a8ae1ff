// Host audio requests on a clip against FFmpeg's own decode: whole streams in host-sized blocks,
// far jumps, resampling, exact repeats answered from the clip's copy, and the requests the
// importer must not answer wrongly (after a failed read, at the end of the stream, without audio).
#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "AudioClip.h"
#include "AudioTestSupport.h"
#include "importer/AudioImport.h"
#include "importer/ZelkorPrivateData.h"
#include "support/LogCapture.h"

using namespace audioimporttest;

namespace {

// The expected interleaved samples of [start, start + count): FFmpeg's, and silence past its end.
std::vector<float> expectedSlice(const std::vector<float>& all, int channels, std::int64_t start, std::int64_t count) {
    std::vector<float> slice(static_cast<std::size_t>(count * channels), 0.0f);
    const std::int64_t total = static_cast<std::int64_t>(all.size()) / channels;
    for (std::int64_t i = 0; i < count && start + i < total; ++i)
        for (int c = 0; c < channels; ++c) slice[i * channels + c] = all[(start + i) * channels + c];
    return slice;
}

bool isOk(const AudioClip::Block& block) { return block.outcome.answer == AudioImportAnswer::ok; }

std::vector<std::string> requestLogs() {
    std::vector<std::string> lines;
    for (const std::string& m : zeltest::takeLoggedMessages(zlog::debug))
        if (m.find("audio request range") != std::string::npos || m.find("from the middle") != std::string::npos)
            lines.push_back(m);
    return lines;
}

struct HostReadCase {
    const char* fixture;
    std::uint32_t block;  // the host's block size, not a multiple of the codec's frame size
};

class HostAudioReads : public ::testing::TestWithParam<HostReadCase> {};

TEST_P(HostAudioReads, BlocksFromStartToEndAndFarJumpsEqualFfmpeg) {
    const std::string path = audiotest::fixture(GetParam().fixture);
    const std::uint32_t block = GetParam().block;
    const std::vector<float> expected = audiotest::ffmpegSamplesOnPictureTime(path);
    ASSERT_FALSE(expected.empty());
    AudioClip clip(path);
    ASSERT_TRUE(clip.open());
    ASSERT_TRUE(clip.header().hasAudio);
    const int channels = clip.channels();
    const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;

    // The host reads the first block twice (from then on every decoded block is also kept for an
    // exact repeat), then continues block after block up to the end.
    ASSERT_TRUE(isOk(clip.request(0, block)));
    std::vector<float> got;
    AudioClip::Block last = clip.request(0, block);
    std::int64_t lastStart = 0;
    for (;;) {
        ASSERT_TRUE(isOk(last));
        const std::vector<float> data = last.interleaved();
        got.insert(got.end(), data.begin(), data.end());
        if (static_cast<std::int64_t>(got.size()) / channels >= samples) break;
        lastStart += block;
        last = clip.request(-1, block);
    }
    EXPECT_EQ(audiotest::firstDifference(got, expectedSlice(expected, channels, 0, got.size() / channels)), -1)
        << samples << " samples";

    // The end-of-stream block asked again (decoded, then from the copy): the same samples, then silence.
    const std::vector<float> lastExpected = expectedSlice(expected, channels, lastStart, block);
    for (int repeat = 0; repeat < 2; ++repeat) {
        const AudioClip::Block again = clip.request(lastStart, block);
        ASSERT_TRUE(isOk(again));
        EXPECT_EQ(audiotest::firstDifference(again.interleaved(), lastExpected), -1) << "repeat " << repeat;
    }

    // Far jumps both ways, each followed by the block after it.
    std::mt19937 random(20261214);
    for (int jump = 0; jump < 6; ++jump) {
        const std::int64_t start = std::uniform_int_distribution<std::int64_t>(0, samples - 1)(random);
        for (const std::int64_t position : {start, std::int64_t{-1}}) {
            const AudioClip::Block b = clip.request(position, block);
            ASSERT_TRUE(isOk(b));
            const std::int64_t from = position < 0 ? start + block : start;
            EXPECT_EQ(audiotest::firstDifference(b.interleaved(), expectedSlice(expected, channels, from, block)), -1)
                << "from " << from;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HostAudioReads,
    ::testing::Values(HostReadCase{"pcm.wav", 4800}, HostReadCase{"opus.ogg", 4801}, HostReadCase{"aac.m4a", 3001},
                      HostReadCase{"h264_aac.mp4", 9600}, HostReadCase{"h264_aac.mov", 2000},
                      HostReadCase{"h264_aac.mkv", 4000}, HostReadCase{"vorbis.ogg", 777},
                      HostReadCase{"vorbis.mka", 4096}, HostReadCase{"theora_vorbis.ogv", 1600},
                      HostReadCase{"mp3.mp3", 1153}, HostReadCase{"mp3_damaged.mp3", 2000},
                      HostReadCase{"flac_51_96k.flac", 9999}, HostReadCase{"vp9_opus.webm", 1920},
                      HostReadCase{"vp8_vorbis.webm", 3200}),
    [](const ::testing::TestParamInfo<HostReadCase>& info) {
        std::string name = info.param.fixture;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(HostAudioResampled, SampleRateOptionResamplesWithinOneSample) {
    struct RateCase {
        const char* fixture;
        std::int32_t rate;
    };
    for (const RateCase c : {RateCase{"aac.m4a", 44100}, RateCase{"flac_51_96k.flac", 48000}, RateCase{"pcm.wav", 32000}}) {
        SCOPED_TRACE(c.fixture);
        const std::string path = audiotest::fixture(c.fixture);
        const std::vector<float> expected = audiotest::ffmpegSamples(path, {"-ar", std::to_string(c.rate)});
        NrOpenOptions options;
        options.sample_rate = c.rate;
        AudioClip clip(path, options);
        ASSERT_TRUE(clip.open());
        const int channels = clip.channels();
        const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;
        std::vector<float> got;
        std::int64_t delivered = 0;
        for (std::int64_t position = 0; position < samples + 4096; position += 4096) {
            const AudioClip::Block b = clip.request(position, 4096);
            ASSERT_TRUE(isOk(b));
            const std::vector<float> data = b.interleaved();
            got.insert(got.end(), data.begin(), data.end());
        }
        // The delivered length: everything up to the last non-silent sample.
        for (std::int64_t i = static_cast<std::int64_t>(got.size()) / channels - 1; i >= 0 && delivered == 0; --i)
            for (int ch = 0; ch < channels; ++ch)
                if (got[i * channels + ch] != 0.0f) delivered = i + 1;
        EXPECT_LE(std::llabs(delivered - samples), 1) << delivered << " vs " << samples;
        float worst = 0.0f;
        const std::size_t n = std::min(got.size(), expected.size());
        for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
        EXPECT_LT(worst, 1e-3f);
    }
}

TEST(HostAudioRequests, ContinuingRepeatedEmptyAndRestartedRequests) {
    const std::string path = audiotest::fixture("pcm.wav");  // 2 channels, 96,000 samples
    const std::vector<float> expected = audiotest::ffmpegSamples(path);
    AudioClip clip(path);
    ASSERT_TRUE(clip.open());
    const int channels = clip.channels();
    ClipAudioState& state = clip.state();
    requestLogs();

    // Two continuing requests on a fresh clip read 0..1023, then 1024..2047.
    for (const std::int64_t from : {0, 1024}) {
        const AudioClip::Block b = clip.request(-1, 1024);
        ASSERT_TRUE(isOk(b));
        EXPECT_EQ(audiotest::firstDifference(b.interleaved(), expectedSlice(expected, channels, from, 1024)), -1);
    }
    // The same range three times: decoded, decoded (the repeat is seen), then from the copy.
    for (int i = 0; i < 3; ++i) {
        const AudioClip::Block b = clip.request(5000, 700);
        ASSERT_TRUE(isOk(b));
        EXPECT_EQ(audiotest::firstDifference(b.interleaved(), expectedSlice(expected, channels, 5000, 700)), -1);
    }
    std::vector<std::string> logs = requestLogs();
    ASSERT_EQ(logs.size(), 5u);
    EXPECT_EQ(logs[0], "ZelkorID#42 audio request range: [0..1024], samples: 1024 | 96000 ");
    EXPECT_EQ(logs[3].find("(cached)"), std::string::npos);
    EXPECT_EQ(logs[4], "ZelkorID#42 audio request range: [5000..5700], samples: 700 | 96000 (cached)");

    // A request of 0 samples reads nothing but moves the positions.
    EXPECT_TRUE(isOk(clip.request(30000, 0)));
    EXPECT_EQ(state.lastStart, 30000);
    EXPECT_EQ(state.lastEnd, 30000);
    EXPECT_EQ(state.nextPosition, 30000);

    // In the middle of the stream, then at its end.
    std::int64_t lastEnd = 0, total = 0;
    ASSERT_TRUE(isOk(clip.request(47000, 1000)));
    EXPECT_TRUE(clipAudioInProgress(state, &lastEnd, &total));
    EXPECT_EQ(lastEnd, 48000);
    EXPECT_EQ(total, 96000);
    ASSERT_TRUE(isOk(clip.request(95000, 1000)));
    EXPECT_FALSE(clipAudioInProgress(state, &lastEnd, &total));

    // After the decoder was released: a request at 0 leaves the flag, one past 0 logs and clears it.
    setClipAudioRestartPending(&state);
    requestLogs();
    ASSERT_TRUE(isOk(clip.request(0, 100)));
    EXPECT_EQ(state.restartPending, 1);
    ASSERT_TRUE(isOk(clip.request(-1, 100)));
    EXPECT_EQ(state.restartPending, 0);
    logs = requestLogs();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[1], "Starting audio decoding from the middle 100");
}

TEST(HostAudioRequests, FailedReadIsDecodedAgainNotAnsweredFromTheCopy) {
    const std::string path = audiotest::fixture("pcm.wav");
    const std::vector<float> expected = audiotest::ffmpegSamples(path);
    AudioClip clip(path);
    ASSERT_TRUE(clip.open());
    const int channels = clip.channels();
    ASSERT_TRUE(isOk(clip.request(0, 1000)));
    ASSERT_TRUE(isOk(clip.request(0, 1000)));  // the repeat: the copy now holds [0, 1000)

    // A read that fails (no buffers to read into) answers an error and leaves the last range alone.
    const AudioImportOutcome failed =
        importClipAudio(clip.state(), 42, clip.file(), clip.header(), {50000, 4000, nullptr});
    EXPECT_EQ(failed.answer, AudioImportAnswer::decompressionError);
    ASSERT_TRUE(failed.message.has_value());
    EXPECT_NE(failed.message->code, 0);
    EXPECT_EQ(clip.state().lastStart, 0);
    EXPECT_EQ(clip.state().lastEnd, 1000);

    // The identical request is decoded: the right samples, all 4,000 of them.
    requestLogs();
    const AudioClip::Block again = clip.request(50000, 4000);
    ASSERT_TRUE(isOk(again));
    EXPECT_EQ(audiotest::firstDifference(again.interleaved(), expectedSlice(expected, channels, 50000, 4000)), -1);
    const std::vector<std::string> logs = requestLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].find("(cached)"), std::string::npos);
}

TEST(HostAudioRequests, ClipWithoutAudioWritesNothing) {
    AudioClip clip(audiotest::fixture("fr_h264_opengop.mp4"));
    ASSERT_TRUE(clip.open());
    ASSERT_FALSE(clip.header().hasAudio);
    std::vector<float> plane(512, untouched);
    float* buffers[2] = {plane.data(), plane.data()};
    const AudioImportOutcome outcome = importClipAudio(clip.state(), 42, clip.file(), clip.header(), {0, 512, buffers});
    EXPECT_EQ(outcome.answer, AudioImportAnswer::ok);
    EXPECT_FALSE(outcome.message.has_value());
    EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](float f) { return f == untouched; }));
    // The host gave no buffers at all: still nothing is written.
    EXPECT_EQ(importClipAudio(clip.state(), 42, clip.file(), clip.header(), {-1, 512, nullptr}).answer,
              AudioImportAnswer::ok);
}

TEST(HostAudioRequests, QuietFileIsSkippedOnlyInTheMiddleOfTheAudio) {
    ZelkorPrivateData* data = makeZelkorPrivateData();
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->audioState, nullptr);
    data->zelkorId = 9;
    struct QuietCase {
        std::int64_t lastEnd, total;
        bool decoding;
    };
    for (const QuietCase c : {QuietCase{48000, 480000, true}, QuietCase{480000, 480000, false},
                              QuietCase{0, 480000, false}, QuietCase{500000, 480000, false}}) {
        SCOPED_TRACE(c.lastEnd);
        data->audioState->lastEnd = c.lastEnd;
        data->audioState->totalSamples = c.total;
        zeltest::takeLoggedLines(zlog::debug);
        EXPECT_EQ(isDecodingAudio(data), c.decoding);
        const std::vector<zeltest::CapturedLine> lines = zeltest::takeLoggedLines(zlog::debug);
        if (c.decoding) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].function, "isDecodingAudio");
            EXPECT_EQ(lines[0].message, "ZelkorID#9 quiet file skipped because audio decoding is in progress 48000 | 480000");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_FALSE(isDecodingAudio(nullptr));
    freeZelkorPrivateData(data);
}

}  // namespace
