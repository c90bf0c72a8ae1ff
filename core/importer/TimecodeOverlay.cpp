// The time code painted on poster thumbnails.
#include <algorithm>
#include <limits>
#include <string>

#include "importer/TextOverlay.h"

namespace {
constexpr std::string_view kZeroTimecode = "00:00:00:00";
}

std::string_view timecodeOverlayText(std::string_view streamTimecode) {
    return streamTimecode.empty() ? kZeroTimecode : streamTimecode;
}

// A 108 x 75 grid: the text ends 2 units from the right edge on rows 65 to 72, so on a 108 x 75
// frame one unit is one pixel and on larger frames the text grows with the frame.
TextLayout timecodeOverlayLayout(std::string_view text) {
    const std::int64_t originX = 106 - 8 * static_cast<std::int64_t>(text.size());
    TextLayout layout;
    layout.gridWidth = 108;
    layout.gridHeight = 75;
    layout.lineGap = 2;
    layout.firstLine = 0;
    layout.firstColumn = 0;
    layout.originX = static_cast<std::int32_t>(std::max<std::int64_t>(originX, std::numeric_limits<std::int32_t>::min()));
    layout.originY = 65;
    return layout;
}

bool drawTimecodeOverlay(FrameImage& image, std::string_view streamTimecode, ThumbnailTimecodeMode mode) {
    const std::string_view text = timecodeOverlayText(streamTimecode);
    switch (mode) {
    case ThumbnailTimecodeMode::always_show: break;
    case ThumbnailTimecodeMode::hide_when_zero:
        if (text == kZeroTimecode) return false;
        break;
    default: return false;
    }
    if (!textOverlaySupportsFormat(image.format)) return false;
    const std::string terminated(text);
    drawText8x8(image, terminated.c_str(), kTextColourWhite, timecodeOverlayLayout(text));
    return true;
}
