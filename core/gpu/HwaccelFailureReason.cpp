#include "gpu/HwaccelFailureReason.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/FfmpegHelpers.h"
#include "foundation/GpuDecodeReasons.h"

HwaccelFailureReason makeHwaccelFailureReason(int averror, const std::string& defaultCode) {
    HwaccelFailureReason reason;
    switch (averror) {
        case -12: reason.code = "hardware_decode_memory_allocation_failed"; break;
        case -40: reason.code = "hardware_backend_unavailable"; break;
        case -19: reason.code = "no_compatible_gpu_device"; break;
        case -16: reason.code = "hardware_decoder_resources_unavailable"; break;
        default: reason.code = defaultCode; break;
    }
    reason.detail = fmt::format("FFmpeg error {} ({})", averror, avErrorToString(averror));
    return reason;
}

std::size_t findBetaPolicyPrefix(const std::string& code) {
    return code.rfind("beta_policy_", 0) == 0 ? 0 : std::string::npos;
}

HwaccelFailureReason combineHwaccelCandidateFailures(const std::vector<HwaccelFailureReason>& failures) {
    if (failures.empty()) return {};
    const bool allBeta = std::all_of(failures.begin(), failures.end(), [](const HwaccelFailureReason& r) {
        return findBetaPolicyPrefix(r.code) == 0;
    });
    if (failures.size() == 1 || allBeta) return failures.front();
    HwaccelFailureReason combined{"hardware_candidates_unavailable", {}};
    for (const HwaccelFailureReason& failure : failures) {
        if (!combined.detail.empty()) combined.detail += "; ";
        combined.detail += gpuDecodeReasonMessage(failure.code, failure.detail);
    }
    return combined;
}
