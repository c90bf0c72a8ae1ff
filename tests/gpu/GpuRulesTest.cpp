// The pure rules of the GPU code, as tables: back-end choice over the decode mode and the
// hardware-acceleration mode, failure reasons, failed negotiations, the decode policies, the
// output checks of the GPU converters, colour resolution and the GPU decode recommendation.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "engine/state/NrOpenOptions.h"
#include "foundation/GpuDecodeReasons.h"
#include "gpu/DecodePolicy.h"
#include "engine/state/FailedHardwarePixelFormats.h"
#include "gpu/GpuConvertEligibility.h"
#include "gpu/GpuDecodeMode.h"
#include "gpu/GpuRecommendation.h"
#include "gpu/HardwareDeviceCache.h"
#include "engine/state/HwaccelFailureReason.h"
#include "support/LogCapture.h"

namespace {

using Names = std::vector<std::string>;

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // A null value removes the variable, so a row that wants it unset is not disturbed by what the
    // shell exported. The 1 passed to setenv makes it replace an existing value.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Leaves the variable unset instead of putting back an earlier value, so the next row or test
    // starts without it.
    ~ScopedEnv() { unsetenv(name_); }

private:
    // Only the pointer is kept, and the destructor reads it again, so the name must outlive the
    // object; a string literal does.
    const char* name_;
};

// The first three fields are the inputs of a row, the other four the results expected from them.
struct BackendChoiceCase {
    const char* modeVariable;  // ZELKOR_GPU_DECODE_MODE; null: unset
    // Goes into gpu_decode_mode and counts when the variable does not decide: with the variable
    // unset, 1 stays 1, but "Maximum" turns a configured 2 into 1.
    std::int32_t configuredMode;
    std::optional<std::string> fileMode;  // the per-file hardware-acceleration option
    // 0 is recommended, 1 maximum and 2 disabled. A number outside that range is passed through
    // unchanged: 7 stays 7 and is merely named "recommended".
    std::int32_t effectiveMode;
    const char* modeName;
    // The hardware mode after lower-casing, with aliases left as written: "NVIDIA" becomes
    // "nvidia", not "cuda". Only the candidate list resolves the alias.
    const char* modeText;
    Names candidates;
};

TEST(BackendChoice, DecodeModeAndHardwareModeGiveTheCandidates) {
    // Rows without a file option expect "auto", and this variable would take its place. It is read
    // once per process, so clearing it here could come too late; the test stops instead.
    ASSERT_EQ(std::getenv("ZELKOR_HWACCEL"), nullptr);
    // The decode mode is settled first, and 2 cuts off everything after it: "Off" with a file mode
    // of "cuda" gives "software" and no candidates. Otherwise the file mode chooses: "Maximum"
    // over a configured 2 gives 1, then "vk" gives vulkan alone. dxva2 is tried only when named;
    // "all" does not include it.
    const BackendChoiceCase cases[] = {
        {nullptr, 1, std::nullopt, 1, "maximum", "auto", {"cuda", "d3d11va"}},
        {"MAX", 0, std::nullopt, 1, "maximum", "auto", {"cuda", "d3d11va"}},
        {"Maximum", 2, "vk", 1, "maximum", "vk", {"vulkan"}},
        {"sw", 0, std::nullopt, 0, "recommended", "auto", {"cuda", "d3d11va"}},
        {"", 2, "cuda", 2, "disabled", "software", {}},
        {"Off", 1, "cuda", 2, "disabled", "software", {}},
        {"software", 1, std::nullopt, 2, "disabled", "software", {}},
        {"RECOMMENDED", 1, "d3d11", 0, "recommended", "d3d11", {"d3d11va"}},
        {nullptr, 7, std::nullopt, 7, "recommended", "auto", {"cuda", "d3d11va"}},
        {nullptr, 1, "", 1, "maximum", "auto", {"cuda", "d3d11va"}},
        {nullptr, 1, "Default", 1, "maximum", "default", {"cuda", "d3d11va"}},
        {nullptr, 1, "yes", 1, "maximum", "yes", {"cuda", "d3d11va"}},
        {nullptr, 1, "ALL", 1, "maximum", "all", {"cuda", "d3d11va", "vulkan"}},
        {nullptr, 1, "auto_all", 1, "maximum", "auto_all", {"cuda", "d3d11va", "vulkan"}},
        {nullptr, 1, "NVIDIA", 1, "maximum", "nvidia", {"cuda"}},
        {nullptr, 1, "nvdec", 1, "maximum", "nvdec", {"cuda"}},
        {nullptr, 1, "d3d11va", 1, "maximum", "d3d11va", {"d3d11va"}},
        {nullptr, 1, "Vulkan", 1, "maximum", "vulkan", {"vulkan"}},
        {nullptr, 1, "dxva2", 1, "maximum", "dxva2", {"dxva2"}},
        {nullptr, 1, "CPU", 1, "maximum", "cpu", {}},
        {nullptr, 1, "0", 1, "maximum", "0", {}},
        {nullptr, 1, "none", 1, "maximum", "none", {}},
        {nullptr, 1, "videotoolbox", 1, "maximum", "videotoolbox", {}},
    };
    for (const BackendChoiceCase& c : cases) {
        // Building a std::string from a null pointer is undefined, so an unset variable needs its
        // own text here.
        SCOPED_TRACE(std::string(c.modeVariable ? c.modeVariable : "<unset>") + " / " +
                     c.fileMode.value_or("<no option>"));
        // Must be in place before the first call below and lives to the end of the pass. The rows
        // can share a process only because the decode mode variable is read anew on each call,
        // unlike ZELKOR_HWACCEL.
        ScopedEnv variable("ZELKOR_GPU_DECODE_MODE", c.modeVariable);
        NrOpenOptions options;
        options.gpu_decode_mode = c.configuredMode;
        options.hwaccel_mode = c.fileMode;
        EXPECT_EQ(effectiveGpuDecodeMode(options), c.effectiveMode);
        EXPECT_STREQ(gpuDecodeModeName(c.effectiveMode), c.modeName);
        EXPECT_EQ(effectiveHwaccelMode(options), c.modeText);
        EXPECT_EQ(hwaccelCandidateBackends(options), c.candidates);
    }
    // The word test is case-sensitive and expects text already in lower case: "Software" is
    // refused here, yet a file option of "CPU" still yields no candidates in the table above,
    // since effectiveHwaccelMode lowers it to "cpu".
    for (const char* word : {"0", "false", "no", "off", "none", "disabled", "cpu", "software"})
        EXPECT_TRUE(isSoftwareHwaccelMode(word)) << word;
    for (const char* word : {"Software", "auto", ""}) EXPECT_FALSE(isSoftwareHwaccelMode(word)) << word;
}

