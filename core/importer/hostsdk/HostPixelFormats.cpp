/*
 * Turns a host pixel format code into its constant's name by searching a compile-time table from
 * the top. Each row takes code and name from one identifier, so the two cannot drift apart. A new
 * format needs an entry both here and in the header's list.
 */
#include "importer/hostsdk/HostPixelFormats.h"

#include <iterator>

namespace {

struct HostPixelFormatNameRow {
    uint32_t code;
    const char* name;
};

// The # operator quotes the argument as written, so PrPixelFormat_Any becomes {PrPixelFormat_Any,
// "PrPixelFormat_Any"}.
#define ZELKOR_HOST_FORMAT_ROW(name) {name, #name}
constexpr HostPixelFormatNameRow kNameRows[] = {
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_BGRA_4444_8u),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_VUYA_4444_8u),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_VUYA_4444_8u_709),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_ARGB_4444_8u),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_BGRX_4444_8u),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_BGRA_4444_16u),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_V210_422_10u_709),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_UYVY_422_8u_709),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_Any),
    ZELKOR_HOST_FORMAT_ROW(PrPixelFormat_Invalid),
};
#undef ZELKOR_HOST_FORMAT_ROW

// Both tables hold 16 entries; adding a code to just one of them stops the build.
static_assert(std::size(kNameRows) == std::size(kHostPixelFormats), "every code has a name");

} // namespace

const char* hostPixelFormatName(uint32_t hostFormat)
{
    for (const HostPixelFormatNameRow& row : kNameRows) {
        if (row.code == hostFormat) {
            // Points to a string literal, valid for as long as the module is loaded; callers must
            // not free it.
            return row.name;
        }
    }
    return "UUNAMED PIXEL FORMAT";
}
