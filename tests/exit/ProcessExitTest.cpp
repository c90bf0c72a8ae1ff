// exit() while threads still call into the core, as host threads and FFmpeg's threads may: the
// process-wide objects they reach are still usable while the exit-time destructors run, so the
// process ends with its own exit code and no sanitizer report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/telemetry/DecodeTelemetryStore.h"
#include "engine/state/NrOpenOptions.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/D3D11ConverterPool.h"
#include "gpu/GpuDecodeMode.h"
#include "importer/ImporterEntry.h"
#include "importer/StartupEnvironment.h"
#include "importer/hostsdk/HostSdk.h"

namespace {

// Starts the workers, lets them run a moment and ends the process while they go on.
[[noreturn]] void exitWhileRunning(const std::vector<std::function<void(std::uint64_t)>>& work) {
    std::atomic<int> started{0};
    for (const auto& job : work) {
        for (int copy = 0; copy < 2; ++copy) {
            std::thread([&started, job, copy] {
                started.fetch_add(1);
                for (std::uint64_t round = 1;; ++round) job(round * 2 + copy);
            }).detach();
        }
    }
    while (started.load() < static_cast<int>(work.size() * 2)) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::exit(0);
}

class ProcessExit : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessExit, ThreadsPublishTelemetryAndLeaseConvertersWhileTheProcessExits) {
    EXPECT_EXIT(exitWhileRunning({
                    [](std::uint64_t round) {
                        ZelkorFrameDecodeTelemetry record;
                        record.request_id = round;
                        record.file_path = "a path long enough to live outside the string object";
                        storeDecodeTelemetry(record);
                        takeDecodeTelemetry(round, nullptr);
                    },
                    [](std::uint64_t round) {
                        NrOpenOptions options;
                        options.hwaccel_mode = "unknown-mode-" + std::to_string(round % 512);
                        hwaccelCandidateBackends(options);
                    },
                    [](std::uint64_t) { CudaConverterLease lease(cudaConverterPool()); },
                    [](std::uint64_t) {
                        const D3D11ConverterLease lease = leaseD3D11Converter(d3d11ConverterPool());
                        releaseD3D11ConverterLease(lease);
                    },
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessExit, HostThreadsCallTheEntryWhileTheProcessExits) {
    EXPECT_EXIT(
        {
            // The start-up environment is built by the first call, before the threads start.
            xZelkorEntry(imGetSupports8, nullptr, nullptr, nullptr, false);
            exitWhileRunning({
                [](std::uint64_t) { xZelkorEntry(imGetSupports8, nullptr, nullptr, nullptr, false); },
                [](std::uint64_t) { (void)static_cast<bool>(startupEnvironment(nullptr).disabled); },
                [](std::uint64_t round) {
                    // The format list is built from the start-up configuration on every call.
                    HostFormatEntry entry{};
                    xZelkorEntry(imGetIndFormat, nullptr, hostIndexParam(round % 4), &entry, false);
                },
            });
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
