#pragma once
// Log names of the host's render quality and render intent values.
#include <cstdint>

// "kPrRenderQuality_Invalid" (-1) to "kPrRenderQuality_Max" (4); "UNKNOWN RENDER QUALITY" otherwise.
const char* renderQualityName(std::int32_t quality);
// "imRenderIntent_Unknown" (-1) to "imRenderIntent_ExportProxies" (9); "UNKNOWN INTENT" otherwise.
const char* renderIntentName(std::int32_t intent);
