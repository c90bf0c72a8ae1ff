// Several files read at once on several threads, each with its own decoding object, forward and
// after jumps; every thread's samples must equal FFmpeg's decode of its file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AudioTestSupport.h"
#include "engine/open/MediaFile.h"

using namespace audiotest;

TEST(AudioConcurrency, FilesReadOnManyThreads) {
    const char* names[] = {"opus.ogg", "aac.m4a", "vorbis.mka", "mp3.mp3", "flac_51_96k.flac", "pcm.wav"};
    std::vector<std::vector<float>> expected;
    for (const char* name : names) expected.push_back(ffmpegSamples(fixture(name)));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 2 * std::size(names); ++t) {
        threads.emplace_back([&, t] {
            const std::size_t which = t % std::size(names);
            AudioOutputFormat format;
            nr_file* file = openAudio(fixture(names[which]), &format);
            if (file == nullptr) {
                ++mismatches;
                return;
            }
            const int channels = format.layout.nb_channels;
            const std::vector<float>& want = expected[which];
            if (firstDifference(readToEnd(file, format, 2000 + 317 * static_cast<std::int64_t>(t)), want) != -1)
                ++mismatches;
            // A jump back into the middle, then the start.
            const std::int64_t total = static_cast<std::int64_t>(want.size()) / channels;
            for (const std::int64_t first : {total / 3, std::int64_t{0}}) {
                const ReadResult read = readSamples(file, format, first, 4000);
                const std::vector<float> part(want.begin() + first * channels,
                                              want.begin() + (first + 4000) * channels);
                if (!read.result.ok() || firstDifference(read.interleaved, part) != -1) ++mismatches;
            }
            CloseMediaFile(&file);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