TEST(BackendChoice, UnrecognisedModeIsOneErrorLinePerText) {
    // Drops whatever earlier tests logged, so that the count below covers this test alone.
    zeltest::takeLoggedLines(zlog::verbose);
    NrOpenOptions options;
    // The four texts shrink to two after lower-casing: "Metal" is reported as 'metal', the second
    // and fourth repeat it, and "opencl" is new. What has been reported is remembered between
    // calls, so these words should not be used as modes by a test that runs earlier in the same
    // process.
    for (const char* mode : {"Metal", "metal", "opencl", "METAL"}) {
        options.hwaccel_mode = mode;
        EXPECT_TRUE(hwaccelCandidateBackends(options).empty());
    }
    const auto lines = zeltest::takeLoggedLines(zlog::verbose);
    // Fatal on purpose: the lines below index the vector and would read past its end if fewer
    // lines had been logged.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].severity, zlog::error);
    EXPECT_EQ(lines[0].function, "logUnrecognizedHwaccelModeOnce");
    // The message names ZELKOR_HWACCEL even though the mode came from the file option here, and it
    // quotes the lower-cased text.
    EXPECT_EQ(lines[0].message, "Unrecognized ZELKOR_HWACCEL mode 'metal'; falling back to software decode");
    EXPECT_EQ(lines[1].message, "Unrecognized ZELKOR_HWACCEL mode 'opencl'; falling back to software decode");
}

// Runs in its own process with ZELKOR_HWACCEL=Vulkan (read once per process).
TEST(BackendChoiceProcess, HardwareModeVariableWhenTheFileHasNoOption) {
    // This condition is the reverse of the assertion in the BackendChoice table test, so one
    // process cannot run both to completion: with the variable set that test fails, without it
    // this one is skipped.
    if (std::getenv("ZELKOR_HWACCEL") == nullptr) GTEST_SKIP() << "needs ZELKOR_HWACCEL";
    NrOpenOptions options;
    EXPECT_EQ(effectiveHwaccelMode(options), "vulkan");
    EXPECT_EQ(hwaccelCandidateBackends(options), Names{"vulkan"});
    // The three steps show the precedence: a file option beats the variable, removing the option
    // brings the variable back, and decode mode 2 silences the variable as well.
    options.hwaccel_mode = "cuda";
    EXPECT_EQ(hwaccelCandidateBackends(options), Names{"cuda"});
    options.hwaccel_mode.reset();
    options.gpu_decode_mode = 2;
    EXPECT_TRUE(hwaccelCandidateBackends(options).empty());
}

