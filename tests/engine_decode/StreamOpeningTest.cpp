// Opening video and audio decoders: the "[DECODE]" line and GPU decode status for the software
// mode, an unknown mode and the default mode on this machine (no usable GPU back-end), still
// pictures, audio, and the decoder thread count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include "DecodeTestSupport.h"
#include "engine/open/MediaFile.h"
#include "foundation/GpuDecodeStatus.h"
#include "engine/decode/HardwareDecodeSetup.h"
#include "gpu/HardwareDeviceCache.h"

using namespace decodetest;
using ::testing::HasSubstr;

namespace {

// Opens fixtures through the engine's open calls, then compares three things with fixed
// expectations: the captured log, the GPU decode status kept per file id, and the codec state on
// the opened file. The tests share state across the process: the log, the count of device creation
// attempts and the warnings given once. Counts are therefore compared with a value noted
// beforehand, and taking the log lines also removes them, so each take sees just what was logged
// since the last. A file's id ties its log lines and status entry to it.
std::string onlyDecodeOpenLine(nr_file* file) {
    const std::vector<std::string> lines = linesStartingWith(takeLogLines(), "[DECODE] nr_file#" + std::to_string(file->id) + " ");
    // The first-frame line bears the same file prefix but says effective_backend, so
    // chosen_backend= picks out the line written at opening.
    std::vector<std::string> open;
    for (const std::string& line : lines)
        if (line.find("chosen_backend=") != std::string::npos) open.push_back(line);
    EXPECT_EQ(open.size(), 1u);
    // The count check above does not end the test, so an empty result must be handled here:
    // front() on an empty vector is undefined.
    return open.empty() ? std::string() : open.front();
}

// Only the id varies: a file opened directly for playback has no parent (-1), and the fixtures
// compared through this prefix have their video in stream 0.
std::string prefixFor(const nr_file* file) {
    return "[DECODE] nr_file#" + std::to_string(file->id) + " role=playback parent_nr_file_id=-1 stream=0 ";
}

TEST(StreamOpening, SoftwareModeLine) {
    NrOpenOptions options;
    options.hwaccel_mode = "software";
    nr_file* file = openVideo(fixture("h264_aac.mp4"), options);
    ASSERT_NE(file, nullptr);
    // The whole line is compared, so a change to the order, spacing or quoting of its fields fails
    // here, where the HasSubstr checks of the other tests pin just a part.
    EXPECT_EQ(onlyDecodeOpenLine(file),
              prefixFor(file) +
                  "gpu_mode=maximum requested_backend=software chosen_decoder=h264 chosen_backend=software "
                  "admission_result=not_requested admission_reason=\"none\" software_fallback_reason=software_requested "
                  "software_fallback_detail=\"\"");
    GpuDecodeStatusEntry entry;
    ASSERT_TRUE(GpuDecodeStatusRegistry::instance().entryFor(file->id, entry));
    EXPECT_EQ(entry.current.selectedBackend, "software");
    EXPECT_EQ(entry.current.selectedDecoder, "h264");
    EXPECT_EQ(entry.current.reasonCode, "software_requested");
    // The first decoded frame is reported once per opened decoder.
    decodeAll(file, 3);
    // The opening line was already taken by onlyDecodeOpenLine, so the one line left for this file
    // is the first-frame report, however many frames were decoded.
    const auto first = linesStartingWith(takeLogLines(), "[DECODE] nr_file#" + std::to_string(file->id));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], prefixFor(file) +
                            "first_frame=0 hardware_surface=none hardware_format=none software_format=yuv420p "
                            "transferred_to_cpu=0 effective_backend=software");
    CloseMediaFile(&file);
}

TEST(StreamOpening, UnknownModeFallsBackToSoftwareAndWarnsOncePerText) {
    NrOpenOptions options;
    // The capital M matters: the warning and the requested_backend field are both expected in
    // lower case.
    options.hwaccel_mode = "Metal";
    // The second round opens with the same text again: the warning must be gone while the [DECODE]
    // line is still written for the new file.
    for (int round = 0; round < 2; ++round) {
        nr_file* file = nullptr;
        NrFileStreamList list;
        // Drops what earlier opens logged, so the counts below belong to this round.
        takeLogLines();
        NrResult result = OpenMediaFileHeaders(&file, &list, fixture("short.mp4").c_str(), options);
        result = FindMediaStreamHeaders(file, &list);
        // The stream number comes from the list filled by the two calls before, so their order is
        // fixed. The -1 asks for no audio stream.
        result = OpenMediaStreams(file, nullptr, -1, list.videoHeaders[0].videoStream);
        ASSERT_TRUE(result.ok());
        const std::vector<std::string> lines = takeLogLines();
        const auto warnings = linesStartingWith(lines, "Unrecognized ZELKOR_HWACCEL mode 'metal'");
        // Round 0 expects the warning, so no earlier open in the same process may have used this
        // mode text.
        EXPECT_EQ(warnings.size(), round == 0 ? 1u : 0u);
        const auto decode = linesStartingWith(lines, prefixFor(file));
        ASSERT_EQ(decode.size(), 1u);
        // An unknown mode reads not_attempted, unlike the not_requested of an explicit software
        // mode, and the detail repeats the mode text.
        EXPECT_THAT(decode[0], HasSubstr("requested_backend=metal chosen_decoder=h264 chosen_backend=software "
                                         "admission_result=not_attempted admission_reason=\"none\" "
                                         "software_fallback_reason=unsupported_requested_backend "
                                         "software_fallback_detail=\"metal\""));
        CloseMediaFile(&file);
    }
}

