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

// These tests read sound through a simulated host and compare it with FFmpeg's decode: block after
// block, at random places, shifted against the picture, resampled, and for clips with no sound or
// no readable content. Each test gets a freshly registered host from the fixture, opens its clips
// on it and must close them before it ends, because teardown expects the host's balance to be
// empty. The expected samples of a block come from one decode of the whole file, cut out by start
// and count. Whatever lies past the decode's end stays zero, so a block running over the end must
// be filled with silence.
std::vector<float> expectedSlice(const std::vector<float>& all, int channels, std::int64_t start, std::int64_t count) {
    std::vector<float> slice(static_cast<std::size_t>(count * channels), 0.0f);
    const std::int64_t total = static_cast<std::int64_t>(all.size()) / channels;
    for (std::int64_t i = 0; i < count && start + i < total; ++i)
        for (int c = 0; c < channels; ++c) slice[i * channels + c] = all[(start + i) * channels + c];
    return slice;
}

class HostPathAudio : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can use the host
    // without checking it.
    void SetUp() override {
        ASSERT_TRUE(simhost::coreEntryAvailable());
        host = std::make_unique<simhost::SimHost>(simhost::coreEntry(false));
        ASSERT_EQ(host->registerImporter().initResult, imNoErr);
    }
    void TearDown() override {
        // The host is still null when setup stopped at its first assertion, yet teardown runs all
        // the same.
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
    // Several block sizes are deliberately uneven, so that block edges drift through the codec's
    // frames. An MPEG-1 Layer III frame holds 1152 samples, for example, so blocks of 1153 end one
    // sample further into a frame each time.
    const Case cases[] = {{"pcm.wav", 4800},         {"opus.ogg", 4801},        {"aac.m4a", 3001},
                          {"h264_aac.mp4", 9600},    {"h264_aac.mov", 2000},    {"h264_aac.mkv", 4000},
                          {"vorbis.ogg", 777},       {"vorbis.mka", 4096},      {"theora_vorbis.ogv", 1600},
                          {"mp3.mp3", 1153},         {"mp3_damaged.mp3", 2000}, {"flac_51_96k.flac", 9999},
                          {"vp9_opus.webm", 1920},   {"vp8_vorbis.webm", 3200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = zeltest::fixturePath(c.fixture).string();
        // On the picture's time line where the file has one.
        const std::vector<float> expected = audiotest::ffmpegSamplesOnPictureTime(path);
        auto clip = host->openClip(path);
        ASSERT_TRUE(clip->opened());
        ASSERT_EQ(clip->info.hasAudio, 1);
        const int channels = clip->info.audioChannels;
        ASSERT_EQ(channels, audioimporttest::AudioClip(path).channels());
        const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;

        // The first block twice (repeats are kept from then on), then block after block to the end.
        ASSERT_EQ(clip->readAudio(0, c.block).result, imNoErr);
        std::vector<float> got;
        // Reads at -1 name no position, so the start of the latest block is tracked here for the
        // repeats after the loop.
        std::int64_t lastStart = 0;
        simhost::AudioRead read = clip->readAudio(0, c.block);
        for (;;) {
            ASSERT_EQ(read.result, imNoErr);
            const std::vector<float> data = read.interleaved();
            got.insert(got.end(), data.begin(), data.end());
            // The last block normally runs past the end: with 10000 samples and blocks of 4800,
            // the loop stops after three blocks, holding 14400.
            if (static_cast<std::int64_t>(got.size()) / channels >= samples) break;
            lastStart += c.block;
            // A position of -1 continues where the previous read ended, so the result is right
            // only if no other read comes in between.
            read = clip->readAudio(-1, c.block);
        }
        // The expected slice is as long as what was read, so the silence after the end is compared
        // too.
        EXPECT_EQ(audiotest::firstDifference(got, expectedSlice(expected, channels, 0, got.size() / channels)), -1);
        // The final block is asked for again by its explicit position and must match what the
        // continuing reads gave, padding included.
        for (int repeat = 0; repeat < 2; ++repeat) {
            const simhost::AudioRead again = clip->readAudio(lastStart, c.block);
            ASSERT_EQ(again.result, imNoErr);
            EXPECT_EQ(audiotest::firstDifference(again.interleaved(), expectedSlice(expected, channels, lastStart, c.block)),
                      -1);
        }
        std::mt19937 random(77);
        for (int jump = 0; jump < 4; ++jump) {
            // The start is always a real sample, but a block starting near the end still runs into
            // silence.
            const std::int64_t start = std::uniform_int_distribution<std::int64_t>(0, samples - 1)(random);
            const simhost::AudioRead far = clip->readAudio(start, c.block);
            ASSERT_EQ(far.result, imNoErr);
            EXPECT_EQ(audiotest::firstDifference(far.interleaved(), expectedSlice(expected, channels, start, c.block)), -1)
                << start;
        }
        EXPECT_EQ(clip->close(), imNoErr);
    }
}

// Sound that starts after or before its picture is on the clip's time line, whose start is the
// picture's first frame: the declared length and the beep's place as the file's times give them.
TEST_F(HostPathAudio, SoundStartingLaterOrEarlierThanThePictureIsPlacedByTime) {
    zeltest::TempDir dir;
    for (const char* extension : {".mp4", ".ts"}) {
        for (const bool soundLater : {true, false}) {
            const std::string path = (dir.path() / (std::string(soundLater ? "later" : "earlier") + extension)).string();
            SCOPED_TRACE(path);
            audiotest::makeBeepRecording(path, soundLater);
            const std::vector<float> expected = audiotest::ffmpegSamplesOnPictureTime(path);
            auto clip = host->openClip(path);
            ASSERT_TRUE(clip->opened());
            ASSERT_EQ(clip->info.hasAudio, 1);
            ASSERT_EQ(static_cast<float>(clip->info.audioSampleRate), static_cast<float>(audiotest::kBeepRate));
            const int channels = clip->info.audioChannels;
            const std::int64_t total = clip->info.audioDurationSamples;
            // The declared length ends with the sound (in MP4 where its edit list ends, less than
            // the AAC decoder's last frame before the decode's end).
            const std::int64_t decoded = static_cast<std::int64_t>(expected.size()) / channels;
            EXPECT_LE(total, decoded);
            EXPECT_LT(decoded - total, 1024);
            std::vector<float> got;
            for (std::int64_t position = 0; position < total; position += audiotest::kBeepRate) {
                // The last request is shortened to what remains, so exactly the declared length is
                // read and no padding enters the comparison.
                const auto count = static_cast<std::uint32_t>(std::min(audiotest::kBeepRate, total - position));
                const simhost::AudioRead read = clip->readAudio(position, count);
                ASSERT_EQ(read.result, imNoErr);
                const std::vector<float> data = read.interleaved();
                got.insert(got.end(), data.begin(), data.end());
            }
            // Sound that starts later than the picture moves the beep later on the clip's time
            // line by the offset, and earlier sound moves it forward by as much. The check below
            // allows one millisecond either way.
            const double offset = soundLater ? audiotest::kBeepOffsetSeconds : -audiotest::kBeepOffsetSeconds;
            const double beepOnClip = (audiotest::kBeepSecondsOnSoundClock + offset) * audiotest::kBeepRate;
            EXPECT_NEAR(static_cast<double>(audiotest::beepStart(got, channels)), beepOnClip, audiotest::kBeepRate / 1000.0);
            // The length checks above do not stop the test when they fail, so the smaller size
            // keeps the end iterator inside the decoded samples.
            EXPECT_EQ(audiotest::firstDifference(
                          got, std::vector<float>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), expected.size())))),
                      -1);
            EXPECT_EQ(clip->close(), imNoErr);
        }
    }
}

