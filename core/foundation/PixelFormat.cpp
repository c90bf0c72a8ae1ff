/*
 * Turns a pixel format into its short name by indexing an array with the enum's number, so names
 * must stay in enum order.
 */
#include "foundation/PixelFormat.h"

const char* pixelFormatName(ZelPixelFormat format) {
    static constexpr const char* names[] = {
        "none",        "bgra32",     "argb32",      "yuv420p",     "brgx32", "bgra64",
        "yuv420p10u",  "yuv422p10u", "p210422p10u", "v210422p10u", "vuya",   "uyvy422",
    };
    const auto value = static_cast<std::int32_t>(format);
    if (value < 0 || value >= static_cast<std::int32_t>(sizeof(names) / sizeof(names[0]))) return "unknown";
    return names[value];
}
