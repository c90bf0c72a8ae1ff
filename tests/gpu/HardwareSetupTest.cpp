// GPU decode admission, hardware decode set-up on real decoder contexts and the get_format
// callback: every road's reasons and, with PERF_VERBOSE, its log lines; the once-only runtime
// version logs.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "engine/state/NrFile.h"
#include "foundation/EnvSwitches.h"
#include "foundation/GpuDecodeStatus.h"
#include "gpu/DecodePolicy.h"
#include "engine/decode/HardwareDecodeSetup.h"
#include "gpu/HardwareDeviceCache.h"
#include "support/LogCapture.h"

namespace {

using Lines = std::vector<zeltest::CapturedLine>;

// Callers throw one result away just before the step under test, so that the next call returns
// only the lines which that step logged.
Lines takeLines() { return zeltest::takeLoggedLines(zlog::verbose); }

// The messages of the lines that begin with the prefix.
std::vector<std::string> withPrefix(const Lines& lines, const std::string& prefix) {
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix without searching the rest. Log order is kept, which lets callers index the result.
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.message.rfind(prefix, 0) == 0) found.push_back(line.message);
    return found;
}

// The limit of ZELKOR_GPU_DECODE_MAX_STREAMS this process expects (4 when the variable is unset).
int expectedLimit() {
    // An expectation stated by the test's environment wins. If only the limit variable is set,
    // nothing says what it should yield, and -1 makes the test skip.
    const char* expected = std::getenv("ZELTEST_EXPECTED_MAX_STREAMS");
    if (expected != nullptr) return std::atoi(expected);
    return std::getenv("ZELKOR_GPU_DECODE_MAX_STREAMS") == nullptr ? 4 : -1;
}

// Asks for one session more than the limit. With a limit of 4, ids 900000 to 900003 are admitted
// with counts 1 to 4 and 900004 is refused with the count still 4. With a limit of 0 the loop runs
// once and expects the "disabled" reason instead of "limit reached".
TEST(GpuDecodeAdmission, SessionLimitFromTheEnvironment) {
    const int limit = expectedLimit();
    if (limit < 0) GTEST_SKIP() << "no expected limit";
    ASSERT_EQ(gpuDecodeMaxStreams(), limit);
    const int base = 900000;
    for (int i = 0; i <= limit; ++i) {
        const GpuDecodeAdmission admission = admitGpuDecodeSession(base + i);
        EXPECT_EQ(admission.maxSessions, limit);
        if (limit == 0) {
            EXPECT_FALSE(admission.admitted);
            EXPECT_EQ(admission.activeSessions, 0);
            EXPECT_EQ(admission.reason, "gpu decode disabled by ZELKOR_GPU_DECODE_MAX_STREAMS=0");
        } else if (i < limit) {
            EXPECT_TRUE(admission.admitted);
            EXPECT_EQ(admission.activeSessions, i + 1);
            EXPECT_EQ(admission.reason, "gpu decode session admitted");
        } else {
            EXPECT_FALSE(admission.admitted);
            EXPECT_EQ(admission.activeSessions, limit);
            EXPECT_EQ(admission.reason, "gpu decode session limit reached");
        }
    }
    EXPECT_EQ(gpuDecodeSessionCount(), limit);
    if (limit > 0) {
        // Admission goes by file id: asking again for an id that holds a session succeeds even
        // when the set is full, and takes no second place.
        const GpuDecodeAdmission again = admitGpuDecodeSession(base);
        EXPECT_TRUE(again.admitted);
        EXPECT_EQ(again.activeSessions, limit);
        EXPECT_EQ(again.reason, "gpu decode session already admitted");
    }
    releaseGpuDecodeSession(base + limit);  // never admitted: nothing changes
    EXPECT_EQ(gpuDecodeSessionCount(), limit);
    // Admissions outlive the test body, so each one is handed back here; the set-up test below
    // counts sessions down to zero.
    for (int i = 0; i < limit; ++i) releaseGpuDecodeSession(base + i);
    EXPECT_EQ(gpuDecodeSessionCount(), 0);
}

