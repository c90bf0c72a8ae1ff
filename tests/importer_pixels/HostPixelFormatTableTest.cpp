// The table between host pixel format codes and output formats, the full-range rules and the
// log names of render quality and intent.
#include <string>

#include <gtest/gtest.h>

#include "importer/HostPixelFormatTable.h"
#include "importer/ZelkorPrivateData.h"
#include "importer/hostsdk/HostPixelFormats.h"
#include "importer/hostsdk/HostTypes.h"

using F = ZelPixelFormat;

// Several host codes share one format: the MPEG-2 and MPEG-4 planar codes, in both ranges, give
// YUV420P. The range is lost on the way and has to be asked for with fullRangeForHostFormat. Codes
// without a row give NONE.
TEST(HostPixelFormatTable, MapsEachHostCodeToItsFormat) {
    struct Case {
        std::uint32_t host;
        F format;
    } cases[] = {
        {PrPixelFormat_BGRA_4444_8u, F::BGRA_32},
        {PrPixelFormat_ARGB_4444_8u, F::ARGB_32},
        {PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709, F::YUV420P},
        {PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange, F::YUV420P},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709, F::YUV420P},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange, F::YUV420P},
        {PrPixelFormat_BGRX_4444_8u, F::BRGX_32},
        {PrPixelFormat_BGRA_4444_16u, F::BGRA_64},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709, F::YUV420P10U},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange, F::YUV420P10U},
        {PrPixelFormat_V210_422_10u_709, F::V210_422P10U},
        {PrPixelFormat_VUYA_4444_8u_709, F::VUYA},
        {PrPixelFormat_UYVY_422_8u_709, F::UYVY422},
        {PrPixelFormat_VUYA_4444_8u, F::NONE},  // the non-709 code has no row
        {PrPixelFormat_Any, F::NONE},
        {PrPixelFormat_Invalid, F::NONE},
        {0, F::NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(zelFormatForHostFormat(c.host), c.format) << hostPixelFormatName(c.host);
}

// The first row that stands for the range wins: MPEG-2 before MPEG-4 for 8-bit 4:2:0.
TEST(HostPixelFormatTable, PicksTheFirstRowForFormatAndRange) {
    // Formats with one code for both ranges return it for 0 and for 1. Any other range value
    // matches no row, even there: BGRA_32 with 2 gives Invalid. YUV422P10U and P210_422P10U have
    // no host code at all, so they give Invalid as well.
    struct Case {
        F format;
        std::int32_t fullRange;
        std::uint32_t host;
    } cases[] = {
        {F::BGRA_32, 0, PrPixelFormat_BGRA_4444_8u},
        {F::BGRA_32, 1, PrPixelFormat_BGRA_4444_8u},
        {F::YUV420P, 0, PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709},
        {F::YUV420P, 1, PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange},
        {F::YUV420P10U, 0, PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709},
        {F::YUV420P10U, 1, PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange},
        {F::V210_422P10U, 1, PrPixelFormat_V210_422_10u_709},
        {F::VUYA, 0, PrPixelFormat_VUYA_4444_8u_709},
        {F::UYVY422, 1, PrPixelFormat_UYVY_422_8u_709},
        {F::BGRA_64, 0, PrPixelFormat_BGRA_4444_16u},
        {F::BRGX_32, 1, PrPixelFormat_BGRX_4444_8u},
        {F::YUV422P10U, 0, PrPixelFormat_Invalid},
        {F::P210_422P10U, 1, PrPixelFormat_Invalid},
        {F::NONE, 0, PrPixelFormat_Invalid},
        {F::BGRA_32, 2, PrPixelFormat_Invalid},
        {F::YUV420P, -1, PrPixelFormat_Invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostFormatForZelFormat(c.format, c.fullRange), c.host)
            << pixelFormatName(c.format) << " range " << c.fullRange << " gave " << hostPixelFormatName(hostFormatForZelFormat(c.format, c.fullRange));
}

TEST(HostPixelFormatTable, FullRangeOfAHostCode) {
    // Codes made for one range ignore the fallback, and the BGRA codes count as full range. V210,
    // VUYA and UYVY have a single code for both ranges and so return the fallback. It is passed
    // through as it is, hence 7 comes back as 7.
    struct Case {
        std::uint32_t host;
        std::int32_t fallback;
        std::int32_t fullRange;
    } cases[] = {
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709, 1, 0},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange, 0, 1},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709, 1, 0},
        {PrPixelFormat_BGRA_4444_8u, 0, 1},
        {PrPixelFormat_BGRA_4444_16u, 0, 1},
        {PrPixelFormat_VUYA_4444_8u_709, 0, 0},
        {PrPixelFormat_VUYA_4444_8u_709, 1, 1},
        {PrPixelFormat_V210_422_10u_709, 1, 1},
        {PrPixelFormat_UYVY_422_8u_709, 0, 0},
        {PrPixelFormat_Any, 7, 7},  // no row: the fallback
    };
    for (const Case& c : cases)
        EXPECT_EQ(fullRangeForHostFormat(c.host, c.fallback), c.fullRange)
            << hostPixelFormatName(c.host) << " fallback " << c.fallback;
}

