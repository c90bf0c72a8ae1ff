#pragma once
// How far GPU decoding is used for a file, and which hardware back-ends it tries, in order.
#include <cstdint>
#include <string>
#include <vector>

struct NrOpenOptions;

// GpuDecodeMode values.
inline constexpr std::int32_t gpuDecodeModeRecommended = 0;
inline constexpr std::int32_t gpuDecodeModeMaximum = 1;
inline constexpr std::int32_t gpuDecodeModeDisabled = 2;

// ZELKOR_GPU_DECODE_MODE (read on every call) when set, else the options' mode.
std::int32_t effectiveGpuDecodeMode(const NrOpenOptions& options);
// "recommended", "maximum" or "disabled".
const char* gpuDecodeModeName(std::int32_t mode);
// "software" when GPU decoding is disabled; else the options' mode, else ZELKOR_HWACCEL, else "auto".
std::string effectiveHwaccelMode(const NrOpenOptions& options);
bool isSoftwareHwaccelMode(const std::string& mode);
// The back-ends to try, in order ("cuda", "d3d11va", "vulkan", "dxva2").
std::vector<std::string> hwaccelCandidateBackends(const NrOpenOptions& options);
