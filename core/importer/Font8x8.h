#pragma once
// The 8 x 8 bitmap font of the frame text overlay.
#include <cstdint>

// 128 glyphs (code points 0 to 127; 0 to 31 and 127 are blank), 8 row bytes each, top row first;
// bit k of a row byte is the pixel in column k, bit 0 the leftmost.
extern const std::uint8_t kFont8x8Basic[128][8];
