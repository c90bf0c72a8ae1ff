// Hardware back-ends on this machine, for real: device creation through the per-back-end caches
// (the Vulkan device on Mesa's software driver, back-ends FFmpeg 5.1 lacks, CUDA without a usable
// driver), which failures are remembered and which are tried again, the once-only CUDA warning,
// and the reason a real media file's GPU status file shows the user.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <cstdlib>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "engine/open/MediaFile.h"
#include "engine/state/NrFile.h"
#include "foundation/GpuDecodeReasons.h"
#include "foundation/GpuDecodeStatus.h"
#include "foundation/NrResult.h"
#include "engine/decode/HardwareDecodeSetup.h"
#include "gpu/HardwareDeviceCache.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/VulkanDriverPin.h"

ZELTEST_VULKAN_LEAK_SUPPRESSIONS("")

namespace {

struct DeviceRoad {
    AVHWDeviceType type;
    int result;  // 0: a device
    const char* code;
    const char* detailStart;
    bool remembered;  // a second creation is answered without trying again
};

int create(AVHWDeviceType type, HwaccelFailureReason& reason) {
    AVBufferRef* device = nullptr;
    const int rc = createHardwareDevice(&device, type, &reason);
    EXPECT_EQ(rc >= 0, device != nullptr);
    av_buffer_unref(&device);
    return rc;
}

// Everything but CUDA runs here; CUDA's roads depend on the driver the process finds (below).
TEST(DeviceCache, EachBackendAnswersAndPermanentFailuresAreRemembered) {
    const DeviceRoad roads[] = {
        {AV_HWDEVICE_TYPE_VULKAN, 0, "", "", false},
        {AV_HWDEVICE_TYPE_D3D11VA, AVERROR(ENOSYS), "hardware_backend_unavailable", "D3D11VA: Function not implemented", true},
        {AV_HWDEVICE_TYPE_DXVA2, AVERROR(ENOSYS), "hardware_backend_unavailable", "DXVA2: Function not implemented", true},
        {AV_HWDEVICE_TYPE_VIDEOTOOLBOX, AVERROR(ENOSYS), "hardware_backend_unavailable", "VideoToolbox: Function not implemented", true},
        {AV_HWDEVICE_TYPE_QSV, AVERROR(ENOSYS), "hardware_backend_unavailable", "Unsupported device type", true},
    };
    for (const DeviceRoad& road : roads) {
        SCOPED_TRACE(av_hwdevice_get_type_name(road.type));
        for (int call = 0; call < 2; ++call) {
            const std::int64_t before = hardwareDeviceCreationAttemptCount();
            HwaccelFailureReason reason{"stale", "stale"};
            EXPECT_EQ(create(road.type, reason), road.result);
            EXPECT_EQ(reason.code, road.code);
            EXPECT_EQ(reason.detail.rfind(road.detailStart, 0), 0u) << reason.detail;
            // Types outside the table never reach a cache or FFmpeg.
            const bool tried = road.type != AV_HWDEVICE_TYPE_QSV && (call == 0 || !road.remembered);
            EXPECT_EQ(hardwareDeviceCreationAttemptCount() - before, tried ? 1 : 0) << "call " << call;
        }
    }
    EXPECT_FALSE(takeCudaUnavailableUserWarning(nullptr));
}

TEST(DeviceCache, NewVendorIdForgetsTheRememberedD3D11Failure) {
    HwaccelFailureReason reason;
    const auto attempts = [&](const char* vendor) {
        if (vendor != nullptr) setenv("ZELKOR_D3D11_VENDOR_ID", vendor, 1);
        else unsetenv("ZELKOR_D3D11_VENDOR_ID");
        const std::int64_t before = hardwareDeviceCreationAttemptCount();
        EXPECT_EQ(create(AV_HWDEVICE_TYPE_D3D11VA, reason), AVERROR(ENOSYS));
        EXPECT_EQ(reason.code, "hardware_backend_unavailable");
        return hardwareDeviceCreationAttemptCount() - before;
    };
    // The process may already remember a failure without a vendor id (another test in it created
    // the device): an id no other test names starts from a known state.
    EXPECT_EQ(attempts("0x8086"), 1);
    EXPECT_EQ(attempts("0x8086"), 0);
    EXPECT_EQ(attempts("0x10de"), 1);
    EXPECT_EQ(attempts("0x10de"), 0);
    EXPECT_EQ(attempts("0x1002"), 1);
    EXPECT_EQ(attempts(nullptr), 1);
    EXPECT_EQ(attempts(nullptr), 0);
    unsetenv("ZELKOR_D3D11_VENDOR_ID");
}

TEST(DeviceCache, TransientVulkanFailureIsTriedAgainAndThenSucceeds) {
    HwaccelFailureReason reason;
    setenv("VK_ICD_FILENAMES", "/nonexistent/zelkor_icd.json", 1);
    for (int call = 0; call < 2; ++call) {
        const std::int64_t before = hardwareDeviceCreationAttemptCount();
        EXPECT_EQ(create(AV_HWDEVICE_TYPE_VULKAN, reason), AVERROR_EXTERNAL);
        EXPECT_EQ(reason.code, "hardware_device_creation_failed");
        EXPECT_EQ(reason.detail, "Vulkan: Generic error in an external library");
        EXPECT_EQ(hardwareDeviceCreationAttemptCount() - before, 1);
    }
    unsetenv("VK_ICD_FILENAMES");
    EXPECT_EQ(create(AV_HWDEVICE_TYPE_VULKAN, reason), 0);
    EXPECT_EQ(reason.code, "");
}

// Runs in one process per driver the process finds; ZELTEST_CUDA_ROAD names the road:
//   "none"        no libcuda.so.1 anywhere (this machine)
//   "no_entry"    a libcuda.so.1 without the driver's entry points
//   "not_loadable" a file named libcuda.so.1 that is not a shared library
TEST(CudaDeviceProcess, DriverFoundDecidesTheReasonAndWhetherItIsRemembered) {
    const char* road = std::getenv("ZELTEST_CUDA_ROAD");
    if (road == nullptr) GTEST_SKIP() << "runs in its own process";
    struct Expected {
        const char* road;
        const char* code;
        const char* detailStart;
        bool remembered;
    };
    const Expected table[] = {
        {"none", "gpu_driver_unavailable", "NVIDIA CUDA driver library could not be loaded (", true},
        {"no_entry", "gpu_driver_unavailable", "NVIDIA CUDA driver entry point could not be loaded", true},
        {"not_loadable", "gpu_driver_not_ready", "NVIDIA CUDA driver library could not be loaded (", false},
    };
    const Expected* expected = nullptr;
    for (const Expected& e : table)
        if (std::string(road) == e.road) expected = &e;
    ASSERT_NE(expected, nullptr) << road;
    zeltest::takeLoggedLines(zlog::verbose);
    for (int call = 0; call < 3; ++call) {
        const std::int64_t before = hardwareDeviceCreationAttemptCount();
        HwaccelFailureReason reason;
        EXPECT_LT(create(AV_HWDEVICE_TYPE_CUDA, reason), 0);
        EXPECT_EQ(reason.code, expected->code);
        EXPECT_EQ(reason.detail.rfind(expected->detailStart, 0), 0u) << reason.detail;
        EXPECT_EQ(hardwareDeviceCreationAttemptCount() - before, call == 0 || !expected->remembered ? 1 : 0);
    }
    // One warning line, and the user is told once.
    int warnings = 0;
    for (const auto& line : zeltest::takeLoggedLines(zlog::verbose))
        if (line.message.rfind("[GPU] CUDA decoding is unavailable on this computer: ", 0) == 0) {
            ++warnings;
            EXPECT_EQ(line.severity, zlog::warning);
            EXPECT_NE(line.message.find(expected->code), std::string::npos);
            EXPECT_NE(line.message.find("; the user is warned once"), std::string::npos);
        }
    EXPECT_EQ(warnings, 1);
    HwaccelFailureReason warned;
    EXPECT_TRUE(takeCudaUnavailableUserWarning(&warned));
    EXPECT_EQ(warned.code, expected->code);
    EXPECT_FALSE(takeCudaUnavailableUserWarning(&warned));
}

struct StatusFile {
    std::string state, selectedBackend, requestedBackend, reasonCode, reasonDetail;
};

StatusFile readStatusFile(std::int32_t fileId) {
    const std::string text = zeltest::readFileBytes(GpuDecodeStatusRegistry::instance().statusFilePath(fileId));
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return {};
    const auto str = [&doc](const char* key) { return std::string(doc[key].GetString(), doc[key].GetStringLength()); };
    return {str("state"), str("selected_backend"), str("requested_backend"), str("reason_code"), str("reason_detail")};
}

// Opens the file's first video stream through the engine, as the importer does.
nr_file* openVideo(const std::string& name, const NrOpenOptions& options) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, zeltest::fixturePath(name).c_str(), options);
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    if (result.ok() && !list.videoHeaders.empty())
        result = OpenMediaStreams(file, nullptr, -1, list.videoHeaders.front().videoStream);
    EXPECT_TRUE(result.ok()) << name << ": " << result.details;
    return file;
}

