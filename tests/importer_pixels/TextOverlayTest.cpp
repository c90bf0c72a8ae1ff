// The frame text painter and the poster time code, checked pixel by pixel against the glyph table.
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "importer/Font8x8.h"
#include "importer/TextOverlay.h"

namespace {

constexpr std::uint8_t kFill = 0x5A;  // background byte: anything the painter did not touch keeps it

// A frame in memory with up to three planes, every byte set to kFill.
struct TestFrame {
    std::vector<std::vector<std::uint8_t>> memory;
    std::uint8_t* planes[3] = {};
    std::int32_t strides[3] = {};
    FrameImage image;

    TestFrame(ZelPixelFormat format, int width, int height, std::vector<std::pair<int, int>> strideAndRows) {
        for (std::size_t i = 0; i < strideAndRows.size(); ++i) {
            memory.emplace_back(std::size_t(strideAndRows[i].first) * strideAndRows[i].second, kFill);
            planes[i] = memory[i].data();
            strides[i] = strideAndRows[i].first;
        }
        image.width = width;
        image.height = height;
        image.planes = planes;
        image.strides = strides;
        image.format = format;
    }
    static TestFrame packed(ZelPixelFormat format, int width, int height) {
        return TestFrame(format, width, height, {{width * 4 + 12, height}});
    }
    // Picture pixel (x, y) of a bottom-up packed frame.
    const std::uint8_t* packedPixel(int x, int y) const {
        return memory[0].data() + std::size_t(image.height - 1 - y) * strides[0] + 4 * x;
    }
};

using Cells = std::set<std::pair<int, int>>;

// The grid cells of the text's glyphs, read straight from the glyph table.
Cells glyphCells(const std::string& text, int originX, int originY, int lineGap = 0) {
    Cells cells;
    int line = 0, column = 0;
    for (unsigned char c : text) {
        if (c == '\n') {
            ++line, column = 0;
            continue;
        }
        const std::uint8_t* glyph = kFont8x8Basic[(c >= 32 && c <= 126) ? c : '?'];
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                if ((glyph[r] >> k) & 1) cells.insert({originX + 8 * column + k, originY + (8 + lineGap) * line + r});
        ++column;
    }
    return cells;
}

// Every picture pixel of a packed frame: the given pixel value where expected, the background elsewhere.
void expectPackedPixels(const TestFrame& frame, const Cells& expected, const std::uint8_t value[4]) {
    const std::uint8_t background[4] = {kFill, kFill, kFill, kFill};
    int wrong = 0;
    for (int y = 0; y < frame.image.height; ++y)
        for (int x = 0; x < frame.image.width; ++x) {
            const std::uint8_t* want = expected.count({x, y}) ? value : background;
            if (std::memcmp(frame.packedPixel(x, y), want, 4) != 0 && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")" << (expected.count({x, y}) ? " not drawn" : " drawn");
        }
    EXPECT_EQ(wrong, 0);
}

TextLayout oneToOneLayout(int width, int height, int originX, int originY, int lineGap = 0) {
    return TextLayout{width, height, lineGap, 0, 0, originX, originY};
}

bool untouched(const TestFrame& frame) {
    for (const auto& plane : frame.memory)
        for (std::uint8_t b : plane)
            if (b != kFill) return false;
    return true;
}

}  // namespace

TEST(Font8x8, HoldsThePublicDomainGlyphs) {
    const std::uint8_t zero[8] = {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00};
    const std::uint8_t question[8] = {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00};
    const std::uint8_t lowerG[8] = {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x1F};
    EXPECT_EQ(std::memcmp(kFont8x8Basic['0'], zero, 8), 0);
    EXPECT_EQ(std::memcmp(kFont8x8Basic['?'], question, 8), 0);
    EXPECT_EQ(std::memcmp(kFont8x8Basic['g'], lowerG, 8), 0);
    EXPECT_EQ(kFont8x8Basic['_'][7], 0xFF);
    for (int c : {0, 9, 10, 31, 32, 127})
        for (int r = 0; r < 8; ++r) EXPECT_EQ(kFont8x8Basic[c][r], 0) << "code point " << c;
}

// Each packed layout's byte order, bottom-up rows, one grid unit per pixel.
TEST(TextOverlayPacked, DrawsTheGlyphsInEachLayoutsByteOrder) {
    const std::uint32_t colour = 0x11223344;  // blue 0x11, green 0x22, red 0x33, alpha 0x44
    struct Case {
        ZelPixelFormat format;
        std::uint8_t pixel[4];
    } cases[] = {{ZelPixelFormat::BGRA_32, {0x11, 0x22, 0x33, 0x44}}, {ZelPixelFormat::ARGB_32, {0x44, 0x33, 0x22, 0x11}}};
    const std::string text = "Ag:09";
    for (const Case& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.format));
        TestFrame frame = TestFrame::packed(c.format, 60, 20);
        drawText8x8(frame.image, text.c_str(), colour, oneToOneLayout(60, 20, 3, 5));
        expectPackedPixels(frame, glyphCells(text, 3, 5), c.pixel);
    }
}