TEST(FailureReasons, FfmpegErrorsCudaResultsAndCombinations) {
    struct ErrorCase {
        const char* backend;
        int error;
        const char* code;
        const char* detail;
    };
    // A detail is the display name of the back-end, then ": " and FFmpeg's text for the error, as
    // in "D3D11VA: Function not implemented". Error 0 has no text to add, so "opencl" stands
    // alone. AVERROR_EXTERNAL and EINVAL have no code of their own and show the default.
    const ErrorCase errors[] = {
        {"cuda", AVERROR(ENOMEM), "hardware_decode_memory_allocation_failed", "CUDA: Cannot allocate memory"},
        {"d3d11va", AVERROR(ENOSYS), "hardware_backend_unavailable", "D3D11VA: Function not implemented"},
        {"vulkan", AVERROR(ENODEV), "no_compatible_gpu_device", "Vulkan: No such device"},
        {"dxva2", AVERROR(EBUSY), "hardware_decoder_resources_unavailable", "DXVA2: Device or resource busy"},
        {"videotoolbox", AVERROR_EXTERNAL, "the_default", "VideoToolbox: Generic error in an external library"},
        {"", AVERROR(EINVAL), "the_default", "GPU: Invalid argument"},
        {"opencl", 0, "the_default", "opencl"},
    };
    for (const ErrorCase& c : errors) {
        // The default is a word that no error maps to, so seeing it in the result proves that the
        // fallback was taken.
        const HwaccelFailureReason reason = makeHwaccelFailureReason(c.backend, c.error, "the_default");
        EXPECT_EQ(reason.code, c.code) << c.backend;
        EXPECT_EQ(reason.detail, c.detail) << c.backend;
    }

    struct CudaCase {
        int result;
        // May be null. With a name the detail reads "CUDA: " plus that name, as for 100; without
        // one it falls back to the number, as in "CUDA initialization error 802".
        const char* name;
        const char* code;
        const char* detail;
    };
    // Several results can share a code: 35, 803 and 804 all mean an incompatible driver, and only
    // the detail tells them apart.
    const CudaCase cuda[] = {
        {100, "CUDA_ERROR_NO_DEVICE", "no_compatible_gpu_device", "CUDA: CUDA_ERROR_NO_DEVICE"},
        {802, nullptr, "gpu_driver_not_ready", "CUDA initialization error 802"},
        {35, nullptr, "gpu_driver_incompatible", "CUDA initialization error 35"},
        {803, nullptr, "gpu_driver_incompatible", "CUDA initialization error 803"},
        {804, nullptr, "gpu_driver_incompatible", "CUDA initialization error 804"},
        {2, nullptr, "hardware_decode_memory_allocation_failed", "CUDA initialization error 2"},
        {999, "CUDA_ERROR_UNKNOWN", "", ""},
        {0, nullptr, "", ""},
    };
    for (const CudaCase& c : cuda) {
        const HwaccelFailureReason reason = cudaInitFailureReason(c.result, c.name);
        EXPECT_EQ(reason.code, c.code) << c.result;
        EXPECT_EQ(reason.detail, c.detail) << c.result;
    }

    EXPECT_EQ(combineHwaccelCandidateFailures({}).code, "");
    // A lone failure passes through with code and detail untouched, so no general wording hides
    // the one known cause.
    const HwaccelFailureReason single = combineHwaccelCandidateFailures({{"gpu_driver_unavailable", "x"}});
    EXPECT_EQ(single.code, "gpu_driver_unavailable");
    EXPECT_EQ(single.detail, "x");
    EXPECT_EQ(combineHwaccelCandidateFailures({{"beta_policy_a", "1"}, {"beta_policy_b", "2"}}).detail, "1");
    // A single failure without the beta_policy_ prefix is enough to leave the "first one wins"
    // rule and produce the general code, even though the first entry here has the prefix.
    const HwaccelFailureReason combined = combineHwaccelCandidateFailures(
        {{"beta_policy_a", ""}, {"gpu_driver_unavailable", "cuda: no library"}, {"odd_code", ""}});
    EXPECT_EQ(combined.code, "hardware_candidates_unavailable");
    // The expected text is built with gpuDecodeReasonMessage, so rewording a known message does
    // not break the test; what is fixed is the order, the "; " between parts and that an unknown
    // code appears as itself.
    EXPECT_EQ(combined.detail, gpuDecodeReasonMessage("beta_policy_a", "") + "; " +
                                   gpuDecodeReasonMessage("gpu_driver_unavailable", "cuda: no library") + "; odd_code");
    // The result looks like that of a string search but is 0 or npos here: the prefix counts only
    // at the very start. "x_beta_policy_" contains it at position 2 and still gives npos, and the
    // closing underscore is required.
    EXPECT_EQ(findBetaPolicyPrefix("beta_policy_"), 0u);
    EXPECT_EQ(findBetaPolicyPrefix("beta_policy_x"), 0u);
    EXPECT_EQ(findBetaPolicyPrefix("beta_policy"), std::string::npos);
    EXPECT_EQ(findBetaPolicyPrefix("x_beta_policy_"), std::string::npos);
}

TEST(FailedNegotiations, RecordsPendingBackendsUpToEight) {
    FailedHardwarePixelFormats record;
    EXPECT_FALSE(recordFailedHardwarePixelFormat(record));
    // The flag alone is not enough; without a device type there is nothing to list, and the call
    // reports false.
    record.pending = 1;  // pending without a back-end
    EXPECT_FALSE(recordFailedHardwarePixelFormat(record));
    for (int type = 1; type <= 8; ++type) {
        record.pending = 1;
        record.pendingDeviceType = type;
        EXPECT_TRUE(recordFailedHardwarePixelFormat(record));
        // Success clears both fields, which makes the record ready for the next negotiation; a
        // caller has to set both again.
        EXPECT_EQ(record.pending, 0);
        EXPECT_EQ(record.pendingDeviceType, 0);
    }
    // The list already holds eight entries, yet this succeeds: a known type is recognised before
    // the room is checked, so the count stays at 8 and the pending fields are cleared.
    record.pending = 1;
    record.pendingDeviceType = 3;  // already listed
    EXPECT_TRUE(recordFailedHardwarePixelFormat(record));
    EXPECT_EQ(record.count, 8);
    EXPECT_EQ(record.pending, 0);
    record.pending = 1;
    // A refused type is kept in the pending fields instead of being dropped, so a false result
    // with pending at 1 tells a full list from an idle record.
    record.pendingDeviceType = 9;  // the list is full: stays pending
    EXPECT_FALSE(recordFailedHardwarePixelFormat(record));
    EXPECT_EQ(record.pending, 1);
    EXPECT_EQ(record.pendingDeviceType, 9);
    EXPECT_TRUE(containsFailedHardwarePixelFormat(record, 8));
    EXPECT_FALSE(containsFailedHardwarePixelFormat(record, 9));
}