TEST_F(HostPathAudio, SampleRateOptionIsTheRateToldAndDelivered) {
    zeltest::TempDir dir;
    // The option travels in the file name: "!sr=44100" asks for that rate, while the content
    // remains the plain AAC fixture.
    const std::filesystem::path named = dir.path() / "aac!sr=44100.zelkor";
    std::filesystem::copy_file(zeltest::fixturePath("aac.m4a"), named);
    const std::vector<float> expected = audiotest::ffmpegSamples(zeltest::fixturePath("aac.m4a").string(), {"-ar", "44100"});
    auto clip = host->openClip(named.string());
    ASSERT_TRUE(clip->opened());
    EXPECT_EQ(static_cast<float>(clip->info.audioSampleRate), 44100.0f);
    // The told length is the container's duration at the new rate.
    EXPECT_EQ(clip->info.audioDurationSamples, 132300);
    const std::int64_t samples = static_cast<std::int64_t>(expected.size());  // one channel
    std::vector<float> got;
    // Reading goes on past the decode's end so that surplus sound would show up. With 132300
    // samples, the 31st and last block starts at 132300 and should be silent.
    for (std::int64_t position = 0; position < samples + 4410; position += 4410) {
        const simhost::AudioRead read = clip->readAudio(position, 4410);
        ASSERT_EQ(read.result, imNoErr);
        const std::vector<float> data = read.interleaved();
        got.insert(got.end(), data.begin(), data.end());
    }
    // Trailing zeros are dropped to find where the sound really ends, which may differ from
    // FFmpeg's length by one sample.
    std::int64_t delivered = static_cast<std::int64_t>(got.size());
    while (delivered > 0 && got[delivered - 1] == 0.0f) --delivered;
    EXPECT_LE(std::llabs(delivered - samples), 1) << delivered << " vs " << samples;
    const std::size_t n = std::min(got.size(), expected.size());
    // Resampled values are held to a small tolerance rather than exact equality, over the length
    // both sides have.
    float worst = 0.0f;
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
    EXPECT_LT(worst, 1e-3f);
    EXPECT_EQ(clip->close(), imNoErr);
}

TEST_F(HostPathAudio, ClipWithoutAudioAnswersWithoutWriting) {
    auto clip = host->openClip(zeltest::fixturePath("fr_h264_opengop.mp4").string());
    ASSERT_TRUE(clip->opened());
    EXPECT_EQ(clip->info.hasAudio, 0);
    // The host was told there is no audio: it passes no buffers.
    const simhost::AudioRead read = clip->readAudio(0, 1024, 0);
    // Having no sound is not an error, unlike the unreadable clip in the next test.
    EXPECT_EQ(read.result, imNoErr);
    EXPECT_EQ(clip->close(), imNoErr);
}

TEST_F(HostPathAudio, ClipThatCannotBeOpenedAnswersDecompressionErrorAndTellsTheUser) {
    auto clip = host->openClip(zeltest::fixturePath("garbage.mkv").string());
    // Opening reports success even for unreadable content; the failure only surfaces when sound is
    // requested.
    ASSERT_EQ(clip->openResult, imNoErr);
    // Messages from opening are dropped, so the one found below must come from the read.
    host->clearMessages();
    const simhost::AudioRead read = clip->readAudio(0, 1024, 2);
    EXPECT_EQ(read.result, imDecompressionError);
    const std::vector<simhost::HostMessage> messages = host->messages();
    // This has to be fatal, because taking the last element of an empty list is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_FALSE(messages.back().title.empty());
    EXPECT_EQ(clip->close(), imNoErr);
}
