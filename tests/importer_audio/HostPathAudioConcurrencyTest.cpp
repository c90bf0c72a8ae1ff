// Several host threads read audio of one clip through the simulated host at once: every block is
// FFmpeg's samples of its own range.
#include <atomic>
#include <barrier>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "AudioClip.h"
#include "AudioTestSupport.h"
#include "host/SimHost.h"
#include "support/TestSupport.h"

// Six threads read random ranges of one open clip at the same time, and each sample is compared
// for exact equality with a single FFmpeg decode of the whole file made beforehand. The threads
// share the clip and the decoded samples, which they only read. The workers count bad reads in an
// atomic, and the test judges that count once they have all been joined, before it closes the
// clip.
TEST(HostPathAudioConcurrency, ThreadsReadingOneClipThroughTheHost) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    const std::string path = zeltest::fixturePath("h264_aac.mp4").string();
    const std::vector<float> expected = audiotest::ffmpegSamples(path);
    auto clip = host.openClip(path);
    ASSERT_EQ(clip->openResult, imNoErr);
    const int channels = audioimporttest::AudioClip(path).channels();
    const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;
    constexpr int threadCount = 6;
    std::barrier start(threadCount);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Seeds 500 to 505 give each thread its own sequence of ranges.
            std::mt19937 random(500 + t);
            start.arrive_and_wait();
            for (int i = 0; i < 30; ++i) {
                const auto count = static_cast<std::uint32_t>(std::uniform_int_distribution<int>(256, 4800)(random));
                // The upper bound is inclusive, so a read may start exactly at the end and must
                // then be all silence.
                const std::int64_t from = std::uniform_int_distribution<std::int64_t>(0, samples)(random);
                for (int repeat = 0; repeat < (i % 4 == 0 ? 3 : 1); ++repeat) {
                    const simhost::AudioRead read = clip->readAudio(from, count, channels);
                    // A failed read skips the comparison below, so its channel buffers are not
                    // touched.
                    bool same = read.result == imNoErr;
                    for (std::int64_t s = 0; same && s < count; ++s)
                        for (int c = 0; c < channels; ++c) {
                            const float want = from + s < samples ? expected[(from + s) * channels + c] : 0.0f;
                            if (read.channels[c][s] != want) same = false;
                        }
                    if (!same) wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(clip->close(), imNoErr);
    EXPECT_EQ(host.balance().describe(), "");
}