struct PolicyRow {
    DecodePolicyId policy;
    // Selects which intents the row is run with, not a value handed to the policy.
    bool utility;
    // nullopt means that the policy takes no stand on the point; false is an explicit refusal. The
    // two must not be merged.
    std::optional<bool> hardwareDecode, directHardware, directCpu, mapFrames;
    const char* reason;
};

TEST(DecodePolicyRules, EveryPolicyForUtilityAndOtherFrames) {
    // baseline gives one answer for both kinds of frame, while the two GPU policies turn utility
    // frames away from hardware but keep mapFrames true. gpu_decode_cpu_convert differs from
    // gpu_if_available for other frames only in refusing direct hardware conversion. The last row
    // runs an id outside the enumeration and expects the gpu_if_available answer.
    const PolicyRow rows[] = {
        {DecodePolicyId::baseline, false, false, false, false, std::nullopt,
         "baseline policy uses old software decode and sws_scale_frame conversion behavior"},
        {DecodePolicyId::baseline, true, false, false, false, std::nullopt,
         "baseline policy uses old software decode and sws_scale_frame conversion behavior"},
        {DecodePolicyId::gpu_if_available, false, std::nullopt, true, true, true,
         "gpu_if_available policy uses GPU decode/convert when a useful path is available"},
        {DecodePolicyId::gpu_if_available, true, false, false, false, true,
         "gpu_if_available sends utility frames through software decode"},
        {DecodePolicyId::gpu_decode_cpu_convert, false, std::nullopt, false, true, true,
         "gpu_decode_cpu_convert policy allows GPU decode, maps hardware frames for CPU convert, and disables direct "
         "hardware convert"},
        {DecodePolicyId::gpu_decode_cpu_convert, true, false, false, false, true,
         "gpu_decode_cpu_convert sends utility frames through software decode"},
        {static_cast<DecodePolicyId>(9), false, std::nullopt, true, true, true,
         "gpu_if_available policy uses GPU decode/convert when a useful path is available"},
    };
    for (const PolicyRow& row : rows) {
        // Intents 3, 5 and 6 make a utility frame by themselves, and 1, 2, 4 and 7 do not. Intent
        // 0 is in both lists because there the downscale factor decides.
        for (std::uint8_t intent : row.utility ? std::vector<std::uint8_t>{3, 5, 6, 0}
                                               : std::vector<std::uint8_t>{1, 2, 4, 0, 7}) {
            SCOPED_TRACE(std::string(zelkorDecodePolicyIdToString(row.policy)) + " intent " + std::to_string(intent));
            DecodePolicyContext context;
            context.intent = intent;
            // For intent 0 the factor sits on either side of the limit, 8 for utility and 7 for
            // not. All other intents get 1, so that their result comes from the intent alone.
            context.downscaleFactor = intent == 0 ? (row.utility ? 8 : 7) : 1;
            EXPECT_EQ(zelkorDecodePolicyContextIsUtilityFrame(context), row.utility);
            const DecodePolicyDecision d = evaluateZelkorDecodePolicy(row.policy, context);
            const int id = static_cast<int>(row.policy);
            // An id above 2 is reported as 1, the policy really applied: 9 goes in and 1 comes
            // out, while 0, 1 and 2 are returned as given.
            EXPECT_EQ(static_cast<int>(d.policy), id > 2 ? 1 : id);
            EXPECT_EQ(d.allowHardwareDecode, row.hardwareDecode);
            // This field mirrors allowHardwareDecode in every row, including the case where
            // neither has a value.
            EXPECT_EQ(d.reservedFlag, row.hardwareDecode);
            EXPECT_EQ(d.allowDirectHardwareConvert, row.directHardware);
            EXPECT_EQ(d.allowDirectCpuConvert, row.directCpu);
            EXPECT_EQ(d.mapHardwareFramesForCpuConvert, row.mapFrames);
            EXPECT_EQ(d.swsThreads, 0);
            EXPECT_FALSE(d.reservedValue32 || d.reservedValue8 || d.usePrimaryContext);
            EXPECT_EQ(d.reason, row.reason);
        }
    }
    // Case is ignored and a dash counts as an underscore. Unknown text such as "turbo" gives
    // baseline, whereas an unknown number given to zelkorDecodePolicyIdToString below gives
    // "gpu_if_available": the two fallbacks differ.
    const std::pair<const char*, DecodePolicyId> names[] = {
        {"GPU-Decode-CPU-Convert", DecodePolicyId::gpu_decode_cpu_convert},
        {"GPU_TESTING", DecodePolicyId::gpu_if_available},
        {"", DecodePolicyId::gpu_if_available},
        {"Gpu-If-Available", DecodePolicyId::gpu_if_available},
        {"BASELINE", DecodePolicyId::baseline},
        {"turbo", DecodePolicyId::baseline},
    };
    for (const auto& [name, id] : names) EXPECT_EQ(zelkorDecodePolicyIdFromString(name), id) << name;
    EXPECT_STREQ(zelkorDecodePolicyIdToString(static_cast<DecodePolicyId>(9)), "gpu_if_available");
    // The order matters, since the exception text for an unknown ZELKOR_DECODE_POLICY lists the
    // names in this same order.
    EXPECT_EQ(zelkorDecodePolicyNames(), (Names{"baseline", "gpu_if_available", "gpu_decode_cpu_convert"}));
    // Indexed by the numeric intent, so inserting an enumerator shifts the table. 7 lies past the
    // last named intent and reads "unknown", just like 0.
    const char* intents[] = {"unknown", "playback", "playback_prefetch", "utility", "scrub", "thumbnail",
                             "thumbnail_stress", "unknown"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(zelkorDecodeRequestIntentToString(static_cast<DecodeRequestIntent>(i)), intents[i]);
}

// Runs in its own process per value of ZELKOR_DECODE_POLICY (read once per process); the
// expected policy, or "throws", is in ZELTEST_EXPECTED_POLICY.
TEST(DecodePolicySelection, FromTheEnvironmentAndTheOverride) {
    // The variable under test has to be set before the process starts, because the first question
    // fixes the answer; an ordinary run of all tests therefore skips this one.
    const char* expected = std::getenv("ZELTEST_EXPECTED_POLICY");
    if (expected == nullptr) GTEST_SKIP() << "runs in its own process";
    if (std::string(expected) != "throws") {
        EXPECT_STREQ(zelkorDecodePolicyIdToString(zelkorSelectedDecodePolicyId()), expected);
        // Changing the variable after the first call must have no effect: a process started for
        // gpu_if_available still answers that and not baseline.
        setenv("ZELKOR_DECODE_POLICY", "baseline", 1);  // the first answer is kept
        EXPECT_STREQ(zelkorDecodePolicyIdToString(zelkorSelectedDecodePolicyId()), expected);
        return;
    }
    // Unlike zelkorDecodePolicyIdFromString, which turns "turbo" into baseline, the environment
    // path rejects unknown text, and it quotes the value with its capitals as given.
    const std::string message = "Unknown ZELKOR_DECODE_POLICY='Turbo'. Available policies: baseline "
                                "gpu_if_available gpu_decode_cpu_convert";
    // The second pass shows that a failed read is not kept as an answer: the same exception comes
    // again instead of some default policy.
    for (int call = 0; call < 2; ++call) {
        try {
            zelkorSelectedDecodePolicyId();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            // Compared by content, because one side is a std::string; two plain C strings would be
            // compared by address.
            EXPECT_EQ(error.what(), message);
        }
    }
    // The override is consulted before the environment, so a bad variable does no harm while one
    // is set. Clearing it brings the exception back, which shows that the override did not settle
    // the answer for good.
    setZelkorSelectedDecodePolicyOverride(DecodePolicyId::baseline);
    EXPECT_EQ(zelkorSelectedDecodePolicyId(), DecodePolicyId::baseline);
    setZelkorSelectedDecodePolicyOverride(std::nullopt);
    EXPECT_THROW(zelkorSelectedDecodePolicyId(), std::runtime_error);
}

struct OutputCase {
    const char* name;
    // requested is what the caller's request asks for, expected what the converter can deliver; a
    // difference between them gives the "wrong_output" reason.
    ZelPixelFormat requested, expected;
    int width, height;
    // Planes a row does not list become zero by aggregate initialisation; single-plane formats
    // such as BGRA_32 pass without them.
    int rowBytes[3];
    bool withPlanes;
    // When 1, a negative row byte count is accepted and its size is what counts: -7680 passes and
    // -7679 is too small. When 0, the same -7680 is reported as a missing buffer.
    int bottomUp;
    // Put in front of the reason so that it names the converter; a null prefix turns into
    // "hardware".
    const char* prefix;
    const char* reason;  // null: passes
};

TEST(ConvertEligibility, OutputBuffersAgainstTheFormat) {
    // The least row sizes follow from the format. BGRA_32 needs 1920 * 4 = 7680 bytes and UYVY422
    // 1920 * 2 = 3840. V210 packs 6 pixels into 16 bytes, so 1280 pixels take 214 groups, or 3424
    // bytes. YUV420P10U needs 64 * 2 = 128 in both planes. Each "short" row is one byte under its
    // limit. For the overflow rows, 600000000 * 4 and 1100000000 * 2 both exceed INT32_MAX.
    const OutputCase cases[] = {
        {"yuv420p_ok", ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P, 1920, 1080, {1920, 960, 960}, true, 0, "d3d11", nullptr},
        {"yuv420p_odd", ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P, 1920, 1081, {1920, 960, 960}, true, 0, "d3d11", "d3d11_odd_yuv420p_size"},
        {"no_prefix", ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P, 1919, 1080, {1920, 960, 960}, true, 0, nullptr, "hardware_odd_yuv420p_size"},
        {"yuv420p_chroma_short", ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P, 64, 32, {64, 31, 32}, true, 0, "vulkan", "vulkan_output_stride_too_small"},
        {"yuv420p_no_planes", ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P, 64, 32, {64, 32, 32}, false, 0, "vulkan", "vulkan_missing_output_buffer"},
        {"wrong_output", ZelPixelFormat::BGRA_32, ZelPixelFormat::YUV420P, 64, 32, {256}, true, 1, "vulkan", "vulkan_wrong_output"},
        {"zero_height", ZelPixelFormat::BGRA_32, ZelPixelFormat::BGRA_32, 64, 0, {256}, true, 1, "cuda", "cuda_invalid_output_size"},
        {"bgra_bottom_up", ZelPixelFormat::BGRA_32, ZelPixelFormat::BGRA_32, 1920, 1080, {-7680}, true, 1, "d3d11", nullptr},
        {"bgra_bottom_up_refused", ZelPixelFormat::BGRA_32, ZelPixelFormat::BGRA_32, 1920, 1080, {-7680}, true, 0, "d3d11", "d3d11_missing_output_buffer"},
        {"bgra_short", ZelPixelFormat::BGRA_32, ZelPixelFormat::BGRA_32, 1920, 1080, {-7679}, true, 1, "d3d11", "d3d11_output_stride_too_small"},
        {"argb_ok", ZelPixelFormat::ARGB_32, ZelPixelFormat::ARGB_32, 10, 2, {40}, true, 0, "x", nullptr},
        {"vuya_short", ZelPixelFormat::VUYA, ZelPixelFormat::VUYA, 10, 2, {39}, true, 0, "x", "x_output_stride_too_small"},
        {"v210_ok", ZelPixelFormat::V210_422P10U, ZelPixelFormat::V210_422P10U, 1280, 720, {3424}, true, 0, "d3d11", nullptr},
        {"v210_short", ZelPixelFormat::V210_422P10U, ZelPixelFormat::V210_422P10U, 1280, 720, {3423}, true, 0, "d3d11", "d3d11_output_stride_too_small"},
        {"v210_odd", ZelPixelFormat::V210_422P10U, ZelPixelFormat::V210_422P10U, 1281, 720, {4096}, true, 0, "d3d11", "d3d11_odd_yuv422_size"},
        {"uyvy_short", ZelPixelFormat::UYVY422, ZelPixelFormat::UYVY422, 1920, 1080, {3839}, true, 0, "d3d11", "d3d11_output_stride_too_small"},
        {"p010_ok", ZelPixelFormat::YUV420P10U, ZelPixelFormat::YUV420P10U, 64, 32, {128, 128}, true, 0, "cuda", nullptr},
        {"p010_short", ZelPixelFormat::YUV420P10U, ZelPixelFormat::YUV420P10U, 64, 32, {128, 127}, true, 0, "cuda", "cuda_output_stride_too_small"},
        {"bgra64", ZelPixelFormat::BGRA_64, ZelPixelFormat::BGRA_64, 64, 32, {512}, true, 0, "d3d11", "d3d11_unsupported_output"},
        {"brgx", ZelPixelFormat::BRGX_32, ZelPixelFormat::BRGX_32, 64, 32, {256}, true, 0, "d3d11", "d3d11_unsupported_output"},
        // Row needs beyond 32 bits cannot be described by a row byte count.
        {"bgra_overflow", ZelPixelFormat::BGRA_32, ZelPixelFormat::BGRA_32, 600000000, 2, {INT32_MAX}, true, 0, "cuda", "cuda_output_row_bytes_overflow"},
        {"p010_overflow", ZelPixelFormat::YUV420P10U, ZelPixelFormat::YUV420P10U, 1100000000, 2, {INT32_MAX, INT32_MAX}, true, 0, "cuda", "cuda_output_row_bytes_overflow"},
    };
    // Only the address is of use. The sizes claimed are far larger than four bytes, so the check
    // may look at pointers and numbers but must not touch pixels.
    std::uint8_t dummy[4] = {};
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRequest request;
        request.format = static_cast<std::int32_t>(c.requested);
        request.width = c.width;
        request.height = c.height;
        for (int i = 0; i < 3; ++i) {
            request.rowBytes[i] = c.rowBytes[i];
            if (c.withPlanes) request.planes[i] = dummy;
        }
        GpuConvertOutputCheck check;
        const bool ok = validateHardwareConvertOutput(&request, c.expected, &check, c.prefix, c.bottomUp);
        EXPECT_EQ(ok, c.reason == nullptr);
        // A passing check leaves the reason null, so the reason can be tested for null as well as
        // the return value.
        if (c.reason != nullptr) EXPECT_STREQ(check.reason, c.reason);
        else EXPECT_EQ(check.reason, nullptr);
    }
    // With no request the call returns false and writes no reason. False therefore does not
    // guarantee a text, and hardwareConvertReasonText supplies "hardware_error" when there is
    // nothing to report.
    GpuConvertOutputCheck untouched;
    EXPECT_FALSE(validateHardwareConvertOutput(nullptr, ZelPixelFormat::BGRA_32, &untouched, "x", 0));
    EXPECT_EQ(untouched.reason, nullptr);
    EXPECT_STREQ(hardwareConvertReasonText(nullptr, nullptr), "hardware_error");
}

