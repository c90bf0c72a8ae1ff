// Decoder recovery for real: a hardware set-up that attaches FFmpeg's Vulkan device (Mesa's software
// driver) and asks for Vulkan frames, which the H.264 decoder does not offer, so the format
// negotiation fails during decoding and the decoder is reopened in software.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/seek/FrameDecodeDriver.h"
#include "engine/seek/DecoderRecovery.h"
#include "engine/open/MediaFile.h"
#include "engine/seek/Reposition.h"
#include "engine/timing/Timestamps.h"
#include "foundation/GpuDecodeStatus.h"
#include "engine/decode/HardwareDecodeSetup.h"
#include "gpu/HardwareDeviceCache.h"
#include "support/VulkanDriverPin.h"

using namespace decodetest;
using ::testing::HasSubstr;

ZELTEST_VULKAN_LEAK_SUPPRESSIONS("")

namespace {

// Stands in for the engine's hardware set-up. It returns true once the device is attached,
// although the H.264 decoder will not offer the Vulkan format, so the failure shows up only when
// frames are decoded. If the device itself cannot be created, the reason goes into the status and
// the result is false.
bool attachVulkanAskingForVulkanFrames(nr_file* file, AVCodecContext* context, const AVCodec*, AVHWDeviceType,
                                       const std::string&, HardwareDecodeSetupStatus* status) {
    AVBufferRef* device = nullptr;
    HwaccelFailureReason reason;
    if (createHardwareDevice(&device, AV_HWDEVICE_TYPE_VULKAN, &reason) < 0) {
        status->fallbackReason = reason.code;
        status->fallbackDetail = reason.detail;
        return false;
    }
    // The session is admitted under the file's id; the recovery test expects the count to be back
    // at 0 once the decoder runs in software.
    admitGpuDecodeSession(file->id);
    attachHardwareDevice(file, context, device, AV_HWDEVICE_TYPE_VULKAN, AV_PIX_FMT_VULKAN);
    status->fallbackReason = "none";
    return true;
}

// Swaps the engine's hardware set-up function for the one above while a test runs. The replacement
// outlives any single file, so the earlier function must be put back or later tests in the process
// would also open on Vulkan.
class VulkanSetup : public ::testing::Test {
protected:
    void SetUp() override { previous_ = setHardwareDecodeSetupFunction(&attachVulkanAskingForVulkanFrames); }
    void TearDown() override { setHardwareDecodeSetupFunction(previous_); }

    nr_file* openOnVulkan(const char* name) {
        NrOpenOptions options;
        options.hwaccel_mode = "vulkan";
        // The file is returned even when the attach failed. That case is recorded as a non-fatal
        // failure, so callers check only for null and the log still says why their later
        // expectations broke.
        nr_file* file = openVideo(fixture(name), options);
        if (file != nullptr && file->nr_video_stream.hardware.decodeActive == 0)
            ADD_FAILURE() << "the Vulkan device could not be attached";
        return file;
    }