TEST(HostPixelFormatTable, OutputFullRange) {
    // The color_range option wins when it has a known value: 0 and 2 mean video range, 1 and 3
    // full range. Others, such as 9, 7 or -1, count as no option. Without one, the BGRA formats
    // are full range and the 4:2:0 formats follow the fallback. For example BGRA_32 gives 1 with
    // no option but 0 with option 2.
    struct Case {
        F format;
        std::int32_t fallback;
        std::optional<std::int32_t> colorRange;
        std::int32_t fullRange;
    } cases[] = {
        {F::BGRA_32, 0, std::nullopt, 1}, {F::BGRA_32, 0, 2, 0}, {F::BGRA_32, 0, 0, 0}, {F::BGRA_64, 0, 9, 1},
        {F::YUV420P, 0, std::nullopt, 0}, {F::YUV420P, 1, std::nullopt, 1}, {F::YUV420P, 0, 3, 1},
        {F::YUV420P, 1, 2, 0},            {F::V210_422P10U, 1, 1, 1},       {F::VUYA, 1, 3, 1},
        {F::UYVY422, 0, -1, 0},           {F::ARGB_32, 0, 1, 1},
        // The 4:2:2 and 4:4:4 layouts hold video-range samples whatever the source's range; only
        // the clip's color_range option asks for full-range samples in them.
        {F::VUYA, 1, 7, 0},               {F::UYVY422, 1, std::nullopt, 0}, {F::V210_422P10U, 1, std::nullopt, 0},
        {F::YUV420P10U, 1, std::nullopt, 1},
    };
    // -99 stands for "no option" in the failure text only; no case uses it as a value.
    for (const Case& c : cases)
        EXPECT_EQ(outputFullRange(c.format, c.fallback, c.colorRange), c.fullRange)
            << pixelFormatName(c.format) << " fallback " << c.fallback << " option " << c.colorRange.value_or(-99);
}

// Only Premiere Pro and Media Encoder are judged by their version, and 13 itself is not past 13.
// The After Effects code and the unknown code 0 count as past it even with versions 13 and 0.
TEST(HostPixelFormatTable, HostPastVersion13) {
    const std::uint32_t ppro = hostFourCC('P', 'P', 'r', 'o'), ame = hostFourCC('A', 'M', 'E', ' ');
    const std::uint32_t ae = hostFourCC('F', 'X', 'T', 'C');
    EXPECT_FALSE(hostPastVersion13(ppro, 13));
    EXPECT_FALSE(hostPastVersion13(ppro, 0));
    EXPECT_FALSE(hostPastVersion13(ame, 12));
    EXPECT_TRUE(hostPastVersion13(ppro, 14));
    EXPECT_TRUE(hostPastVersion13(ame, 25));
    EXPECT_TRUE(hostPastVersion13(ae, 13));
    EXPECT_TRUE(hostPastVersion13(0, 0));

    // The overload for a clip takes the host code and the first version number from the private
    // data. The second number must not matter, so 13 with 99 behind it is still not past 13.
    ZelkorPrivateData clip;
    clip.hostApp = ame;
    clip.hostVersion[0] = 13;
    clip.hostVersion[1] = 99;
    EXPECT_FALSE(hostPastVersion13(clip));
    clip.hostVersion[0] = 14;
    EXPECT_TRUE(hostPastVersion13(clip));
}

// The names are C strings, so EXPECT_STREQ is needed to compare the characters instead of the
// addresses. -1 has a name of its own in both lists and is not the unknown case.
TEST(RenderNames, QualityAndIntent) {
    EXPECT_STREQ(renderQualityName(-1), "kPrRenderQuality_Invalid");
    EXPECT_STREQ(renderQualityName(0), "kPrRenderQuality_Draft");
    EXPECT_STREQ(renderQualityName(4), "kPrRenderQuality_Max");
    // Tries both sides of the named range, which is -1 to 4 for quality. For intents it is -1 to
    // 9, so 10 is the first unknown one there.
    for (int unknown : {-2, 5, 6, 9, 1000}) EXPECT_STREQ(renderQualityName(unknown), "UNKNOWN RENDER QUALITY") << unknown;
    EXPECT_STREQ(renderIntentName(-1), "imRenderIntent_Unknown");
    EXPECT_STREQ(renderIntentName(0), "imRenderIntent_Export");
    EXPECT_STREQ(renderIntentName(5), "imRenderIntent_SpeculativePrefetch");
    EXPECT_STREQ(renderIntentName(6), "imRenderIntent_Thumbnail");
    EXPECT_STREQ(renderIntentName(9), "imRenderIntent_ExportProxies");
    for (int unknown : {-2, 10, 255}) EXPECT_STREQ(renderIntentName(unknown), "UNKNOWN INTENT") << unknown;
}