// vuya has no scaler format in this FFmpeg: the colour is converted to limited-range BT.709 and packed V, U, Y, A.
TEST(TextOverlayPacked, VuyaGetsTheLimitedRangeBt709Colour) {
    struct Case {
        std::uint32_t colour;
        int y, u, v, a;
    } cases[] = {
        {0xFFFFFFFF, 235, 128, 128, 255},  // white
        {0x000000FF, 16, 128, 128, 255},   // black
        {0x0000FF80, 63, 102, 240, 128},   // red, half alpha
        {0x00FF00FF, 173, 42, 26, 255},    // green
        {0xFF0000FF, 32, 240, 118, 255},   // blue
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour);
        TestFrame frame = TestFrame::packed(ZelPixelFormat::VUYA, 30, 12);
        drawText8x8(frame.image, "#", c.colour, oneToOneLayout(30, 12, 2, 2));
        const std::uint8_t* p = frame.packedPixel(2 + 1, 2 + 0);  // '#' row 0 is 0x36: columns 1, 2, 4, 5
        EXPECT_NEAR(p[0], c.v, 1);
        EXPECT_NEAR(p[1], c.u, 1);
        EXPECT_NEAR(p[2], c.y, 1);
        EXPECT_EQ(p[3], c.a);
        expectPackedPixels(frame, glyphCells("#", 2, 2), p);
    }
}

// Line feeds, the gap between lines, bytes outside the printable range, texts that draw nothing.
TEST(TextOverlayPacked, LaysOutLinesAndReplacesUnprintableBytes) {
    const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    TestFrame frame = TestFrame::packed(ZelPixelFormat::BGRA_32, 40, 40);
    drawText8x8(frame.image, "ab\nc\xC8\x01", 0xFFFFFFFF, oneToOneLayout(40, 40, 4, 2, 3));
    expectPackedPixels(frame, glyphCells("ab\nc??", 4, 2, 3), white);

    for (const char* nothing : {"", "\n\n\n", "   "}) {
        TestFrame blank = TestFrame::packed(ZelPixelFormat::BGRA_32, 40, 40);
        drawText8x8(blank.image, nothing, 0xFFFFFFFF, oneToOneLayout(40, 40, 4, 2));
        EXPECT_TRUE(untouched(blank)) << "text of " << std::strlen(nothing) << " bytes";
    }
}

// Text starting at a later line and column counts on from there; a line feed goes back to column 0.
TEST(TextOverlayPacked, StartsAtTheFirstLineAndColumn) {
    const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    TestFrame frame = TestFrame::packed(ZelPixelFormat::BGRA_32, 50, 40);
    TextLayout layout = oneToOneLayout(50, 40, 1, 1, 2);
    layout.firstLine = 1;
    layout.firstColumn = 2;
    drawText8x8(frame.image, "A\nB", 0xFFFFFFFF, layout);
    Cells expected = glyphCells("A", 1 + 16, 1 + 10);
    const Cells second = glyphCells("B", 1, 1 + 20);
    expected.insert(second.begin(), second.end());
    expectPackedPixels(frame, expected, white);
}

