// Several host threads ask for audio of one clip at once, each with its own ranges, exact repeats
// among them: every block equals FFmpeg's samples of its range (nothing torn or mixed up).
#include <barrier>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "AudioClip.h"
#include "AudioTestSupport.h"

using namespace audioimporttest;

TEST(HostAudioConcurrency, ThreadsReadingOneClipGetTheirOwnRanges) {
    const std::string path = audiotest::fixture("aac.m4a");
    const std::vector<float> expected = audiotest::ffmpegSamples(path);
    AudioClip clip(path);
    ASSERT_TRUE(clip.open());
    const int channels = clip.channels();
    const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;
    constexpr int threadCount = 6;
    // Holds the threads back until all six are running, so that their requests can overlap.
    std::barrier start(threadCount);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own fixed seed, 1000 to 1005, so a failing run can be repeated
            // with the same ranges.
            std::mt19937 random(1000 + t);
            start.arrive_and_wait();
            for (int i = 0; i < 40; ++i) {
                const auto count = static_cast<std::uint32_t>(std::uniform_int_distribution<int>(200, 6000)(random));
                // The upper bound is included: a request from exactly `samples` expects nothing
                // but silence.
                const std::int64_t from = std::uniform_int_distribution<std::int64_t>(0, samples)(random);
                // Every third i, 14 of the 40, asks for its range three times: 26 + 42 = 68
                // requests per thread.
                for (int repeat = 0; repeat < (i % 3 == 0 ? 3 : 1); ++repeat) {
                    const AudioClip::Block b = clip.request(from, count);
                    std::vector<float> want(static_cast<std::size_t>(count) * channels, 0.0f);
                    // Samples past the end stay 0: with from = samples - 100 and count = 200, only
                    // the first 100 per channel are copied.
                    for (std::int64_t s = 0; s < count && from + s < samples; ++s)
                        for (int c = 0; c < channels; ++c) want[s * channels + c] = expected[(from + s) * channels + c];
                    // Wrong blocks are only counted here; the total is checked once, after the
                    // join.
                    if (b.outcome.answer != AudioImportAnswer::ok ||
                        audiotest::firstDifference(b.interleaved(), want) != -1)
                        wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
