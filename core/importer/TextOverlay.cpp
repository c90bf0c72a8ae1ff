/*
 * Paints text by turning each set glyph bit into a rectangle of pixels. drawText8x8 picks a
 * painter by pixel layout; forEachTextCell walks the text and hands over grid cells, and
 * cellPixels scales and turns each cell into frame coordinates. The packed painter writes whole
 * pixels, the luma painter only brightness, so there the chroma under the text shows through. The
 * colour is converted once per call, before the cells are visited.
 */
#include "importer/TextOverlay.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "importer/Font8x8.h"
#include "importer/TextOverlayColour.h"

static_assert(std::endian::native == std::endian::little, "v210 words and packed pixels are written little-endian");

namespace {

// round(a / b): the quotient of a plus half of b (a minus it when the signs differ), truncated.
std::int64_t roundedQuotient(std::int64_t a, std::int64_t b) {
    // Callers pass a positive b. 1920 / 108 gives (1920 + 54) / 108 = 18, and -7 / 2 gives (-7 -
    // 1) / 2 = -4.
    const std::int64_t half = b / 2;
    return ((a < 0) == (b < 0)) ? (a + half) / b : (a - half) / b;
}

// The pixel columns [x0, x1) and rows [y0, y1) that one grid cell covers.
struct PixelSpan {
    std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Both edges come from the same rounding, so the right edge of one cell is the left edge of the
// next and scaled glyphs have no gaps or overlaps. At 90 and 270 degrees the grid's sides swap. On
// a 108 x 75 grid turned by 90, cell (0, 0) becomes column 74 of 75, row 0 of 108: the stored
// frame's top right corner.
PixelSpan cellPixels(std::int64_t x, std::int64_t y, const FrameImage& image, const TextLayout& layout) {
    const std::int64_t gw = layout.gridWidth, gh = layout.gridHeight;
    std::int64_t h = x, nh = gw, v = y, nv = gh;
    switch (image.rotation) {
    case 90: h = gh - 1 - y; nh = gh; v = x; nv = gw; break;
    case 180: h = gw - 1 - x; nh = gw; v = gh - 1 - y; nv = gh; break;
    case 270: h = y; nh = gh; v = gw - 1 - x; nv = gw; break;
    default: break;
    }
    const std::int64_t w = image.width, ht = image.height;
    return {roundedQuotient(w * h, nh), roundedQuotient(w * (h + 1), nh), roundedQuotient(ht * v, nv),
            roundedQuotient(ht * (v + 1), nv)};
}

// Calls fill(x, y) for every set grid cell of the text's glyphs.
template <typename Fill>
void forEachTextCell(const char* text, const TextLayout& layout, Fill&& fill) {
    // firstColumn applies to the first line only, since a line feed resets the column to 0.
    std::int64_t line = layout.firstLine;
    std::int64_t column = layout.firstColumn;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '\n') {
            ++line;
            column = 0;
            continue;
        }
        // The substitution also keeps the font table index within 32..126.
        const std::uint8_t* glyph = kFont8x8Basic[(byte >= 32 && byte <= 126) ? byte : '?'];
        const std::int64_t x = layout.originX + 8 * column;
        const std::int64_t y = layout.originY + (8 + std::int64_t(layout.lineGap)) * line;
        // Bit 0 of a glyph row is its leftmost cell.
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                if ((glyph[r] >> k) & 1) fill(x + k, y + r);
        ++column;
    }
}

// rowBytes is the least a row needs for its pixels. A zero or negative stride is refused, and the
// positive grid sizes keep cellPixels from dividing by zero.
bool frameAndGridUsable(const FrameImage& image, const TextLayout& layout, std::int64_t rowBytes) {
    return image.width > 0 && image.height > 0 && layout.gridWidth > 0 && layout.gridHeight > 0 &&
           image.planes != nullptr && image.planes[0] != nullptr && image.strides != nullptr &&
           image.strides[0] > 0 && image.strides[0] >= rowBytes;
}