struct ContextDeleter {
    // avcodec_free_context wants the address of a pointer and nulls it. Here that is the by-value
    // parameter, which is enough because unique_ptr drops its own copy.
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;

// A file with a fresh decoder context, as the stream opening hands them to the set-up.
struct SetupTarget {
    // The context is allocated for the decoder but not opened, so its fields still hold FFmpeg's
    // defaults, which the refusal checks compare against.
    explicit SetupTarget(AVCodecID codec) : file(NrOpenOptions{}) {
        decoder = avcodec_find_decoder(codec);
        context.reset(avcodec_alloc_context3(decoder));
    }
    // Hands back whatever a run or the test's preparation left under this file's id; releasing an
    // id that holds no session changes nothing. The body runs before the members are destroyed, so
    // file.id is still valid, and the context is then freed before the file.
    ~SetupTarget() {
        releaseGpuDecodeSession(file.id);
        av_buffer_unref(&file.nr_video_stream.hardware.deviceRef);
    }
    // The candidate name travels apart from the device type because the two can differ: the last
    // road asks for "nvdec" on a CUDA device.
    bool run(AVHWDeviceType type, const char* candidate) {
        return tryEnableHardwareDecode(&file, context.get(), decoder, type, candidate, &status);
    }
    nr_file file;
    const AVCodec* decoder;
    ContextPtr context;
    HardwareDecodeSetupStatus status;
};

// One way for the set-up to refuse. The reasons and the admission result must match exactly, while
// the fallback detail and the log line are compared only by how they begin, since their ends may
// carry further text.
struct SetupRoad {
    const char* name;
    AVCodecID codec;
    AVHWDeviceType type;
    const char* candidate;
    const char* fallbackReason;
    const char* fallbackDetailStart;
    const char* admissionResult;
    const char* admissionReason;
    const char* perfLine;  // with PERF_VERBOSE; "#" stands for the file id
};

// Fills in the first '#' only and keeps the sign itself: for id 7, "nr_file#" becomes "nr_file#7".
// A text without the sign comes back unchanged.
std::string withFileId(std::string text, int id) {
    const std::size_t at = text.find('#');
    if (at != std::string::npos) text.replace(at, 1, "#" + std::to_string(id));
    return text;
}

// Runs once as it is and once in its own process with PERF_VERBOSE=1 (read once per process).
TEST(HardwareDecodeSetup, EveryRefusalGivesItsReason) {
    if (std::getenv("ZELKOR_GPU_DECODE_MAX_STREAMS") != nullptr) GTEST_SKIP();
    // The admission columns show how far each road gets. Policy, runtime fallback and a missing
    // codec configuration refuse before admission is tried, then comes the full session set, and
    // the last two roads are admitted and fail on the device. The denied road spells out the
    // default limit of 4, hence the skip above.
    const SetupRoad roads[] = {
        {"baseline_policy", AV_CODEC_ID_H264, AV_HWDEVICE_TYPE_CUDA, "cuda", "decode_policy_disabled_hardware",
         "baseline", "not_attempted", "none", "[PERF] nr_file# hardware decode disabled by decode policy"},
        {"runtime_fallback", AV_CODEC_ID_H264, AV_HWDEVICE_TYPE_CUDA, "cuda", "runtime_software_fallback", "",
         "not_attempted", "none", "[PERF] nr_file# hardware decode disabled by runtime software fallback"},
        {"no_vulkan_decoding", AV_CODEC_ID_H264, AV_HWDEVICE_TYPE_VULKAN, "vulkan", "no_compatible_hardware_config",
         "h264 / vulkan", "not_attempted", "none", "[PERF] nr_file# codec=h264 has no compatible vulkan hw config"},
        {"no_cuda_for_ffv1", AV_CODEC_ID_FFV1, AV_HWDEVICE_TYPE_CUDA, "cuda", "no_compatible_hardware_config",
         "ffv1 / cuda", "not_attempted", "none", "[PERF] nr_file# codec=ffv1 has no compatible cuda hw config"},
        {"admission_denied", AV_CODEC_ID_H264, AV_HWDEVICE_TYPE_CUDA, "cuda", "gpu_decode_admission_denied",
         "gpu decode session limit reached", "denied", "gpu decode session limit reached",
         "[PERF] nr_file# hardware decode denied by admission cap backend=cuda active_sessions=4 max_sessions=4 "
         "reason=gpu decode session limit reached"},
        {"no_cuda_driver", AV_CODEC_ID_H264, AV_HWDEVICE_TYPE_CUDA, "cuda", "gpu_driver_unavailable",
         "NVIDIA CUDA driver library could not be loaded", "admitted", "gpu decode session admitted",
         "[PERF] nr_file# failed to create cuda hw device: "},
        {"admitted_before", AV_CODEC_ID_HEVC, AV_HWDEVICE_TYPE_CUDA, "nvdec", "gpu_driver_unavailable",
         "NVIDIA CUDA driver library could not be loaded", "admitted", "gpu decode session already admitted",
         "[PERF] nr_file# failed to create cuda hw device: "},
    };
    const bool verbose = perfVerboseEnabled();
    for (const SetupRoad& road : roads) {
        SCOPED_TRACE(road.name);
        SetupTarget target(road.codec);
        const std::string name = road.name;
        // Four made-up file ids, 900100 to 900103. Admitting them fills the default limit, so the
        // target's own file is the fifth and gets refused.
        const int others = 900100;
        if (name == "baseline_policy") setZelkorSelectedDecodePolicyOverride(DecodePolicyId::baseline);
        if (name == "runtime_fallback") target.file.nr_video_stream.hardwareHistory.runtimeSoftwareFallback = 1;
        if (name == "admission_denied")
            for (int i = 0; i < 4; ++i) admitGpuDecodeSession(others + i);
        if (name == "admitted_before") admitGpuDecodeSession(target.file.id);
        // Taken after the preparation, so it already includes sessions admitted there: 1 for
        // admitted_before, 4 for admission_denied.
        const int sessionsBefore = gpuDecodeSessionCount();
        takeLines();

        EXPECT_FALSE(target.run(road.type, road.candidate));
        const Lines lines = takeLines();
        // The policy override and the four sessions reach beyond this target, so they are undone
        // before the next road starts. On roads that did not admit the four ids, the releases do
        // nothing.
        setZelkorSelectedDecodePolicyOverride(std::nullopt);
        for (int i = 0; i < 4; ++i) releaseGpuDecodeSession(others + i);

        EXPECT_EQ(target.status.fallbackReason, road.fallbackReason);
        EXPECT_EQ(target.status.fallbackDetail.find(road.fallbackDetailStart), 0u) << target.status.fallbackDetail;
        EXPECT_EQ(target.status.admissionResult, road.admissionResult);
        EXPECT_EQ(target.status.admissionReason, road.admissionReason);
        // Nothing of the candidate is left on the file or the context.
        const VideoDecoderState& state = target.file.nr_video_stream;
        EXPECT_EQ(state.hardware.deviceRef, nullptr);
        EXPECT_EQ(state.hardware.decodeActive, 0);
        EXPECT_EQ(target.context->hw_device_ctx, nullptr);
        // avcodec_alloc_context3 installs this default callback, so finding it again shows that
        // the refused set-up did not leave its own negotiation behind.
        EXPECT_EQ(target.context->get_format, avcodec_default_get_format);
        // A failed device gives the file's admission back, also one it held before.
        if (name == "no_cuda_driver") EXPECT_EQ(gpuDecodeSessionCount(), sessionsBefore);
        // The count falls from 1 to 0: the session came from the preparation, yet the failed
        // set-up gives it up as well.
        if (name == "admitted_before") EXPECT_EQ(gpuDecodeSessionCount(), sessionsBefore - 1);

        const auto perf = withPrefix(lines, "[PERF]");
        if (!verbose) {
            EXPECT_TRUE(perf.empty());
            continue;
        }
        const std::string expected = withFileId(road.perfLine, target.file.id);
        // The set-up may log several lines on one road, so it is enough that one of them begins as
        // expected. The device failure line, for instance, follows the "requested" line.
        bool found = false;
        for (const std::string& line : perf) found = found || line.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << expected;
        // The request is logged before the codec's configurations are looked at, so even the roads
        // without a compatible one show it once. Only the two roads that rule hardware out
        // beforehand lack it.
        const bool reachedRequest = name != "baseline_policy" && name != "runtime_fallback";
        EXPECT_EQ(withPrefix(lines, withFileId("[PERF] nr_file# requested hw decode device=", target.file.id)).size(),
                  reachedRequest ? 1u : 0u);
    }
    // Every target has gone out of scope by now, so its destructor has returned any session that
    // was left.
    EXPECT_EQ(gpuDecodeSessionCount(), 0);
}

// The callback as FFmpeg calls it: the wanted format offered, offered and then lost, never offered.
TEST(HardwareFormatNegotiation, SelectsTheWantedFormatOrFallsBackWithItsReason) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    // Candidate lists end with AV_PIX_FMT_NONE, as FFmpeg's get_format contract demands; the
    // callback receives no length.
    const AVPixelFormat withCuda[] = {AV_PIX_FMT_CUDA, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    const AVPixelFormat softwareOnly[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    const bool verbose = perfVerboseEnabled();

    // No file behind the context: nothing is wanted, FFmpeg's own choice comes back.
    ContextPtr bare(avcodec_alloc_context3(decoder));
    EXPECT_EQ(getHardwareFormat(bare.get(), withCuda), AV_PIX_FMT_YUV420P);

    struct Call {
        const AVPixelFormat* offered;
        AVPixelFormat chosen;
        const char* reason;  // "": no fallback
        const char* perfLine;
    };
    // The calls of a road run in order on the same file and context, so a later call sees what an
    // earlier one remembered. The "lost" road depends on that.
    struct Road {
        const char* name;
        std::vector<Call> calls;
        const char* status;  // state of the file's GPU status afterwards
    };
    const Road roads[] = {
        {"offered", {{withCuda, AV_PIX_FMT_CUDA, "", "[PERF] nr_file# selecting hardware pixel format cuda"}}, "pending"},
        {"lost",
         {{withCuda, AV_PIX_FMT_CUDA, "", "[PERF] nr_file# selecting hardware pixel format cuda"},
          {softwareOnly, AV_PIX_FMT_YUV420P, "hardware_pixel_format_lost",
           "[PERF] nr_file# requested hardware pixel format=cuda was offered earlier but is absent now; hardware "
           "decoder setup likely failed, falling back to software"}},
         "software"},
        {"unavailable",
         {{softwareOnly, AV_PIX_FMT_YUV420P, "hardware_pixel_format_unavailable",
           "[PERF] nr_file# failed to select requested hardware pixel format=cuda from get_format candidates, "
           "falling back to software"}},
         "software"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        nr_file file{NrOpenOptions{}};
        VideoDecoderState& state = file.nr_video_stream;
        // Puts the file by hand into the state of a running CUDA attempt, so the negotiation can
        // be tested without a device.
        state.hardware.pixelFormat = AV_PIX_FMT_CUDA;
        state.hardware.deviceType = AV_HWDEVICE_TYPE_CUDA;
        state.hardwareHistory.failedFormats.pendingDeviceType = AV_HWDEVICE_TYPE_CUDA;
        // The status entry has to exist before the callback runs, because its state and reason are
        // read back below. Without a fallback it stays "pending".
        publishGpuDecodeSelection(file.id, "negotiation.mp4", "cuda", "cuda", "h264", "", "");
        ContextPtr context(avcodec_alloc_context3(decoder));
        // The callback finds its file through opaque. The context is declared after the file and
        // is therefore destroyed first.
        context->opaque = &file;
        for (const Call& call : road.calls) {
            takeLines();
            EXPECT_EQ(getHardwareFormat(context.get(), call.offered), call.chosen);
            const Lines lines = takeLines();
            EXPECT_EQ(state.hardwareHistory.failureReason.code, call.reason);
            const bool fellBack = *call.reason != '\0';
            EXPECT_EQ(state.hardwareHistory.failedFormats.pending, fellBack ? 1 : 0);
            if (fellBack) EXPECT_EQ(state.hardwareHistory.failureReason.detail, "cuda");
            const auto perf = withPrefix(lines, "[PERF]");
            if (!verbose) {
                EXPECT_TRUE(perf.empty());
                continue;
            }
            // One line lists the candidates and a second tells the outcome, in that order. The
            // size is asserted because both are indexed next.
            ASSERT_EQ(perf.size(), 2u);
            EXPECT_EQ(perf[0], withFileId(call.offered == withCuda ? "[PERF] nr_file# get_format candidates=[cuda,yuv420p]"
                                                                   : "[PERF] nr_file# get_format candidates=[yuv420p]",
                                          file.id));
            EXPECT_EQ(perf[1], withFileId(call.perfLine, file.id));
        }
        // The flag records that the wanted format was offered once, and a later fallback does not
        // clear it. It is 1 for "lost" and 0 for "unavailable", although both end in software.
        EXPECT_EQ(state.hardware.pixelFormatSelected, road.calls.front().offered == withCuda ? 1 : 0);
        GpuDecodeStatusEntry entry;
        ASSERT_TRUE(GpuDecodeStatusRegistry::instance().entryFor(file.id, entry));
        EXPECT_STREQ(gpuDecodeStateName(entry.current.state), road.status);
        EXPECT_EQ(entry.current.reasonCode, road.calls.back().reason);
        // The registry is shared by the whole process, so the entry is removed rather than left
        // behind for a file that is about to go.
        removeGpuDecodeStatus(file.id);
    }
}

// The stream opening's diagnostics, printed only with PERF_VERBOSE.
TEST(HardwareDecodeSetup, CodecDiagnosticsLines) {
    nr_file file{NrOpenOptions{}};
    takeLines();
    logCodecHardwareConfigs(&file, avcodec_find_decoder(AV_CODEC_ID_FFV1));
    logCodecHardwareConfigs(&file, avcodec_find_decoder(AV_CODEC_ID_H264));
    logDecoderCandidates(AV_CODEC_ID_FFV1);
    const auto lines = withPrefix(takeLines(), "[PERF]");
    if (!perfVerboseEnabled()) {
        EXPECT_TRUE(lines.empty());
        return;
    }
    const std::string id = "[PERF] nr_file#" + std::to_string(file.id);
    // At least one line for FFV1, one for an H.264 configuration and one for the candidates; the
    // checks below rely on the first and last being different lines.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), id + " codec=ffv1 exposes no FFmpeg hardware decode configs");
    // H.264's configurations, one line each, CUDA among them.
    bool cuda = false;
    // Skips the first and last line. With five lines, i runs from 1 to 3 and the configurations
    // must be numbered 0 to 2 without a gap.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(id + " codec=h264 hw_config#" + std::to_string(i - 1) + " methods=0x", 0), 0u);
        cuda = cuda || lines[i].find(" device=cuda pix_fmt=cuda is_hw_format=1") != std::string::npos;
    }
    EXPECT_TRUE(cuda);
    EXPECT_EQ(lines.back(), "[PERF] codec candidates codec_id=" + std::to_string(AV_CODEC_ID_FFV1) +
                                " codec_name=ffv1 decoders=ffv1 (FFmpeg video codec #1)");
}

TEST(GpuRuntimeVersionLog, OncePerProcessAndBackend) {
    // The Vulkan loader is loaded in this process (as FFmpeg's Vulkan device loads it); the CUDA
    // driver is not. The logs themselves never load a library.
    using EnumerateInstanceVersion = int (*)(std::uint32_t*);
    void* loader = dlopen("libvulkan.so.1", RTLD_NOW);
    ASSERT_NE(loader, nullptr);
    auto enumerate = reinterpret_cast<EnumerateInstanceVersion>(dlsym(loader, "vkEnumerateInstanceVersion"));
    ASSERT_NE(enumerate, nullptr);
    std::uint32_t version = 0;
    ASSERT_EQ(enumerate(&version), 0);

    takeLines();
    // Nine calls give two lines: CUDA and Vulkan log on the first round only, and D3D11VA logs
    // nothing. As the logs are once per process, nothing may have triggered them before this test.
    for (int i = 0; i < 3; ++i)
        for (AVHWDeviceType type : {AV_HWDEVICE_TYPE_CUDA, AV_HWDEVICE_TYPE_VULKAN, AV_HWDEVICE_TYPE_D3D11VA})
            logGpuRuntimeVersionOnce(type);
    const auto lines = withPrefix(takeLines(), "[GPU]");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[GPU] backend=cuda initialized cuda_driver_api=unavailable reason=module_not_loaded");
    // A Vulkan version packs major, minor and patch into bits 22 to 28, 12 to 21 and 0 to 11. For
    // example 4206592 is 1 * 4194304 + 3 * 4096 + 0, which reads as 1.3.0.
    EXPECT_EQ(lines[1], "[GPU] backend=vulkan initialized vulkan_loader_api=" + std::to_string((version >> 22) & 0x7f) +
                            "." + std::to_string((version >> 12) & 0x3ff) + "." + std::to_string(version & 0xfff) +
                            " raw_version=" + std::to_string(version));
    // RTLD_NOLOAD returns a handle only for a library that is already loaded, so null proves that
    // logging the CUDA version did not pull the driver in.
    EXPECT_EQ(dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
    dlclose(loader);
}

}  // namespace
