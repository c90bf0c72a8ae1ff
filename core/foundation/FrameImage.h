#pragma once
// A view of an output frame in memory; the frame's owner keeps the memory alive.
#include <cstdint>

#include "foundation/PixelFormat.h"

struct FrameImage {
    std::int32_t width = 0;             // pixels
    std::int32_t height = 0;            // pixels
    std::uint8_t** planes = nullptr;    // plane base pointers; packed formats use the first only
    std::int32_t* strides = nullptr;    // row stride of each plane, in bytes
    ZelPixelFormat format = ZelPixelFormat::NONE;
    std::int32_t rotation = 0;          // display rotation in degrees (text overlays turn with it)
    std::int32_t fullRange = 0;         // 1 when YUV values use the full range
};
