/*
 * Turns FFmpeg error numbers into reason codes with a readable detail, and folds the reasons of
 * several failed candidates into one.
 */
#include "gpu/HwaccelFailureReason.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

#include "engine/FfmpegHelpers.h"
#include "foundation/GpuDecodeReasons.h"

HwaccelFailureReason makeHwaccelFailureReason(int averror, const std::string& defaultCode) {
    HwaccelFailureReason reason;
    // Matched by meaning (ENOMEM, ENOSYS, ENODEV, EBUSY): the numbers differ between C libraries.
    if (averror == AVERROR(ENOMEM))
        reason.code = "hardware_decode_memory_allocation_failed";
    else if (averror == AVERROR(ENOSYS))
        reason.code = "hardware_backend_unavailable";
    else if (averror == AVERROR(ENODEV))
        reason.code = "no_compatible_gpu_device";
    else if (averror == AVERROR(EBUSY))
        reason.code = "hardware_decoder_resources_unavailable";
    else
        reason.code = defaultCode;
    // The number and its text are kept in each case, so the original error can still be read when
    // several numbers share defaultCode.
    reason.detail = fmt::format("FFmpeg error {} ({})", averror, avErrorToString(averror));
    return reason;
}

std::size_t findBetaPolicyPrefix(const std::string& code) {
    // Searching backwards from position 0 tests the start alone; the same text later in the code
    // gives npos.
    return code.rfind("beta_policy_", 0) == 0 ? 0 : std::string::npos;
}

HwaccelFailureReason combineHwaccelCandidateFailures(const std::vector<HwaccelFailureReason>& failures) {
    // Must come first: all_of is true for an empty list, and front() on one is undefined.
    if (failures.empty()) return {};
    const bool allBeta = std::all_of(failures.begin(), failures.end(), [](const HwaccelFailureReason& r) {
        return findBetaPolicyPrefix(r.code) == 0;
    });
    // A lone failure keeps its own code, and when all are policy refusals the first one stands for
    // them. Mixed lists get the combined code below.
    if (failures.size() == 1 || allBeta) return failures.front();
    HwaccelFailureReason combined{"hardware_candidates_unavailable", {}};
    for (const HwaccelFailureReason& failure : failures) {
        // Two messages "A" and "B" are joined as "A; B", in candidate order.
        if (!combined.detail.empty()) combined.detail += "; ";
        combined.detail += gpuDecodeReasonMessage(failure.code, failure.detail);
    }
    return combined;
}
