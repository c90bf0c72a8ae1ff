#pragma once
// Why a hardware decode candidate, or the GPU decode of a file, failed.
#include <cstddef>
#include <string>
#include <vector>

struct HwaccelFailureReason {
    std::string code;    // lower-case snake_case
    std::string detail;
};

// Maps an FFmpeg error number to a reason; numbers without their own code get defaultCode.
HwaccelFailureReason makeHwaccelFailureReason(int averror, const std::string& defaultCode);
// One reason for a list of failed candidates.
HwaccelFailureReason combineHwaccelCandidateFailures(const std::vector<HwaccelFailureReason>& failures);
// 0 when the code begins with "beta_policy_", else npos.
std::size_t findBetaPolicyPrefix(const std::string& code);
