/*
 * Turns FFmpeg errors from hardware back-ends into a code and a readable detail, then folds the
 * failures of several candidates into one reason. A single candidate's reason comes from
 * makeHwaccelFailureReason, which picks the code by error and builds the detail from the display
 * name and error text. Combining keeps a lone failure as it is and otherwise joins the messages
 * under a general code.
 */
#include "engine/state/HwaccelFailureReason.h"

#include <algorithm>
#include <cerrno>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "foundation/GpuDecodeReasons.h"

std::string hardwareBackendDisplayName(const std::string& typeName) {
    static const std::pair<const char*, const char*> names[] = {{"cuda", "CUDA"},
                                                                {"d3d11va", "D3D11VA"},
                                                                {"vulkan", "Vulkan"},
                                                                {"dxva2", "DXVA2"},
                                                                {"videotoolbox", "VideoToolbox"}};
    if (typeName.empty()) return "GPU";
    for (const auto& [type, display] : names)
        if (typeName == type) return display;
    return typeName;
}

std::string describeHwaccelError(const std::string& typeName, int averror) {
    std::string detail = hardwareBackendDisplayName(typeName);
    // Zero or a positive value is not an FFmpeg error, so the detail is then the name alone.
    if (averror < 0) detail += ": " + avErrorToString(averror);
    return detail;
}

HwaccelFailureReason makeHwaccelFailureReason(const std::string& typeName, int averror, const std::string& defaultCode) {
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
    reason.detail = describeHwaccelError(typeName, averror);
    return reason;
}

std::size_t findBetaPolicyPrefix(const std::string& code) {
    // Searching backwards from position 0 can match only at the start, so a prefix later in the
    // code gives npos.
    return code.rfind("beta_policy_", 0) == 0 ? 0 : std::string::npos;
}

HwaccelFailureReason combineHwaccelCandidateFailures(const std::vector<HwaccelFailureReason>& failures) {
    // An empty code means no failure, so no candidates gives no failure.
    if (failures.empty()) return {};
    const bool allBeta = std::all_of(failures.begin(), failures.end(), [](const HwaccelFailureReason& r) {
        return findBetaPolicyPrefix(r.code) == 0;
    });
    // When every candidate was refused by beta policy, the first reason stands for all; one other
    // failure among several is enough to have them all listed.
    if (failures.size() == 1 || allBeta) return failures.front();
    HwaccelFailureReason combined{"hardware_candidates_unavailable", {}};
    for (const HwaccelFailureReason& failure : failures) {
        if (!combined.detail.empty()) combined.detail += "; ";
        combined.detail += gpuDecodeReasonMessage(failure.code, failure.detail);
    }
    return combined;
}
