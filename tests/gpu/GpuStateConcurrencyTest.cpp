// The process-wide GPU state under host threads that open files at once: the admission set never
// admits more files than the limit, the device caches answer every thread with the remembered
// failure, the unrecognised-mode log and the policy selection stay one-time, and the CUDA warning
// is handed to exactly one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "engine/state/NrOpenOptions.h"
#include "gpu/DecodePolicy.h"
#include "gpu/GpuDecodeMode.h"
#include "engine/decode/HardwareDecodeSetup.h"
#include "gpu/HardwareDeviceCache.h"
#include "support/LogCapture.h"

namespace {

TEST(GpuStateConcurrency, EightThreadsOpeningFiles) {
    if (std::getenv("ZELKOR_GPU_DECODE_MAX_STREAMS") != nullptr || std::getenv("ZELKOR_HWACCEL") != nullptr)
        GTEST_SKIP() << "needs the default limit and hardware mode";
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    const int limit = gpuDecodeMaxStreams();
    zeltest::takeLoggedLines(zlog::verbose);
    std::barrier start(kThreads);
    std::atomic<int> admittedNow{0};
    std::atomic<int> overLimit{0};
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> warningsTaken{0};
    const auto work = [&](int thread) {
        start.arrive_and_wait();
        NrOpenOptions unknownMode;
        unknownMode.hwaccel_mode = "metal";
        for (int round = 0; round < kRounds; ++round) {
            const std::int32_t fileId = 700000 + thread * kRounds + round;
            const GpuDecodeAdmission admission = admitGpuDecodeSession(fileId);
            if (admission.admitted) {
                if (admittedNow.fetch_add(1) + 1 > limit) ++overLimit;
                if (admission.activeSessions > limit) ++overLimit;
            }
            AVBufferRef* device = nullptr;
            HwaccelFailureReason reason;
            const AVHWDeviceType type = round % 2 == 0 ? AV_HWDEVICE_TYPE_D3D11VA : AV_HWDEVICE_TYPE_CUDA;
            if (createHardwareDevice(&device, type, &reason) >= 0 || device != nullptr ||
                reason.code != (type == AV_HWDEVICE_TYPE_CUDA ? "gpu_driver_unavailable" : "hardware_backend_unavailable"))
                ++wrongAnswers;
            if (!hwaccelCandidateBackends(unknownMode).empty()) ++wrongAnswers;
            if (zelkorSelectedDecodePolicyId() != DecodePolicyId::gpu_if_available) ++wrongAnswers;
            if (takeCudaUnavailableUserWarning(nullptr)) ++warningsTaken;
            if (admission.admitted) {
                admittedNow.fetch_sub(1);
                releaseGpuDecodeSession(fileId);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(overLimit.load(), 0);
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(warningsTaken.load(), 1);
    EXPECT_EQ(gpuDecodeSessionCount(), 0);
    // Each failure was tried once; the unknown mode and the CUDA warning were logged once.
    int unknownModeLines = 0, cudaWarningLines = 0;
    for (const auto& line : zeltest::takeLoggedLines(zlog::verbose)) {
        unknownModeLines += line.message.rfind("Unrecognized ZELKOR_HWACCEL mode 'metal'", 0) == 0;
        cudaWarningLines += line.message.rfind("[GPU] CUDA decoding is unavailable", 0) == 0;
    }
    EXPECT_EQ(unknownModeLines, 1);
    EXPECT_EQ(cudaWarningLines, 1);
    EXPECT_EQ(hardwareDeviceCreationAttemptCount(), 2);
}

}  // namespace
