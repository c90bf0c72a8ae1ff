#pragma once
// A small text painter for output frames: an 8 x 8 bitmap font laid out on a virtual grid that is
// scaled to the frame and turned with the frame's rotation. Packed 32-bit layouts (bgra32, argb32,
// vuya, stored bottom-up) and the luma plane of yuv420p, yuv420p10u and v210 (top-down) carry it;
// every other layout is left unchanged.
#include <cstdint>
#include <string_view>

#include "foundation/FrameImage.h"
#include "foundation/ZelUserConfig.h"

// Where the text goes, in grid units.
struct TextLayout {
    std::int32_t gridWidth = 0;    // size of the virtual grid; both must be positive
    std::int32_t gridHeight = 0;
    std::int32_t lineGap = 0;      // extra units between lines; a line is 8 + lineGap units high
    std::int32_t firstLine = 0;    // line and column where the text starts
    std::int32_t firstColumn = 0;
    std::int32_t originX = 0;      // grid position of line 0, column 0
    std::int32_t originY = 0;
};

// Colour of the text: blue in bits 24-31, green 16-23, red 8-15, alpha 0-7 (0xFFFFFFFF opaque white).
inline constexpr std::uint32_t kTextColourWhite = 0xFFFFFFFFu;

// Draws the text (up to its terminating zero; a line feed starts the next line at column 0, bytes
// outside 32..126 other than the line feed draw '?') into the frame's memory. Allocates nothing,
// except a 1 x 1 colour conversion for vuya.
void drawText8x8(FrameImage& image, const char* text, std::uint32_t colour, const TextLayout& layout);

// True for the layouts drawText8x8 can draw into.
bool textOverlaySupportsFormat(ZelPixelFormat format);

// The poster thumbnail's time code text: the stream's time code, or "00:00:00:00" when it has none.
std::string_view timecodeOverlayText(std::string_view streamTimecode);

// The layout that puts the text in the bottom right corner of a 108 x 75 grid.
TextLayout timecodeOverlayLayout(std::string_view text);

// Draws the stream's time code in white into the bottom right corner of the picture (the frame's
// rotation is the stream's, so it reads upright once the host turns the frame), as the clip's
// thumbnailTimecode setting asks. True when the frame was drawn into (the setting let it and the
// layout carries text); the caller must then not keep the frame as a plain decoded frame.
bool drawTimecodeOverlay(FrameImage& image, std::string_view streamTimecode, ThumbnailTimecodeMode mode);