// A stream, a decoder context and a frame, each with its own colour facts.
struct ColourSources {
    // The codec id is set on the stream only; the decoder context is allocated without a codec and
    // never opened, as it merely carries colour fields.
    ColourSources(AVCodecID codec, int streamRange, int streamSpace, int decoderRange, int decoderSpace) {
        format = avformat_alloc_context();
        stream = avformat_new_stream(format, nullptr);
        stream->codecpar->codec_id = codec;
        stream->codecpar->color_range = static_cast<AVColorRange>(streamRange);
        stream->codecpar->color_space = static_cast<AVColorSpace>(streamSpace);
        decoder = avcodec_alloc_context3(nullptr);
        decoder->color_range = static_cast<AVColorRange>(decoderRange);
        decoder->colorspace = static_cast<AVColorSpace>(decoderSpace);
    }
    // The stream belongs to the format context and is released with it, so it gets no call of its
    // own; the decoder context was allocated separately.
    ~ColourSources() {
        avcodec_free_context(&decoder);
        avformat_free_context(format);
    }
    // The result borrows the decoder pointer, so it must not be used after this object is gone.
    ConversionSource picture() const { return {0, videoStreamFactsOf(stream->codecpar), decoder}; }
    AVFormatContext* format;
    AVStream* stream;
    AVCodecContext* decoder;
};