struct StatusRoad {
    const char* fixture;
    std::int32_t gpuMode;
    const char* hwaccel;
    const char* code;
    const char* detailPart;   // found in the file's detail
    const char* userText;     // found in the sentence the user reads
};

TEST(GpuStatusFile, ShowsTheReasonTheUserReads) {
    if (std::getenv("ZELKOR_HWACCEL") != nullptr) GTEST_SKIP() << "ZELKOR_HWACCEL is set";
    const StatusRoad roads[] = {
        {"short.mp4", 1, "cuda", "gpu_driver_unavailable", "cuda: NVIDIA CUDA driver library could not be loaded",
         "cuda: NVIDIA CUDA driver library could not be loaded"},
        {"hevc_main.mkv", 1, "nvdec", "gpu_driver_unavailable", "cuda: NVIDIA CUDA driver", "NVIDIA CUDA driver"},
        {"ffv1.mkv", 1, "cuda", "no_compatible_hardware_config", "cuda: ffv1 / cuda", "ffv1 / cuda"},
        // FFmpeg 5.1 decodes nothing through Vulkan.
        {"short.mp4", 1, "vulkan", "no_compatible_hardware_config", "vulkan: h264 / vulkan", "h264 / vulkan"},
        {"fr_vp9_altref.webm", 1, "vk", "no_compatible_hardware_config", "vulkan: vp9 / vulkan", "vp9 / vulkan"},
        // FFmpeg here has no Direct3D decoders either, so the codec is refused before any device.
        {"short.mp4", 1, "d3d11va", "no_compatible_hardware_config", "d3d11va: h264 / d3d11va", "h264 / d3d11va"},
        {"short.mp4", 1, "dxva2", "no_compatible_hardware_config", "dxva2: h264 / dxva2", "h264 / dxva2"},
        {"short.mp4", 1, "auto_all", "hardware_candidates_unavailable", "; ", "; "},
        {"short.mp4", 0, "cuda", "beta_policy_windows_cuda_color_metadata_not_recommended", "GPU decode when available",
         "Software is recommended for this media"},
        {"h264_bt709.mp4", 0, "cuda", "beta_policy_resolution_below_4mp", "GPU decode when available",
         "Software is recommended for this media"},
        {"short.mp4", 2, "cuda", "software_requested", "", "GPU decoding is disabled"},
        {"short.mp4", 1, "metal", "unsupported_requested_backend", "metal", "metal"},
    };
    for (const StatusRoad& road : roads) {
        SCOPED_TRACE(std::string(road.fixture) + " " + road.hwaccel + " mode " + std::to_string(road.gpuMode));
        NrOpenOptions options;
        options.gpu_decode_mode = road.gpuMode;
        options.hwaccel_mode = road.hwaccel;
        nr_file* file = openVideo(road.fixture, options);
        ASSERT_NE(file, nullptr);
        const StatusFile status = readStatusFile(file->id);
        EXPECT_EQ(status.state, "software");
        EXPECT_EQ(status.selectedBackend, "software");
        EXPECT_EQ(status.reasonCode, road.code);
        EXPECT_NE(status.reasonDetail.find(road.detailPart), std::string::npos) << status.reasonDetail;
        const std::string userText = gpuDecodeReasonMessage(status.reasonCode, status.reasonDetail);
        EXPECT_NE(userText.find(road.userText), std::string::npos) << userText;
        EXPECT_EQ(file->nr_video_stream.hardware.deviceRef, nullptr);
        EXPECT_EQ(gpuDecodeSessionCount(), 0);
        const std::filesystem::path path = GpuDecodeStatusRegistry::instance().statusFilePath(file->id);
        CloseMediaFile(&file);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
