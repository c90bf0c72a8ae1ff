// Weak stand-ins for functions that other parts of the importer define; a real definition in the
// library replaces each of them.
#include "importer/PendingVideoDeps.h"

namespace {
bool yuvLike(ZelPixelFormat format) {
    const auto value = static_cast<std::int32_t>(format);
    return value == 3 || (value >= 6 && value <= 11);
}
}  // namespace

__attribute__((weak)) ZelPixelFormat zelFormatForHostFormat(std::uint32_t) { return ZelPixelFormat::NONE; }

__attribute__((weak)) std::int32_t fullRangeForHostFormat(std::uint32_t, std::int32_t fallback) { return fallback; }

__attribute__((weak)) std::int32_t outputFullRange(ZelPixelFormat format, std::int32_t fallback,
                                                   std::optional<std::int32_t> colorRange) {
    if (colorRange) {
        if (*colorRange == 0 || *colorRange == 2) return 0;
        if (*colorRange == 1 || *colorRange == 3) return 1;
    }
    return yuvLike(format) ? fallback : 1;
}
