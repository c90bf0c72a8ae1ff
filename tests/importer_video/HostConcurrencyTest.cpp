// Eight host threads read frames and audio of one clip at once: every frame is FFmpeg's frame in
// the thread's own layout (no torn or mixed-up frame), every audio block equals the same block
// read by one thread alone.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "HostVideoSupport.h"
#include "LayoutOracle.h"
#include "support/TestSupport.h"

using namespace videotest;

namespace {

// One reference block: the range asked for and the samples, per channel, that a lone read returned
// for it.
struct AudioBlock {
    std::int64_t position;
    std::uint32_t samples;
    std::vector<std::vector<float>> channels;
};

}  // namespace

TEST(HostConcurrency, EightThreadsReadFramesAndAudioOfOneClip) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const char* fixture = "h264_aac.mp4";
    const std::string path = zeltest::fixturePath(fixture).string();
    const FrameTiming timing(path);
    ASSERT_TRUE(timing.valid());
    // Parallel to md5s: the same index picks a layout here and its frame hashes there.
    const HostLayout layouts[] = {hostLayouts()[0], hostLayouts()[3], hostLayouts()[4], hostLayouts()[5]};
    std::vector<std::vector<std::string>> md5s;
    for (const HostLayout& layout : layouts) {
        md5s.push_back(convertedFrameMd5s(path, layout.format, timing.width(), timing.height()));
        // The threads index these hashes by frame number without a bounds check, so a short list
        // has to stop the test here.
        ASSERT_EQ(int(md5s.back().size()), timing.frameCount()) << layout.name;
    }

    HostClip host(fixture);
    REQUIRE_OPENED_CLIP(host);
    // Filled before any thread starts and only read afterwards, so the threads share it without a
    // lock.
    std::vector<AudioBlock> blocks;
    std::mt19937 random(5);
    // Audio joins in when the importer answers audio requests.
    const bool withAudio = host.clip->readAudio(0, 16).result != imUnsupported;
    for (int i = 0; withAudio && i < 12; ++i) {
        AudioBlock block{std::uniform_int_distribution<std::int64_t>(0, 150000)(random), 2000, {}};
        const simhost::AudioRead read = host.clip->readAudio(block.position, block.samples);
        ASSERT_EQ(read.result, imNoErr);
        block.channels = read.channels;
        blocks.push_back(std::move(block));
    }

    // The threads only count; the main thread judges the totals once they have ended.
    std::atomic<int> wrongFrames{0}, failedFrames{0}, wrongAudio{0}, frames{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Two threads share each layout: 1 and 5 both take index 1.
            const int which = t % 4;
            const ForcedFormat forced(layouts[which].format == timing.naturalFormat() ? ZelPixelFormat::NONE
                                                                                       : layouts[which].format);
            // A seed per thread gives each its own frame order, the same on every run.
            std::mt19937 pick(100 + t);
            for (int i = 0; i < 30; ++i) {
                const int n = std::uniform_int_distribution<int>(0, timing.frameCount() - 1)(pick);
                const simhost::SimFrame frame = host.clip->readFrame(n, layouts[which].hostFormat);
                ++frames;
                // A failed request also skips this round's audio read and is not counted again as
                // a wrong frame.
                if (!frame.ok() || frame.answeredFormat != layouts[which].hostFormat) {
                    ++failedFrames;
                    continue;
                }
                const std::string md5 = pictureMd5(frame.pictureBytes(), layouts[which].format, frame.buffer.width, frame.buffer.height);
                const std::vector<int> expected = timing.framesFor(n);
                bool match = false;
                // Any frame the timing allows for n is accepted; an empty list leaves match false
                // and counts as wrong.
                for (int k : expected) match = match || md5s[which][k] == md5;
                if (!match || !frame.paddingIntact()) ++wrongFrames;
                if (withAudio && i % 3 == 0) {
                    // Ten of the 30 rounds read audio. In round 3, threads 0 to 7 map to blocks 3
                    // to 10, so threads in the same round ask for different blocks. Without audio,
                    // blocks is empty and the modulo would divide by zero, hence the withAudio
                    // test.
                    const AudioBlock& block = blocks[(t + i) % blocks.size()];
                    const simhost::AudioRead read = host.clip->readAudio(block.position, block.samples);
                    if (read.result != imNoErr || read.channels != block.channels) ++wrongAudio;
                }
            }
        });
    // The threads hold references to this function's locals, so all must end before it returns or
    // reads final totals.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failedFrames.load(), 0);
    EXPECT_EQ(wrongFrames.load(), 0) << "out of " << frames.load();
    EXPECT_EQ(wrongAudio.load(), 0);
    if (!withAudio) RecordProperty("audio", "not answered by the importer; frames only");
    host.host->clearFrameCache();
}