TEST(ConvertEligibility, ColourRangeAndMatrixFromFrameDecoderAndStream) {
    struct Case {
        AVCodecID codec;
        int streamRange, streamSpace, decoderRange, decoderSpace;
        bool withFrame;
        // The override goes into the request, not the frame, and 0 means none.
        int frameRange, frameSpace, overrideRange;
        int range, outputRange, space;
    };
    const int U = AVCOL_SPC_UNSPECIFIED, BT709 = AVCOL_SPC_BT709, BT601 = AVCOL_SPC_BT470BG;
    // Values 1 and 2 are FFmpeg's limited and full range, 0 and U its unspecified ones. In the
    // second row frame and decoder are both unspecified, so the stream gives 2 and BT709. In the
    // last row an override of 3 is neither of the two ranges and is ignored, which leaves the
    // output at the frame's 1.
    const Case cases[] = {
        // The frame's own facts win.
        {AV_CODEC_ID_H264, 1, BT709, 1, BT709, true, 2, BT601, 0, 2, 2, BT601},
        // Unspecified frame: the decoder, then the stream.
        {AV_CODEC_ID_H264, 2, BT709, 0, U, true, 0, U, 0, 2, 2, BT709},
        {AV_CODEC_ID_H264, 2, BT709, 1, BT601, true, 0, U, 0, 1, 1, BT601},
        // ProRes: an unspecified frame matrix stays unspecified; the range still falls through.
        {AV_CODEC_ID_PRORES, 1, BT709, 0, U, true, 0, U, 0, 1, 1, U},
        // Without a frame even ProRes takes the decoder's or the stream's matrix.
        {AV_CODEC_ID_PRORES, 0, BT709, 0, U, false, 0, U, 0, 0, 0, BT709},
        // The request's override wins for the output range only.
        {AV_CODEC_ID_H264, 1, BT709, 1, BT709, true, 1, BT709, 2, 1, 2, BT709},
        {AV_CODEC_ID_H264, 1, BT709, 1, BT709, true, 1, BT709, 3, 1, 1, BT709},
    };
    for (const Case& c : cases) {
        ColourSources sources(c.codec, c.streamRange, c.streamSpace, c.decoderRange, c.decoderSpace);
        AVFrame* frame = av_frame_alloc();
        frame->color_range = static_cast<AVColorRange>(c.frameRange);
        frame->colorspace = static_cast<AVColorSpace>(c.frameSpace);
        // The frame is always allocated and filled, but rows without one pass null, so their frame
        // values play no part.
        const AVFrame* given = c.withFrame ? frame : nullptr;
        FrameRequest request;
        request.colourRangeOverride = c.overrideRange;
        EXPECT_EQ(resolveFrameColorRange(sources.picture(), given), c.range);
        EXPECT_EQ(resolveOutputColorRange(sources.picture(), given, &request), c.outputRange);
        EXPECT_EQ(resolveFrameColorSpace(sources.picture(), given), c.space);
        // Reached on every pass, since the EXPECT checks above do not leave the loop when they
        // fail.
        av_frame_free(&frame);
    }
    // With neither decoder, stream facts nor frame to ask, both lookups end at the unspecified
    // value instead of guessing.
    const ConversionSource empty;
    EXPECT_EQ(resolveFrameColorRange(empty, nullptr), 0);
    EXPECT_EQ(resolveFrameColorSpace(empty, nullptr), AVCOL_SPC_UNSPECIFIED);
}

