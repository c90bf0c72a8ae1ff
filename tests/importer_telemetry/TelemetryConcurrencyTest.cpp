// Requests on several threads publish at once: each thread's records reach the store under its
// own ids and are taken by another thread, every frame line stays whole JSON, and the GPU decode
// status of one decoding object is reported by one thread only.
#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "TelemetryTestSupport.h"
#include "foundation/GpuDecodeStatus.h"
#include "importer/DecodeTelemetryInterface.h"

using namespace telemetrytest;

TEST(TelemetryConcurrency, ThreadsPublishAndAnotherThreadTakes) {
    constexpr int threadCount = 6;
    constexpr int framesPerThread = 12;
    TelemetryCapture capture;
    std::atomic<int> readersDone{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < threadCount; ++t) {
        readers.emplace_back([t, &readersDone] {
            // Each thread opens its own file, so the readers do not share one file's decoding
            // state.
            sessiontest::FilePtr file = sessiontest::openFixture("fr_h264_opengop.mp4", 1);
            if (file) {
                for (int i = 0; i < framesPerThread; ++i) {
                    // Steps of 11 from a start that differs by thread, wrapped to 0..249: thread 5
                    // at i = 11 reads (185 + 121) % 250 = 56.
                    const int frame = (t * 37 + i * 11) % 250;
                    // The id holds t + 1 in the upper 32 bits and i + 1 in the lower, so no two
                    // reads share one and none is zero; the first is 4294967297.
                    const NrResult result =
                        readFrameUnderRequest(file.get(), frame, (static_cast<std::uint64_t>(t + 1) << 32) | (i + 1));
                    EXPECT_TRUE(result.ok()) << frame;
                }
            }
            // Counted even if the fixture did not open, or the taking loop below would never end.
            // The missing records then fail the size check.
            readersDone.fetch_add(1);
        });
    }
    // The taker collects records while the readers publish.
    std::set<std::uint64_t> taken;
    // One pass over all ids not yet taken. An id whose record is not there yet is simply tried
    // again on the next pass, and the frame expected for it is computed again from t and i.
    auto takeAll = [&] {
        for (int t = 0; t < threadCount; ++t) {
            for (int i = 0; i < framesPerThread; ++i) {
                const std::uint64_t id = (static_cast<std::uint64_t>(t + 1) << 32) | (i + 1);
                ZelkorFrameDecodeTelemetry r;
                if (taken.count(id) == 0 && ZelkorVHostTakeDecodeMetadata(id, &r, 11, 688)) {
                    taken.insert(id);
                    EXPECT_EQ(r.request_id, id);
                    EXPECT_EQ(r.requested_frame, (t * 37 + static_cast<int>(i) * 11) % 250);
                    EXPECT_EQ(r.output_frame, r.requested_frame);
                }
            }
        }
    };
    while (readersDone.load() < threadCount) {
        takeAll();
        std::this_thread::yield();
    }
    for (std::thread& reader : readers) reader.join();
    // A reader can publish its last records after a pass has gone by their ids and still be
    // counted before the loop tests readersDone, so one more pass is needed after the joins.
    takeAll();
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(threadCount * framesPerThread));

    const std::vector<std::string> lines = capture.lines();
    expectValidNdjson(capture.file());
    // 6 * 12 reads give 72 frame lines, plus session_start and session_end.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(threadCount * framesPerThread + 2));
}

TEST(TelemetryConcurrency, GpuDecodeReportedByOneThreadOfTheFile) {
    NrOpenOptions options;
    options.report_gpu_decode_status = true;
    // Built directly with no clip opened, so the threads below fill their records by hand.
    auto file = std::make_unique<nr_file>(options);
    publishGpuDecodeSelection(file->id, "clip.mkv", "vulkan", "vulkan", "h264", "", "");
    constexpr int threadCount = 8;
    std::barrier start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is copied because the loop changes it while the threads run; the rest is shared by
        // reference and outlives them through the joins.
        threads.emplace_back([&, t] {
            ZelkorFrameDecodeTelemetry r;
            r.intent = std::string("playback");
            r.result = std::string("ok");
            r.decoded_frame_count = 1;
            r.hw_decode = 1;
            r.hw_device = "device" + std::to_string(t);
            // Holds every thread until all eight have arrived, so that they publish as close
            // together as possible.
            start.arrive_and_wait();
            publishFrameDecodeTelemetry(file.get(), file->nr_video_stream, r);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(file->nr_video_stream.hardwareHistory.gpuDecodeActivePublished.load());
    GpuDecodeStatusEntry entry;
    ASSERT_TRUE(GpuDecodeStatusRegistry::instance().entryFor(file->id, entry));
    EXPECT_EQ(entry.current.state, GpuDecodeState::gpu_active);
    // rfind at position 0 tests for a prefix. Which thread reports first is not fixed, so any
    // device number is accepted.
    EXPECT_EQ(entry.current.selectedBackend.rfind("device", 0), 0u);
    // The registry outlives this test, so its entry is removed by hand.
    removeGpuDecodeStatus(file->id);
}
