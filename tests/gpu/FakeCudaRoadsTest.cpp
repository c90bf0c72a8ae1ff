// The CUDA back-end's roads for real on the fake CUDA driver (put first on the library path of
// these test entries only): FFmpeg creates real CUDA devices through it, the diagnosis reads the
// driver's own answer, transient failures are tried again and permanent ones never, and H.264
// decoding set up for NVDEC loses its hardware format (there is no video decoding library) and
// goes on in software, frame for frame as FFmpeg decodes the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "DecodeTestSupport.h"
#include "engine/open/MediaFile.h"
#include "fakecuda/FakeCudaControl.h"
#include "foundation/EnvSwitches.h"
#include "foundation/GpuDecodeStatus.h"
#include "engine/decode/HardwareDecodeSetup.h"
#include "gpu/HardwareDeviceCache.h"
#include "support/TestSupport.h"

using ::testing::HasSubstr;

namespace {

bool fakeDriverPresent() { return std::getenv("ZELTEST_FAKE_CUDA") != nullptr; }

struct CudaStep {
    const char* name;
    const char* failing;  // the driver call that fails, or null
    int result;
    const char* code;     // "" when a device is created
    const char* detail;
    int attempts;         // device creations that reach FFmpeg
};

TEST(FakeCudaDevice, TransientFailuresAreTriedAgainPermanentOnesNever) {
    if (!fakeDriverPresent()) GTEST_SKIP() << "needs the fake CUDA driver";
    FakeCudaClient fake;
    const CudaStep steps[] = {
        {"not_ready", "cuInit", 802, "gpu_driver_not_ready", "CUDA: CUDA_ERROR_SYSTEM_NOT_READY", 1},
        {"not_ready_again", "cuInit", 802, "gpu_driver_not_ready", "CUDA: CUDA_ERROR_SYSTEM_NOT_READY", 1},
        {"out_of_memory", "cuInit", 2, "hardware_decode_memory_allocation_failed", "CUDA: CUDA_ERROR_OUT_OF_MEMORY", 1},
        {"unmapped_result", "cuInit", 999, "hardware_device_creation_failed", "CUDA: Generic error in an external library", 1},
        {"context_fails", "cuCtxCreate", 2, "hardware_device_creation_failed", "CUDA: Generic error in an external library", 1},
        {"works", nullptr, 0, "", "", 1},
        {"works_again", nullptr, 0, "", "", 1},
        {"no_device", "cuInit", 100, "no_compatible_gpu_device", "CUDA: CUDA_ERROR_NO_DEVICE", 1},
        // The driver would work now, but a permanent failure is never tried again.
        {"remembered", nullptr, 0, "no_compatible_gpu_device", "CUDA: CUDA_ERROR_NO_DEVICE", 0},
    };
    for (const CudaStep& step : steps) {
        SCOPED_TRACE(step.name);
        fake.reset();
        if (step.failing != nullptr) fake.fail(step.failing, step.result, 0, -1);
        const std::int64_t before = hardwareDeviceCreationAttemptCount();
        AVBufferRef* device = nullptr;
        HwaccelFailureReason reason{"stale", "stale"};
        const int rc = createHardwareDevice(&device, AV_HWDEVICE_TYPE_CUDA, &reason);
        EXPECT_EQ(hardwareDeviceCreationAttemptCount() - before, step.attempts);
        EXPECT_EQ(reason.code, step.code);
        EXPECT_EQ(reason.detail, step.detail);
        if (*step.code == '\0') {
            ASSERT_GE(rc, 0);
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(reinterpret_cast<AVHWDeviceContext*>(device->data)->type, AV_HWDEVICE_TYPE_CUDA);
        } else {
            EXPECT_LT(rc, 0);
            EXPECT_EQ(device, nullptr);
        }
        av_buffer_unref(&device);
    }
    fake.reset();
    EXPECT_EQ(fake.liveContexts(), 0);
    // The first failure that counts for the user is the one they are told about, once.
    HwaccelFailureReason warned;
    EXPECT_TRUE(takeCudaUnavailableUserWarning(&warned));
    EXPECT_EQ(warned.code, "gpu_driver_not_ready");
    EXPECT_FALSE(takeCudaUnavailableUserWarning(&warned));
}

TEST(FakeCudaDevice, RuntimeVersionIsLoggedOnceFromTheLoadedDriver) {
    if (!fakeDriverPresent()) GTEST_SKIP() << "needs the fake CUDA driver";
    FakeCudaClient fake;  // the driver is loaded in the process, as after a device creation
    fake.reset();
    fake.setDriverVersion(12040);
    decodetest::takeLogLines();
    logGpuRuntimeVersionOnce(AV_HWDEVICE_TYPE_CUDA);
    logGpuRuntimeVersionOnce(AV_HWDEVICE_TYPE_CUDA);
    EXPECT_EQ(decodetest::linesStartingWith(decodetest::takeLogLines(), "[GPU] backend=cuda"),
              std::vector<std::string>{
                  "[GPU] backend=cuda initialized cuda_driver_api=12.4 raw_version=12040 cuda_runtime=not_used"});
    fake.reset();
}

std::string statusReason(std::int32_t fileId) {
    const std::string text = zeltest::readFileBytes(GpuDecodeStatusRegistry::instance().statusFilePath(fileId));
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return "unreadable";
    return std::string(doc["state"].GetString()) + " " + doc["selected_backend"].GetString() + " " +
           doc["reason_code"].GetString() + " " + doc["reason_detail"].GetString();
}

// Runs with PERF_VERBOSE=1 on the fake driver.
TEST(FakeCudaNegotiation, NvdecLosesItsFormatAndDecodingGoesOnInSoftware) {
    if (!fakeDriverPresent()) GTEST_SKIP() << "needs the fake CUDA driver";
    ASSERT_TRUE(perfVerboseEnabled());
    FakeCudaClient fake;
    fake.reset();
    const std::string path = decodetest::fixture("short.mp4");
    NrOpenOptions options;
    options.hwaccel_mode = "cuda";
    nr_file* file = decodetest::openVideo(path, options);
    ASSERT_NE(file, nullptr);
    const std::vector<std::string> opened = decodetest::takeLogLines();
    const std::string id = "nr_file#" + std::to_string(file->id);
    // The set-up succeeded on the real CUDA device.
    EXPECT_EQ(file->nr_video_stream.hardware.decodeActive, 1);
    EXPECT_NE(file->nr_video_stream.hardware.deviceRef, nullptr);
    EXPECT_EQ(gpuDecodeSessionCount(), 1);
    EXPECT_EQ(decodetest::linesStartingWith(opened, "[PERF] " + id + " enabled hw decode device=cuda hw_pix_fmt=cuda").size(), 1u);
    EXPECT_EQ(decodetest::linesStartingWith(opened, "[PERF] " + id + " gpu decode admitted backend=cuda active_sessions=1 max_sessions=4").size(), 1u);
    EXPECT_THAT(statusReason(file->id), HasSubstr("cuda"));

    // Frame N is frame N although the hardware format was lost on the way.
    EXPECT_EQ(decodetest::decodeAll(file), decodetest::ffmpegFrameMd5s(path));
    const std::vector<std::string> decoded = decodetest::takeLogLines();
    EXPECT_EQ(decodetest::linesStartingWith(decoded, "[PERF] " + id + " selecting hardware pixel format cuda").size(), 1u);
    EXPECT_EQ(decodetest::linesStartingWith(decoded, "[PERF] " + id + " requested hardware pixel format=cuda was offered "
                                                     "earlier but is absent now; hardware decoder setup likely failed, "
                                                     "falling back to software").size(), 1u);
    const VideoDecoderState& state = file->nr_video_stream;
    EXPECT_TRUE(containsFailedHardwarePixelFormat(state.hardwareHistory.failedFormats, AV_HWDEVICE_TYPE_CUDA));
    EXPECT_EQ(state.hardware.decodeActive, 0);
    EXPECT_EQ(state.hardware.deviceRef, nullptr);
    EXPECT_EQ(gpuDecodeSessionCount(), 0);
    EXPECT_THAT(statusReason(file->id), HasSubstr("software software hardware_pixel_format_"));
    CloseMediaFile(&file);
    EXPECT_EQ(fake.liveContexts(), 0);
    EXPECT_EQ(fake.liveAllocations(), 0);
}

// The successful set-up on a real CUDA device: the file holds the device, the context a reference
// to it and the callback.
TEST(FakeCudaSetup, AttachesTheDeviceAndTheCallback) {
    if (!fakeDriverPresent()) GTEST_SKIP() << "needs the fake CUDA driver";
    nr_file file{NrOpenOptions{}};
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    HardwareDecodeSetupStatus status;
    ASSERT_TRUE(tryEnableHardwareDecode(&file, context, decoder, AV_HWDEVICE_TYPE_CUDA, "nvdec", &status));
    EXPECT_EQ(status.fallbackReason, "none");
    EXPECT_EQ(status.admissionResult, "admitted");
    EXPECT_EQ(context->get_format, &getHardwareFormat);
    EXPECT_EQ(context->opaque, &file);
    EXPECT_EQ(file.nr_video_stream.hardware.pixelFormat, AV_PIX_FMT_CUDA);
    EXPECT_EQ(file.nr_video_stream.hardwareHistory.failedFormats.pendingDeviceType, AV_HWDEVICE_TYPE_CUDA);
    ASSERT_NE(context->hw_device_ctx, nullptr);
    EXPECT_EQ(context->hw_device_ctx->data, file.nr_video_stream.hardware.deviceRef->data);
    avcodec_free_context(&context);
    releaseGpuDecodeSession(file.id);
    av_buffer_unref(&file.nr_video_stream.hardware.deviceRef);
    EXPECT_EQ(gpuDecodeSessionCount(), 0);
}

}  // namespace
