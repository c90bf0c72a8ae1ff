// Audio through the simulated host: the host's imImportAudio7 calls on clips it opened with its
// own sequence, against FFmpeg's own decode; the rate the host is told is the rate delivered.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "AudioClip.h"
#include "AudioTestSupport.h"
#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace {

std::vector<float> interleave(const simhost::AudioRead& read) {
    std::vector<float> out;
    const std::size_t count = read.channels.empty() ? 0 : read.channels.front().size();
    for (std::size_t i = 0; i < count; ++i)
        for (const auto& channel : read.channels) out.push_back(channel[i]);
    return out;
}

std::vector<float> expectedSlice(const std::vector<float>& all, int channels, std::int64_t start, std::int64_t count) {
    std::vector<float> slice(static_cast<std::size_t>(count * channels), 0.0f);
    const std::int64_t total = static_cast<std::int64_t>(all.size()) / channels;
    for (std::int64_t i = 0; i < count && start + i < total; ++i)
        for (int c = 0; c < channels; ++c) slice[i * channels + c] = all[(start + i) * channels + c];
    return slice;
}

class HostPathAudio : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simhost::coreEntryAvailable());
        host = std::make_unique<simhost::SimHost>(simhost::coreEntry(false));
        ASSERT_EQ(host->registerImporter().initResult, imNoErr);
    }
    void TearDown() override {
        if (host) {
            EXPECT_EQ(host->balance().describe(), "");
        }
    }
    std::unique_ptr<simhost::SimHost> host;
};

}  // namespace

TEST_F(HostPathAudio, EveryFixtureInHostBlocksEqualsFfmpeg) {
    struct Case {
        const char* fixture;
        std::uint32_t block;
    };
    const Case cases[] = {{"pcm.wav", 4800},         {"opus.ogg", 4801},        {"aac.m4a", 3001},
                          {"h264_aac.mp4", 9600},    {"h264_aac.mov", 2000},    {"h264_aac.mkv", 4000},
                          {"vorbis.ogg", 777},       {"vorbis.mka", 4096},      {"theora_vorbis.ogv", 1600},
                          {"mp3.mp3", 1153},         {"mp3_damaged.mp3", 2000}, {"flac_51_96k.flac", 9999},
                          {"vp9_opus.webm", 1920},   {"vp8_vorbis.webm", 3200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = zeltest::fixturePath(c.fixture).string();
        const std::vector<float> expected = audiotest::ffmpegSamples(path);
        auto clip = host->openClip(path);
        ASSERT_EQ(clip->openResult, imNoErr);
        const int channels = audioimporttest::AudioClip(path).channels();
        ASSERT_GT(channels, 0);
        const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;

        // The first block twice (repeats are kept from then on), then block after block to the end.
        ASSERT_EQ(clip->readAudio(0, c.block, channels).result, imNoErr);
        std::vector<float> got;
        std::int64_t lastStart = 0;
        simhost::AudioRead read = clip->readAudio(0, c.block, channels);
        for (;;) {
            ASSERT_EQ(read.result, imNoErr);
            const std::vector<float> data = interleave(read);
            got.insert(got.end(), data.begin(), data.end());
            if (static_cast<std::int64_t>(got.size()) / channels >= samples) break;
            lastStart += c.block;
            read = clip->readAudio(-1, c.block, channels);
        }
        EXPECT_EQ(audiotest::firstDifference(got, expectedSlice(expected, channels, 0, got.size() / channels)), -1);
        for (int repeat = 0; repeat < 2; ++repeat) {
            const simhost::AudioRead again = clip->readAudio(lastStart, c.block, channels);
            ASSERT_EQ(again.result, imNoErr);
            EXPECT_EQ(audiotest::firstDifference(interleave(again), expectedSlice(expected, channels, lastStart, c.block)),
                      -1);
        }
        std::mt19937 random(77);
        for (int jump = 0; jump < 4; ++jump) {
            const std::int64_t start = std::uniform_int_distribution<std::int64_t>(0, samples - 1)(random);
            const simhost::AudioRead far = clip->readAudio(start, c.block, channels);
            ASSERT_EQ(far.result, imNoErr);
            EXPECT_EQ(audiotest::firstDifference(interleave(far), expectedSlice(expected, channels, start, c.block)), -1)
                << start;
        }
        EXPECT_EQ(clip->close(), imNoErr);
    }
}

TEST_F(HostPathAudio, ClipWithoutAudioAnswersWithoutWriting) {
    auto clip = host->openClip(zeltest::fixturePath("fr_h264_opengop.mp4").string());
    ASSERT_EQ(clip->openResult, imNoErr);
    // The host was told there is no audio: it passes no buffers.
    const simhost::AudioRead read = clip->readAudio(0, 1024, 0);
    EXPECT_EQ(read.result, imNoErr);
    EXPECT_EQ(clip->close(), imNoErr);
}

TEST_F(HostPathAudio, ClipThatCannotBeOpenedAnswersDecompressionErrorAndTellsTheUser) {
    auto clip = host->openClip(zeltest::fixturePath("garbage.mkv").string());
    ASSERT_EQ(clip->openResult, imNoErr);
    host->clearMessages();
    const simhost::AudioRead read = clip->readAudio(0, 1024, 2);
    EXPECT_EQ(read.result, imDecompressionError);
    const std::vector<simhost::HostMessage> messages = host->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_FALSE(messages.back().title.empty());
    EXPECT_EQ(clip->close(), imNoErr);
}