// A grid unit covers the frame's share of pixels: on a frame twice the grid each cell is 2 x 2.
TEST(TextOverlayPacked, ScalesTheGridToTheFrame) {
    const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    TestFrame frame = TestFrame::packed(ZelPixelFormat::BGRA_32, 216, 150);
    drawText8x8(frame.image, "8", 0xFFFFFFFF, TextLayout{108, 75, 0, 0, 0, 50, 30});
    Cells expected;
    for (auto [x, y] : glyphCells("8", 50, 30))
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) expected.insert({2 * x + dx, 2 * y + dy});
    expectPackedPixels(frame, expected, white);
}

// Each rotation turns the text so it reads upright once the host turns the frame.
TEST(TextOverlayPacked, TurnsWithTheFrameRotation) {
    const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const int gw = 40, gh = 20;
    struct Case {
        int rotation;
        bool swapsSides;
        std::pair<int, int> (*pixel)(int x, int y);
    } cases[] = {
        {0, false, [](int x, int y) { return std::pair{x, y}; }},
        {45, false, [](int x, int y) { return std::pair{x, y}; }},
        {90, true, [](int x, int y) { return std::pair{gh - 1 - y, x}; }},
        {180, false, [](int x, int y) { return std::pair{gw - 1 - x, gh - 1 - y}; }},
        {270, true, [](int x, int y) { return std::pair{y, gw - 1 - x}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        TestFrame frame = TestFrame::packed(ZelPixelFormat::BGRA_32, c.swapsSides ? gh : gw, c.swapsSides ? gw : gh);
        frame.image.rotation = c.rotation;
        drawText8x8(frame.image, "F7", 0xFFFFFFFF, TextLayout{gw, gh, 0, 0, 0, 5, 3});
        Cells expected;
        for (auto [x, y] : glyphCells("F7", 5, 3)) expected.insert(c.pixel(x, y));
        expectPackedPixels(frame, expected, white);
    }
}

// On packed layouts a cell that is partly outside the frame, or that reaches its right or bottom
// edge, is left out whole.
TEST(TextOverlayPacked, LeavesOutCellsAtTheEdges) {
    const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        int originX, originY;
    } cases[] = {{-3, 2}, {2, -4}, {10, 2}, {2, 5}};  // left, top, right edge (column 15), bottom edge (row 11)
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.originX << ", " << c.originY);
        TestFrame frame = TestFrame::packed(ZelPixelFormat::BGRA_32, 16, 12);
        drawText8x8(frame.image, "\xDB", 0xFFFFFFFF, oneToOneLayout(16, 12, c.originX, c.originY));  // '?'
        Cells expected;
        for (auto [x, y] : glyphCells("?", c.originX, c.originY))
            if (x >= 0 && y >= 0 && x < 15 && y < 11) expected.insert({x, y});
        expectPackedPixels(frame, expected, white);
    }
}

// A grid without width or height, or a frame without memory, draws nothing instead of dividing by
// zero or writing through a null plane.
TEST(TextOverlay, UnusableGridOrFrameDrawsNothing) {
    const ZelPixelFormat formats[] = {ZelPixelFormat::BGRA_32, ZelPixelFormat::ARGB_32, ZelPixelFormat::VUYA,
                                      ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P10U, ZelPixelFormat::V210_422P10U};
    const TextLayout layouts[] = {{0, 20, 0, 0, 0, 1, 1}, {20, 0, 0, 0, 0, 1, 1}, {-20, 20, 0, 0, 0, 1, 1}, {20, -1, 0, 0, 0, 1, 1}};
    for (ZelPixelFormat format : formats) {
        SCOPED_TRACE(pixelFormatName(format));
        for (const TextLayout& layout : layouts) {
            TestFrame frame(format, 24, 20, {{24 * 8, 20}});
            drawText8x8(frame.image, "00:01", 0xFFFFFFFF, layout);
            EXPECT_TRUE(untouched(frame)) << layout.gridWidth << " x " << layout.gridHeight;
        }
        TestFrame narrow(format, 24, 20, {{8, 20}});  // stride shorter than one row
        drawText8x8(narrow.image, "0", 0xFFFFFFFF, TextLayout{24, 20, 0, 0, 0, 1, 1});
        EXPECT_TRUE(untouched(narrow));
        FrameImage noMemory;
        noMemory.format = format;
        noMemory.width = 24;
        noMemory.height = 20;
        drawText8x8(noMemory, "0", 0xFFFFFFFF, TextLayout{24, 20, 0, 0, 0, 1, 1});
    }
}