TEST(StreamOpening, DefaultModeTriesCudaOncePerProcessThenDecodesInSoftware) {
    // An unset variable gives a null pointer, which std::string must not be built from; unset and
    // empty both count as the default mode.
    if (!std::string(getenv("ZELKOR_HWACCEL") ? getenv("ZELKOR_HWACCEL") : "").empty())
        GTEST_SKIP() << "ZELKOR_HWACCEL is set";
    const std::int64_t before = hardwareDeviceCreationAttemptCount();
    nr_file* first = openVideo(fixture("h264_aac.mp4"));
    ASSERT_NE(first, nullptr);
    const std::string line = onlyDecodeOpenLine(first);
    EXPECT_THAT(line, HasSubstr("gpu_mode=maximum requested_backend=auto chosen_decoder=h264 chosen_backend=software "
                                "admission_result=admitted admission_reason=\"gpu decode session admitted\" "
                                "software_fallback_reason=hardware_candidates_unavailable"));
    // In automatic mode the detail gathers a reason per candidate. The text after "d3d11va: " is
    // left open.
    EXPECT_THAT(line, HasSubstr("cuda: NVIDIA CUDA driver library could not be loaded"));
    EXPECT_THAT(line, HasSubstr("d3d11va: "));
    // One attempt if this is the first to ask for the device, none if an earlier test in the
    // process already did.
    EXPECT_LE(hardwareDeviceCreationAttemptCount() - before, 1);
    // The session was admitted before the device failed, so the fallback must have given it back:
    // nothing active, no device reference and a session count of zero.
    EXPECT_EQ(first->nr_video_stream.hardware.decodeActive, 0);
    EXPECT_EQ(first->nr_video_stream.hardware.deviceRef, nullptr);
    EXPECT_EQ(gpuDecodeSessionCount(), 0);

    // Only CUDA: its own reason; the device cache answers without a second attempt.
    const std::int64_t afterFirst = hardwareDeviceCreationAttemptCount();
    NrOpenOptions cudaOnly;
    cudaOnly.hwaccel_mode = "cuda";
    nr_file* second = openVideo(fixture("h264_aac.mp4"), cudaOnly);
    ASSERT_NE(second, nullptr);
    // With a single candidate the reason is that candidate's own code, gpu_driver_unavailable,
    // instead of the collective hardware_candidates_unavailable seen above.
    EXPECT_THAT(onlyDecodeOpenLine(second),
                HasSubstr("requested_backend=cuda chosen_decoder=h264 chosen_backend=software "
                          "admission_result=admitted admission_reason=\"gpu decode session admitted\" "
                          "software_fallback_reason=gpu_driver_unavailable software_fallback_detail=\"cuda: NVIDIA CUDA "
                          "driver library could not be loaded"));
    EXPECT_EQ(hardwareDeviceCreationAttemptCount(), afterFirst);
    GpuDecodeStatusEntry entry;
    ASSERT_TRUE(GpuDecodeStatusRegistry::instance().entryFor(second->id, entry));
    EXPECT_EQ(entry.current.reasonCode, "gpu_driver_unavailable");
    // The user is told once per process that CUDA is unavailable.
    HwaccelFailureReason warned;
    // Taking the warning uses it up, so the second take returns false although two opens failed on
    // CUDA.
    EXPECT_TRUE(takeCudaUnavailableUserWarning(&warned));
    EXPECT_EQ(warned.code, "gpu_driver_unavailable");
    EXPECT_FALSE(takeCudaUnavailableUserWarning(nullptr));
    // Decoding is complete in software.
    EXPECT_EQ(decodeAll(second), ffmpegFrameMd5s(fixture("h264_aac.mp4")));
    CloseMediaFile(&first);
    CloseMediaFile(&second);
}

TEST(StreamOpening, DeviceTypesOutsideTheBuildAreUnavailableBackends) {
    AVBufferRef* device = nullptr;
    HwaccelFailureReason reason;
    EXPECT_EQ(createHardwareDevice(&device, AV_HWDEVICE_TYPE_D3D11VA, &reason), AVERROR(ENOSYS));
    EXPECT_EQ(reason.code, "hardware_backend_unavailable");
    EXPECT_EQ(reason.detail, "D3D11VA: Function not implemented");
    // The same reason object is passed again, so the new detail also shows that a failure replaces
    // the earlier text. The error code matches D3D11VA's; the wording differs.
    EXPECT_EQ(createHardwareDevice(&device, AV_HWDEVICE_TYPE_QSV, &reason), AVERROR(ENOSYS));
    EXPECT_EQ(reason.detail, "Unsupported device type");
    // Neither failure left a buffer behind, so there is nothing to unreference.
    EXPECT_EQ(device, nullptr);
}