// bgra32, argb32, vuya: 32-bit pixels, stored bottom-up. A cell that reaches the right or bottom
// edge is left out whole.
void drawPacked(FrameImage& image, const char* text, std::uint32_t colour, const TextLayout& layout) {
    if (!frameAndGridUsable(image, layout, 4 * std::int64_t(image.width))) return;
    std::uint8_t pixel[4];
    const std::uint8_t b = colour >> 24, g = colour >> 16, r = colour >> 8, a = colour;
    if (image.format == ZelPixelFormat::BGRA_32) {
        pixel[0] = b, pixel[1] = g, pixel[2] = r, pixel[3] = a;
    } else if (image.format == ZelPixelFormat::ARGB_32) {
        pixel[0] = a, pixel[1] = r, pixel[2] = g, pixel[3] = b;
    } else if (!vuyaPixelForColour(colour, pixel)) {
        // When the conversion fails, nothing is drawn.
        return;
    }
    const std::int64_t w = image.width, h = image.height;
    const std::ptrdiff_t stride = image.strides[0];
    std::uint8_t* const base = image.planes[0];
    forEachTextCell(text, layout, [&](std::int64_t x, std::int64_t y) {
        const PixelSpan s = cellPixels(x, y, image, layout);
        // A frame smaller than the grid can round a cell to zero width, which is skipped here.
        if (s.x0 < 0 || s.y0 < 0 || s.x1 >= w || s.y1 >= h || s.x0 >= s.x1) return;
        for (std::int64_t row = s.y0; row < s.y1; ++row) {
            // Picture row 0 is the last row in memory: at height 1080 it lies at 1079 * stride.
            std::uint8_t* out = base + static_cast<std::ptrdiff_t>(h - 1 - row) * stride;
            for (std::int64_t col = s.x0; col < s.x1; ++col) std::memcpy(out + 4 * col, pixel, 4);
        }
    });
}

// For v210 a width of 1920 gives 320 groups, 5120 bytes; a width of 7 starts a second group and
// needs 32.
std::int64_t lumaRowBytes(ZelPixelFormat format, std::int64_t width) {
    switch (format) {
    case ZelPixelFormat::YUV420P: return width;
    case ZelPixelFormat::YUV420P10U: return 2 * width;
    default: return (width + 5) / 6 * 16;  // v210: 16 bytes per started group of 6 pixels
    }
}

std::uint32_t lumaForColour(ZelPixelFormat format, std::uint32_t colour, bool fullRange) {
    const std::int32_t r = (colour >> 8) & 0xFF, g = (colour >> 16) & 0xFF, b = (colour >> 24) & 0xFF;
    if (format == ZelPixelFormat::V210_422P10U) {
        // v210 luma is limited-range whatever fullRange says. For white, 56228 >> 6 is 878,
        // clearing the low two bits gives 876, and adding 64 gives 940, the upper limit.
        const std::int32_t y = (((66 * r + 129 * g + 25 * b + 128) >> 6) & ~3) + 64;
        return static_cast<std::uint32_t>(std::min(y, 940));
    }
    // The weights add up to 256, so white stays 255. It is then scaled into lo..hi: in 8-bit
    // limited range (255 * 219 + 127) / 255 + 16 = 235.
    const std::int32_t full = (54 * r + 183 * g + 19 * b + 128) >> 8;
    const bool tenBit = format == ZelPixelFormat::YUV420P10U;
    const std::int32_t lo = fullRange ? 0 : (tenBit ? 64 : 16);
    const std::int32_t hi = fullRange ? (tenBit ? 1023 : 255) : (tenBit ? 940 : 235);
    return static_cast<std::uint32_t>((full * (hi - lo) + 127) / 255 + lo);
}

