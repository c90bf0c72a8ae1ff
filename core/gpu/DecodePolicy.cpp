/*
 * Turns a policy name and a request context into a decision about hardware decode and conversion
 * routes. The selected policy comes from a process-wide override if one is set, otherwise from an
 * environment value that is cached after its first successful read. Evaluation takes the policy id
 * as an argument and touches none of that shared state, so a caller first asks for the selected id
 * and then passes it in with each context.
 */
#include "gpu/DecodePolicy.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace {

// Makes spelling variants compare equal: "GPU-Decode-CPU-Convert" becomes
// "gpu_decode_cpu_convert". The cast to unsigned char is needed because std::tolower is undefined
// for negative char values.
std::string normalizePolicyName(std::string_view name) {
    std::string text(name);
    for (char& c : text) c = (c == '-') ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Holds -1 while no override is set; policy ids are never negative, so the sign alone tells the
// two cases apart.
std::atomic<int>& policyOverride() {
    static std::atomic<int> value{-1};
    return value;
}

// The policy named by the environment; throws for an unknown name (and stores nothing then).
DecodePolicyId policyFromEnvironment() {
    const char* raw = std::getenv("ZELKOR_DECODE_POLICY");
    // An unset variable and an empty one are treated alike, and both select gpu_if_available
    // below. The raw spelling is kept for the error message.
    const std::string value = raw ? raw : "";
    const std::string name = normalizePolicyName(value);
    if (name.empty() || name == "gpu_testing" || name == "gpu_if_available") return DecodePolicyId::gpu_if_available;
    if (name == "baseline") return DecodePolicyId::baseline;
    if (name == "gpu_decode_cpu_convert") return DecodePolicyId::gpu_decode_cpu_convert;
    std::string message = "Unknown ZELKOR_DECODE_POLICY='" + value + "'. Available policies:";
    for (const std::string& known : zelkorDecodePolicyNames()) message += " " + known;
    throw std::runtime_error(message);
}

}  // namespace

// Unlike the environment lookup, this never rejects a name: unknown text such as "fast" falls to
// baseline, while empty text gives gpu_if_available.
DecodePolicyId zelkorDecodePolicyIdFromString(std::string_view name) {
    const std::string text = normalizePolicyName(name);
    if (text.empty() || text == "gpu_testing" || text == "gpu_if_available") return DecodePolicyId::gpu_if_available;
    if (text == "gpu_decode_cpu_convert") return DecodePolicyId::gpu_decode_cpu_convert;
    return DecodePolicyId::baseline;
}

const char* zelkorDecodePolicyIdToString(DecodePolicyId id) {
    switch (static_cast<int>(id)) {
        case 0: return "baseline";
        case 2: return "gpu_decode_cpu_convert";
        default: return "gpu_if_available";
    }
}

std::vector<std::string> zelkorDecodePolicyNames() { return {"baseline", "gpu_if_available", "gpu_decode_cpu_convert"}; }

const char* zelkorDecodeRequestIntentToString(DecodeRequestIntent intent) {
    switch (intent) {
        case decodeIntentPlayback: return "playback";
        case decodeIntentPlaybackPrefetch: return "playback_prefetch";
        case decodeIntentUtility: return "utility";
        case decodeIntentScrub: return "scrub";
        case decodeIntentThumbnail: return "thumbnail";
        case decodeIntentThumbnailStress: return "thumbnail_stress";
        default: return "unknown";
    }
}

// A stated intent decides by itself; the downscale factor counts only when the intent is unknown.
// An unknown request at factor 8 is a utility frame, one at factor 4 is not, and a playback
// request at factor 8 is not either.
bool zelkorDecodePolicyContextIsUtilityFrame(const DecodePolicyContext& context) {
    switch (context.intent) {
        case decodeIntentUtility:
        case decodeIntentThumbnail:
        case decodeIntentThumbnailStress: return true;
        case decodeIntentUnknown: return context.downscaleFactor >= 8;
        default: return false;
    }
}

DecodePolicyId zelkorSelectedDecodePolicyId() {
    // The override is tested before the environment is touched, so a bad variable cannot throw
    // while an override is in force.
    const int overridden = policyOverride().load();
    if (overridden >= 0) return static_cast<DecodePolicyId>(overridden);
    // Computed once; a throwing computation stores nothing, so the next call reads again.
    static std::mutex mutex;
    static std::optional<DecodePolicyId> fromEnvironment;
    std::lock_guard<std::mutex> lock(mutex);
    if (!fromEnvironment) fromEnvironment = policyFromEnvironment();
    return *fromEnvironment;
}

// Passing nullopt stores -1, which brings back the environment's choice, including one already
// cached.
void setZelkorSelectedDecodePolicyOverride(std::optional<DecodePolicyId> id) {
    policyOverride().store(id ? static_cast<int>(*id) : -1);
}

DecodePolicyDecision evaluateZelkorDecodePolicy(DecodePolicyId id, const DecodePolicyContext& context) {
    DecodePolicyDecision decision;
    decision.swsThreads = 0;
    // The enum's 8-bit type can carry values above 2. These are evaluated, and reported in the
    // decision, as 1 (gpu_if_available): an id of 7 yields policy 1.
    const int policy = static_cast<int>(id) > 2 ? 1 : static_cast<int>(id);
    decision.policy = static_cast<DecodePolicyId>(policy);
    const bool utility = zelkorDecodePolicyContextIsUtilityFrame(context);
    // Writes explicit false values, which differ from the unset optionals a decision starts with.
    // With mapFrames false the mapping field stays unset, which is the baseline case.
    auto softwareOnly = [&](bool mapFrames, const char* reason) {
        decision.allowHardwareDecode = false;
        decision.reservedFlag = false;
        decision.allowDirectHardwareConvert = false;
        decision.allowDirectCpuConvert = false;
        if (mapFrames) decision.mapHardwareFramesForCpuConvert = true;
        decision.reason = reason;
    };
    if (policy == 0) {
        softwareOnly(false, "baseline policy uses old software decode and sws_scale_frame conversion behavior");
    } else if (policy == 1) {
        if (utility) {
            softwareOnly(true, "gpu_if_available sends utility frames through software decode");
        } else {
            // allowHardwareDecode is left unset on this route and on the last one; only the
            // software routes give it a value.
            decision.allowDirectHardwareConvert = true;
            decision.allowDirectCpuConvert = true;
            decision.mapHardwareFramesForCpuConvert = true;
            decision.reason = "gpu_if_available policy uses GPU decode/convert when a useful path is available";
        }
    } else if (utility) {
        softwareOnly(true, "gpu_decode_cpu_convert sends utility frames through software decode");
    } else {
        decision.allowDirectHardwareConvert = false;
        decision.allowDirectCpuConvert = true;
        decision.mapHardwareFramesForCpuConvert = true;
        decision.reason =
            "gpu_decode_cpu_convert policy allows GPU decode, maps hardware frames for CPU convert, and disables "
            "direct hardware convert";
    }
    return decision;
}
