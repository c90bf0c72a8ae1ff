// The pure helpers of hardware decode selection and the decode policy.
#include <gtest/gtest.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}


#include "gpu/DecodePolicy.h"
#include "gpu/DecoderNames.h"
#include "engine/state/FailedHardwarePixelFormats.h"
#include "gpu/GpuDecodeMode.h"
#include "engine/state/HwaccelFailureReason.h"
#include "engine/state/NrOpenOptions.h"

namespace {

TEST(GpuHelpers, CandidateBackendsByMode) {
    // "ON" gives the same list as "auto", and vulkan joins only for "all" or when named by "vk".
    // The empty lists of "software" and "turbo" have different causes: the first is a software
    // word, the second is unrecognised and falls back to software decode.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"auto", {"cuda", "d3d11va"}}, {"ON", {"cuda", "d3d11va"}},     {"all", {"cuda", "d3d11va", "vulkan"}},
        {"nvdec", {"cuda"}},           {"d3d11", {"d3d11va"}},          {"vk", {"vulkan"}},
        {"dxva2", {"dxva2"}},          {"software", {}},                {"turbo", {}},
    };
    for (const auto& [mode, expected] : cases) {
        NrOpenOptions options;
        options.hwaccel_mode = mode;
        EXPECT_EQ(hwaccelCandidateBackends(options), expected) << mode;
    }
    // The disabled decode mode outranks an explicit hardware mode: "cuda" is ignored, the
    // effective text becomes "software" and no back-end is left to try.
    NrOpenOptions disabled;
    disabled.gpu_decode_mode = gpuDecodeModeDisabled;
    disabled.hwaccel_mode = "cuda";
    EXPECT_TRUE(hwaccelCandidateBackends(disabled).empty());
    EXPECT_EQ(effectiveHwaccelMode(disabled), "software");
    EXPECT_STREQ(gpuDecodeModeName(gpuDecodeModeRecommended), "recommended");
}

TEST(GpuHelpers, FailureReasonsAndFormats) {
    // The FFmpeg error number picks the code and the third argument is only the fallback: "x" does
    // not come back for these four errors, while -5 below has no code of its own and returns the
    // text passed in.
    EXPECT_EQ(makeHwaccelFailureReason("cuda", AVERROR(ENOMEM), "x").code, "hardware_decode_memory_allocation_failed");
    EXPECT_EQ(makeHwaccelFailureReason("cuda", AVERROR(ENOSYS), "x").code, "hardware_backend_unavailable");
    EXPECT_EQ(makeHwaccelFailureReason("cuda", AVERROR(ENODEV), "x").code, "no_compatible_gpu_device");
    EXPECT_EQ(makeHwaccelFailureReason("cuda", AVERROR(EBUSY), "x").code, "hardware_decoder_resources_unavailable");
    EXPECT_EQ(makeHwaccelFailureReason("vulkan", -5, "hardware_decoder_open_failed").code, "hardware_decoder_open_failed");
    EXPECT_TRUE(combineHwaccelCandidateFailures({}).code.empty());
    EXPECT_EQ(combineHwaccelCandidateFailures({{"a_code", "d"}}).code, "a_code");
    // When every failure carries the beta_policy_ prefix, the first one stands for all; a mix of
    // other codes is folded into one general code with the details joined by "; ".
    EXPECT_EQ(combineHwaccelCandidateFailures({{"beta_policy_x", ""}, {"beta_policy_y", ""}}).code, "beta_policy_x");
    const HwaccelFailureReason combined = combineHwaccelCandidateFailures({{"a_code", "one"}, {"b_code", "two"}});
    EXPECT_EQ(combined.code, "hardware_candidates_unavailable");
    EXPECT_NE(combined.detail.find("; "), std::string::npos);

    FailedHardwarePixelFormats failed;
    EXPECT_FALSE(recordFailedHardwarePixelFormat(failed));
    // Device types 1 to 8 fill the list, so 9 is refused. Both pending fields are set again on
    // each pass because a successful record clears them.
    for (int type = 1; type <= 9; ++type) {
        failed.pending = 1;
        failed.pendingDeviceType = type;
        EXPECT_EQ(recordFailedHardwarePixelFormat(failed), type <= 8);
    }
    EXPECT_EQ(failed.count, 8);
    EXPECT_TRUE(containsFailedHardwarePixelFormat(failed, 8));
    EXPECT_FALSE(containsFailedHardwarePixelFormat(failed, 9));
    // The argument is FFmpeg's thread type bit mask: 3 is frame (1) plus slice (2).
    EXPECT_EQ(threadTypeNames(3), "frame|slice");
    EXPECT_EQ(threadTypeNames(0), "none");
    EXPECT_STREQ(nameOrNullMarker(nullptr), "<null>");
}

TEST(GpuHelpers, DecodePolicy) {
    EXPECT_EQ(zelkorDecodePolicyIdFromString("GPU-Decode-CPU-Convert"), DecodePolicyId::gpu_decode_cpu_convert);
    EXPECT_EQ(zelkorDecodePolicyIdFromString("GPU_TESTING"), DecodePolicyId::gpu_if_available);
    EXPECT_EQ(zelkorDecodePolicyIdFromString("turbo"), DecodePolicyId::baseline);
    DecodePolicyContext context;
    context.downscaleFactor = 7;
    EXPECT_FALSE(zelkorDecodePolicyContextIsUtilityFrame(context));
    context.downscaleFactor = 8;
    EXPECT_TRUE(zelkorDecodePolicyContextIsUtilityFrame(context));
    context.intent = decodeIntentThumbnail;
    const DecodePolicyDecision thumbnail = evaluateZelkorDecodePolicy(DecodePolicyId::gpu_if_available, context);
    EXPECT_EQ(thumbnail.allowHardwareDecode, false);
    EXPECT_EQ(thumbnail.allowDirectHardwareConvert, false);
    EXPECT_EQ(thumbnail.mapHardwareFramesForCpuConvert, true);
    // 9 is no enumerator; evaluation treats it as gpu_if_available. The missing value means that
    // this policy leaves hardware decode open instead of forbidding it.
    const DecodePolicyDecision unknownId = evaluateZelkorDecodePolicy(static_cast<DecodePolicyId>(9), DecodePolicyContext{});
    EXPECT_EQ(unknownId.policy, DecodePolicyId::gpu_if_available);
    EXPECT_FALSE(unknownId.allowHardwareDecode.has_value());
    EXPECT_EQ(unknownId.swsThreads, 0);
    // The override outlives the call that sets it, so it is cleared with nullopt before another
    // test asks for the policy.
    setZelkorSelectedDecodePolicyOverride(DecodePolicyId::baseline);
    EXPECT_EQ(zelkorSelectedDecodePolicyId(), DecodePolicyId::baseline);
    setZelkorSelectedDecodePolicyOverride(std::nullopt);
}

}  // namespace
