#pragma once
// The importer's output pixel formats.
#include <cstdint>

enum class ZelPixelFormat : std::int32_t {
    NONE = 0,
    BGRA_32 = 1,
    ARGB_32 = 2,
    YUV420P = 3,
    BRGX_32 = 4,
    BGRA_64 = 5,
    YUV420P10U = 6,
    YUV422P10U = 7,
    P210_422P10U = 8,
    V210_422P10U = 9,
    VUYA = 10,
    UYVY422 = 11,
};

// Short lower-case name of a format ("bgra32"); "unknown" for any value outside the list.
const char* pixelFormatName(ZelPixelFormat format);