TEST(StreamOpening, StillPicturesAndAudioDecodeInSoftwareWithoutCandidates) {
    // Noted once for both halves: neither the cover picture nor the audio stream may try to create
    // a device, though both open with default options.
    const std::int64_t before = hardwareDeviceCreationAttemptCount();
    nr_file* cover = openVideo(fixture("flac_cover.flac"));
    ASSERT_NE(cover, nullptr);
    EXPECT_THAT(onlyDecodeOpenLine(cover),
                HasSubstr("chosen_backend=software admission_result=not_attempted admission_reason=\"none\" "
                          "software_fallback_reason=attached_picture_stream software_fallback_detail=\"attached_picture "
                          "png\""));
    EXPECT_EQ(decodeAll(cover).size(), 1u);
    CloseMediaFile(&cover);

    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, fixture("opus.ogg").c_str(), NrOpenOptions{});
    result = FindMediaStreamHeaders(file, &list);
    // Clears the log so that the check below covers the audio open alone, which must write no
    // [DECODE] line.
    takeLogLines();
    NrFileHeader header;
    result = OpenMediaStreams(file, &header, list.audioHeaders[0].audioStream, -1);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(linesStartingWith(takeLogLines(), "[DECODE]").empty());
    ASSERT_NE(file->nr_audio_stream.codec_ctx, nullptr);
    EXPECT_EQ(file->nr_audio_stream.codec_ctx->codec, avcodec_find_decoder(AV_CODEC_ID_OPUS));
    // The decoder reads packet timestamps in pkt_timebase, so it has to match the stream's time
    // base.
    EXPECT_EQ(file->nr_audio_stream.codec_ctx->pkt_timebase.den, file->nr_audio_stream.stream->time_base.den);
    // After the open the audio slot holds a demuxer context and the header slot holds none.
    EXPECT_EQ(file->aud_format_ctx.ctx != nullptr && file->header_format_ctx.ctx == nullptr, true);
    EXPECT_EQ(header.hasAudio, 1);
    EXPECT_EQ(hardwareDeviceCreationAttemptCount(), before);
    CloseMediaFile(&file);
}

// One file serves all the refused opens in turn, so a refusal must leave it fit for the next call
// and for closing.
TEST(StreamOpening, OpenFailuresAreReported) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, fixture("h264_aac.mp4").c_str(), NrOpenOptions{});
    result = FindMediaStreamHeaders(file, &list);
    // With -1 for both kinds no stream is asked for; this failure is checked by its message, the
    // later ones by their details.
    result = OpenMediaStreams(file, nullptr, -1, -1);
    EXPECT_EQ(result.message, "Could not find valid audio or video streams for file " + fixture("h264_aac.mp4"));
    result = OpenMediaStreams(file, nullptr, -1, 7);
    EXPECT_EQ(result.details, "Failed condition video_stream >= 0 && video_stream < nbStreams");
    // Stream 1 is the audio stream.
    result = OpenMediaStreams(file, nullptr, -1, 1);
    EXPECT_EQ(result.details, "Tried to open invalid video stream");
    result = OpenMediaStreams(nullptr, nullptr, -1, 0);
    EXPECT_EQ(result.details, "Failed OpenMediaStreams");
    CloseMediaFile(&file);
}

TEST(StreamOpening, ThreadCountFollowsThePixelRateBuckets) {
    struct Case {
        const char* name;
        int cpus;
        // When set, this count replaces the one derived from the pixel rate: 5 threads for the
        // small video that otherwise gets 2.
        std::optional<std::int32_t> option;
        // The bucket's count capped by the processors: 640x360 asks for 4, gets 4 of 16 but 3 of
        // 3, and 320x240 asks for 2 but gets 1 of 1.
        int expected;
    };
    // 320x240 4:2:0 at 25 fps is 23 Mbit/s of pixels (2 threads); 640x360 is 69 Mbit/s (4).
    const Case cases[] = {
        {"h264_aac.mp4", 16, std::nullopt, 2}, {"h264_640x360.mp4", 16, std::nullopt, 4},
        {"h264_640x360.mp4", 3, std::nullopt, 3}, {"h264_aac.mp4", 1, std::nullopt, 1},
        {"h264_aac.mp4", 16, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cpus=" + std::to_string(c.cpus));
        // Must come before the open, which sets the codec's thread count. The forced value holds
        // for the whole process.
        av_cpu_force_count(c.cpus);
        NrOpenOptions options;
        options.hwaccel_mode = "software";
        options.threads = c.option;
        nr_file* file = openVideo(fixture(c.name), options);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->nr_video_stream.handles.codecContext->thread_count, c.expected);
        CloseMediaFile(&file);
    }
    // A count below one ends the forcing, so later tests see the machine's real processor count.
    av_cpu_force_count(0);
}

}  // namespace
