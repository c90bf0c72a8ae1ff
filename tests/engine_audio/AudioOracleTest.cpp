// Audio read from start to end against FFmpeg's own decode of the same file: byte for byte at the
// stream's rate and layout, and by sample count and content after resampling or a channel limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "AudioTestSupport.h"
#include "engine/open/MediaFile.h"

using namespace audiotest;

namespace {

struct OracleCase {
    const char* fixture;
    std::int64_t block;  // samples per read, chosen not to match the codec's frame size
};

class AudioOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(AudioOracle, WholeStreamEqualsFfmpegAndReturnsToStartAfterAFarRequest) {
    const std::string path = fixture(GetParam().fixture);
    // On the picture's time line where the file has a picture (the AC-3 encoder's padding before it).
    const std::vector<float> expected = ffmpegSamplesOnPictureTime(path);
    ASSERT_FALSE(expected.empty());
    AudioOutputFormat format;
    nr_file* file = openAudio(path, &format);
    ASSERT_NE(file, nullptr);
    const int channels = format.layout.nb_channels;
    const std::int64_t total = static_cast<std::int64_t>(expected.size()) / channels;

    std::vector<std::int64_t> delivered;
    const std::vector<float> got = readToEnd(file, format, GetParam().block, &delivered);
    EXPECT_EQ(firstDifference(got, expected), -1) << "samples " << got.size() / channels << " vs " << total;
    EXPECT_EQ(file->nr_audio_stream.stream_end_sample, total - 1);

    // A far request (restart and decode forward), then the start again.
    const ReadResult far = readSamples(file, format, total / 2 + 20000 < total ? total / 2 + 20000 : total / 2, 1000);
    ASSERT_TRUE(far.result.ok()) << far.result.details;
    const std::int64_t n = std::min<std::int64_t>(total, 30000);
    const ReadResult again = readSamples(file, format, 0, n);
    ASSERT_TRUE(again.result.ok()) << again.result.details;
    ASSERT_EQ(again.outcome.samplesDelivered, n);
    EXPECT_EQ(again.outcome.bytesWritten, n * 4);
    const std::vector<float> prefix(expected.begin(), expected.begin() + n * channels);
    EXPECT_EQ(firstDifference(again.interleaved, prefix), -1);
    CloseMediaFile(&file);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioOracle,
                         ::testing::Values(OracleCase{"opus.ogg", 4801}, OracleCase{"aac.m4a", 3001},
                                           OracleCase{"h264_aac.mp4", 10000}, OracleCase{"vorbis.ogg", 777},
                                           OracleCase{"vorbis.mka", 4096}, OracleCase{"mp3.mp3", 1153},
                                           OracleCase{"mp3_damaged.mp3", 2000},
                                           OracleCase{"flac_51_96k.flac", 9999}, OracleCase{"pcm.wav", 5000},
                                           OracleCase{"mux_ac3.mkv", 2000}, OracleCase{"mux_ac3.vob", 3333},
                                           OracleCase{"mux_eac3.mkv", 1000}),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                             std::string name = info.param.fixture;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// The largest absolute difference between two sample runs of equal length.
float largestDifference(const float* a, const float* b, std::size_t n) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

struct ConvertedCase {
    const char* fixture;
    std::int32_t rate;         // 0: the stream's
    bool proxy;                // two-channel limit
    std::vector<std::string> ffmpegOptions;
};

class AudioConverted : public ::testing::TestWithParam<ConvertedCase> {};

TEST_P(AudioConverted, SampleCountAndTailMatchFfmpeg) {
    const ConvertedCase& c = GetParam();
    const std::string path = fixture(c.fixture);
    const std::vector<float> expected = ffmpegSamples(path, c.ffmpegOptions);
    NrOpenOptions options;
    if (c.proxy) {
        options.proxy_compatibility = true;
        options.max_channels = 2;
    }
    AudioOutputFormat format;
    nr_file* file = openAudio(path, &format, options, c.rate);
    ASSERT_NE(file, nullptr);
    const int channels = format.layout.nb_channels;
    ASSERT_EQ(channels, c.proxy ? 2 : format.layout.nb_channels);
    const std::int64_t total = static_cast<std::int64_t>(expected.size()) / channels;

    std::vector<std::int64_t> delivered;
    const std::int64_t block = 4410;
    const std::vector<float> got = readToEnd(file, format, block, &delivered);
    const std::int64_t count = static_cast<std::int64_t>(got.size()) / channels;
    EXPECT_LE(std::llabs(count - total), 1) << count << " vs " << total;
    EXPECT_EQ(file->nr_audio_stream.stream_end_sample, count - 1);
    // The last block carries the stream's tail, not a cut-short or silent one.
    ASSERT_GE(delivered.size(), 2u);
    EXPECT_EQ(delivered.back(), count % block);
    const std::size_t tail = 2000 * static_cast<std::size_t>(channels);
    const std::size_t n = std::min(got.size(), expected.size());
    ASSERT_GT(n, tail);
    EXPECT_LT(largestDifference(got.data() + n - tail, expected.data() + n - tail, tail), 1e-3f);
    EXPECT_LT(largestDifference(got.data(), expected.data(), tail), 1e-3f);
    CloseMediaFile(&file);

    // A restart from the middle of the stream brings back exactly the samples of the first pass:
    // nothing the resampler held from before the restart leaks into them.
    file = openAudio(path, &format, options, c.rate);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(readSamples(file, format, 0, 20000).result.ok());
    const std::int64_t far = file->nr_audio_stream.cursor + 20000;
    ASSERT_LT(far + 5000, count);
    const ReadResult again = readSamples(file, format, far, 5000);
    ASSERT_TRUE(again.result.ok());
    EXPECT_EQ(firstDifference(again.interleaved, std::vector<float>(got.begin() + far * channels,
                                                                    got.begin() + (far + 5000) * channels)),
              -1);
    CloseMediaFile(&file);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioConverted,
                         ::testing::Values(ConvertedCase{"vorbis.ogg", 44100, false, {"-ar", "44100"}},
                                           ConvertedCase{"aac.m4a", 44100, false, {"-ar", "44100"}},
                                           ConvertedCase{"flac_51_96k.flac", 0, true, {"-ac", "2"}},
                                           ConvertedCase{"flac_51_96k.flac", 44100, true, {"-ar", "44100", "-ac", "2"}}),
                         [](const ::testing::TestParamInfo<ConvertedCase>& info) {
                             std::string name = info.param.fixture;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name + "_" + std::to_string(info.param.rate) + (info.param.proxy ? "_2ch" : "");
                         });

}  // namespace
