// A host that closes a clip while its other threads still read frames and audio of it: the close
// waits for the reads in flight, the reads that come after it are refused, and nothing reads what
// the close freed (the sanitizer builds report any use after free or race).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace {

// One host thread's reads on a clip it knows by handle and prefs block, as a host keeps them,
// until a read is refused. The answers in order.
std::vector<int> readUntilRefused(simhost::SimHost& host, HostHandle handle, char* prefs,
                                  const std::vector<std::int64_t>& frameTimes, int seed, std::atomic<int>& answered) {
    std::vector<int> results;
    for (int i = 0; results.empty() || results.back() == imNoErr; ++i) {
        if ((i + seed) % 3 == 0) {
            std::vector<float> channel(1200);
            float* buffers[1] = {channel.data()};
            HostAudioRecord record{};
            record.position = ((i * 7 + seed) % 40) * 4800;
            record.size = 1200;
            record.buffers = buffers;
            record.privateData = handle;
            record.prefs = prefs;
            results.push_back(host.call(imImportAudio7, nullptr, &record));
        } else {
            HostFrameFormat format{0, 0, PrPixelFormat_BGRA_4444_8u, 0};
            PPixHand out = nullptr;
            HostSourceVideoRecord record{};
            record.privateData = handle;
            record.frameTime = frameTimes[static_cast<std::size_t>(i * 13 + seed) % frameTimes.size()];
            record.formats = &format;
            record.formatCount = 1;
            record.outFrame = &out;
            record.prefs = prefs;
            record.renderIntent = imRenderIntent_Export;
            record.rate = 1.0;
            record.playDirection = 1.0;
            results.push_back(host.call(imGetSourceVideo, nullptr, &record));
            if (out != nullptr) host.disposeBuffer(out);
        }
        answered.fetch_add(1);
    }
    return results;
}

}  // namespace

TEST(ClipCloseRace, AClosingClipWaitsForItsReadsInFlightAndRefusesLaterOnes) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    host.setFrameCacheCapacity(1);
    const std::string path = zeltest::fixturePath("h264_aac.mp4").string();
    constexpr int threadCount = 6;
    const int rounds = zeltest::roundsForBuild(12, 4);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto clip = host.openClip(path);
        ASSERT_TRUE(clip->opened());
        std::vector<std::int64_t> frameTimes;
        for (std::int64_t frame = 0; frame < 100; frame += 9) frameTimes.push_back(clip->frameTime(frame));
        std::atomic<int> answered{0};
        std::vector<std::vector<int>> results(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&, t, handle = clip->privateData(), prefs = clip->prefs()] {
                results[static_cast<std::size_t>(t)] =
                    readUntilRefused(host, handle, prefs, frameTimes, t + round, answered);
            });
        // Close while the threads are at work: some of their reads are in flight.
        while (answered.load() < threadCount * 2) std::this_thread::yield();
        EXPECT_EQ(clip->close(), imNoErr);
        for (std::thread& thread : threads) thread.join();
        for (const std::vector<int>& answers : results) {
            // Reads answer as reads of an open clip until one is refused as a closed clip's.
            ASSERT_FALSE(answers.empty());
            EXPECT_EQ(answers.back(), imOtherErr);
            for (std::size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], imNoErr) << "read " << i;
        }
        host.clearFrameCache();
    }
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(host.balance().describe(), "");
}
