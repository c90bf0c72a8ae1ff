#pragma once
// The decode policy: per frame request, whether the GPU may decode it and which conversion routes
// may be taken. One policy is selected for the process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class DecodePolicyId : std::uint8_t { baseline = 0, gpu_if_available = 1, gpu_decode_cpu_convert = 2 };

enum DecodeRequestIntent : std::uint8_t {
    decodeIntentUnknown = 0,
    decodeIntentPlayback = 1,
    decodeIntentPlaybackPrefetch = 2,
    decodeIntentUtility = 3,
    decodeIntentScrub = 4,
    decodeIntentThumbnail = 5,
    decodeIntentThumbnailStress = 6,
};

// The policy's input (24 bytes).
struct DecodePolicyContext {
    std::uint8_t intent = decodeIntentUnknown;
    std::uint8_t isolatedRequest = 0;
    std::uint8_t hardwareCandidates = 1;
    std::uint8_t hardwareContext = 0;
    std::uint8_t reserved = 0;
    std::uint8_t hardwareTransfer = 0;
    std::int32_t requestedWidth = 0;
    std::int32_t requestedHeight = 0;
    std::int32_t sourceDepth = 0;
    std::int32_t downscaleFactor = 1;
};
static_assert(sizeof(DecodePolicyContext) == 24);
static_assert(offsetof(DecodePolicyContext, hardwareTransfer) == 5);
static_assert(offsetof(DecodePolicyContext, requestedWidth) == 8);
static_assert(offsetof(DecodePolicyContext, downscaleFactor) == 20);

struct DecodePolicyDecision {
    DecodePolicyId policy = DecodePolicyId::gpu_if_available;
    std::optional<bool> allowHardwareDecode;
    std::optional<bool> reservedFlag;
    std::optional<bool> allowDirectHardwareConvert;
    std::optional<bool> allowDirectCpuConvert;
    std::optional<bool> mapHardwareFramesForCpuConvert;
    std::optional<std::uint32_t> reservedValue32;
    std::optional<std::uint8_t> reservedValue8;
    std::optional<std::int32_t> swsThreads;
    std::optional<bool> usePrimaryContext;
    std::string reason;
};

DecodePolicyId zelkorDecodePolicyIdFromString(std::string_view name);
const char* zelkorDecodePolicyIdToString(DecodePolicyId id);
std::vector<std::string> zelkorDecodePolicyNames();
const char* zelkorDecodeRequestIntentToString(DecodeRequestIntent intent);
bool zelkorDecodePolicyContextIsUtilityFrame(const DecodePolicyContext& context);
// The override when set, else ZELKOR_DECODE_POLICY (read once); throws std::runtime_error for an
// unknown value of the variable.
DecodePolicyId zelkorSelectedDecodePolicyId();
void setZelkorSelectedDecodePolicyOverride(std::optional<DecodePolicyId> id);
DecodePolicyDecision evaluateZelkorDecodePolicy(DecodePolicyId id, const DecodePolicyContext& context);
