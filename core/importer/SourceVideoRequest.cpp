/*
 * Works out what a host video request means from its numbers alone, and what to answer when it
 * fails. A host time becomes a frame index, the render intent and sizes become a set of class
 * flags, and the intent is packed with a flag into one word. After a failed read, the result code
 * is mapped to a host code and an end-of-file result without text gets a readable one. Apart from
 * the counter that limits logging, nothing is remembered between calls.
 */
#include "importer/SourceVideoRequest.h"

#include <algorithm>
#include <atomic>
#include <string>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "foundation/Logger.h"

namespace {
constexpr std::int64_t kBigPrefetchPixels = 8294400;  // 3840 x 2160
}  // namespace

SourceVideoRequestClass classifySourceVideoRequest(const SourceVideoRequestShape& s, bool isolatedPrefetch) {
    SourceVideoRequestClass c;
    const std::int32_t intent = s.renderIntent;
    c.thumbFirst = intent == imRenderIntent_Thumbnail && s.frameIndex == 0;
    // The product is taken in 64 bits so that large sizes cannot overflow. A 3840 x 2160 request
    // on a stream of that size just reaches the limit; 1920 x 1080 on its own stream does not and
    // counts as utility below unless it is isolated.
    c.bigPrefetch = intent == imRenderIntent_SpeculativePrefetch && s.requestedWidth > 0 && s.requestedHeight > 0 &&
                    s.requestedWidth == s.streamWidth && s.requestedHeight == s.streamHeight &&
                    static_cast<std::int64_t>(s.requestedWidth) * s.requestedHeight >= kBigPrefetchPixels;
    // Neither side may exceed the stream and the area must be strictly smaller: 1920 x 540 from
    // 1920 x 1080 qualifies, the full size does not.
    c.downscaledUnknown = intent == imRenderIntent_Unknown && s.requestedWidth > 0 && s.requestedHeight > 0 &&
                          s.streamWidth > 0 && s.streamHeight > 0 && s.requestedWidth <= s.streamWidth &&
                          s.requestedHeight <= s.streamHeight &&
                          static_cast<std::int64_t>(s.requestedWidth) * s.requestedHeight <
                              static_cast<std::int64_t>(s.streamWidth) * s.streamHeight;
    c.isolated = isolatedPrefetch && intent == imRenderIntent_SpeculativePrefetch;
    // An isolated request has the prefetch intent while downscaledUnknown needs the unknown one,
    // so utility ends up false here.
    if (c.isolated)
        c.utility = c.downscaledUnknown;
    else
        c.utility = c.downscaledUnknown || intent == imRenderIntent_Thumbnail || intent == imRenderIntent_Analysis ||
                    intent == 10 || (intent == imRenderIntent_SpeculativePrefetch && !c.bigPrefetch);
    return c;
}

std::int64_t frameIndexForHostTime(std::int64_t hostTime, std::int64_t rateNum, std::int64_t rateDen,
                                   std::int64_t ticksPerSecond) {
    // Guards the division and the divisor of av_rescale, which must be positive; -1 marks the time
    // as unusable.
    if (ticksPerSecond <= 0 || rateDen == 0) return -1;
    // av_rescale uses a wide intermediate product and rounds to nearest; the division then
    // truncates. With 1000 ticks per second and a rate of 30000/1001, time 1000 gives 30000 / 1001
    // = frame 29.
    return av_rescale(hostTime, rateNum, ticksPerSecond) / rateDen;
}

void logFrameOutsideFile() {
    static std::atomic<std::uint64_t> occurrences{0};
    // Tested before counting, so occurrences while error logging is off do not use up the first
    // ten.
    if (!zlog::accepts(zlog::error)) return;
    const std::uint64_t n = occurrences.fetch_add(1);
    if (n < 10)
        ZEL_LOG_ERROR("Requested video frame is outside the file");
    else if ((n - 10) % 1000 == 0)
        ZEL_LOG_ERROR("Requested video frame is outside the file  [occurred {} times]", n + 1);
}

DecodeRequestIntent decodeRequestIntentFromRenderIntent(std::int32_t renderIntent) {
    switch (renderIntent) {
    case imRenderIntent_Scrubbing:
        return decodeIntentScrub;
    case imRenderIntent_Preroll:
    case imRenderIntent_SpeculativePrefetch:
    case 10:
        return decodeIntentPlaybackPrefetch;
    case imRenderIntent_Playing:
        return decodeIntentPlayback;
    case imRenderIntent_Thumbnail:
        return decodeIntentThumbnail;
    default:
        return decodeIntentUnknown;
    }
}

std::uint16_t makeRequestIntentWord(std::int32_t renderIntent, bool auxiliaryUsed, bool decodeRequestActive,
                                    DecodeRequestIntent requestIntent) {
    const std::uint8_t intent =
        static_cast<std::uint8_t>(decodeRequestActive ? requestIntent : decodeRequestIntentFromRenderIntent(renderIntent));
    // The intent was cut to eight bits above, so it cannot spill into the auxiliary flag: intent 3
    // with the flag gives 0x103.
    return static_cast<std::uint16_t>((auxiliaryUsed ? 0x100 : 0) | intent);
}

std::int32_t sourceVideoColourMatrix(bool hostPastVersion13, std::optional<std::int32_t> colorSpaceOption,
                                     const NrFileHeader& header) {
    constexpr std::int32_t unspecified = 2;
    constexpr std::int32_t bt2020NonConstant = 9;
    if (!hostPastVersion13) return unspecified;
    // An option that is present decides alone: a value of 1 gives unspecified even for a BT.2020
    // PQ stream.
    if (colorSpaceOption) return *colorSpaceOption >= 9 && *colorSpaceOption <= 14 ? bt2020NonConstant : unspecified;
    const bool bt2020Hdr = header.colourGiven != 0 && header.colourPrimaries == 9 && header.colourMatrix == 9 &&
                           (header.colourTransfer == 16 || header.colourTransfer == 18);
    return bt2020Hdr ? bt2020NonConstant : unspecified;
}

std::int32_t hostResultForReadFailure(int code) {
    if (code == 4) return imMemErr;
    if (code == 2 || code == 3) return imFrameNotFound;
    return imDecompressionError;
}

NrResult describeFrameNotFound(const NrResult& result, std::int32_t frameIndex, std::int32_t frameCount) {
    // Texts already supplied by the reader are kept; only an end-of-file result with an empty
    // message is rewritten.
    if (result.code != nrEof || !result.message.empty()) return result;
    // The max keeps the last frame at 0 for an empty or negative count. With 100 frames the last
    // is 99, so frame 120 gets the first text and frame 50 the second.
    const std::int32_t last = std::max(frameCount, 1) - 1;
    std::string text =
        frameIndex > last
            ? fmt::format("Frame {} was asked for, but the last frame of this clip is frame {}.", frameIndex, last)
            : fmt::format("Frame {} was asked for, but the file's data ends before it; the clip is described with "
                          "frames 0 to {}.",
                          frameIndex, last);
    NrResult described(nrEof, "Frame not found", std::move(text));
    return described;
}