TEST(GpuRecommendationRules, StreamsAndTheirNaturalOutput) {
    struct Case {
        const char* backend;
        AVCodecID codec;
        int profile;
        AVPixelFormat format;
        int space, range, width, height;
        bool admitted;
        const char* reason;
        // Does not depend on admission: a refused cuda stream still has its natural output, while
        // the d3d11va row has none.
        ZelPixelFormat natural;  // NONE: no natural GPU output
    };
    // The size limit is 4,000,000 pixels and is inclusive: 4000 x 1000 is admitted, 3999 x 1000
    // gives 3,999,000 and is refused, as is 2560 x 1440 with 3,686,400. Profile and pixel format
    // must agree, so HEVC profile 2 with an 8-bit format is refused. A width of 0 is reported as
    // missing metadata, not as too small, so that test comes before the size limit.
    const Case cases[] = {
        {"cuda", AV_CODEC_ID_HEVC, 2, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, 1, 3840, 2160, true,
         "beta_policy_cuda_hevc_main10_420", ZelPixelFormat::YUV420P10U},
        {"cuda", AV_CODEC_ID_HEVC, 1, AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, 2, 2000, 2000, true,
         "beta_policy_cuda_hevc_main_420", ZelPixelFormat::YUV420P},
        {"cuda", AV_CODEC_ID_H264, 100, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, 1, 4000, 1000, true,
         "beta_policy_cuda_h264_high_420", ZelPixelFormat::YUV420P},
        {"cuda", AV_CODEC_ID_H264, 100, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, 1, 3999, 1000, false,
         "beta_policy_resolution_below_4mp", ZelPixelFormat::YUV420P},
        {"cuda", AV_CODEC_ID_H264, 100, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, 1, 2560, 1440, false,
         "beta_policy_resolution_below_4mp", ZelPixelFormat::YUV420P},
        {"cuda", AV_CODEC_ID_H264, 77, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, 1, 3840, 2160, false,
         "beta_policy_windows_cuda_codec_profile_not_recommended", ZelPixelFormat::YUV420P},
        {"cuda", AV_CODEC_ID_HEVC, 2, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, 1, 3840, 2160, false,
         "beta_policy_windows_cuda_codec_profile_not_recommended", ZelPixelFormat::YUV420P},
        {"cuda", AV_CODEC_ID_HEVC, 1, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, 1, 3840, 2160, false,
         "beta_policy_windows_cuda_color_metadata_not_recommended", ZelPixelFormat::YUV420P},
        {"cuda", AV_CODEC_ID_HEVC, 1, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, 0, 3840, 2160, false,
         "beta_policy_windows_cuda_color_metadata_not_recommended", ZelPixelFormat::YUV420P},
        {"d3d11va", AV_CODEC_ID_HEVC, 2, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, 1, 3840, 2160, false,
         "beta_policy_backend_not_recommended", ZelPixelFormat::NONE},
        {"cuda", AV_CODEC_ID_H264, 100, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, 1, 0, 2160, false,
         "beta_policy_missing_source_metadata", ZelPixelFormat::YUV420P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        parameters->codec_id = c.codec;
        parameters->profile = c.profile;
        parameters->format = c.format;
        parameters->color_space = static_cast<AVColorSpace>(c.space);
        parameters->color_range = static_cast<AVColorRange>(c.range);
        parameters->width = c.width;
        parameters->height = c.height;
        const GpuRecommendationStreamInfo info = makeGpuRecommendationStreamInfo(parameters, c.backend);
        const BetaGpuRecommendation recommendation = evaluateBetaGpuRecommendation(info);
        EXPECT_EQ(recommendation.admitted, c.admitted);
        EXPECT_STREQ(recommendation.reason, c.reason);
        // At most one of the three formats may be natural for a stream; for a row with NONE all
        // three must be refused.
        for (ZelPixelFormat output : {ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P10U, ZelPixelFormat::BGRA_32})
            EXPECT_EQ(isNaturalGpuOutput(info, output), output == c.natural) << static_cast<int>(output);
        avcodec_parameters_free(&parameters);
    }
    // Null parameters are accepted and give a record of unknowns, with -99 as FFmpeg's unknown
    // profile; the platform is filled in all the same. Evaluating such a record ends in the
    // missing metadata reason, so a caller needs no null test of its own.
    const GpuRecommendationStreamInfo empty = makeGpuRecommendationStreamInfo(nullptr, "cuda");
    EXPECT_EQ(empty.platform, 2);
    EXPECT_EQ(empty.profile, -99);
    EXPECT_EQ(empty.pixelFormat, AV_PIX_FMT_NONE);
    EXPECT_EQ(empty.colorSpace, AVCOL_SPC_UNSPECIFIED);
    EXPECT_STREQ(evaluateBetaGpuRecommendation(empty).reason, "beta_policy_missing_source_metadata");
}

}  // namespace
