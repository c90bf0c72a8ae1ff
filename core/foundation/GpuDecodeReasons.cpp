/*
 * Builds the text shown for a GPU decode reason code. reasonSentence picks the sentence, first by
 * two special rules and then from a fixed table, and gpuDecodeReasonMessage adds the detail after
 * it. For "gpu_driver_unavailable" with the detail "code 5" the result is "The GPU driver is
 * unavailable: code 5".
 */
#include "foundation/GpuDecodeReasons.h"

#include <string_view>

namespace {
struct ReasonText {
    std::string_view code;
    const char* text;
};

// Searched from the top for an exact, case-sensitive match, so each code should appear once; a
// second entry with the same code would never be reached. Several codes may share a sentence.
constexpr ReasonText reasonTexts[] = {
    {"decode_policy_disabled_hardware", "The selected decode policy disabled GPU decoding"},
    {"unsupported_requested_backend", "The requested GPU backend is unavailable on this system"},
    {"gpu_decode_admission_denied", "The GPU decode session limit was reached"},
    {"gpu_driver_unavailable", "The GPU driver is unavailable"},
    {"gpu_driver_incompatible", "The GPU driver is incompatible; update or reinstall it"},
    {"gpu_driver_not_ready", "The GPU driver is not ready; restart the computer"},
    {"no_compatible_gpu_device", "No compatible GPU was found"},
    {"hardware_backend_unavailable", "This Zelkor build cannot initialize the requested GPU backend"},
    {"hardware_decode_memory_allocation_failed", "Not enough memory was available to start GPU decoding"},
    {"hardware_decoder_resources_unavailable", "GPU decoder resources are currently unavailable"},
    {"hardware_device_creation_failed", "Zelkor could not create the GPU device"},
    {"hardware_accel_context_allocation_failed", "Zelkor could not allocate the GPU decoder context"},
    {"no_compatible_hardware_config", "The codec has no compatible GPU decoder configuration"},
    {"hardware_decoder_open_failed", "The GPU decoder could not be opened"},
    {"hardware_candidates_unavailable", "No usable GPU decoder was available"},
    {"hardware_pixel_format_unavailable", "FFmpeg did not provide the requested GPU frame format"},
    {"hardware_pixel_format_lost", "The GPU frame format became unavailable"},
    {"runtime_hardware_decode_failure", "GPU decoding failed during playback"},
    {"runtime_software_fallback", "GPU decoding failed during playback"},
    {"still_image_stream", "Still images decode on the CPU, which is faster for a single picture"},
    {"attached_picture_stream", "Still images decode on the CPU, which is faster for a single picture"},
};

std::string reasonSentence(const std::string& code) {
    if (code == "software_requested") return "GPU decoding is disabled";
    // rfind with position 0 can match only at the start, so this covers every code with the
    // prefix, whatever follows it, without searching the rest of the string.
    if (code.rfind("beta_policy_", 0) == 0) return "Software is recommended for this media";
    for (const ReasonText& entry : reasonTexts) {
        if (entry.code == code) return entry.text;
    }
    // A code missing from the table is shown as it is, and an empty code gives an empty string.
    return code;
}
}  // namespace

std::string gpuDecodeReasonMessage(std::string reasonCode, std::string detail) {
    std::string text = reasonSentence(reasonCode);
    if (!detail.empty()) {
        // Without this test an empty code would give a message that starts with ": ".
        if (!text.empty()) text += ": ";
        text += detail;
    }
    return text;
}
