#pragma once
// The text colour as a vuya pixel.
#include <cstdint>

// Converts the colour (blue bits 24-31, green 16-23, red 8-15, alpha 0-7) to limited-range BT.709
// YUV 4:4:4 with FFmpeg's scaler and writes the pixel's V, U, Y, A bytes (alpha kept as given).
// False, and nothing written, when a step of the conversion fails.
bool vuyaPixelForColour(std::uint32_t colour, std::uint8_t out[4]);
