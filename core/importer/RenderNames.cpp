/*
 * Turns the host's numeric render quality and intent into fixed log texts by table lookup, with a
 * fallback for values outside the table. The texts are string literals, so callers may keep the
 * pointers.
 */
#include "importer/RenderNames.h"

#include <cstddef>

namespace {
// Position is value plus one, so the order must follow the host's numbering.
constexpr const char* kQualityNames[] = {"kPrRenderQuality_Invalid", "kPrRenderQuality_Draft",
                                         "kPrRenderQuality_Low",     "kPrRenderQuality_Medium",
                                         "kPrRenderQuality_High",    "kPrRenderQuality_Max"};
constexpr const char* kIntentNames[] = {"imRenderIntent_Unknown",  "imRenderIntent_Export",
                                        "imRenderIntent_Stopped",  "imRenderIntent_Scrubbing",
                                        "imRenderIntent_Preroll",  "imRenderIntent_Playing",
                                        "imRenderIntent_SpeculativePrefetch", "imRenderIntent_Thumbnail",
                                        "imRenderIntent_Analysis", "imRenderIntent_ExportPreview",
                                        "imRenderIntent_ExportProxies"};

// Names start at value -1.
template <std::size_t N>
const char* nameFrom(const char* const (&names)[N], std::int32_t value, const char* unknown) {
    // Six quality names cover -1 to 4: value 4 reads index 5, and 5 gets the fallback. N is cast
    // to signed so that -1 compares correctly.
    return (value >= -1 && value < static_cast<std::int32_t>(N) - 1) ? names[value + 1] : unknown;
}
}  // namespace

const char* renderQualityName(std::int32_t quality) {
    return nameFrom(kQualityNames, quality, "UNKNOWN RENDER QUALITY");
}

const char* renderIntentName(std::int32_t intent) { return nameFrom(kIntentNames, intent, "UNKNOWN INTENT"); }