TEST(TextOverlay, OtherLayoutsAreLeftUnchanged) {
    for (ZelPixelFormat format : {ZelPixelFormat::BRGX_32, ZelPixelFormat::BGRA_64, ZelPixelFormat::YUV422P10U,
                                  ZelPixelFormat::P210_422P10U, ZelPixelFormat::UYVY422, ZelPixelFormat::NONE}) {
        TestFrame frame(format, 24, 20, {{24 * 8, 20}});
        drawText8x8(frame.image, "00", 0xFFFFFFFF, TextLayout{24, 20, 0, 0, 0, 1, 1});
        EXPECT_TRUE(untouched(frame)) << pixelFormatName(format);
        EXPECT_FALSE(drawTimecodeOverlay(frame.image, "01:00:00:00", ThumbnailTimecodeMode::always_show));
        EXPECT_TRUE(untouched(frame)) << pixelFormatName(format);
    }
}

namespace {

// Reads the luma sample of pixel (x, y) of a top-down luma plane.
int lumaAt(const TestFrame& frame, int x, int y) {
    const std::uint8_t* row = frame.memory[0].data() + std::size_t(y) * frame.strides[0];
    switch (frame.image.format) {
    case ZelPixelFormat::YUV420P: return row[x];
    case ZelPixelFormat::YUV420P10U: {
        std::uint16_t word;
        std::memcpy(&word, row + 2 * x, 2);
        return word;
    }
    default: {
        static constexpr int kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
        std::uint32_t word;
        std::memcpy(&word, row + (x / 6) * 16 + kWord[x % 6] * 4, 4);
        return (word >> kShift[x % 6]) & 0x3FF;
    }
    }
}

TestFrame lumaFrame(ZelPixelFormat format, int width, int height, int fullRange) {
    const int rowBytes = format == ZelPixelFormat::YUV420P ? width
                         : format == ZelPixelFormat::YUV420P10U ? 2 * width
                                                                : (width + 5) / 6 * 16;
    std::vector<std::pair<int, int>> planes{{rowBytes + 32, height}};
    if (format == ZelPixelFormat::YUV420P) planes.push_back({width / 2, height / 2}), planes.push_back({width / 2, height / 2});
    if (format == ZelPixelFormat::YUV420P10U) planes.push_back({rowBytes, height / 2});
    TestFrame frame(format, width, height, planes);
    frame.image.fullRange = fullRange;
    return frame;
}

}  // namespace

// White on each luma layout, limited and full range, glyph by glyph; chroma planes stay as they were.
TEST(TextOverlayLuma, WritesWhiteLumaIntoTheGlyphCells) {
    struct Case {
        ZelPixelFormat format;
        int fullRange;
        int stored;  // the sample as it sits in memory
    } cases[] = {
        {ZelPixelFormat::YUV420P, 0, 235},      {ZelPixelFormat::YUV420P, 1, 255},
        {ZelPixelFormat::YUV420P10U, 0, 60160}, {ZelPixelFormat::YUV420P10U, 1, 65472},
        {ZelPixelFormat::V210_422P10U, 0, 940}, {ZelPixelFormat::V210_422P10U, 1, 940},
    };
    const std::string text = "12:3";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << pixelFormatName(c.format) << " full range " << c.fullRange);
        TestFrame frame = lumaFrame(c.format, 40, 14, c.fullRange);
        const TestFrame before = lumaFrame(c.format, 40, 14, c.fullRange);
        drawText8x8(frame.image, text.c_str(), 0xFFFFFFFF, oneToOneLayout(40, 14, 3, 4));
        const Cells expected = glyphCells(text, 3, 4);
        int wrong = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 40; ++x) {
                const int want = expected.count({x, y}) ? c.stored : lumaAt(before, x, y);
                if (lumaAt(frame, x, y) != want && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        EXPECT_EQ(wrong, 0);
        for (std::size_t p = 1; p < frame.memory.size(); ++p) EXPECT_EQ(frame.memory[p], before.memory[p]) << "plane " << p;
    }
}