    HardwareDecodeSetupFunction previous_ = nullptr;
};

// Follows one file through the whole recovery: opened on Vulkan, negotiation failing in the first
// read, the decoder reopened in software inside that same read, and then pictures compared with
// FFmpeg's hashes.
TEST_F(VulkanSetup, FailedNegotiationReopensInSoftwareAndTheReadReturnsTheRequestedFrame) {
    const std::vector<std::string> expected = ffmpegFrameMd5s(fixture("h264_aac.mp4"));
    nr_file* file = openOnVulkan("h264_aac.mp4");
    ASSERT_NE(file, nullptr);
    VideoDecoderState& state = file->nr_video_stream;
    // ElementsAre demands exactly one [DECODE] line at this point: the open chose Vulkan and no
    // fallback has been reported yet.
    EXPECT_THAT(linesStartingWith(takeLogLines(), "[DECODE]"),
                ::testing::ElementsAre(HasSubstr("requested_backend=vulkan chosen_decoder=h264 chosen_backend=vulkan "
                                                 "admission_result=not_attempted admission_reason=\"none\" "
                                                 "software_fallback_reason=none software_fallback_detail=\"\"")));
    const std::int64_t target = frameToTimestamp(file, 30);
    ASSERT_TRUE(repositionToTimestamp(file, target, target, AV_NOPTS_VALUE).ok());
    const std::int64_t noFastStep[2] = {0, 0};
    std::int64_t ts = AV_NOPTS_VALUE;
    bool invalidData = true;
    // The caller sees no error from the failed negotiation: the read recovers and delivers a
    // frame. The checks below show what recovery leaves behind: state 1, hardware off, Vulkan
    // listed once among the failed formats, nothing pending and no GPU session held.
    const NrResult r = readNextFrame(file, target, &ts, noFastStep, &invalidData);
    ASSERT_TRUE(r.ok()) << r.details;
    EXPECT_EQ(state.handles.decoderState, 1);
    EXPECT_EQ(state.hardware.decodeActive, 0);
    EXPECT_EQ(state.hardwareHistory.failedFormats.count, 1);
    EXPECT_EQ(state.hardwareHistory.failedFormats.deviceTypes[0], AV_HWDEVICE_TYPE_VULKAN);
    EXPECT_EQ(state.hardwareHistory.failedFormats.pending, 0);
    EXPECT_EQ(gpuDecodeSessionCount(), 0);
    // The reopened decoder starts at the keyframe before the target; decode on to the target.
    std::string md5 = frameMd5(deliveredFrame(file));
    // The frame number comes from the delivered timestamp, not from counting reads, so the loop
    // stops on the right picture however far back decoding began.
    std::int64_t frame = timestampToFrame(file, ts);
    while (frame < 30) {
        ASSERT_TRUE(readNextFrame(file, target, &ts, noFastStep, nullptr).ok());
        frame = timestampToFrame(file, ts);
        md5 = frameMd5(deliveredFrame(file));
    }
    EXPECT_EQ(frame, 30);
    EXPECT_EQ(md5, expected[30]);
    const std::vector<std::string> lines = takeLogLines();
    EXPECT_THAT(linesStartingWith(lines, "[DECODE]"),
                ::testing::Contains(HasSubstr("chosen_backend=software admission_result=not_attempted "
                                              "admission_reason=\"none\" "
                                              "software_fallback_reason=hardware_pixel_format_negotiation_failed "
                                              "software_fallback_detail=\"vulkan\"")));
    GpuDecodeStatusEntry entry;
    ASSERT_TRUE(GpuDecodeStatusRegistry::instance().entryFor(file->id, entry));
    EXPECT_EQ(entry.current.selectedBackend, "software");

    // A second failure of the same back-end does not add a second entry.
    state.hardwareHistory.failedFormats.pending = 1;
    // Together with the pending flag this imitates a new Vulkan failure without needing hardware
    // again. The next read must recover as before, while the count stays at 1 because the device
    // type is already listed.
    state.hardwareHistory.failedFormats.pendingDeviceType = AV_HWDEVICE_TYPE_VULKAN;
    ASSERT_TRUE(readNextFrame(file, target, &ts, noFastStep, nullptr).ok());
    EXPECT_EQ(state.hardwareHistory.failedFormats.count, 1);
    EXPECT_EQ(state.handles.decoderState, 1);
    // The rest of the file decodes in software, frame for frame.
    ASSERT_TRUE(repositionToTimestamp(file, frameToTimestamp(file, 0), 0, AV_NOPTS_VALUE).ok());
    // The comparison covers the full list of hashes, so it depends on the reposition to frame 0
    // just above; from frame 30 onwards the lists would differ in length.
    EXPECT_EQ(decodeAll(file), expected);
    CloseMediaFile(&file);
}

// Drives the recovery into its two failing steps by setting the pending fields by hand: first
// recording the failure, then reopening the decoder. The pending flag set for the first step is
// still 1 for the second, so only the device type has to change.
TEST_F(VulkanSetup, NegotiationFailuresThatCannotBeRecoveredAreFinal) {
    nr_file* file = openOnVulkan("short.mp4");
    ASSERT_NE(file, nullptr);
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t noFastStep[2] = {0, 0};
    std::int64_t ts = AV_NOPTS_VALUE;
    // A pending failure without a device type cannot be recorded and stays pending.
    state.hardwareHistory.failedFormats.pending = 1;
    state.hardwareHistory.failedFormats.pendingDeviceType = 0;
    // Device type 0 stops recovery at the recording step, before any reopen. The flag stays up, so
    // the next read meets the same failure again.
    NrResult r = readNextFrame(file, 0, &ts, noFastStep, nullptr);
    EXPECT_EQ(r.details, "Cannot record failed hardware pixel-format negotiation");
    EXPECT_EQ(state.hardwareHistory.failedFormats.pending, 1);
    // Without its demuxer the decoder cannot be reopened: final state 5.
    state.hardwareHistory.failedFormats.pendingDeviceType = AV_HWDEVICE_TYPE_VULKAN;
    // With a valid device type the recording step now passes, and the closed demuxer makes the
    // reopen fail instead. State 5 comes with a null codec context, so there is no decoder left to
    // use.
    closeDemuxerSlot(file->vid_format_ctx);
    r = readNextFrame(file, 0, &ts, noFastStep, nullptr);
    EXPECT_EQ(r.details, "Cannot reopen video stream after hardware negotiation failure");
    EXPECT_EQ(state.handles.decoderState, 5);
    EXPECT_EQ(state.handles.codecContext, nullptr);
    // State 5 lasts: this read reports that the decoder is unavailable, a different message from
    // the one given when the reopen failed.
    r = readNextFrame(file, 0, &ts, noFastStep, nullptr);
    EXPECT_EQ(r.details, "Video decoder is unavailable because hardware negotiation recovery failed");
    CloseMediaFile(&file);
}

// Calls the software fallback directly instead of waiting for a hardware error during decoding.
// Unlike the negotiation path, it reports runtime_software_fallback in the log and its own reason
// code in the status registry.
TEST_F(VulkanSetup, RuntimeSoftwareFallbackReopensWithoutHardwareAndPublishesTheReasonCode) {
    const std::vector<std::string> expected = ffmpegFrameMd5s(fixture("short.mp4"));
    nr_file* file = openOnVulkan("short.mp4");
    ASSERT_NE(file, nullptr);
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t target = frameToTimestamp(file, 0);
    ASSERT_TRUE(reopenVideoStreamWithSoftwareDecode(file, target).ok());
    EXPECT_EQ(state.handles.decoderState, 1);
    EXPECT_EQ(state.hardwareHistory.runtimeSoftwareFallback, 1);
    EXPECT_EQ(state.hardwareHistory.softwareRetryDone, 1);
    EXPECT_EQ(state.hardware.decodeActive, 0);
    // A null device context on the new codec context shows that the decoder was really reopened
    // without hardware, not merely flagged as software.
    EXPECT_EQ(state.handles.codecContext->hw_device_ctx, nullptr);
    EXPECT_THAT(linesStartingWith(takeLogLines(), "[DECODE]"),
                ::testing::Contains(HasSubstr("chosen_backend=software admission_result=not_attempted "
                                              "admission_reason=\"none\" software_fallback_reason=runtime_software_fallback")));
    GpuDecodeStatusEntry entry;
    ASSERT_TRUE(GpuDecodeStatusRegistry::instance().entryFor(file->id, entry));
    EXPECT_EQ(entry.current.reasonCode, "runtime_hardware_decode_failure");
    EXPECT_EQ(entry.current.reasonDetail, "decoder reopened in software mode");
    EXPECT_EQ(entry.current.state, GpuDecodeState::fell_back_to_software);
    // No reposition is needed here, since the fallback was given frame 0 as its target and the
    // full list of frames must follow from there.
    EXPECT_EQ(decodeAll(file), expected);

    // A fallback that cannot reopen leaves the file in state 4; the next read fails at once.
    closeDemuxerSlot(file->vid_format_ctx);
    // The same call that worked above now fails because its demuxer is closed. It ends in state 4,
    // where failed negotiation recovery ends in 5, and the next read's message tells the two
    // causes apart.
    const NrResult failed = reopenVideoStreamWithSoftwareDecode(file, target);
    EXPECT_EQ(failed.details, "Cannot reopen video stream for software fallback");
    EXPECT_EQ(state.handles.decoderState, 4);
    const std::int64_t noFastStep[2] = {0, 0};
    std::int64_t ts = AV_NOPTS_VALUE;
    const NrResult next = readNextFrame(file, target, &ts, noFastStep, nullptr);
    EXPECT_EQ(next.details, "Video decoder is unavailable because runtime software fallback failed");
    CloseMediaFile(&file);
}

}  // namespace
