#pragma once
// Small naming helpers of the decoder diagnostics.
#include <cstdint>
#include <string>

// The text, or "<null>".
const char* nameOrNullMarker(const char* name);
// "frame", "slice", "frame|slice" or "none" for an FFmpeg thread type mask.
std::string threadTypeNames(std::int32_t threadType);