// Sets the luma sample of pixel x in a v210 row, keeping the other bits of its word.
void setV210Luma(std::uint8_t* row, std::int64_t x, std::uint32_t y) {
    // Six pixels share four 32-bit words, with 10 bits for each luma sample. Pixel 7 is number 1
    // of the second group: byte 16 + 4 = 20, shift 0. The remaining bits hold chroma and
    // neighbouring luma, hence the read, mask and write back.
    static constexpr int kWord[6] = {0, 1, 1, 2, 3, 3};
    static constexpr int kShift[6] = {10, 0, 20, 10, 0, 20};
    const int i = static_cast<int>(x % 6);
    std::uint8_t* at = row + (x / 6) * 16 + kWord[i] * 4;
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    word = (word & ~(0x3FFu << kShift[i])) | (y << kShift[i]);
    std::memcpy(at, &word, 4);
}

// yuv420p, yuv420p10u, v210: only the luma plane, top-down; cells are clipped to the frame.
void drawLuma(FrameImage& image, const char* text, std::uint32_t colour, const TextLayout& layout) {
    if (!frameAndGridUsable(image, layout, lumaRowBytes(image.format, image.width))) return;
    const std::uint32_t y = lumaForColour(image.format, colour, image.fullRange == 1);
    const std::int64_t w = image.width, h = image.height;
    const std::ptrdiff_t stride = image.strides[0];
    std::uint8_t* const base = image.planes[0];
    const ZelPixelFormat format = image.format;
    forEachTextCell(text, layout, [&](std::int64_t gx, std::int64_t gy) {
        const PixelSpan s = cellPixels(gx, gy, image, layout);
        // Clamping both edges makes a cell outside the frame empty, so the loops below skip it,
        // while a cell across an edge keeps its visible part.
        const std::int64_t x0 = std::clamp<std::int64_t>(s.x0, 0, w), x1 = std::clamp<std::int64_t>(s.x1, 0, w);
        const std::int64_t y0 = std::clamp<std::int64_t>(s.y0, 0, h), y1 = std::clamp<std::int64_t>(s.y1, 0, h);
        for (std::int64_t row = y0; row < y1; ++row) {
            std::uint8_t* out = base + static_cast<std::ptrdiff_t>(row) * stride;
            for (std::int64_t col = x0; col < x1; ++col) {
                if (format == ZelPixelFormat::YUV420P) {
                    out[col] = static_cast<std::uint8_t>(y);
                } else if (format == ZelPixelFormat::YUV420P10U) {
                    // The 10-bit sample sits in the high bits of its 16-bit word: 940 is stored as
                    // 60160.
                    const auto word = static_cast<std::uint16_t>(y << 6);
                    std::memcpy(out + 2 * col, &word, 2);
                } else {
                    setV210Luma(out, col, y);
                }
            }
        }
    });
}

}  // namespace

// Keep this list in step with the switch in drawText8x8: drawTimecodeOverlay relies on it before
// it draws and reports the frame as changed.
bool textOverlaySupportsFormat(ZelPixelFormat format) {
    switch (format) {
    case ZelPixelFormat::BGRA_32:
    case ZelPixelFormat::ARGB_32:
    case ZelPixelFormat::VUYA:
    case ZelPixelFormat::YUV420P:
    case ZelPixelFormat::YUV420P10U:
    case ZelPixelFormat::V210_422P10U: return true;
    default: return false;
    }
}

void drawText8x8(FrameImage& image, const char* text, std::uint32_t colour, const TextLayout& layout) {
    if (text == nullptr || *text == '\0') return;
    switch (image.format) {
    case ZelPixelFormat::BGRA_32:
    case ZelPixelFormat::ARGB_32:
    case ZelPixelFormat::VUYA: drawPacked(image, text, colour, layout); break;
    case ZelPixelFormat::YUV420P:
    case ZelPixelFormat::YUV420P10U:
    case ZelPixelFormat::V210_422P10U: drawLuma(image, text, colour, layout); break;
    default: break;
    }
}
