// The converter pool under several threads: four slots for five threads, and conversions running
// while the pool is released again and again.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ConvertTestSupport.h"
#include "CudaFrameSupport.h"
#include "engine/convert/CpuPixelConversion.h"
#include "fakecuda/FakeCudaControl.h"
#include "gpu/CudaConverterPool.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace cudatest;

// Four leases held: a fifth waits until one of them ends.
TEST(CudaConverterPoolLeases, TheFifthWaitsForAFreeSlot) {
    CudaConverterPool pool;
    std::vector<std::unique_ptr<CudaConverterLease>> held;
    // All the leases are taken on this one thread, so the loop finishes only because every lease
    // gets a slot of its own. The pointers let a single lease end early.
    for (int i = 0; i < CudaConverterPool::slotCount; ++i) held.push_back(std::make_unique<CudaConverterLease>(pool));
    // -1 stands for "no lease yet"; the thread overwrites it once its constructor returns.
    std::atomic<int> fifthSlot{-1};
    std::thread fifth([&] {
        CudaConverterLease lease(pool);
        fifthSlot = lease.index();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fifthSlot.load(), -1);
    // Read before the reset, which destroys the lease. The other three stay held, so this slot is
    // the only one the fifth thread can get.
    const int freed = held[2]->index();
    held[2].reset();
    fifth.join();
    EXPECT_EQ(fifthSlot.load(), freed);
}

// Five threads convert while another releases the pool: every frame is converted on the GPU and
// right, and at the end nothing is left on the device.
TEST(CudaConverterThreads, ConvertWhileThePoolIsReleased) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    BufferPtr device = createCudaDevice();
    ASSERT_TRUE(device);
    constexpr int width = 32, height = 16, threads = 5, rounds = 12;
    FramePtr software(av_frame_alloc());
    software->format = AV_PIX_FMT_NV12;
    software->width = width;
    software->height = height;
    ASSERT_EQ(av_frame_get_buffer(software.get(), 0), 0);
    // Luma runs from 16 to 16 + 31 * 7 + 15 = 248, so no sample wraps, and neighbouring rows
    // differ by one, which exposes a shifted row.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) software->data[0][y * software->linesize[0] + x] = static_cast<uint8_t>(16 + x * 7 + y);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width; ++x) software->data[1][y * software->linesize[1] + x] = static_cast<uint8_t>(100 + x * 3 - y);
    // Limited range matches request(0) below, and BT.709 is the matrix the converter takes for
    // yuv420p; another choice would send the frames to the CPU.
    software->color_range = AVCOL_RANGE_MPEG;
    software->colorspace = AVCOL_SPC_BT709;
    software->pts = 0;
    FramePtr gpu = uploadToCuda(device.get(), *software);
    ASSERT_TRUE(gpu);

    std::atomic<int> converted{0};
    std::atomic<int> wrong{0};
    std::atomic<bool> converting{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                // Target and output belong to one round, so the workers share just the source
                // frames, the counters and the pool.
                ConvertTarget target;
                OutputBuffer output(ZelPixelFormat::YUV420P, width, height);
                NrResult result = convertFrameWithState(target.context(), target.video().conversion, output.request(0),
                                                        gpu.get(), nullptr);
                // A CPU fallback would give correct pixels too, so only the empty reason proves
                // that the GPU did the work.
                if (target.video().request.directConvertFallbackReason.empty()) ++converted;
                const std::string packed = output.packed();
                // At the same size luma passes through unchanged. Packed rows are width bytes
                // apart, source rows linesize apart; wrong counts rows.
                for (int y = 0; y < height; ++y)
                    if (std::memcmp(packed.data() + y * width, software->data[0] + y * software->linesize[0], width) != 0)
                        ++wrong;
            }
        });
    }
    std::thread releaser([&] {
        while (converting) {
            releaseCudaConverterPool(cudaConverterPool());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (std::thread& worker : workers) worker.join();
    // Cleared after the workers are joined, so releases continue through the last conversion; the
    // releaser's loop ends only on this flag, so its join must follow.
    converting = false;
    releaser.join();
    EXPECT_EQ(converted.load(), threads * rounds);
    EXPECT_EQ(wrong.load(), 0);
    gpu.reset();
    // A conversion that ran after the releaser's last pass may have filled a slot again, so one
    // more release comes before the count.
    releaseCudaConverterPool(cudaConverterPool());
    EXPECT_EQ(fake.liveModules(), 0);
    EXPECT_EQ(fake.deadContextPushes(), 0);
    EXPECT_EQ(fake.staleModuleUses(), 0);
}
