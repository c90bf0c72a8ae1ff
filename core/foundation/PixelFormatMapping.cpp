/*
 * Translates between FFmpeg's pixel formats and the importer's output formats.
 * zelPixelFormatToAVPixelFormat names the FFmpeg layout for an output format;
 * naturalOutputPixelFormat picks an output for a source, first by exact match, then by chroma
 * layout. The two are not inverses: YUV422P10LE gives V210_422P10U, which gives AV_PIX_FMT_NONE.
 * Both are lookups without state and fall back to BGRA when nothing else fits.
 */
#include "foundation/PixelFormatMapping.h"

#include <algorithm>
#include <initializer_list>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

bool inList(AVPixelFormat format, std::initializer_list<AVPixelFormat> list) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

// FFmpeg returns a null descriptor for a value it does not know, and that counts as having no
// alpha.
bool hasAlpha(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

}  // namespace

AVPixelFormat zelPixelFormatToAVPixelFormat(ZelPixelFormat format) {
    switch (format) {
        case ZelPixelFormat::NONE:
        // FFmpeg treats v210 as a codec, not a pixel format, so there is no value to return. The
        // result alone does not tell it from NONE.
        case ZelPixelFormat::V210_422P10U: return AV_PIX_FMT_NONE;
        case ZelPixelFormat::ARGB_32: return AV_PIX_FMT_ARGB;
        case ZelPixelFormat::YUV420P: return AV_PIX_FMT_YUV420P;
        case ZelPixelFormat::BGRA_64: return AV_PIX_FMT_BGRA64LE;
        // P010LE keeps its chroma interleaved in one plane, unlike the fully planar YUV422P10LE of
        // the next case.
        case ZelPixelFormat::YUV420P10U: return AV_PIX_FMT_P010LE;
        case ZelPixelFormat::YUV422P10U: return AV_PIX_FMT_YUV422P10LE;
        case ZelPixelFormat::P210_422P10U: return AV_PIX_FMT_P210LE;
#if ZELKOR_HAVE_PIX_FMT_VUYA
        case ZelPixelFormat::VUYA: return AV_PIX_FMT_VUYA;
#else
        // No packed VUYA here: the source is produced as 4:4:4 with alpha and packed by our code.
        case ZelPixelFormat::VUYA: return AV_PIX_FMT_YUVA444P;
#endif
        case ZelPixelFormat::UYVY422: return AV_PIX_FMT_UYVY422;
        // BGRA_32 and BRGX_32 both arrive here, as does a number outside the enum.
        default: return AV_PIX_FMT_BGRA;
    }
}

ZelPixelFormat naturalOutputPixelFormat(AVPixelFormat format) {
    // Exact matches are settled first, so a format with a case here does not reach the lists
    // below.
    switch (format) {
        case AV_PIX_FMT_YUV420P: return ZelPixelFormat::YUV420P;
        case AV_PIX_FMT_YUV422P: return ZelPixelFormat::UYVY422;
        case AV_PIX_FMT_YUV444P: return ZelPixelFormat::VUYA;
        case AV_PIX_FMT_ARGB: return ZelPixelFormat::ARGB_32;
        case AV_PIX_FMT_BGRA: return ZelPixelFormat::BGRA_32;
        case AV_PIX_FMT_YUV420P10LE: return ZelPixelFormat::YUV420P10U;
        case AV_PIX_FMT_YUV422P10LE:
        case AV_PIX_FMT_P210LE: return ZelPixelFormat::V210_422P10U;
        case AV_PIX_FMT_NONE: return ZelPixelFormat::NONE;
        default: break;
    }
    // YUV420P and UYVY422 have no room for alpha, so the lists leading to them are tried only for
    // sources without it. YUVA420P, for example, ends as BGRA_32.
    const bool alpha = hasAlpha(format);
    if (!alpha && inList(format, {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NV21, AV_PIX_FMT_YUV420P9BE,
                                  AV_PIX_FMT_YUV420P9LE, AV_PIX_FMT_YUV420P10BE, AV_PIX_FMT_YUV420P12BE,
                                  AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV420P14BE, AV_PIX_FMT_YUV420P14LE,
                                  AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV420P16BE, AV_PIX_FMT_P010LE,
                                  AV_PIX_FMT_P010BE, AV_PIX_FMT_P016LE, AV_PIX_FMT_P016BE}))
        return ZelPixelFormat::YUV420P;
    if (!alpha && inList(format, {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YVYU422,
                                  AV_PIX_FMT_NV16, AV_PIX_FMT_NV20LE, AV_PIX_FMT_NV20BE, AV_PIX_FMT_YUV422P9BE,
                                  AV_PIX_FMT_YUV422P9LE, AV_PIX_FMT_YUV422P10BE, AV_PIX_FMT_YUV422P12BE,
                                  AV_PIX_FMT_YUV422P12LE, AV_PIX_FMT_YUV422P14BE, AV_PIX_FMT_YUV422P14LE,
                                  AV_PIX_FMT_YUV422P16BE, AV_PIX_FMT_YUV422P16LE, AV_PIX_FMT_Y210BE,
                                  AV_PIX_FMT_Y210LE}))
        return ZelPixelFormat::UYVY422;
    // There is no alpha test here because VUYA has an alpha channel, so 4:4:4 sources with and
    // without alpha share the list.
    if (inList(format, {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P9BE, AV_PIX_FMT_YUV444P9LE, AV_PIX_FMT_YUV444P10BE,
                        AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV444P12BE, AV_PIX_FMT_YUV444P12LE,
                        AV_PIX_FMT_YUV444P14BE, AV_PIX_FMT_YUV444P14LE, AV_PIX_FMT_YUV444P16BE,
                        AV_PIX_FMT_YUV444P16LE, AV_PIX_FMT_YUVA444P, AV_PIX_FMT_YUVA444P9BE,
                        AV_PIX_FMT_YUVA444P9LE, AV_PIX_FMT_YUVA444P10BE, AV_PIX_FMT_YUVA444P10LE,
                        AV_PIX_FMT_YUVA444P12BE, AV_PIX_FMT_YUVA444P12LE, AV_PIX_FMT_YUVA444P16BE,
                        AV_PIX_FMT_YUVA444P16LE, AV_PIX_FMT_AYUV64LE, AV_PIX_FMT_AYUV64BE, AV_PIX_FMT_NV24,
                        AV_PIX_FMT_NV42}))
        return ZelPixelFormat::VUYA;
    // Other RGB sources end here, and so do layouts that no list names, such as YUV411P.
    return ZelPixelFormat::BGRA_32;
}