// The luma of other colours: BT.709 for the planar layouts, BT.601 limited range for v210.
TEST(TextOverlayLuma, ConvertsTheColourPerLayout) {
    struct Case {
        ZelPixelFormat format;
        int fullRange;
        std::uint32_t colour;
        int stored;
    } cases[] = {
        {ZelPixelFormat::YUV420P, 0, 0x000000FF, 16},        {ZelPixelFormat::YUV420P, 1, 0x000000FF, 0},
        {ZelPixelFormat::YUV420P, 1, 0x0000FFFF, 54},        // red: (54 * 255 + 128) >> 8
        {ZelPixelFormat::YUV420P, 0, 0x00FF00FF, 172},       // green: 182, then (182 * 219 + 127) / 255 + 16
        {ZelPixelFormat::YUV420P10U, 0, 0x000000FF, 64 << 6}, {ZelPixelFormat::V210_422P10U, 0, 0x000000FF, 64},
        {ZelPixelFormat::V210_422P10U, 0, 0x0000FFFF, 328},  // red: (66 * 255 + 128) >> 6 = 264, + 64
        {ZelPixelFormat::V210_422P10U, 0, 0xFF0000FF, 164},  // blue: (25 * 255 + 128) >> 6 = 101, low bits cleared, + 64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << pixelFormatName(c.format) << " colour " << std::hex << c.colour);
        TestFrame frame = lumaFrame(c.format, 12, 10, c.fullRange);
        drawText8x8(frame.image, "\x7f_", c.colour, oneToOneLayout(12, 10, -6, 0));  // '_' fills row 7, x 2..9
        EXPECT_EQ(lumaAt(frame, 2, 7), c.stored);
    }
}

// A v210 word holds three samples: writing one luma keeps every other bit of the word.
TEST(TextOverlayLuma, V210KeepsTheNeighbouringBits) {
    TestFrame frame = lumaFrame(ZelPixelFormat::V210_422P10U, 12, 8, 0);
    for (std::size_t i = 0; i < frame.memory[0].size(); ++i) frame.memory[0][i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::vector<std::uint8_t> before = frame.memory[0];
    drawText8x8(frame.image, "_", 0xFFFFFFFF, oneToOneLayout(12, 8, 0, 0));  // row 7, pixels 0..7
    const std::uint8_t* row = frame.memory[0].data() + 7 * frame.strides[0];
    const std::uint8_t* old = before.data() + 7 * frame.strides[0];
    static constexpr int kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
    std::uint32_t lumaBits[8] = {};  // per word of the two groups, the bits the painter may change
    for (int x = 0; x < 8; ++x) lumaBits[(x / 6) * 4 + kWord[x % 6]] |= 0x3FFu << kShift[x % 6];
    for (int w = 0; w < 8; ++w) {
        std::uint32_t now, was;
        std::memcpy(&now, row + 4 * w, 4);
        std::memcpy(&was, old + 4 * w, 4);
        EXPECT_EQ(now & ~lumaBits[w], was & ~lumaBits[w]) << "word " << w;
    }
    for (int x = 0; x < 8; ++x) EXPECT_EQ(lumaAt(frame, x, 7), 940) << "pixel " << x;
    EXPECT_NE(lumaAt(frame, 8, 7), 940);
    EXPECT_EQ(std::memcmp(frame.memory[0].data(), before.data(), 7 * frame.strides[0]), 0);  // rows above unchanged
}

// On luma layouts a cell partly outside the frame is drawn up to the edge.
TEST(TextOverlayLuma, DrawsUpToTheEdges) {
    for (ZelPixelFormat format : {ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P10U, ZelPixelFormat::V210_422P10U}) {
        SCOPED_TRACE(pixelFormatName(format));
        // A 16 x 12 frame on an 8 x 6 grid: every cell is 2 x 2 pixels; '_' on grid row 5 covers
        // the frame's last two rows, and its left half lies outside.
        TestFrame frame = lumaFrame(format, 16, 12, 1);
        const TestFrame before = lumaFrame(format, 16, 12, 1);
        drawText8x8(frame.image, "_", 0xFFFFFFFF, TextLayout{8, 6, 0, 0, 0, -4, -2});
        const int white = format == ZelPixelFormat::YUV420P ? 255 : format == ZelPixelFormat::YUV420P10U ? 65472 : 940;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = y >= 10 && x < 8;  // grid cells x 0..3 of row 5
                EXPECT_EQ(lumaAt(frame, x, y), inside ? white : lumaAt(before, x, y)) << x << ", " << y;
            }
    }
}

