#pragma once
// Why a hardware decode candidate, or the GPU decode of a file, failed.
#include <cstddef>
#include <string>
#include <vector>

struct HwaccelFailureReason {
    std::string code;    // lower-case snake_case; empty: no failure
    std::string detail;
};

// "CUDA", "D3D11VA", "Vulkan", "DXVA2", "VideoToolbox" for the known back-end type names; "GPU"
// for an empty name; any other name unchanged.
std::string hardwareBackendDisplayName(const std::string& typeName);
// The display name, then ": " and FFmpeg's text of a negative error.
std::string describeHwaccelError(const std::string& typeName, int averror);
// The reason for an FFmpeg error of a back-end: its own code for the errors that have one (out of
// memory, no back-end, no device, busy), else defaultCode; the detail names the back-end.
HwaccelFailureReason makeHwaccelFailureReason(const std::string& typeName, int averror, const std::string& defaultCode);
// One reason for the failures of the candidates that were tried, in candidate order.
HwaccelFailureReason combineHwaccelCandidateFailures(const std::vector<HwaccelFailureReason>& failures);
// 0 when the code begins with "beta_policy_", else npos.
std::size_t findBetaPolicyPrefix(const std::string& code);
