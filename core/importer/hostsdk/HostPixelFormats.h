#pragma once
// The host's pixel format codes that the importer uses, and their names for the logs.
//
// Layout choice: the codes are our own four-character codes (hostFourCC), one per format; no
// code is zero. Only the formats the importer names are defined; every other code is shown as
// "UUNAMED PIXEL FORMAT" by hostPixelFormatName.
#include "importer/hostsdk/HostTypes.h"

#include <cstdint>

inline constexpr uint32_t PrPixelFormat_BGRA_4444_8u = hostFourCC('B', 'G', '8', 'a');
inline constexpr uint32_t PrPixelFormat_VUYA_4444_8u = hostFourCC('V', 'Y', '8', 'a');
inline constexpr uint32_t PrPixelFormat_VUYA_4444_8u_709 = hostFourCC('V', 'Y', '8', '7');
inline constexpr uint32_t PrPixelFormat_ARGB_4444_8u = hostFourCC('A', 'R', '8', 'a');
inline constexpr uint32_t PrPixelFormat_BGRX_4444_8u = hostFourCC('B', 'G', '8', 'x');
inline constexpr uint32_t PrPixelFormat_BGRA_4444_16u = hostFourCC('B', 'G', '6', 'a');
inline constexpr uint32_t PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709 =
    hostFourCC('2', 'P', '8', 'l');
inline constexpr uint32_t PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange =
    hostFourCC('2', 'P', '8', 'f');
inline constexpr uint32_t PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709 =
    hostFourCC('4', 'P', '8', 'l');
inline constexpr uint32_t PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange =
    hostFourCC('4', 'P', '8', 'f');
inline constexpr uint32_t PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709 =
    hostFourCC('4', 'B', '0', 'l');
inline constexpr uint32_t PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange =
    hostFourCC('4', 'B', '0', 'f');
inline constexpr uint32_t PrPixelFormat_V210_422_10u_709 = hostFourCC('V', '2', '1', '0');
inline constexpr uint32_t PrPixelFormat_UYVY_422_8u_709 = hostFourCC('U', 'Y', 'V', '7');
// Any format the host accepts, and no format.
inline constexpr uint32_t PrPixelFormat_Any = hostFourCC('A', 'N', 'Y', '_');
inline constexpr uint32_t PrPixelFormat_Invalid = hostFourCC('I', 'N', 'V', 'L');

// Every code above, in the order above.
inline constexpr uint32_t kHostPixelFormats[] = {
    PrPixelFormat_BGRA_4444_8u,
    PrPixelFormat_VUYA_4444_8u,
    PrPixelFormat_VUYA_4444_8u_709,
    PrPixelFormat_ARGB_4444_8u,
    PrPixelFormat_BGRX_4444_8u,
    PrPixelFormat_BGRA_4444_16u,
    PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709,
    PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange,
    PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709,
    PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange,
    PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709,
    PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange,
    PrPixelFormat_V210_422_10u_709,
    PrPixelFormat_UYVY_422_8u_709,
    PrPixelFormat_Any,
    PrPixelFormat_Invalid,
};

// The constant's name ("PrPixelFormat_BGRA_4444_8u"), or "UUNAMED PIXEL FORMAT" for any other code.
const char* hostPixelFormatName(uint32_t hostFormat);