// The poster time code: bottom right on a 108 x 75 grid, upside down at the top left with rotation 180.
TEST(TimecodeOverlay, DrawsTheTimecodeBottomRight) {
    const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const std::string tc = "01:02:03:04";
    TestFrame frame = TestFrame::packed(ZelPixelFormat::BGRA_32, 108, 75);
    EXPECT_TRUE(drawTimecodeOverlay(frame.image, tc, ThumbnailTimecodeMode::always_show));
    expectPackedPixels(frame, glyphCells(tc, 106 - 88, 65), white);

    TestFrame turned = TestFrame::packed(ZelPixelFormat::BGRA_32, 108, 75);
    turned.image.rotation = 180;
    EXPECT_TRUE(drawTimecodeOverlay(turned.image, tc, ThumbnailTimecodeMode::always_show));
    Cells expected;
    for (auto [x, y] : glyphCells(tc, 106 - 88, 65)) expected.insert({107 - x, 74 - y});
    expectPackedPixels(turned, expected, white);
    for (auto [x, y] : expected) EXPECT_TRUE(x < 92 && y < 10);  // top left corner
}

TEST(TimecodeOverlay, FollowsTheThumbnailTimecodeSetting) {
    const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        int mode;
        const char* timecode;
        const char* drawn;  // null: no overlay
    } cases[] = {
        {0, "", "00:00:00:00"},           {0, "00:00:10:00", "00:00:10:00"}, {1, "", nullptr},
        {1, "00:00:00:00", nullptr},      {1, "01:00:00:00", "01:00:00:00"}, {1, "00:00:00;00", "00:00:00;00"},
        {2, "01:00:00:00", nullptr},      {7, "01:00:00:00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " '" << c.timecode << "'");
        TestFrame frame = TestFrame::packed(ZelPixelFormat::BGRA_32, 108, 75);
        EXPECT_EQ(drawTimecodeOverlay(frame.image, c.timecode, static_cast<ThumbnailTimecodeMode>(c.mode)), c.drawn != nullptr);
        if (c.drawn == nullptr)
            EXPECT_TRUE(untouched(frame));
        else
            expectPackedPixels(frame, glyphCells(c.drawn, 106 - 8 * int(std::strlen(c.drawn)), 65), white);
    }
}

// A 1080p poster: the time code grows with the frame, stays in the bottom right corner, and a
// yuv420p frame gets limited-range white luma.
TEST(TimecodeOverlay, ScalesOntoFullSizeFrames) {
    TestFrame frame = lumaFrame(ZelPixelFormat::YUV420P, 1920, 1080, 0);
    EXPECT_TRUE(drawTimecodeOverlay(frame.image, "10:00:00:00", ThumbnailTimecodeMode::hide_when_zero));
    int minX = 1920, minY = 1080, maxX = -1, maxY = -1, count = 0;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            if (lumaAt(frame, x, y) == 235) {
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y), ++count;
            } else {
                ASSERT_EQ(lumaAt(frame, x, y), kFill);
            }
    // Grid columns 18..105 and rows 65..72 (cells with set bits only) in a 108 x 75 grid.
    EXPECT_GE(minX, 1920 * 18 / 108);
    EXPECT_LE(maxX, 1920 * 106 / 108);
    EXPECT_GE(minY, 1080 * 65 / 75 - 1);
    EXPECT_LE(maxY, 1080 * 73 / 75);
    EXPECT_GT(count, 10000);
}
