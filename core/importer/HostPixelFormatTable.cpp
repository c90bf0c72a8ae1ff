/*
 * Translates between host pixel format codes and engine output formats, and decides whether a
 * frame counts as full range. The lookups scan one constant table from the top, so the row order
 * settles which code wins when several rows fit. A row either stands for one range, in which case
 * the host code itself fixes the range, or for both, in which case the format's colour family and
 * the caller's fallback decide. No state changes after start-up.
 */
#include "importer/HostPixelFormatTable.h"

#include "importer/ZelkorPrivateData.h"
#include "importer/hostsdk/HostPixelFormats.h"

namespace {
constexpr HostPixelFormatRow row(ZelPixelFormat format, std::uint32_t hostFormat, std::int32_t fullRange) {
    return {format, hostFormat, {fullRange, 0}, 1};
}
constexpr HostPixelFormatRow rowForBothRanges(ZelPixelFormat format, std::uint32_t hostFormat) {
    return {format, hostFormat, {0, 1}, 2};
}
// The only layout of its sampling, chosen for sources of either range; its samples are video range.
constexpr HostPixelFormatRow videoRangeRowForBothRanges(ZelPixelFormat format, std::uint32_t hostFormat) {
    return {format, hostFormat, {0, 1}, 2, true};
}
}  // namespace

// yuv422p10u and p210422p10u have no row: the host is never asked for them. yuv420p10u is the
// host's two-plane 10-bit layout (P010: a 16-bit luma plane, then an interleaved chroma plane).
const std::array<HostPixelFormatRow, 13> hostPixelFormatTable = {
    rowForBothRanges(ZelPixelFormat::BGRA_32, PrPixelFormat_BGRA_4444_8u),
    rowForBothRanges(ZelPixelFormat::ARGB_32, PrPixelFormat_ARGB_4444_8u),
    row(ZelPixelFormat::YUV420P, PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709, 0),
    row(ZelPixelFormat::YUV420P, PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange, 1),
    row(ZelPixelFormat::YUV420P, PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709, 0),
    row(ZelPixelFormat::YUV420P, PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange, 1),
    rowForBothRanges(ZelPixelFormat::BRGX_32, PrPixelFormat_BGRX_4444_8u),
    rowForBothRanges(ZelPixelFormat::BGRA_64, PrPixelFormat_BGRA_4444_16u),
    row(ZelPixelFormat::YUV420P10U, PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709, 0),
    row(ZelPixelFormat::YUV420P10U, PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange, 1),
    videoRangeRowForBothRanges(ZelPixelFormat::V210_422P10U, PrPixelFormat_V210_422_10u_709),
    videoRangeRowForBothRanges(ZelPixelFormat::VUYA, PrPixelFormat_VUYA_4444_8u_709),
    videoRangeRowForBothRanges(ZelPixelFormat::UYVY422, PrPixelFormat_UYVY_422_8u_709),
};

namespace {
const HostPixelFormatRow* rowOfHostFormat(std::uint32_t hostFormat) {
    for (const HostPixelFormatRow& r : hostPixelFormatTable)
        if (r.hostFormat == hostFormat) return &r;
    return nullptr;
}

// True when the format has rows and every one of them holds video-range samples.
bool deliveredInVideoRangeOnly(ZelPixelFormat format) {
    // Without this flag a format that has no row, such as yuv422p10u, would pass the loop
    // untouched and count as video range; it has to take the fallback in outputFullRange instead.
    bool found = false;
    for (const HostPixelFormatRow& r : hostPixelFormatTable) {
        if (r.zelFormat != format) continue;
        if (!r.videoRangeSamples) return false;
        found = true;
    }
    return found;
}
}  // namespace

// Relies on the numeric order of ZelPixelFormat: the YUV formats other than YUV420P must keep the
// values 6 to 11, so renumbering the enum changes the range rules below.
bool isYuvLikeFormat(ZelPixelFormat format) {
    const auto value = static_cast<std::int32_t>(format);
    return format == ZelPixelFormat::YUV420P || (value >= 6 && value <= 11);
}

ZelPixelFormat zelFormatForHostFormat(std::uint32_t hostFormat) {
    const HostPixelFormatRow* r = rowOfHostFormat(hostFormat);
    return r != nullptr ? r->zelFormat : ZelPixelFormat::NONE;
}

// YUV420P with fullRange 1 gives the MPEG-2 FullRange code, since that row precedes the MPEG-4
// one; the MPEG-4 4:2:0 8-bit rows serve only lookups that start from a host code. A fullRange
// other than 0 or 1 matches no row.
std::uint32_t hostFormatForZelFormat(ZelPixelFormat format, std::int32_t fullRange) {
    for (const HostPixelFormatRow& r : hostPixelFormatTable)
        if (r.zelFormat == format && r.standsForFullRange(fullRange)) return r.hostFormat;
    return PrPixelFormat_Invalid;
}

std::int32_t fullRangeForHostFormat(std::uint32_t hostFormat, std::int32_t fallback) {
    const HostPixelFormatRow* r = rowOfHostFormat(hostFormat);
    if (r == nullptr) return fallback;
    if (r->fullRangeValueCount == 1) return r->fullRangeValues[0];
    // The V210 code stands for both ranges, so it returns the fallback here, while outputFullRange
    // reports 0 for the same format when no option is set.
    return isYuvLikeFormat(r->zelFormat) ? fallback : 1;
}

// The option is tested first, so a value of 1 gives full range even for VUYA. A set value outside
// 0 to 3 falls through as if unset. With no option and fallback 1, V210 gives 0, YUV420P gives 1
// and BGRA_32 gives 1.
std::int32_t outputFullRange(ZelPixelFormat format, std::int32_t fallback, std::optional<std::int32_t> colorRange) {
    if (colorRange.has_value()) {
        if (*colorRange == 0 || *colorRange == 2) return 0;
        if (*colorRange == 1 || *colorRange == 3) return 1;
    }
    if (deliveredInVideoRangeOnly(format)) return 0;
    return isYuvLikeFormat(format) ? fallback : 1;
}

bool hostPastVersion13(std::uint32_t hostApp, std::uint32_t majorVersion) {
    constexpr std::uint32_t premierePro = hostFourCC('P', 'P', 'r', 'o');
    constexpr std::uint32_t mediaEncoder = hostFourCC('A', 'M', 'E', ' ');
    return !((hostApp == premierePro || hostApp == mediaEncoder) && majorVersion <= 13);
}

bool hostPastVersion13(const ZelkorPrivateData& data) { return hostPastVersion13(data.hostApp, data.hostVersion[0]); }
